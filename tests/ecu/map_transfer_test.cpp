#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "base/Clock.h"
#include "base/Dispatcher.h"
#include "base/Rounding.h"
#include "ecu/link/EcuCommand.h"
#include "ecu/link/TController.h"
#include "ecu/maps/DefaultMaps.h"
#include "ecu/maps/TableCodec.h"
#include "ecu/model/FunctionMapper.h"
#include "ecu/model/SyncMapper.h"
#include "ecu/model/ZazSensors.h"
#include "sim/SimChannel.h"
#include "sim/SimEcu.h"
#include "sim/SimEcuTables.h"

namespace ruz {
namespace {

using Bytes = std::vector<std::uint8_t>;
using sim::SimChannel;
using sim::SimEcu;
using sim::SimEcuTables;

// The default main ignition map of model 8 at 12000 rpm, as 0x24 sends it.
Bytes GoldenModel8Table() {
  Bytes b{0x00, 0x19, 0x00, 0x97, 0xc0, 0x5d, 0x00, 0x06, 0xde, 0xff, 0xde, 0xff};
  b.resize(58, 0x00);
  return b;
}

TMapObject OneCell(float v, std::vector<float> x = {0}, std::vector<float> y = {0}) {
  TMapObject m;
  m.Info().Axes = {std::move(x), std::move(y)};
  m.NormaliseRows();
  for (auto& row : m.Rows())
    for (auto& c : row) c = v;
  return m;
}

// A four-stroke engine on a big-endian model: 2 teeth, shift 8.
TTableParams OtherParams() {
  TTableParams p;
  p.Model = 4;
  p.TimerTick = 16;
  p.TimerScale = static_cast<float>(0.13981013333 * 16);
  p.Teeth = 2;
  p.Shift = 8;
  p.SyncOffset = 0.25f;
  p.FourStroke = true;
  p.InjectionPhase = 0;
  return p;
}

std::int16_t LastCell(const Bytes& payload, bool bigEndian) {
  return static_cast<std::int16_t>(GetWord(payload.data() + payload.size() - 2, bigEndian));
}

// ----------------------------------------------------------------- codec

TEST(TableCodec, RpmStep) {
  struct Case {
    double tf, x1;
    bool fourStroke;
    std::uint16_t r;
    std::uint8_t s;
  };
  const Case cases[] = {
      {10, 200, false, 30000, 23},                            // P = 30000
      {10, 50, false, 60000, 22},                             // P = 120000, halved once
      {10, 200, true, 60000, 23},                             // doubled for the four-stroke cycle
      {5, 500, false, 24000, 23},  {5, 1, false, 46875, 15},  // 12e6 halved eight times
  };
  for (const auto& c : cases) {
    const TRpmStep st = ComputeRpmStep(c.tf, c.x1, c.fourStroke);
    EXPECT_EQ(st.R, c.r) << c.tf << " " << c.x1;
    EXPECT_EQ(st.S, c.s) << c.tf << " " << c.x1;
  }
  // No step exists: raised instead of looping or wrapping.
  EXPECT_THROW(ComputeRpmStep(0, 200, false), ERoundError);
  EXPECT_THROW(ComputeRpmStep(5, 0, false), ERoundError);
  EXPECT_THROW(ComputeRpmStep(5, -200, false), ERoundError);
  EXPECT_THROW(ComputeRpmStep(5, std::nan(""), false), ERoundError);
}

TEST(TableCodec, CellRounding) {
  EXPECT_EQ(CellToInt(-34.133), -34);
  EXPECT_EQ(CellToInt(2.5), 2);  // halves to even
  EXPECT_EQ(CellToInt(3.5), 4);
  EXPECT_EQ(CellToInt(-2.5), -2);
  EXPECT_EQ(CellToInt(1e9), 32767);  // saturated, not wrapped
  EXPECT_EQ(CellToInt(-1e9), -32768);
  EXPECT_THROW(CellToInt(std::nan("")), ERoundError);
  EXPECT_THROW(CellToInt(std::numeric_limits<double>::infinity()), ERoundError);

  EXPECT_DOUBLE_EQ(Wrap(-0.5, 0, 2), 1.5);
  EXPECT_DOUBLE_EQ(Wrap(370, -180, 360), 10);
  EXPECT_DOUBLE_EQ(Wrap(-180, -180, 360), -180);
  EXPECT_DOUBLE_EQ(Wrap(180, -180, 360), -180);
  EXPECT_DOUBLE_EQ(Wrap(1e12 + 0.25, 0, 1), 0.25);  // no loop of 1e12 steps
  EXPECT_DOUBLE_EQ(Wrap(5, 0, 0), 5);               // no teeth: left alone
}

TEST(TableCodec, HeaderAndPadding) {
  // 21 rpm points 0..4000: N = 21, k = 0, 21 cells.
  TMapObject m = OneCell(1.0f, FuelRpmAxis(0));
  TTableParams p;
  Bytes b = EncodeTable(0, 3, 0x33, &m, p);
  ASSERT_EQ(b.size(), 8u + 21 * 2);
  EXPECT_EQ(b[0], 3);
  EXPECT_EQ(b[1], 21);
  EXPECT_EQ(b[2], 0);
  EXPECT_EQ(b[6], 0x33);
  EXPECT_EQ(b[7], 6);

  // 17 Y points: k = 5, each row padded to 32 cells with its 17th value.
  m.Info().Axes[1] = StepAxis(10, 160);
  m.NormaliseRows();
  for (auto& row : m.Rows())
    for (std::size_t j = 0; j < row.size(); ++j) row[j] = static_cast<float>(j);
  p.Model = 1;  // 8-bit cells, v * 10
  b = EncodeTable(0, 0, 0, &m, p);
  ASSERT_EQ(b.size(), 8u + 21 * 32);
  EXPECT_EQ(b[2], 5);
  EXPECT_EQ(b[3] & 0x80, 0);
  for (std::size_t j = 0; j < 32; ++j)
    EXPECT_EQ(b[8 + 32 + j], std::min<std::size_t>(j, 16) * 10) << j;  // row 1

  // No map: one row of 16 zeros, R = s = 0.
  b = EncodeTable(4, 2, 0, nullptr, TTableParams{});
  EXPECT_EQ(b, (Bytes{2, 1, 4, 0x80, 0, 0, 0, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                      0, 0, 0, 0,    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(TableCodec, ByteOrderFollowsTheModel) {
  TMapObject m = OneCell(0.0f, {0, 200}, {0});
  m.Rows()[1][0] = 2.5f;  // fuel time: 2.5 / (0.001 * 16) = 156.25
  TTableParams p = OtherParams();
  p.FourStroke = false;
  Bytes be = EncodeTable(0, 0, 0, &m, p);
  // R = 1e6 / (16 * 200) * 60 = 18750 = 0x493E.
  EXPECT_EQ(be[4], 0x49);
  EXPECT_EQ(be[5], 0x3E);
  EXPECT_EQ(be[10], 0x00);
  EXPECT_EQ(be[11], 156);
  p.Model = 8;
  Bytes le = EncodeTable(0, 0, 0, &m, p);
  EXPECT_EQ(le[4], 0x3E);
  EXPECT_EQ(le[5], 0x49);
  EXPECT_EQ(le[10], 156);
  EXPECT_EQ(le[11], 0x00);
}

TEST(TableCodec, CellConversions) {
  const TTableParams p = OtherParams();  // C = 720, 2 teeth, shift 8
  struct Case {
    const char* what;
    std::uint8_t table;
    float v;
    std::int16_t cell;
  };
  const Case cases[] = {
      {"fuel time", 0, 2.5f, 156},
      {"ignition", 1, 10, 7},             // 10 / 720 * 2 * 256 = 7.1
      {"ignition wrapped", 1, -10, 505},  // (2 - 0.0278) * 256
      {"alternate ignition", 14, 10, 7},
      {"injection phase", 7, 0, 256},  // (0 + 360) / 720 * 2
      {"injection phase wrapped", 7, 400, 28},
      {"cam phase", 12, 90, 128},  // 90 / 720 * 2 + 0.25 = 0.5 teeth
      // Just below a whole cycle rounds up to it: that is the cycle's start,
      // not a position past the last one.
      {"ignition just below the cycle", 1, -0.2f, 0},          // 511.86
      {"injection phase just below the cycle", 7, 359.9f, 0},  // 511.93
      {"cam phase just below the cycle", 12, 629.9f, 0},       // 511.93
      {"staging", 11, 50, 512},
      {"compensation as it is", 3, 1100.4f, 1100},
      {"coolant without sensor", 6, 800, 800},
      {"VTech fuel", 13, 1.0f, 62},  // 62.5 rounds to even
  };
  for (const auto& c : cases) {
    const TMapObject m = OneCell(c.v);
    EXPECT_EQ(LastCell(EncodeTable(c.table, 0, 0, &m, p), true), c.cell) << c.what;
  }
  // The phase table without a map sends the default phase in every cell.
  TTableParams q = p;
  q.InjectionPhase = 400;
  const Bytes none = EncodeTable(7, 0, 0, nullptr, q);
  ASSERT_EQ(none.size(), 8u + 32);
  EXPECT_EQ(LastCell(none, true), 28);

  // Model 8 ignition: 4096 per tooth, fixed -34 up to 500 rpm.
  TTableParams m8;
  TMapObject ign = OneCell(10, {0, 500, 1000}, {0});
  const Bytes b = EncodeTable(1, 0, 0, &ign, m8);
  EXPECT_EQ(static_cast<std::int16_t>(GetWord(&b[8], false)), -34);
  EXPECT_EQ(static_cast<std::int16_t>(GetWord(&b[10], false)), -34);
  EXPECT_EQ(static_cast<std::int16_t>(GetWord(&b[12], false)), 114);  // 10 / 360 * 4096

  // A cell that converts to no number raises before anything is built.
  TMapObject bad = OneCell(std::numeric_limits<float>::quiet_NaN());
  EXPECT_THROW(EncodeTable(0, 0, 0, &bad, p), ERoundError);
  TTableParams noTimer = p;
  noTimer.TimerTick = 0;  // an unknown model
  TMapObject one = OneCell(1.0f);
  EXPECT_THROW(EncodeTable(0, 0, 0, &one, noTimer), ERoundError);
}

TEST(TableCodec, CoolantTablesOnTheRawGrid) {
  // Linear sensor: raw 16 j reads 6.25 j degrees; raw 2.56 t is t degrees.
  TProportionalSensor coolant(nullptr, "T", 0, 3);
  coolant.SetRange(0, 1024, 400);
  TTableParams p = OtherParams();
  p.Coolant = &coolant;

  // Enrichment (map 4): 13 - j over -40..120; raw 0 is 0 degrees, Y index 4.
  TMapObject enrich = OneCell(0, {0}, StepAxis(10, 160));
  for (std::size_t j = 0; j < 17; ++j) enrich.Info().Axes[1][j] -= 40;
  for (std::size_t j = 0; j < 17; ++j) enrich.Rows()[0][j] = 13.0f - static_cast<float>(j);
  const Bytes e = EncodeTable(5, 0, 0, &enrich, p);
  ASSERT_EQ(e.size(), 8u + 32 * 2);
  EXPECT_EQ(static_cast<std::int16_t>(GetWord(&e[8], true)), 1116);  // (9 / 100 + 1) * 1024
  // Cell 8: 50 degrees, Y index 9: 4 % -> 1064.96.
  EXPECT_EQ(static_cast<std::int16_t>(GetWord(&e[8 + 16], true)), 1065);

  // Idle rpm (map 5) written and read back on a four-stroke engine: the
  // same timer scale both ways.
  TMapObject idle = OneCell(0, {0}, StepAxis(10, 140));
  for (std::size_t j = 0; j < 15; ++j) {
    idle.Info().Axes[1][j] -= 40;
    idle.Rows()[0][j] = 800.0f + 10.0f * static_cast<float>(j);
  }
  const Bytes w = EncodeTable(6, 0, 0, &idle, p);
  const TTableHeader h =
      TTableHeader::FromBytes(std::span<const std::uint8_t, 8>(w.data(), 8), true);
  TMapObject back = idle;
  for (auto& v : back.Rows()[0]) v = -1;
  DecodeTable(6, h, std::span(w).subspan(8), back, p);
  // -40..-10 degrees lie below raw 0 and read the first cell; from 0 on the
  // curve comes back within a step of the raw grid.
  for (std::size_t k = 4; k < 14; ++k) EXPECT_NEAR(back.Rows()[0][k], idle.Rows()[0][k], 1.0) << k;

  // Idle valve (map 14) at 50 % both ways.
  TMapObject valve = OneCell(50, {0}, StepAxis(10, 160));
  const Bytes vb = EncodeTable(10, 0, 0, &valve, p);
  EXPECT_EQ(static_cast<std::int16_t>(GetWord(&vb[8], true)), 512);
  TMapObject vback = valve;
  for (auto& v : vback.Rows()[0]) v = -1;
  DecodeTable(10, TTableHeader::FromBytes(std::span<const std::uint8_t, 8>(vb.data(), 8), true),
              std::span(vb).subspan(8), vback, p);
  for (float v : vback.Rows()[0]) EXPECT_FLOAT_EQ(v, 50);

  // A valve that is the throttle (kind 3) gets the throttle sensor's raw
  // readings, and reads back through that sensor whatever the polarity.
  TProportionalSensor throttle(nullptr, "TPS", 0, 1);
  TTableParams tp = p;
  tp.IdleDriveKind = TFunctionConfig::kThrottleByTps;
  tp.Throttle = &throttle;
  struct ValveCase {
    std::int32_t rawLow, rawHigh;
    bool polarity;
    float first, step;  // % at the axis' first point, and per point
    std::int16_t raw0;  // the cell of 0 degrees
  };
  for (const ValveCase& c : std::vector<ValveCase>{
           {100, 900, false, 20, 2, 324},  // raw 100 + 8 p; 0 degrees: 28 %
           {100, 900, true, 20, 2, 324},
           // The sensor's default range: 100 % is raw 1024, past the last
           // reading of the ADC, and reads back as 100 %.
           {0, 1024, false, 100, 0, 1024},
       }) {
    throttle.SetRange(c.rawLow, c.rawHigh, 100);
    tp.IdleValvePolarity = c.polarity;
    TMapObject open = OneCell(0, {0}, StepAxis(10, 160));
    for (std::size_t j = 0; j < 17; ++j) {
      open.Info().Axes[1][j] -= 40;
      open.Rows()[0][j] = c.first + c.step * static_cast<float>(j);
    }
    const Bytes ob = EncodeTable(10, 0, 0, &open, tp);
    EXPECT_EQ(static_cast<std::int16_t>(GetWord(&ob[8], true)), c.raw0) << c.rawHigh;
    TMapObject oback = open;
    for (auto& v : oback.Rows()[0]) v = -1;
    DecodeTable(10, TTableHeader::FromBytes(std::span<const std::uint8_t, 8>(ob.data(), 8), true),
                std::span(ob).subspan(8), oback, tp);
    // From 0 degrees (raw 0) on, short of the axis' end, as in the idle rpm
    // above.
    for (std::size_t k = 4; k < 16; ++k)
      EXPECT_NEAR(oback.Rows()[0][k], open.Rows()[0][k], 0.1)
          << c.rawHigh << " " << c.polarity << " " << k;
  }
  // Without a throttle sensor nothing of the valve was sent: nothing is read.
  tp.Throttle = nullptr;
  TMapObject none = OneCell(30, {0}, StepAxis(10, 160));
  const auto before = none.Rows();
  const Bytes nb = EncodeTable(10, 0, 0, &none, tp);
  DecodeTable(10, TTableHeader::FromBytes(std::span<const std::uint8_t, 8>(nb.data(), 8), true),
              std::span(nb).subspan(8), none, tp);
  EXPECT_EQ(none.Rows(), before);

  // Past a curve's end (+infinity) the map's last value counts, not the
  // value at "last index" degrees.
  TVoltSensor curve(nullptr, "V", 0, 3);
  curve.VoltArray = {{0, -40}, {160, 120}};
  p.Coolant = &curve;
  const Bytes hot = EncodeTable(5, 0, 0, &enrich, p);
  EXPECT_EQ(static_cast<std::int16_t>(GetWord(&hot[8 + 2 * 31], true)), 993);  // 0.97 * 1024
}

TEST(TableCodec, CellWrites) {
  TMapObject m = OneCell(0, {0, 200, 400}, {0, 10});
  m.Rows() = {{1, 2}, {3, 4}, {5, 6}};
  const TTableParams p = OtherParams();
  // Fuel cells 1..2 x 0..1; time / 0.016.
  Bytes b = EncodeCells(0, 7, m, {1, 0, 2, 1}, p);
  EXPECT_EQ(b, (Bytes{7, 1, 2, 0, 1, 0, 188, 0, 250, 1, 0x38, 1, 0x77}));
  // Clamped to the cells; empty when nothing is left.
  b = EncodeCells(0, 7, m, {-5, 1, 99, 9}, p);
  EXPECT_EQ(Bytes(b.begin(), b.begin() + 5), (Bytes{7, 0, 2, 1, 1}));
  EXPECT_EQ(b.size(), 5u + 3 * 2);
  EXPECT_TRUE(EncodeCells(0, 7, m, {3, 0, 5, 1}, p).empty());
  // Ignition cells wrap into the teeth.
  m.Rows()[0][0] = -10;
  b = EncodeCells(1, 0, m, {0, 0, 0, 0}, p);
  EXPECT_EQ(static_cast<std::int16_t>(GetWord(&b[5], true)), 505);
  m.Rows()[0][0] = -0.2f;  // 511.86: the cycle's start
  b = EncodeCells(1, 0, m, {0, 0, 0, 0}, p);
  EXPECT_EQ(static_cast<std::int16_t>(GetWord(&b[5], true)), 0);
  // Only tables 0 and 1 travel as cells.
  EXPECT_TRUE(EncodeCells(5, 0, m, {0, 0, 1, 1}, p).empty());
}

TEST(TableCodec, DecodeKeepsWhatTheReplyDoesNotHold) {
  TTableParams p;  // model 8
  TMapObject m = OneCell(7, {0, 500, 1000}, {0, 1, 2});
  TTableHeader h;
  h.Rows = 2;
  h.RowShift = 1;  // two cells a row
  h.WordCells = true;
  Bytes cells;
  for (int c : {112, 0, -410, 2048}) PutWord(cells, static_cast<std::uint16_t>(c), false);
  DecodeTable(1, h, cells, m, p);
  EXPECT_NEAR(m.Rows()[0][0], 9.84, 0.01);
  EXPECT_EQ(m.Rows()[0][1], 0);
  EXPECT_EQ(m.Rows()[0][2], 7);  // j beyond the reply's rows
  EXPECT_NEAR(m.Rows()[1][0], -36.04, 0.01);
  EXPECT_EQ(m.Rows()[1][1], -180);                        // 180 wraps into [-180, 180)
  EXPECT_EQ(m.Rows()[2], (std::vector<float>{7, 7, 7}));  // N beyond the reply

  // A short buffer decodes only what it holds.
  TMapObject s = OneCell(7, {0, 500}, {0});
  h.Rows = 2;
  h.RowShift = 0;
  DecodeTable(1, h, std::span(cells).first(2), s, p);
  EXPECT_NE(s.Rows()[0][0], 7);
  EXPECT_EQ(s.Rows()[1][0], 7);
}

// The cam phase map has one value per row; a reply with longer rows still
// holds row i from cell i * 2^k on, as the write lays it out, not at cell i
// (inside row 0's padding).
TEST(TableCodec, CamPhaseReadsTheFirstCellOfEachRow) {
  const TTableParams p = OtherParams();  // 2 teeth, shift 8, offset 0.25, 720 degrees
  TMapObject m = OneCell(7, {0, 500, 1000}, {0});
  TTableHeader h;
  h.Rows = 3;
  h.RowShift = 1;
  h.WordCells = true;
  Bytes cells;
  for (int c : {128, 0, 192, 0, 64, 0}) PutWord(cells, static_cast<std::uint16_t>(c), true);
  DecodeTable(12, h, cells, m, p);
  // (c / 256 - 0.25) teeth * 360 degrees per tooth
  EXPECT_EQ(m.Rows()[0][0], 90);
  EXPECT_EQ(m.Rows()[1][0], 180);
  EXPECT_EQ(m.Rows()[2][0], 0);

  // What the write sends comes back.
  TMapObject sent = OneCell(0, {0, 500, 1000}, {0});
  sent.Rows() = {{-45}, {30}, {120}};
  const Bytes w = EncodeTable(12, 0, 0, &sent, p);
  TMapObject back = OneCell(7, {0, 500, 1000}, {0});
  DecodeTable(12, TTableHeader::FromBytes(std::span<const std::uint8_t, 8>(w.data(), 8), true),
              std::span(w).subspan(8), back, p);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR(back.Rows()[i][0], sent.Rows()[i][0], 1.5) << i;
}

// ------------------------------------------------------- the controller

struct Listener : IEcuListener {
  void EcuChanged(TController&, TEcuChanges changes) override { notes.push_back(changes); }
  std::vector<TEcuChanges> notes;
};

// A model-8 controller on the simulated ECU, no communication thread: every
// request goes out at once.
struct Rig {
  QueueDispatcher dispatcher;
  FakeClock clock;
  SimEcu ecu{&clock};
  SimEcuTables tables{ecu};
  std::shared_ptr<SimChannel> channel = std::make_shared<SimChannel>(ecu, clock);
  TController c{dispatcher, clock};
  Listener listener;

  Rig() {
    c.SetChannel(channel);
    channel->Open();
    c.AddListener(&listener);
  }
  ~Rig() { c.RemoveListener(&listener); }

  std::vector<SimEcu::Command> Sent(std::uint8_t code) const {
    std::vector<SimEcu::Command> out;
    for (auto& cmd : ecu.Log())
      if (cmd.Code == code) out.push_back(cmd);
    return out;
  }
  void SetTpsMapped(bool on) {
    TEngineSetup s = c.GetEngineSetup();
    s.SetTpsMapped(on);
    c.SetEngineSetup(s);
  }
};

TEST(TableTransfer, DefaultMainMapGoesOutAsTheReferencePayload) {
  Rig rig;
  const auto map = rig.c.GetMap(miMainIgnitionMap);
  ASSERT_EQ(map->XAxis().size(), 25u);
  map->SendToEcu();
  const auto sent = rig.Sent(EcuCmd::WriteTable);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].Payload, GoldenModel8Table());
  EXPECT_EQ(rig.tables.Table(0), GoldenModel8Table());
  EXPECT_TRUE(map->IsSent());
  EXPECT_TRUE(rig.tables.Errors().empty());
  // The long time-out only around the post.
  EXPECT_THAT(rig.channel->TimeoutsSet(), ::testing::ElementsAre(5000, 500));
  EXPECT_EQ(rig.channel->GetTimeout(), 500);
}

TEST(TableTransfer, TpsMappedMainMapHasSixteenCellsARow) {
  Rig rig;
  rig.SetTpsMapped(true);
  rig.c.WriteTable(tiIgnitionMap);
  const auto sent = rig.Sent(EcuCmd::WriteTable);
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_EQ(sent[0].Payload.size(), 808u);
  EXPECT_EQ(Bytes(sent[0].Payload.begin(), sent[0].Payload.begin() + 8),
            (Bytes{0x00, 0x19, 0x04, 0x97, 0xc0, 0x5d, 0x00, 0x06}));
}

TEST(TableTransfer, WriteThenReadGivesTheCellsWithinTheEcuResolution) {
  Rig rig;
  rig.SetTpsMapped(true);
  const auto map = rig.c.GetMap(miMainIgnitionMap);
  auto& rows = map->Rows();
  for (std::size_t i = 0; i < rows.size(); ++i)
    for (std::size_t j = 0; j < rows[i].size(); ++j)
      rows[i][j] = -20.0f + 1.37f * static_cast<float>(i) + 0.61f * static_cast<float>(j);
  const TMapFormattedValues written = rows;
  map->SendToEcu();
  for (auto& row : rows)
    for (auto& v : row) v = 99;
  const auto counter = map->GetChangeCounter();
  map->ReadFromEcu();
  EXPECT_EQ(map->GetChangeCounter(), counter + 1);
  EXPECT_EQ(rig.Sent(EcuCmd::ReadTable).back().Payload, Bytes{0});
  for (std::size_t i = 0; i < rows.size(); ++i)
    for (std::size_t j = 0; j < rows[i].size(); ++j) {
      if (map->XAxis()[i] <= 500)
        EXPECT_NEAR(rows[i][j], -2.988, 0.001) << i << "," << j;
      else
        EXPECT_NEAR(rows[i][j], written[i][j], 0.044) << i << "," << j;
    }
  EXPECT_NE(std::find(rig.listener.notes.begin(), rig.listener.notes.end(), ecParams),
            rig.listener.notes.end());
  EXPECT_EQ(rig.channel->CommAvailable(), 0);
}

TEST(TableTransfer, AlternateMapUsesSlotOne) {
  Rig rig;
  const auto alt = rig.c.GetMap(miIgnitionMap);
  EXPECT_EQ(alt->GetName(), "Alt. Ignition map");
  alt->Rows()[5][0] = 12;
  alt->SendToEcu();
  EXPECT_EQ(rig.tables.Table(1).at(0), 1);
  EXPECT_EQ(rig.tables.Cell(1, 5, 0), 137);  // 12 / 360 * 4096 = 136.5 -> even
  EXPECT_TRUE(rig.tables.Table(0).empty());
}

// A read of map refused as an invalid reply: nothing decoded, the map not
// counted as read, nothing of the reply left on the channel.
void ExpectRefused(Rig& rig, TMapObject& map) {
  const TMapFormattedValues before = map.Rows();
  try {
    map.ReadFromEcu();
    ADD_FAILURE() << "accepted";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Invalid table reply");
  }
  EXPECT_EQ(map.Rows(), before);
  EXPECT_FALSE(map.IsSent());
  EXPECT_EQ(rig.channel->CommAvailable(), 0);
}

// A reply that does not hold the map being read (no rows at all, as from an
// empty slot or a garbled exchange, or rows of another count or too short)
// is no reading of it: refused whole, nothing decoded, nobody notified, and
// nothing left on the channel for the next exchange.
TEST(TableTransfer, RepliesThatDoNotFitTheMapAreRefused) {
  const auto table = [](std::uint8_t rows, std::uint8_t shift) {
    Bytes t{0, rows, shift, 0x97, 0xc0, 0x5d, 0, 6};
    for (int n = 0; n < (rows << shift); ++n) PutWord(t, 410, false);
    return t;
  };
  const std::pair<const char*, Bytes> cases[] = {
      {"an empty slot", {}},
      {"no rows", table(0, 4)},
      {"fewer rows", table(10, 4)},
      {"more rows", table(30, 5)},
      {"rows shorter than the map's", table(25, 2)},
  };
  for (const auto& [what, reply] : cases) {
    SCOPED_TRACE(what);
    Rig rig;
    rig.SetTpsMapped(true);
    const auto map = rig.c.GetMap(miMainIgnitionMap);  // 25 x 16
    for (auto& row : map->Rows()) row.assign(row.size(), 99.0f);
    rig.tables.SetTable(0, reply);
    rig.listener.notes.clear();
    ExpectRefused(rig, *map);
    EXPECT_TRUE(rig.listener.notes.empty());
    // A table of the map's own shape reads.
    rig.tables.SetTable(0, table(25, 4));
    EXPECT_NO_THROW(map->ReadFromEcu());
    EXPECT_NEAR(map->Rows()[24][15], 36.04, 0.01);  // 410 / 4096 * 360
  }
}

// A reply out of step with its request (a stray or lost byte shifts the
// header) is refused whole: the map keeps the user's cells and nothing of
// the reply is left to pass for the next echo.
TEST(TableTransfer, GarbledRepliesRaiseAndLeaveTheMap) {
  const auto withCells = [](Bytes header, std::size_t bytes) {
    header.resize(header.size() + bytes, 0x41);
    return header;
  };
  const std::pair<const char*, Bytes> cases[] = {
      {"rows of 2^200 cells", Bytes{0, 1, 200, 0x80, 0, 0, 0, 6}},
      {"another slot", withCells({1, 25, 0, 0x97, 0xc0, 0x5d, 0, 6}, 50)},
      {"8-bit cells", withCells({0, 25, 0, 0x17, 0xc0, 0x5d, 0, 6}, 25)},
      {"shifted by a stray byte", withCells({0x55, 0, 25, 0, 0x97, 0xc0, 0x5d, 0}, 51)},
      {"one byte too many",
       [] {
         Bytes t = GoldenModel8Table();
         t.push_back(0);
         return t;
       }()},
      // 1820 / 4096 * 360 = 160 degrees, where the map ends at 120: no
      // cell the ECU was given, and shown it would be written back.
      {"a cell beyond the map's limits",
       [] {
         Bytes t = GoldenModel8Table();
         t[8 + 2 * 12] = 1820 & 0xFF;
         t[8 + 2 * 12 + 1] = 1820 >> 8;
         return t;
       }()},
  };
  for (const auto& [what, reply] : cases) {
    SCOPED_TRACE(what);
    Rig rig;
    const auto map = rig.c.GetMap(miMainIgnitionMap);
    for (auto& row : map->Rows()) row.assign(row.size(), 12.5f);
    rig.tables.SetTable(0, reply);
    ExpectRefused(rig, *map);
    // The next exchange finds its own reply.
    rig.tables.SetTable(0, GoldenModel8Table());
    EXPECT_NO_THROW(map->ReadFromEcu());
    EXPECT_EQ(map->Rows()[24][0], 0);
  }
}

TEST(TableTransfer, NothingGoesOutForATableTheProgramLacks) {
  Rig rig;
  // Model 8 has tables 1 and 14 only.
  for (std::uint8_t id : {0, 5, 6, 10, 12}) EXPECT_NO_THROW(rig.c.WriteTable(id)) << int(id);
  EXPECT_NO_THROW(rig.c.ReadTable(tiIdleRpm));
  EXPECT_NO_THROW(rig.c.WriteTableCells(tiFuelMap, {0, 0, 1, 1}));
  EXPECT_TRUE(rig.ecu.Log().empty());
}

TEST(TableTransfer, FailedPostRestoresTheTimeOut) {
  Rig rig;
  rig.ecu.AddFault({EcuCmd::WriteTable, SimEcu::FaultKind::NoEcho});
  const auto map = rig.c.GetMap(miMainIgnitionMap);
  EXPECT_THROW(map->SendToEcu(), ETimeOutError);
  EXPECT_EQ(rig.channel->GetTimeout(), 500);
  EXPECT_FALSE(map->IsSent());
}

TEST(TableTransfer, CellThatIsNoNumberSendsNothing) {
  Rig rig;
  const auto map = rig.c.GetMap(miMainIgnitionMap);
  map->Rows()[3][0] = std::numeric_limits<float>::infinity();
  EXPECT_THROW(map->SendToEcu(), ERoundError);
  EXPECT_TRUE(rig.ecu.Log().empty());
  EXPECT_EQ(rig.c.CommandStream().Position(), 0u);
}

TEST(TableTransfer, Model8SendsRegionsAsWholeTables) {
  Rig rig;
  const auto map = rig.c.GetMap(miMainIgnitionMap);
  map->SendRegion({2, 0, 3, 0});
  rig.c.WriteTableCells(tiIgnitionMap, {0, 0, 1, 0});
  EXPECT_EQ(rig.Sent(EcuCmd::WriteTable).size(), 2u);
  EXPECT_TRUE(rig.Sent(EcuCmd::WriteCells).empty());
}

TEST(TableTransfer, MapsThatFeedNoTableSendNothing) {
  Rig rig;
  for (std::uint8_t id : {8, 11, 17}) {
    const auto m = rig.c.GetMap(id);
    if (!m) continue;
    m->SendToEcu();
    m->ReadFromEcu();
  }
  EXPECT_TRUE(rig.ecu.Log().empty());
}

TEST(TableTransfer, EditsNotifyAtOnceAndMapsOutliveTheController) {
  auto rig = std::make_unique<Rig>();
  const auto map = rig->c.GetMap(miMainIgnitionMap);
  EXPECT_EQ(map->GetOwner() != nullptr, true);
  rig->listener.notes.clear();
  map->SetModified(true);
  EXPECT_EQ(rig->listener.notes, std::vector<TEcuChanges>{ecParams});
  EXPECT_EQ(rig->c.UpdateCount(), 0);

  // A window still holding the map after the controller is gone.
  rig.reset();
  EXPECT_EQ(map->GetOwner(), nullptr);
  EXPECT_NO_THROW(map->SetModified(true));
  EXPECT_NO_THROW(map->SendToEcu());
  EXPECT_NO_THROW(map->ReadFromEcu());
  EXPECT_EQ(map->XAxis().size(), 25u);
}

// A four-cylinder engine on model 4 (words high byte first), fuel by the
// throttle: its program feeds tables 0 and 1 among others.
void OtherModel(Rig& rig) {
  TController& c = rig.c;
  c.SetModelNumber(4);
  c.SetModel();
  rig.ecu.SetModel(4);
  TEngineGeometry& g = c.Geometry();
  g.EngineType = 2;
  g.Teeth = 12;
  g.PeriodShift = 2;
  g.Shift = 4;
  g.Cylinders = 4;
  g.InjectorSetting = 4;
  g.IgnitionMode = 2;
  g.FiringOrder = {1, 2, 3, 4};
  g.SpeedA = 500;
  g.SpeedB = 50;
  c.SetFuelStrategy(true, false);
  for (int i = 0; i < 13; ++i) c.SetOutputAssignment(i, static_cast<std::int16_t>(i));
  c.GetFunctionMapper().Invalidate();
  c.GetSyncMapper().Invalidate();
}

// Below model 8 an edited rectangle travels as 0x34 and lands in the ECU's
// stored table, the rest of the table untouched; other tables go whole.
TEST(TableTransfer, OtherModelsWriteEditedCellsIntoTheStoredTable) {
  Rig rig;
  OtherModel(rig);
  TController& c = rig.c;
  const std::uint8_t fuelSlot = c.GetFunctionMapper().GetTableInfo(tiFuelMap).Slot;
  const std::uint8_t ignSlot = c.GetFunctionMapper().GetTableInfo(tiIgnitionMap).Slot;
  ASSERT_LE(fuelSlot, 15);
  ASSERT_LE(ignSlot, 15);
  ASSERT_NE(fuelSlot, ignSlot);
  const double tick = c.GetTimerTick();

  const auto fuel = c.GetMap(miFuelMapTps);
  ASSERT_TRUE(fuel);
  ASSERT_GE(fuel->Rows().size(), 4u);
  ASSERT_GE(fuel->Rows()[0].size(), 3u);
  fuel->SendToEcu();
  const Bytes whole = rig.tables.Table(fuelSlot);
  ASSERT_FALSE(whole.empty());
  EXPECT_EQ(whole[0], fuelSlot);

  rig.ecu.ClearLog();
  fuel->Rows()[3][2] = 7.5f;  // 7.5 / (0.001 * tick)
  fuel->SendRegion({3, 2, 3, 2});
  const auto cells = rig.Sent(EcuCmd::WriteCells);
  ASSERT_EQ(cells.size(), 1u);
  const std::int16_t expected = CellToInt(7.5 / (0.001 * tick));
  const auto w = static_cast<std::uint16_t>(expected);
  EXPECT_EQ(cells[0].Payload, (Bytes{fuelSlot, 3, 3, 2, 2, static_cast<std::uint8_t>(w >> 8),
                                     static_cast<std::uint8_t>(w & 0xFF)}));
  EXPECT_TRUE(rig.Sent(EcuCmd::WriteTable).empty());
  Bytes after = whole;
  const std::size_t at = 8 + 2 * ((std::size_t{3} << whole[2]) + 2);
  after[at] = static_cast<std::uint8_t>(w >> 8);
  after[at + 1] = static_cast<std::uint8_t>(w & 0xFF);
  EXPECT_EQ(rig.tables.Table(fuelSlot), after);
  EXPECT_FALSE(c.Burned());

  // The ignition map: degrees into teeth, wrapped, times 2^shift.
  const auto ign = c.GetMap(miMainIgnitionMap);
  ASSERT_TRUE(ign);
  ign->SendToEcu();
  ign->Rows()[1][0] = -10;  // (12 - 10 / 720 * 12) * 16 = 189.33
  ign->SendRegion({1, 0, 1, 0});
  EXPECT_EQ(rig.tables.Cell(ignSlot, 1, 0), 189);
  // A small retard rounds up to the whole cycle: the ECU gets its start
  // (position 0), not 192, which is no position of 12 teeth of 16.
  ign->Rows()[2][0] = -1;  // (12 - 1 / 720 * 12) * 16 = 191.73
  ign->SendRegion({2, 0, 2, 0});
  EXPECT_EQ(rig.tables.Cell(ignSlot, 2, 0), 0);
  ign->Rows()[3][0] = -1.5f;
  ign->SendToEcu();
  EXPECT_EQ(rig.tables.Cell(ignSlot, 2, 0), 0);
  EXPECT_EQ(rig.tables.Cell(ignSlot, 3, 0), 0);

  // A rectangle of another table goes whole; one outside the map nowhere.
  rig.ecu.ClearLog();
  c.WriteTableCells(tiIdleRpm, {0, 0, 0, 0});
  fuel->SendRegion({-1, 50, -1, 60});
  ASSERT_EQ(rig.ecu.LoggedCodes(), Bytes{EcuCmd::WriteTable});
  const std::uint8_t idleSlot = c.GetFunctionMapper().GetTableInfo(tiIdleRpm).Slot;
  EXPECT_EQ(rig.tables.Table(idleSlot).at(0), idleSlot);
  EXPECT_TRUE(rig.tables.Errors().empty());
}

// ---------------------------------------------------- the simulator

TEST(SimEcuTables, CellWritesLandInTheStoredTableInItsByteOrder) {
  FakeClock clock;
  SimEcu ecu{&clock};
  ecu.SetModel(4);
  SimEcuTables tables{ecu};
  SimChannel ch{ecu, clock};
  ch.Open();

  TMapObject m = OneCell(0, {0, 200, 400}, {0, 10});
  m.Rows() = {{1, 2}, {3, 4}, {5, 6}};
  const TTableParams p = OtherParams();
  SendFramed(ch, EcuCmd::WriteTable, EncodeTable(0, 2, 0, &m, p));
  m.Rows()[2][1] = 7;
  SendFramed(ch, EcuCmd::WriteCells, EncodeCells(0, 2, m, {2, 1, 2, 1}, p));
  EXPECT_EQ(tables.Cell(2, 2, 1), 438);  // 7 / 0.016 = 437.5 -> even
  EXPECT_EQ(tables.Cell(2, 2, 0), 312);
  EXPECT_TRUE(tables.Errors().empty());

  // Coordinates outside the table are flagged, not written.
  const Bytes outside{2, 3, 3, 0, 0, 0, 1};
  SendFramed(ch, EcuCmd::WriteCells, outside);
  EXPECT_EQ(tables.Errors().size(), 1u);
  EXPECT_EQ(ch.CommAvailable(), 0);

  // A header whose rows would hold 2^200 cells is flagged, not stored.
  const Bytes garbled{3, 1, 200, 0x80, 0, 0, 0, 6};
  SendFramed(ch, EcuCmd::WriteTable, garbled);
  EXPECT_EQ(tables.Errors().size(), 2u);
  EXPECT_TRUE(tables.Table(3).empty());
}

}  // namespace
}  // namespace ruz
