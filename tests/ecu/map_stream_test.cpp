/*
 * Exercises the tagged binary map stream that TMapObject loads with LoadFromStream and writes with
 * SaveToBytes, plus the file helpers SaveMapFile and ReadMapFile and the cell import
 * ImportMapCells. Each field in a stream is a tag byte followed by a little-endian u16 byte length
 * and its payload, and a zero tag ends the stream. StreamBuilder writes such streams by hand so
 * that odd, reordered or malformed input can be fed in. FilledMap gives a known starting state, so
 * a failing load can be checked to leave the name, layout, rows, change counter and sent flag as
 * they were.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "base/ByteOrder.h"
#include "base/Exception.h"
#include "ecu/maps/MapObject.h"
#include "fixtures/MapFiles.h"
#include "sim/TempFolderTest.h"

namespace ruz {
namespace {

using Bytes = std::vector<std::uint8_t>;
using ::testing::ElementsAre;

// Copies a fixture span into a vector so it can be compared with the vector SaveToBytes returns.
Bytes ToBytes(std::span<const std::uint8_t> s) { return Bytes(s.begin(), s.end()); }

// A filled map to load into, so that "left untouched" can be checked.
TMapObject FilledMap() {
  // Every layout field set here differs from the defaults an end-byte-only load restores (ValueMax
  // 100, Decimals 2, Colour 0 and so on), so both a reset and an untouched map can be told apart;
  // the 3 by 2 rows match the axes.
  TMapObject m;
  m.SetName("Keep");
  m.SetMapId(5);
  auto& info = m.Info();
  info.Axes[0] = {0, 100, 200};
  info.Axes[1] = {0, 10};
  info.Titles = {"a", "b", "c"};
  info.ValueMin = -1;
  info.ValueMax = 1;
  info.ChartMin = -2;
  info.ChartMax = 2;
  info.Decimals = 3;
  info.Colour = 0x123456;
  info.Selection = {TMapSelection{1, 2, 0}, TMapSelection{0, 1, 1}};
  m.Rows() = {{1, 2}, {3, 4}, {5, 6}};
  return m;
}

// Builds hand-written streams for the malformed cases.
struct StreamBuilder {
  // w is built from b, so b must be declared first: members are initialised in declaration order.
  Bytes b;
  LeWriter w{b};
  StreamBuilder& tag(std::uint8_t t) {
    w.u8(t);
    return *this;
  }
  // The length prefix counts bytes, four per float, so {0, 1, 2} is written as length 12 followed
  // by three floats.
  StreamBuilder& array(std::vector<float> v) {
    w.u16(static_cast<std::uint16_t>(v.size() * 4));
    for (float f : v) w.f32(f);
    return *this;
  }
  // The declared length is written as given while four bytes always follow, so a wrong length such
  // as 8 or 2 can be declared for the malformed cases.
  StreamBuilder& integer(std::int32_t v, std::uint16_t len = 4) {
    w.u16(len);
    w.i32(v);
    return *this;
  }
  StreamBuilder& single(float v) {
    w.u16(4);
    w.f32(v);
    return *this;
  }
  // Writes bytes with no length prefix, for strings and hand-made payloads; {0x02, 0x00, 'A', 'B'}
  // is a name field of length 2 holding "AB".
  StreamBuilder& raw(std::initializer_list<std::uint8_t> bytes) {
    for (auto x : bytes) w.u8(x);
    return *this;
  }
};

// The sent flag is set before loading to show that a completed load clears it; the counter of a
// fresh map goes from 0 to 1.
TEST(MapStream, GoldenFileLoadsAndSavesByteForByte) {
  TMapObject m;
  m.SetSent(true);
  const auto res = m.LoadFromStream(fixtures::kGoldenMap);
  EXPECT_TRUE(res.Completed);
  EXPECT_TRUE(res.CellsComplete);
  EXPECT_EQ(m.GetName(), "M");
  EXPECT_THAT(m.XAxis(), ElementsAre(0.0f, 500.0f));
  EXPECT_THAT(m.YAxis(), ElementsAre(0.0f));
  EXPECT_EQ(m.Info().Titles[0], "rpm");
  EXPECT_EQ(m.Info().Titles[1], "");
  EXPECT_EQ(m.Info().Titles[2], "deg");
  EXPECT_EQ(m.Info().ValueMin, -40.0f);
  EXPECT_EQ(m.Info().ValueMax, 120.0f);
  EXPECT_EQ(m.Info().ChartMin, 0.0f);
  EXPECT_EQ(m.Info().ChartMax, 40.0f);
  EXPECT_EQ(m.Rows(), (TMapFormattedValues{{1.5f}, {2.0f}}));
  EXPECT_EQ(m.Info().Selection[0], (TMapSelection{0, 1, 0}));
  EXPECT_EQ(m.Info().Selection[1], (TMapSelection{0, 0, 0}));
  EXPECT_EQ(m.Info().Colour, 0xD8FEFD);  // TColor: red in the low byte
  EXPECT_EQ(m.Info().Decimals, 1);
  EXPECT_EQ(m.GetMapId(), 9);
  EXPECT_EQ(m.GetChangeCounter(), 1u);
  EXPECT_FALSE(m.IsSent());

  EXPECT_EQ(m.SaveToBytes(), ToBytes(fixtures::kGoldenMap));
}

// The name and titles are held as UTF-8 after loading, and saving converts them back, so the saved
// bytes equal the fixture exactly.
TEST(MapStream, WindowsTextBecomesUtf8AndGoesBackAsWindows1252) {
  TMapObject m;
  ASSERT_TRUE(m.LoadFromStream(fixtures::kDegreeMap).Completed);
  EXPECT_EQ(m.GetName(), "Fuel Phase Map");
  EXPECT_EQ(m.Info().Titles[2], "Injection Phase (\u00b0ATDC)");
  EXPECT_EQ(m.Info().Selection[0], (TMapSelection{0, 0, 2}));
  EXPECT_EQ(m.Info().Selection[1], (TMapSelection{0, 0, 1}));
  EXPECT_EQ(m.Info().Colour, 0xFFDEDF);
  EXPECT_EQ(m.SaveToBytes(), ToBytes(fixtures::kDegreeMap));
}

// The walk below shows the field layout: tag 2 holds two arrays (X and Y axes), tag 3 three
// strings (titles), tag 8 one row array per X point, and every other tag a single length-prefixed
// field.
TEST(MapStream, SavedMapReadsBackWholeWithEachTagOnceInOrder) {
  const TMapObject src = FilledMap();
  const Bytes bytes = src.SaveToBytes();
  ASSERT_EQ(bytes.back(), 0);
  // Walk the tags: 1..12 ascending, each once.
  std::vector<int> tags;
  LeReader r(bytes);
  for (std::uint8_t t = r.u8(); t != 0; t = r.u8()) {
    tags.push_back(t);
    auto skipArray = [&] { r.bytes(r.u16()); };
    switch (t) {
      case 1:
        skipArray();
        break;
      case 2:
        skipArray();
        skipArray();
        break;
      case 3:
        for (int i = 0; i < 3; ++i) skipArray();
        break;
      case 8:
        // Tag 8 holds one array per X axis point, three rows for FilledMap.
        for (std::size_t i = 0; i < src.XAxis().size(); ++i) skipArray();
        break;
      default:
        skipArray();
    }
  }
  // Reaching the end right after the zero tag shows the end byte is the last byte written.
  EXPECT_TRUE(r.atEnd());
  EXPECT_THAT(tags, ElementsAre(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12));

  TMapObject back;
  ASSERT_TRUE(back.LoadFromStream(bytes).CellsComplete);
  EXPECT_EQ(back.GetName(), src.GetName());
  EXPECT_EQ(back.GetMapId(), src.GetMapId());
  EXPECT_EQ(back.Info(), src.Info());
  EXPECT_EQ(back.Rows(), src.Rows());
}

// The four bytes after the end byte are never read: the map still saves to exactly the golden
// bytes.
TEST(MapStream, BytesAfterTheEndAreIgnored) {
  Bytes b = ToBytes(fixtures::kGoldenMap);
  b.insert(b.end(), {0x02, 0xFF, 0xFF, 0x13});
  TMapObject m;
  EXPECT_TRUE(m.LoadFromStream(b).Completed);
  EXPECT_EQ(m.SaveToBytes(), ToBytes(fixtures::kGoldenMap));
}

// A stream holding only the end byte resets the axes, titles, limits, decimals and colour to their
// defaults, keeps the name, id and selection, counts one change and clears the sent flag; with no
// rows the cells are not complete.
TEST(MapStream, EndByteAloneResetsTheLayoutButKeepsNameIdAndSelection) {
  TMapObject m = FilledMap();
  m.SetSent(true);
  const auto before = m.GetChangeCounter();
  const Bytes end{0x00};
  const auto res = m.LoadFromStream(end);
  EXPECT_TRUE(res.Completed);
  EXPECT_FALSE(res.CellsComplete);
  EXPECT_EQ(m.GetName(), "Keep");
  EXPECT_EQ(m.GetMapId(), 5);
  EXPECT_EQ(m.Info().Selection[0], (TMapSelection{1, 2, 0}));
  EXPECT_TRUE(m.XAxis().empty());
  EXPECT_TRUE(m.YAxis().empty());
  EXPECT_TRUE(m.Rows().empty());
  EXPECT_EQ(m.Info().Titles, (std::array<std::string, 3>{}));
  EXPECT_EQ(m.Info().ValueMin, 0.0f);
  EXPECT_EQ(m.Info().ValueMax, 100.0f);
  EXPECT_EQ(m.Info().ChartMin, 0.0f);
  EXPECT_EQ(m.Info().ChartMax, 100.0f);
  EXPECT_EQ(m.Info().Decimals, 2);
  EXPECT_EQ(m.Info().Colour, 0);
  EXPECT_EQ(m.GetChangeCounter(), before + 1);
  EXPECT_FALSE(m.IsSent());
}

// Tag 13 is unknown, so reading stops there with Completed false; the bytes after it are a
// truncated name field that would be malformed if read. What was read before the stop (name "AB",
// decimals 4 and the layout reset) stays, but the counter and sent flag do not change.
TEST(MapStream, UnknownTagStopsWithWhatWasReadAndCounterUntouched) {
  TMapObject m = FilledMap();
  m.SetSent(true);
  const auto before = m.GetChangeCounter();
  StreamBuilder s;
  s.tag(1).raw({0x02, 0x00, 'A', 'B'}).tag(11).integer(4).tag(13).tag(1).raw({0xFF});
  const auto res = m.LoadFromStream(s.b);
  EXPECT_FALSE(res.Completed);
  EXPECT_FALSE(res.CellsComplete);
  EXPECT_EQ(m.GetName(), "AB");
  EXPECT_EQ(m.Info().Decimals, 4);
  EXPECT_TRUE(m.XAxis().empty());  // reset applies
  EXPECT_EQ(m.GetChangeCounter(), before);
  EXPECT_TRUE(m.IsSent());
}

TEST(MapStream, TagsInAnyOrderRepeatedLastWins) {
  StreamBuilder s;
  // Only the low byte of the id integer is kept: 0x1207 gives map id 7.
  s.tag(12).integer(0x1207);  // low byte only
  s.tag(2).array({0, 1}).array({0, 1, 2});
  s.tag(8).array({1, 2, 3}).array({4, 5, 6});
  s.tag(10).integer(-16777201);  // a system colour is kept as it is
  // The second name field replaces the first, so the name ends up "y".
  s.tag(1).raw({0x01, 0x00, 'x'}).tag(1).raw({0x01, 0x00, 'y'});
  s.tag(0);
  TMapObject m;
  const auto res = m.LoadFromStream(s.b);
  EXPECT_TRUE(res.CellsComplete);
  EXPECT_EQ(m.GetMapId(), 7);
  EXPECT_EQ(m.GetName(), "y");
  EXPECT_EQ(m.Info().Colour, -16777201);
  EXPECT_EQ(m.Rows(), (TMapFormattedValues{{1, 2, 3}, {4, 5, 6}}));
}

// With a one-point X axis and five Y points, a row of three values is padded with zeros and a row
// of seven is cut to five; CellsComplete is false either way.
TEST(MapStream, RowsArePaddedOrCutToTheYAxis) {
  for (const auto& [row, expected] : std::vector<std::pair<std::vector<float>, std::vector<float>>>{
           {{1, 2, 3}, {1, 2, 3, 0, 0}},
           {{1, 2, 3, 4, 5, 6, 7}, {1, 2, 3, 4, 5}},
       }) {
    StreamBuilder s;
    s.tag(2).array({0}).array({0, 1, 2, 3, 4}).tag(8).array(row).tag(0);
    TMapObject m;
    const auto res = m.LoadFromStream(s.b);
    EXPECT_TRUE(res.Completed);
    EXPECT_FALSE(res.CellsComplete) << "an import must not trust padded rows";
    ASSERT_EQ(m.Rows().size(), 1u);
    EXPECT_EQ(m.Rows()[0], expected);
  }
}

// The first axes give two rows {7} and {8}; the later 3 by 2 axes reshape them to {7, 0}, {8, 0},
// {0, 0}. The lookup at (1000, 1000) falls past both axis ends and lands on the last cell, which
// is 0.
TEST(MapStream, LateAxesTagStillLeavesOneValuePerCell) {
  // Rows read for 2x1, then the axes grow to 3x2: the rows follow the axes.
  StreamBuilder s;
  s.tag(2).array({0, 1}).array({0}).tag(8).array({7}).array({8});
  s.tag(2).array({0, 1, 2}).array({0, 1}).tag(0);
  TMapObject m;
  const auto res = m.LoadFromStream(s.b);
  EXPECT_TRUE(res.Completed);
  EXPECT_FALSE(res.CellsComplete);
  EXPECT_EQ(m.Rows(), (TMapFormattedValues{{7, 0}, {8, 0}, {0, 0}}));
  EXPECT_EQ(m.LookupMap(1000, 1000), 0.0f);  // no access beyond the cells
}

TEST(MapStream, SelectionEndBelowStartIsRaisedToTheStart) {
  StreamBuilder s;
  // The twelve payload bytes hold six 16-bit little-endian values, 3, 1, 5 and -1, -2, 0, one
  // triple per selection; each end below its start is raised to the start, giving {3, 3, 5} and
  // {-1, -1, 0}.
  s.tag(9).raw({0x0c, 0x00, 3, 0, 1, 0, 5, 0, 0xFF, 0xFF, 0xFE, 0xFF, 0, 0}).tag(0);
  TMapObject m;
  m.LoadFromStream(s.b);
  EXPECT_EQ(m.Info().Selection[0], (TMapSelection{3, 3, 5}));
  EXPECT_EQ(m.Info().Selection[1], (TMapSelection{-1, -1, 0}));
}

// Every case must raise "Invalid stream format" and leave the serialised map, its rows, its
// counter and its sent flag exactly as before, so no field read ahead of the fault may be kept.
TEST(MapStream, MalformedStreamsRaiseAndLeaveTheMapAsItWas) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* what;
    Bytes stream;
  };
  std::vector<Case> cases;
  // An integer field must declare length 4, a single 4 and a selection 12; any other length is
  // malformed.
  cases.push_back({"integer length 8", StreamBuilder().tag(11).integer(1, 8).tag(0).b});
  cases.push_back({"single length 2", StreamBuilder().tag(4).raw({2, 0, 0, 0}).tag(0).b});
  cases.push_back({"selection length 10", StreamBuilder().tag(9).raw({10, 0}).tag(0).b});
  // A declared array length of 6 bytes is not a multiple of four floats.
  cases.push_back({"odd array length", StreamBuilder().tag(2).raw({6, 0, 1, 2, 3, 4, 5, 6}).b});
  cases.push_back({"empty stream", Bytes{}});
  cases.push_back({"ends without end byte", StreamBuilder().tag(11).integer(1).b});
  cases.push_back({"NaN limit", StreamBuilder().tag(5).single(nan).tag(0).b});
  cases.push_back({"infinite axis", StreamBuilder().tag(2).array({0, inf}).array({0}).tag(0).b});
  cases.push_back({"infinite cell",
                   StreamBuilder().tag(2).array({0}).array({0}).tag(8).array({-inf}).tag(0).b});
  cases.push_back({"negative decimals", StreamBuilder().tag(11).integer(-1).tag(0).b});
  cases.push_back({"absurd decimals", StreamBuilder().tag(11).integer(1000000).tag(0).b});
  {
    // 16383 x 16383 cells from a file of 128 KB: refused before allocating.
    StreamBuilder s;
    s.tag(2);
    // 0xFFFC bytes is 16383 floats, the largest count a u16 byte length can carry; two such axes
    // ask for 16383 × 16383 = 268,402,689 cells.
    s.w.u16(0xFFFC);
    for (int i = 0; i < 16383; ++i) s.w.f32(static_cast<float>(i));
    s.w.u16(0xFFFC);
    for (int i = 0; i < 16383; ++i) s.w.f32(static_cast<float>(i));
    s.tag(0);
    cases.push_back({"absurd cell count", s.b});
  }
  // Every proper prefix of the golden file, the empty one included, must raise.
  for (std::size_t n = 0; n < fixtures::kGoldenMap.size(); ++n)
    cases.push_back({"truncated golden file",
                     Bytes(fixtures::kGoldenMap.begin(), fixtures::kGoldenMap.begin() + n)});

  for (const auto& c : cases) {
    TMapObject m = FilledMap();
    m.SetSent(true);
    // The saved bytes capture the whole map state, so one comparison after the load covers every
    // field.
    const Bytes before = m.SaveToBytes();
    const auto counter = m.GetChangeCounter();
    try {
      m.LoadFromStream(c.stream);
      ADD_FAILURE() << c.what << " (" << c.stream.size() << " bytes) did not raise";
    } catch (const Exception& e) {
      EXPECT_STREQ(e.what(), "Invalid stream format") << c.what;
    }
    EXPECT_EQ(m.SaveToBytes(), before) << c.what;
    EXPECT_EQ(m.Rows(), FilledMap().Rows()) << c.what;
    EXPECT_EQ(m.GetChangeCounter(), counter) << c.what;
    EXPECT_TRUE(m.IsSent()) << c.what;
  }
}

// 16383 floats fill 65532 bytes and fit the u16 length; 16384 would need 65536 bytes and is
// refused.
TEST(MapStream, WritingLimits) {
  TMapObject m;
  m.Info().Axes[0].assign(16383, 1.0f);
  m.Rows().assign(16383, {});
  EXPECT_NO_THROW(m.SaveToBytes());
  m.Info().Axes[1].assign(16384, 1.0f);
  try {
    m.SaveToBytes();
    ADD_FAILURE() << "an array of 16384 values was written";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Array too large to be written");
  }

  // A name longer than a u16 can count is cut to 65535 bytes, not wrapped.
  TMapObject n;
  // 70000 name bytes are written with length 65535, read from bytes 1 and 2 just after the tag
  // byte, and the name reads back as 65535 bytes.
  n.SetName(std::string(70000, 'a'));
  const Bytes b = n.SaveToBytes();
  EXPECT_EQ(b[1] | b[2] << 8, 65535);
  TMapObject back;
  ASSERT_TRUE(back.LoadFromStream(b).Completed);
  EXPECT_EQ(back.GetName(), std::string(65535, 'a'));
}

class MapFileTest : public sim::TempFolderTest {
 protected:
  // Builds a path inside the temporary folder dir_ that TempFolderTest provides.
  std::string path(const char* name) const { return (dir_ / name).string(); }
};

// An existing file is overwritten, and a folder holding only one entry afterwards shows no
// temporary file is left beside it.
TEST_F(MapFileTest, SaveReplacesTheFileAndReadsBack) {
  const std::string p = path("a.map");
  { std::ofstream(p) << "old contents"; }
  TMapObject m;
  m.LoadFromStream(fixtures::kGoldenMap);
  SaveMapFile(m, p);
  EXPECT_EQ(ReadMapFile(p), ToBytes(fixtures::kGoldenMap));
  // Nothing but the file itself is left in the folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_),
                          std::filesystem::directory_iterator()),
            1);
}

// A save that raises while serialising leaves the earlier file byte for byte; the count of 2
// afterwards is a.map and the folder, with no temporary file.
TEST_F(MapFileTest, FailedSaveLeavesTheOldFileWhole) {
  const std::string p = path("a.map");
  TMapObject good;
  good.LoadFromStream(fixtures::kGoldenMap);
  SaveMapFile(good, p);

  TMapObject tooLarge;
  tooLarge.Info().Axes[1].assign(20000, 0.0f);
  EXPECT_THROW(SaveMapFile(tooLarge, p), Exception);
  EXPECT_EQ(ReadMapFile(p), ToBytes(fixtures::kGoldenMap));

  // A target that cannot be replaced (a folder) raises with the reason and
  // leaves no temporary file behind.
  const std::string d = path("folder.map");
  std::filesystem::create_directory(d);
  try {
    SaveMapFile(good, d);
    ADD_FAILURE() << "saved over a folder";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Cannot write " + d + ": Is a directory");
  }
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_),
                          std::filesystem::directory_iterator()),
            2);
}

// An export over a read-only map file replaced it: the rename asks only the
// folder. A save replaced a 0600 file with a 0644 one.
TEST_F(MapFileTest, AReadOnlyFileIsRefusedAndAWritableOneKeepsItsBits) {
  // A 0444 target is refused with "Permission denied" and keeps its contents, while a writable
  // 0600 target is replaced and still has exactly owner read and write.
  TMapObject m;
  m.LoadFromStream(fixtures::kGoldenMap);
  const std::string readOnly = path("kept.map");
  { std::ofstream(readOnly) << "old contents"; }
  ::chmod(readOnly.c_str(), 0444);
  try {
    SaveMapFile(m, readOnly);
    ADD_FAILURE() << "replaced a read-only file";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Cannot write " + readOnly + ": Permission denied");
  }
  const std::string old = "old contents";
  EXPECT_EQ(ReadMapFile(readOnly), Bytes(old.begin(), old.end()));

  const std::string own = path("own.map");
  { std::ofstream(own) << "old contents"; }
  ::chmod(own.c_str(), 0600);
  SaveMapFile(m, own);
  EXPECT_EQ(ReadMapFile(own), ToBytes(fixtures::kGoldenMap));
  EXPECT_EQ(std::filesystem::status(own).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// What cannot be a map file is refused with the reason, at once: a pipe
// without a writer would otherwise hold the window for good.
TEST_F(MapFileTest, WhatIsNoMapFileIsRefusedWithTheReason) {
  // Each refusal message joins the path and the system reason; a file of 16 MiB plus one byte is
  // refused as too large.
  const std::string fifo = path("pipe.map");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string big = path("big.map");
  { std::ofstream{big}; }
  std::filesystem::resize_file(big, (std::size_t{16} << 20) + 1);
  const std::pair<std::string, std::string> cases[] = {
      {path("none.map"), "No such file or directory"},
      {dir_.string(), "Is a directory"},
      {fifo, "Not a regular file"},
      {"/dev/zero", "Not a regular file"},
      {big, "File too large"},
  };
  for (const auto& [p, reason] : cases) {
    try {
      ReadMapFile(p);
      ADD_FAILURE() << p;
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), "Cannot open file \"" + p + "\". " + reason);
    }
  }
  // An empty file reads as no bytes; the import then refuses it.
  const std::string empty = path("empty.map");
  { std::ofstream{empty}; }
  EXPECT_TRUE(ReadMapFile(empty).empty());
}

// The file's rows {0, 1} and {10, 11} lie at X 0 and 1000. Target X 500 is halfway, giving {5, 6};
// X 1500 lies past the file's last point and takes the last row {10, 11}. No value leaves
// -100..100, so nothing is clamped.
TEST(MapImport, CoarserFileIsResampledOntoTheCurrentAxes) {
  // File: X {0, 1000}, Y {0, 10}, cells 10*i + j; the current map has a
  // finer X axis (step 500) and the same Y axis.
  StreamBuilder s;
  s.tag(1).raw({1, 0, 'F'}).tag(2).array({0, 1000}).array({0, 10});
  s.tag(8).array({0, 1}).array({10, 11}).tag(0);
  TMapObject target;
  target.SetName("Current");
  target.Info().Axes[0] = {0, 500, 1000, 1500};
  target.Info().Axes[1] = {0, 10};
  target.Info().Titles = {"x", "y", "v"};
  target.Info().ValueMin = -100;
  target.Info().ValueMax = 100;
  target.NormaliseRows();
  const TMapImport found = ImportMapCells(target, s.b, "f.map");
  EXPECT_EQ(target.Rows(), (TMapFormattedValues{{0, 1}, {5, 6}, {10, 11}, {10, 11}}));
  EXPECT_EQ(found.Clamped, 0u);
  EXPECT_EQ(target.GetName(), "Current");  // only the cells change
  EXPECT_EQ(target.Info().Titles[0], "x");
}

// Each case fails the whole import: a stop at an unknown tag, no rows, empty axes, rows padded to
// the Y axis, and a malformed stream; the target's rows must stay as FilledMap left them.
TEST(MapImport, PartialFilesAreRefusedAndTheCellsKept) {
  const std::vector<std::pair<const char*, Bytes>> cases = {
      {"stopped at tag 13", StreamBuilder().tag(2).array({0}).array({0}).tag(13).b},
      {"no rows", StreamBuilder().tag(2).array({0, 1}).array({0}).tag(0).b},
      {"empty axes", StreamBuilder().tag(0).b},
      {"short rows", StreamBuilder().tag(2).array({0}).array({0, 1}).tag(8).array({1}).tag(0).b},
      {"malformed", StreamBuilder().tag(11).integer(1, 2).b},
  };
  for (const auto& [what, stream] : cases) {
    TMapObject target = FilledMap();
    EXPECT_THROW(ImportMapCells(target, stream, "f.map"), Exception) << what;
    EXPECT_EQ(target.Rows(), FilledMap().Rows()) << what;
  }
}

// Another map's file (idle speeds of 800 into an advance map of -40..120)
// would put values on the ECU that no edit could give: they are held to the
// target's limits, and the import says whose file it was.
TEST(MapImport, CellsAreHeldToTheTargetsLimitsAndAnotherMapIsNamed) {
  // Builds a saved file with one X point and three Y points whose cells all hold the given value,
  // with ValueMax 10000 so large values sit within the file's own limits.
  const auto file = [](std::uint8_t id, const char* name, float cell) {
    TMapObject m;
    m.SetMapId(id);
    m.SetName(name);
    m.Info().Axes = {std::vector<float>{0}, std::vector<float>{-40, -30, -20}};
    m.Info().ValueMax = 10000;
    m.Rows() = {{cell, cell, cell}};
    return m.SaveToBytes();
  };
  struct Case {
    const char* what;
    Bytes bytes;
    float cell;
    bool otherMap;
    std::size_t clamped;
  } cases[] = {
      {"idle speeds", file(5, "Idle vs Coolant Temp", 800), 120, true, 6},
      {"below the limits", file(9, "Main Ignition map", -90), -40, false, 6},
      {"within them", file(9, "Main Ignition map", 12.5f), 12.5f, false, 0},
      {"another name, no id", file(0, "Other", 20), 20, true, 0},
      {"no name, no id", file(0, "", 20), 20, false, 0},
  };
  // The target has 3 × 2 = 6 cells, so a clamp counts 6: 800 is held to 120 and -90 to -40.
  // OtherMap is set when the file's id differs from 9, or when with id 0 its non-empty name
  // differs; id 0 with no name is not flagged.
  for (const auto& c : cases) {
    TMapObject target;
    target.SetMapId(9);
    target.SetName("Main Ignition map");
    target.Info().Axes = {std::vector<float>{0, 500, 1000}, std::vector<float>{0, 1}};
    target.Info().ValueMin = -40;
    target.Info().ValueMax = 120;
    target.NormaliseRows();
    const TMapImport found = ImportMapCells(target, c.bytes, "f.map");
    for (const auto& row : target.Rows())
      for (float v : row) EXPECT_EQ(v, c.cell) << c.what;
    EXPECT_EQ(found.OtherMap, c.otherMap) << c.what;
    EXPECT_EQ(found.Clamped, c.clamped) << c.what;
  }
}

// Each non-finite cell is refused with a message naming the file, and the target's rows stay
// untouched; the same stream loaded on its own gives only the general stream-format error.
TEST(MapImport, ANonFiniteValueIsRefusedNamingTheFile) {
  const float inf = std::numeric_limits<float>::infinity();
  for (const float bad : {std::numeric_limits<float>::quiet_NaN(), inf, -inf}) {
    const Bytes stream =
        StreamBuilder().tag(2).array({0}).array({0, 1}).tag(8).array({1, bad}).tag(0).b;
    TMapObject target = FilledMap();
    try {
      ImportMapCells(target, stream, "/home/u/idle.map");
      ADD_FAILURE() << bad;
    } catch (const Exception& e) {
      EXPECT_STREQ(e.what(),
                   "The map file \"/home/u/idle.map\" holds a value that is not a finite number");
    }
    EXPECT_EQ(target.Rows(), FilledMap().Rows()) << bad;
    // Loaded on its own, the stream is malformed as any other.
    TMapObject plain;
    try {
      plain.LoadFromStream(stream);
      ADD_FAILURE() << bad;
    } catch (const Exception& e) {
      EXPECT_STREQ(e.what(), kInvalidStreamFormat);
    }
  }
}

}  // namespace
}  // namespace ruz
