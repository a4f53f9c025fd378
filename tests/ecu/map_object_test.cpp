#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

#include "ecu/maps/MapObject.h"

namespace ruz {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

TMapObject Grid(std::vector<float> x, std::vector<float> y) {
  TMapObject m;
  m.Info().Axes[0] = std::move(x);
  m.Info().Axes[1] = std::move(y);
  m.NormaliseRows();
  for (std::size_t i = 0; i < m.Rows().size(); ++i)
    for (std::size_t j = 0; j < m.Rows()[i].size(); ++j)
      m.Rows()[i][j] = static_cast<float>(10 * i + j);
  return m;
}

// Records what the map asks of its owner.
class RecordingOwner : public IMapOwner {
 public:
  void WriteMap(TMapObject&, TCommDone) override {
    if (fail) throw std::runtime_error("write failed");
    ++writes;
  }
  void WriteMapRegion(TMapObject&, const TMapRect& r, TCommDone) override { regions.push_back(r); }
  void ReadMap(TMapObject&) override {
    if (fail) throw std::runtime_error("read failed");
    ++reads;
  }
  void GetMapOperatingPoint(const TMapObject&, float& x, float& y) override {
    x = px;
    y = py;
  }
  void MapModified(TMapObject&) override { ++modified; }

  bool fail = false;
  int writes = 0;
  int reads = 0;
  int modified = 0;
  float px = 0;
  float py = 0;
  std::vector<TMapRect> regions;
};

TEST(MapObject, Steps) {
  EXPECT_EQ(Grid({}, {}).GetXStep(), 0.0f);
  EXPECT_EQ(Grid({0}, {0}).GetXStep(), 0.0f);
  EXPECT_EQ(Grid({0}, {0}).GetYStep(), 1.0f);
  EXPECT_EQ(Grid({100, 300}, {-40, -30}).GetXStep(), 200.0f);
  EXPECT_EQ(Grid({100, 300}, {-40, -30}).GetYStep(), 10.0f);
}

TEST(MapObject, LookupMap) {
  const TMapObject g3 = Grid({0, 1, 2}, {0, 1, 2});       // cells 10i + j, steps 1
  const TMapObject wide = Grid({0, 500, 1000}, {0, 10});  // steps 500 and 10
  const TMapObject oneX = Grid({0}, {0, 1, 2});
  const TMapObject oneY = Grid({0, 1, 2}, {0});
  const TMapObject flatY = Grid({0, 1}, {5, 5});  // Y step 0 counts as 1
  struct Case {
    const char* what;
    const TMapObject& m;
    float x, y, expected;
  };
  const Case cases[] = {
      {"NaN x", g3, kNaN, 1, 0},
      {"NaN y", g3, 1, kNaN, 0},
      {"corner", g3, 0, 0, 0},
      {"planar, no cross term", g3, 0.5f, 0.5f, 5.5f},
      {"exact cell", g3, 2, 1, 21},
      {"x beyond the end: last row", g3, 7, 0.5f, 20.5f},
      {"y beyond the end: last value", g3, 1, 9, 12},
      {"negative x", g3, -3, 1, 1},
      {"negative y", g3, 1.5f, -2, 15},
      {"+inf x", g3, kInf, 0, 20},
      {"-inf x", g3, -kInf, 1, 1},
      {"+inf y takes the last index", wide, 0, kInf, 1},
      {"-inf y", wide, 1000, -kInf, 20},
      {"huge x", g3, 3e38f, 1, 21},
      {"axis units", wide, 250, 5, 5.5f},
      {"one X point: fx 0", oneX, 1e6f, 1.5f, 1.5f},
      {"one Y point", oneY, 1.5f, 100, 15},
      {"zero Y step", flatY, 0, 0.5f, 0.5f},
  };
  for (const auto& c : cases) EXPECT_FLOAT_EQ(c.m.LookupMap(c.x, c.y), c.expected) << c.what;

  EXPECT_EQ(TMapObject().LookupMap(1, 1), 0.0f);
  EXPECT_EQ(Grid({0, 1}, {}).LookupMap(1, 1), 0.0f);

  // Both slopes from a corner at the bottom of the float range: the sum
  // leaves it, the result stays at its edge (no undefined conversion).
  TMapObject steep = Grid({0, 1}, {0, 1});
  const float big = std::numeric_limits<float>::max();
  steep.Rows() = {{-big, big}, {big, big}};
  EXPECT_EQ(steep.LookupMap(0.9f, 0.9f), big);
}

TEST(MapObject, SendRegionClampsToTheCells) {
  struct Case {
    TMapRect in;
    bool sent;
    TMapRect out;
  };
  const Case cases[] = {
      {{-3, 0, 99, 1}, true, {0, 0, 2, 1}},  // rows 0 to the last
      {{1, -5, 1, 99}, true, {1, 0, 1, 1}},  // values 0 to the last
      {{2, 1, 1, 1}, false, {}},             // Right < Left
      {{0, 1, 0, 0}, false, {}},             // Bottom < Top
      {{5, 0, 9, 1}, false, {}},             // entirely beyond the rows
  };
  for (const auto& c : cases) {
    TMapObject m = Grid({0, 1, 2}, {0, 1});
    RecordingOwner owner;
    m.SetOwner(&owner);
    m.SendRegion(c.in);
    if (!c.sent) {
      EXPECT_TRUE(owner.regions.empty());
      continue;
    }
    ASSERT_EQ(owner.regions.size(), 1u);
    const TMapRect& r = owner.regions[0];
    EXPECT_EQ(r.Left, c.out.Left);
    EXPECT_EQ(r.Top, c.out.Top);
    EXPECT_EQ(r.Right, c.out.Right);
    EXPECT_EQ(r.Bottom, c.out.Bottom);
    EXPECT_FALSE(m.IsSent());
  }
  // A map without rows, or without an owner, sends nothing.
  RecordingOwner owner;
  TMapObject empty;
  empty.SetOwner(&owner);
  empty.SendRegion({0, 0, 5, 5});
  EXPECT_TRUE(owner.regions.empty());
  TMapObject orphan = Grid({0, 1}, {0});
  EXPECT_NO_THROW(orphan.SendRegion({0, 0, 1, 0}));
}

TEST(MapObject, FlagsAndCounter) {
  TMapObject m = Grid({0, 1}, {0});
  // Without an owner (an imported map) nothing is dereferenced.
  m.SetModified(true);
  EXPECT_TRUE(m.IsModified());
  EXPECT_EQ(m.GetChangeCounter(), 1u);

  RecordingOwner owner;
  m.SetOwner(&owner);
  m.SetModified(true);
  EXPECT_EQ(owner.modified, 1);
  EXPECT_EQ(m.GetChangeCounter(), 2u);
  m.SetModified(false);
  EXPECT_FALSE(m.IsModified());
  EXPECT_EQ(owner.modified, 1);
  EXPECT_EQ(m.GetChangeCounter(), 2u);

  m.SendToEcu();
  EXPECT_EQ(owner.writes, 1);
  EXPECT_TRUE(m.IsSent());
  m.SetSent(false);
  m.ReadFromEcu();
  EXPECT_EQ(owner.reads, 1);
  EXPECT_TRUE(m.IsSent());
  EXPECT_EQ(m.GetChangeCounter(), 3u);

  // A failing transfer leaves the flag and the counter alone.
  m.SetSent(false);
  owner.fail = true;
  EXPECT_THROW(m.SendToEcu(), std::runtime_error);
  EXPECT_THROW(m.ReadFromEcu(), std::runtime_error);
  EXPECT_FALSE(m.IsSent());
  EXPECT_EQ(m.GetChangeCounter(), 3u);
}

TEST(MapObject, LivePointLooksUpTheOwnersOperatingPoint) {
  TMapObject m = Grid({0, 1000, 2000}, {0, 50});
  RecordingOwner owner;
  owner.px = 1500;
  owner.py = 25;
  m.SetOwner(&owner);
  TLivePoint p;
  m.GetLivePoint(p);
  EXPECT_EQ(p.X, 1500);
  EXPECT_EQ(p.Y, 25);
  EXPECT_FLOAT_EQ(p.Value, 15.5f);
}

TEST(MapObject, SelectionIsClampedWhereItIsUsed) {
  // The factory's maps 5 and 8 start with X end 1 and Y end 2 on a one-point
  // X axis; a file may hold anything.
  TMapObject m = Grid({0}, {0, 10, 20, 30});
  m.Info().Selection = {TMapSelection{0, 1, 3}, TMapSelection{-4, 9, 0}};
  EXPECT_EQ(m.ClampedSelection(0), (TMapSelection{0, 0, 3}));
  EXPECT_EQ(m.ClampedSelection(1), (TMapSelection{0, 3, 0}));
  m.Info().Selection[1] = {3, 1, 0};
  EXPECT_EQ(m.ClampedSelection(1), (TMapSelection{3, 3, 0}));
  EXPECT_EQ(TMapObject().ClampedSelection(0), (TMapSelection{0, 0, 0}));
  // The stored values stay as they were.
  EXPECT_EQ(m.Info().Selection[0], (TMapSelection{0, 1, 3}));
}

}  // namespace
}  // namespace ruz
