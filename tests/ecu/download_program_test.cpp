#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ecu/link/EcuCommand.h"
#include "ecu/link/TController.h"
#include "ecu/maps/DefaultMaps.h"
#include "ecu/model/ProgramDownload.h"
#include "fixtures/ProgramWire.h"
#include "sim/SimEcu.h"

namespace ruz {
namespace {

using Bytes = std::vector<std::uint8_t>;
using sim::SimEcu;
using test::ToVector;

std::vector<std::uint8_t> Codes(const std::vector<SimEcu::Command>& log) {
  std::vector<std::uint8_t> out;
  for (const auto& c : log) out.push_back(c.Code);
  return out;
}

std::string Message(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no exception";
}

struct Wire : test::ProgramWire {
  // Identified and read, with the main and the alternate ignition map open:
  // what the main window has when the user starts the initialisation.
  void ConnectModel8() {
    c.SetIdentityLine("QVIREN R3.02");
    c.ReadConfiguration();
    ASSERT_TRUE(c.Connected());
    c.ReadParamWords();
    ASSERT_TRUE(c.GetMap(miMainIgnitionMap));
    ASSERT_TRUE(c.GetMap(miIgnitionMap));
    // Read, as their editors do: only maps of this ECU are written.
    tables.SetTable(0, sim::SimEcuTables::Default25x1(0));
    tables.SetTable(1, sim::SimEcuTables::Default25x1(1));
    c.GetMap(miMainIgnitionMap)->ReadFromEcu();
    c.GetMap(miIgnitionMap)->ReadFromEcu();
    ForgetMatches();
    ecu.ClearLog();
    channel->ClearWrites();
  }

  // Model 6 with a four-cylinder engine whose program has the 48 functions
  // the ECU can hold: every optional fuel block and a trim per cylinder.
  void Model6(std::int32_t cylinders = 4) {
    c.SetModelNumber(6);
    c.SetModel();
    ecu.SetModel(6);
    TEngineGeometry& g = c.Geometry();
    g.EngineType = 2;
    g.Teeth = 12;
    g.PeriodShift = 2;
    g.Shift = 4;
    g.Cylinders = static_cast<std::uint8_t>(cylinders);
    g.InjectorSetting = static_cast<std::uint8_t>(cylinders);
    g.IgnitionMode = 2;
    g.FiringOrder.clear();
    for (int i = 1; i <= cylinders; ++i) g.FiringOrder.push_back(static_cast<std::uint8_t>(i));
    g.SpeedA = 500;
    g.SpeedB = 50;
    c.SetFuelStrategy(false, false);
    TFunctionConfig& f = c.FunctionConfig();
    f.FuelGovernor = f.ThrottleGovernor = f.MapFuelCutoff = f.StartupFuel = f.AccelPump = true;
    f.AltFuelMap = true;
    f.CylinderTrims.assign(static_cast<std::size_t>(cylinders), 0.5f);
    for (int i = 0; i < 13; ++i) c.SetOutputAssignment(i, static_cast<std::int16_t>(i));
    c.GetFunctionMapper().Invalidate();
    c.GetSyncMapper().Invalidate();
    ForgetMatches();
    ecu.ClearLog();
    channel->ClearWrites();
  }

  void ForgetMatches() {
    for (int i = 0; i < 3; ++i) {
      c.SetMatch(i, false);
      c.SetReceivedGuid(i, Guid{});
    }
  }
  bool AnyMatch() const {
    for (int i = 0; i < 3; ++i)
      if (c.GetMatch(i) || c.GetReceivedGuid(i) != Guid{}) return true;
    return false;
  }
  void ExpectRecordedAsEcus() {
    EXPECT_TRUE(c.GetMatch(0) && c.GetMatch(1) && c.GetMatch(2));
    EXPECT_EQ(c.GetReceivedGuid(0), c.GetGuidA());
    EXPECT_EQ(c.GetReceivedGuid(1), c.GetGuidB());
    EXPECT_EQ(c.GetReceivedGuid(2), c.GetGUID());
  }
};

TEST(DownloadProgram, Model8OnTheWire) {
  Wire w;
  w.ConnectModel8();
  w.c.DownloadProgram();

  const auto log = w.ecu.Log();
  // Begin; the six parameter words; both ignition maps (slots 0 and 1); the
  // burn that every model-8 parameter write ends in; end. No sync setup, no
  // program.
  ASSERT_EQ(Codes(log), (Bytes{0x3A, 0x31, 0x24, 0x24, 0x28, 0x3A}));
  EXPECT_EQ(log[0].Payload, Bytes{0x00});
  ASSERT_EQ(log[1].Payload.size(), 14u);
  EXPECT_EQ(Bytes(log[1].Payload.begin(), log[1].Payload.begin() + 2), (Bytes{0x00, 0x06}));
  std::vector<std::uint8_t> slots = {log[2].Payload.at(0), log[3].Payload.at(0)};
  std::sort(slots.begin(), slots.end());
  EXPECT_EQ(slots, (Bytes{0, 1}));
  EXPECT_EQ(log[4].Payload.size(), 22u);  // length 20: magic and identifier A
  EXPECT_EQ(log[5].Payload, Bytes{0x01});
  EXPECT_EQ(w.program.Begins(), 1);
  EXPECT_EQ(w.program.Ends(), 1);
  EXPECT_TRUE(w.program.SyncSetup().empty());
  EXPECT_TRUE(w.program.Blocks().empty());
  EXPECT_EQ(w.program.Errors(), std::vector<std::string>{});
  EXPECT_EQ(w.tables.Errors(), std::vector<std::string>{});

  w.ExpectRecordedAsEcus();
  EXPECT_TRUE(w.c.Burned());
  EXPECT_EQ(w.c.CommandStream().Position(), 0u);
}

// The wire bytes of one setup, worked out by hand from the payload layouts:
// model 6's tick is 6.4 us, engine type 2 is four-stroke (k = 2), 12 teeth,
// period shift 2, position shift 4, speeds 500 and 50 rpm, offset Y 3.
//   200 us:            Round(200 / 6.4) = 31, times 2^2          = 124 = 0x007C
//   ticks per cycle A: Round(2 / (500 / 60) / 6.4e-6)            = 37500 = 0x927C
//   tooth period B:    Round(2 / 50 * 60 * 100 / 12)             = 20 = 0x0014
//   cycle period B:    Round(2 / 50 * 60 * 100)                  = 240 = 0x00F0
//   65536 ticks:       Round(65536 * 6.4e-6 * 100) = Round(41.9) = 42 = 0x002A
//   type offset:       type 2 takes -Y                           = -3 = 0xFD
TEST(DownloadProgram, OtherModelSendsSyncSetupAndProgram) {
  for (const std::int32_t model : {6, 4}) {
    SCOPED_TRACE(model);
    Wire w;
    w.Model6();
    w.c.Geometry().OffsetX = 5;
    w.c.Geometry().OffsetY = 3;
    w.c.Geometry().SyncByte5 = 0x11;
    w.c.Geometry().SyncByte17 = 0x22;
    if (model == 4) {
      w.c.SetModelNumber(4);
      w.ecu.SetModel(4);
      w.c.GetFunctionMapper().Invalidate();
    }
    const bool bigEndian = model < 5;
    // A 16-bit value as the ECU takes it.
    const auto word = [&](std::uint16_t v) {
      const auto lo = static_cast<std::uint8_t>(v), hi = static_cast<std::uint8_t>(v >> 8);
      return bigEndian ? Bytes{hi, lo} : Bytes{lo, hi};
    };
    const auto join = [](std::initializer_list<Bytes> parts) {
      Bytes out;
      for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
      return out;
    };
    TFunctionMapper& fm = w.c.GetFunctionMapper();
    ASSERT_EQ(fm.FunctionCount(), 48);
    ASSERT_EQ(fm.LastCompileError(), nullptr);
    const TSOArray outputs = w.c.GetSyncMapper().GetOutputs();
    ASSERT_EQ(outputs.size(), 8u);

    w.c.DownloadProgram();

    const auto log = w.ecu.Log();
    Bytes expected = {0x3A, 0x31, 0x20, 0x35};
    expected.insert(expected.end(), 48, 0x26);
    expected.insert(expected.end(), {0x35, 0x3A});
    ASSERT_EQ(Codes(log), expected);
    EXPECT_EQ(w.program.Errors(), std::vector<std::string>{});

    // The sync setup: length 18 + 8 * 20 = 178, the record, the outputs.
    Bytes sync = join({word(178),
                       {2, 12, 0xFD, 2, 4, 0x11},
                       word(0x007C),
                       word(0x927C),
                       word(0x0014),
                       word(0x00F0),
                       word(0x002A),
                       {8, 0x22}});
    for (const TSyncOutput& o : outputs) sync = join({sync, ToVector(o.ToBytes())});
    EXPECT_EQ(log[2].Payload, sync);

    // The empty block first, then every record by its index, then the block
    // of the instructions' low bytes.
    EXPECT_EQ(log[3].Payload, Bytes(128, 0xFF));
    for (std::int32_t i = 0; i < 48; ++i) {
      const TFunctionRecord& r = fm.GetFunction(i);
      const Bytes payload = join({{static_cast<std::uint8_t>(i)},
                                  word(r.Operation),
                                  {r.Operands[0], r.Operands[1], r.Operands[2], r.Operands[3]},
                                  word(r.Args[0]),
                                  word(r.Args[1]),
                                  word(r.Args[2]),
                                  word(r.Args[3]),
                                  {r.ArgByte, r.Kind}});
      EXPECT_EQ(log[4 + static_cast<std::size_t>(i)].Payload, payload) << i;
    }
    Bytes block(128, 0xFF);
    const auto instructions = fm.GetInstructions();
    for (std::size_t i = 0; i < std::min<std::size_t>(instructions.size(), 128); ++i)
      block[i] = static_cast<std::uint8_t>(instructions[i] & 0xFF);
    EXPECT_EQ(log[52].Payload, block);
    EXPECT_EQ(block[0], instructions[0] & 0xFF);
    EXPECT_FALSE(w.program.InProgram());
    w.ExpectRecordedAsEcus();
  }
}

// A program cut short by generation, or a sync setup that cannot be encoded,
// must not reach the ECU as if whole: refused before the begin marker.
TEST(DownloadProgram, RefusesBeforeTheBeginMarker) {
  struct Case {
    const char* message;
    std::function<void(Wire&)> set;
  };
  const std::vector<Case> cases = {
      {"Too many functions", [](Wire& w) { w.Model6(5); }},
      {"Sync setup needs engine speeds above 0",
       [](Wire& w) {
         w.Model6();
         w.c.Geometry().SpeedA = 0;
       }},
      {"Firing order does not pair cylinder 3 with an ignition output",
       [](Wire& w) {
         w.Model6();
         w.c.Geometry().EngineType = 0;
         w.c.Geometry().IgnitionMode = 0;
         w.c.Geometry().FiringOrder = {1, 3, 2, 4};
         w.c.GetSyncMapper().Invalidate();
       }},
      {"No change allowed while engine is running",
       [](Wire& w) {
         w.ConnectModel8();
         Bytes image(kMemoryImageSize, 0);
         image[0] = 4;  // running
         w.c.SetLiveImage(image, {});
         w.c.UpdateLiveData();
       }},
      {"Parameters have not been read from the ECU",
       [](Wire& w) {
         w.c.SetIdentityLine("QVIREN R3.02");
         w.c.ReadConfiguration();
         w.ForgetMatches();
         w.ecu.ClearLog();
       }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.message);
    Wire w;
    k.set(w);
    w.channel->ClearWrites();
    EXPECT_EQ(Message([&] { w.c.DownloadProgram(); }), k.message);
    EXPECT_TRUE(w.channel->Written().empty());
    EXPECT_FALSE(w.AnyMatch());
  }
}

TEST(DownloadProgram, MissingEchoEndsItWithoutTheEndMarker) {
  Wire w;
  w.ConnectModel8();
  w.ecu.AddFault({.Code = EcuCmd::WriteParams, .Kind = SimEcu::FaultKind::NoEcho});
  EXPECT_THROW(w.c.DownloadProgram(), ETimeOutError);
  // The parameters never arrived whole.
  EXPECT_EQ(Codes(w.ecu.Log()), Bytes{0x3A});
  EXPECT_EQ(w.channel->Written().at(2), EcuCmd::WriteParams);
  EXPECT_EQ(w.program.Ends(), 0);
  EXPECT_FALSE(w.AnyMatch());

  // The end marker itself unanswered: the ECU never confirmed, so nothing
  // counts as matching.
  w.ecu.ClearFaults();
  w.ecu.AddFault(
      {.Code = EcuCmd::ProgramBracket, .Kind = SimEcu::FaultKind::NoEcho, .Occurrence = 2});
  EXPECT_THROW(w.c.DownloadProgram(), ETimeOutError);
  EXPECT_FALSE(w.AnyMatch());
}

TEST(ValidateProgram, OnlyTheIgnitionUnit) {
  Wire w;
  w.ForgetMatches();
  w.c.ValidateProgram();
  EXPECT_FALSE(w.c.GetMatch(0));
  EXPECT_TRUE(w.c.GetMatch(1));
  EXPECT_FALSE(w.c.GetMatch(2));

  w.Model6();
  EXPECT_EQ(Message([&] { w.c.ValidateProgram(); }), "Not implemented");
  EXPECT_FALSE(w.c.GetMatch(1));
  EXPECT_TRUE(w.channel->Written().empty());
}

}  // namespace
}  // namespace ruz
