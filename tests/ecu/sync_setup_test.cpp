/*
 * Tests the sync setup encoder and two program payload encoders, then drives the controller's
 * SetupSync against a simulated ECU. BuildSyncSetup takes a TSyncRecord, timing values and an
 * output list. It writes the derived words, type offset and output count back into the record and
 * returns the payload. The tests check golden bytes in both byte orders, that words keep only
 * their low 16 bits, and that bad input throws and leaves the record unchanged. The Wire fixture
 * sets the same model on the simulated ECU and on the controller, so its command log, written
 * bytes and stored record can be compared.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "base/ByteOrder.h"
#include "ecu/link/EcuCommand.h"
#include "ecu/link/TController.h"
#include "ecu/model/ProgramDownload.h"
#include "fixtures/ProgramWire.h"
#include "sim/SimEcu.h"

namespace ruz {
namespace {

using Bytes = std::vector<std::uint8_t>;
using sim::SimEcu;
using test::ToVector;

// A four-stroke engine (type 2) with 12 teeth on a model-6 timer.
TSyncRecord G6Record() {
  TSyncRecord r;
  r.EngineType = 2;
  r.Teeth = 12;
  r.PeriodShift = 2;
  r.PositionShift = 4;
  // Byte5 and Byte17 take distinctive values so the golden payloads show where they land: 0x55 at
  // offset 7 and 0xAA as the last byte.
  r.Byte5 = 0x55;
  r.Byte17 = 0xAA;
  return r;
}

// The default tick is 6.4f widened to double, which is not exactly 6.4; the golden test runs both
// ticks and expects the same bytes.
TSyncTiming G6Timing(double tick = 6.4f) {
  return {
      .TickUs = tick, .SpeedA = 500, .SpeedB = 50, .OffsetX = 5, .OffsetY = 3, .FourStroke = true};
}

// ------------------------------------------------------------- encoders

TEST(SyncSetupPayload, GoldenInBothByteOrders) {
  // 200/6.4 = 31.25 -> 31, shifted by 2: 124; 2 rev at 500 rpm = 0.24 s =
  // 37500 ticks; 2/50 * 6000 = 240, per tooth 20; 65536 ticks = 0.419 s = 42.
  // Every word fits its 16 bits, so nothing here wraps.
  for (const double tick : {static_cast<double>(6.4f), 6.4}) {
    // Each pass needs a fresh record, because BuildSyncSetup writes Words, TypeOffset and
    // OutputCount back into it.
    TSyncRecord r = G6Record();
    // Little-endian layout read off the expected bytes: length word 0x0012 (18, no outputs),
    // engine type 2, 12 teeth, type offset 0xFD (-3, that is -Y for type 2), the shifts 2 and 4,
    // byte 5, the five words, output count 0, then byte 17.
    EXPECT_EQ(BuildSyncSetup(r, G6Timing(tick), {}, false),
              (Bytes{0x12, 0x00, 0x02, 0x0C, 0xFD, 0x02, 0x04, 0x55, 0x7C, 0x00,
                     0x7C, 0x92, 0x14, 0x00, 0xF0, 0x00, 0x2A, 0x00, 0x00, 0xAA}))
        << tick;
    // The record keeps the five words in the same order whatever the byte order of the payload.
    EXPECT_EQ(r.Words, (std::array<std::uint16_t, 5>{124, 37500, 20, 240, 42}));
    EXPECT_EQ(r.TypeOffset, -3);
    EXPECT_EQ(r.OutputCount, 0);
  }
  TSyncRecord r = G6Record();
  // In big-endian only the length word and the five words swap their bytes; every single byte
  // stays where it was.
  EXPECT_EQ(BuildSyncSetup(r, G6Timing(), {}, true),
            (Bytes{0x00, 0x12, 0x02, 0x0C, 0xFD, 0x02, 0x04, 0x55, 0x00, 0x7C,
                   0x92, 0x7C, 0x00, 0x14, 0x00, 0xF0, 0x00, 0x2A, 0x00, 0xAA}));

  // One revolution per cycle halves the three speed words.
  r = G6Record();
  // Type 0 with FourStroke false: 37500 halves to 18750, 20 to 10 and 240 to 120, while 124 and 42
  // do not change.
  r.EngineType = 0;
  TSyncTiming t = G6Timing();
  t.FourStroke = false;
  const Bytes p = BuildSyncSetup(r, t, {}, false);
  EXPECT_EQ(r.Words, (std::array<std::uint16_t, 5>{124, 18750, 10, 120, 42}));
  EXPECT_EQ(p[4], 0xFB);  // type 0: -X
}

TEST(SyncSetupPayload, OutputsFollowTheRecordAsTheyAre) {
  // Two outputs give a length word of 18 + 20 × 2 = 58; with the 2 bytes of the length word
  // itself, the payload is 60 bytes.
  TSOArray outputs(2);
  outputs[0].Channel = 3;
  outputs[0].SetName("INJ0");
  outputs[0].Flags = 0x05;
  outputs[1].Channel = 9;
  outputs[1].SetName("IGN0");
  outputs[1].Flags = 0x02;
  for (const bool bigEndian : {false, true}) {
    TSyncRecord r = G6Record();
    const Bytes p = BuildSyncSetup(r, G6Timing(), outputs, bigEndian);
    ASSERT_EQ(p.size(), 60u);
    EXPECT_EQ(GetWord(p.data(), bigEndian), 58);  // 18 + 20 n
    EXPECT_EQ(p[18], 2);                          // n
    EXPECT_EQ(r.OutputCount, 2);
    // Each output is copied as its own 20-byte ToBytes image, with no byte swap in either order.
    EXPECT_EQ(Bytes(p.begin() + 20, p.begin() + 40), ToVector(outputs[0].ToBytes()));
    EXPECT_EQ(Bytes(p.begin() + 40, p.end()), ToVector(outputs[1].ToBytes()));
  }
}

TEST(SyncSetupPayload, EngineTypeOffset) {
  // By type 0..9: -X, +X, -Y, +Y, 0, 0, 0, -X, +X, 0 (X = 5, Y = 3).
  const std::int8_t expected[] = {-5, 5, -3, 3, 0, 0, 0, -5, 5, 0};
  // Types 4, 5, 6 and 9 give no offset; each other type gives X = 5 or Y = 3 with a sign, as the
  // expected table lists.
  for (std::uint8_t type = 0; type < 10; ++type) {
    TSyncRecord r = G6Record();
    r.EngineType = type;
    BuildSyncSetup(r, G6Timing(), {}, false);
    EXPECT_EQ(r.TypeOffset, expected[type]) << int(type);
    // A single tooth has no offset, whatever the type.
    r.Teeth = 1;
    // Same record and type, only Teeth changed to 1, so the zero comes from the tooth count alone.
    BuildSyncSetup(r, G6Timing(), {}, false);
    EXPECT_EQ(r.TypeOffset, 0) << int(type);
  }
}

TEST(SyncSetupPayload, WordsKeepTheirLow16Bits) {
  struct Case {
    const char* what;
    std::uint8_t periodShift;
    std::int32_t speedA;
    std::uint16_t w6, w8;
  };
  const Case cases[] = {
      {"31 << 15 keeps 0x8000", 15, 500, 0x8000, 37500},
      {"a shift of 16 or more leaves nothing", 16, 500, 0, 37500},
      {"a shift beyond the word size is no undefined behaviour", 200, 500, 0, 37500},
      // 2 rev at 100 rpm = 1.2 s = 187500 ticks, which the ECU's word cannot
      // hold: sent as its low 16 bits, as the ECU expects.
      {"a low speed A wraps", 2, 100, 124, 56428},
  };
  for (const Case& c : cases) {
    TSyncRecord r = G6Record();
    // Word 0 is 31 shifted by PeriodShift and cut to 16 bits: 31 << 15 = 0xF8000 keeps 0x8000, and
    // a shift of 16 or more leaves no bits.
    r.PeriodShift = c.periodShift;
    TSyncTiming t = G6Timing();
    // At SpeedA 100 the word would be 187500 ticks; 187500 − 2 × 65536 = 56428.
    t.SpeedA = c.speedA;
    BuildSyncSetup(r, t, {}, false);
    EXPECT_EQ(r.Words[0], c.w6) << c.what;
    EXPECT_EQ(r.Words[1], c.w8) << c.what;
  }
}

// Each bad input must throw the listed message, and the record must still equal its copy taken
// before the call.
TEST(SyncSetupPayload, ZeroDivisorsRaiseAndLeaveTheRecord) {
  struct Case {
    const char* message;
    double tick;
    std::int32_t a, b;
    std::uint8_t teeth;
    std::size_t outputs;
  };
  // NaN, infinity and a negative tick all fail with the same message as zero.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {"Sync setup needs a timer tick above 0", 0, 500, 50, 12, 0},
      {"Sync setup needs a timer tick above 0", nan, 500, 50, 12, 0},
      {"Sync setup needs a timer tick above 0", inf, 500, 50, 12, 0},
      {"Sync setup needs a timer tick above 0", -6.4, 500, 50, 12, 0},
      {"Sync setup needs engine speeds above 0", 6.4, 0, 50, 12, 0},
      {"Sync setup needs engine speeds above 0", 6.4, 500, 0, 12, 0},
      {"Sync setup needs engine speeds above 0", 6.4, 500, -50, 12, 0},
      {"Sync setup needs at least one sync tooth", 6.4, 500, 50, 0, 0},
      // Byte 16 cannot count them.
      {"Too many sync outputs", 6.4, 500, 50, 12, 256},
  };
  for (const Case& c : cases) {
    TSyncRecord r = G6Record();
    r.Teeth = c.teeth;
    const TSyncRecord before = r;
    TSyncTiming t = G6Timing(c.tick);
    t.SpeedA = c.a;
    t.SpeedB = c.b;
    try {
      // TSOArray(c.outputs) makes that many default outputs; 256 is one more than the single count
      // byte can hold.
      BuildSyncSetup(r, t, TSOArray(c.outputs), false);
      ADD_FAILURE() << c.message << ": no exception";
    } catch (const Exception& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
    // This check runs whether or not the call threw.
    EXPECT_EQ(r, before) << c.message;
  }
  // 255 outputs still fit.
  TSyncRecord r = G6Record();
  // 255 outputs is the limit that still fits: 20 + 255 × 20 = 5120 bytes.
  EXPECT_EQ(BuildSyncSetup(r, G6Timing(), TSOArray(255), false).size(), 20u + 255 * 20);
}

// Expected bytes: the leading 5, Operation 0x0102 as a word, four operand bytes, four argument
// words, ArgByte, then Kind.
TEST(ProgramPayloads, FunctionRecordInBothByteOrders) {
  TFunctionRecord rec;
  rec.Operation = 0x0102;
  rec.Operands = {0x40, 0x11, 0x00, 0x00};
  rec.Args = {0x000A, 0x0001, 0xFFFF, 0x0200};
  rec.ArgByte = 0x07;
  rec.Kind = 0x1D;
  EXPECT_EQ(ToVector(FunctionRecordPayload(5, rec, false)),
            (Bytes{0x05, 0x02, 0x01, 0x40, 0x11, 0x00, 0x00, 0x0A, 0x00, 0x01, 0x00, 0xFF, 0xFF,
                   0x00, 0x02, 0x07, 0x1D}));
  // Only the words change order: the kind goes as it is.
  EXPECT_EQ(ToVector(FunctionRecordPayload(5, rec, true)),
            (Bytes{0x05, 0x01, 0x02, 0x40, 0x11, 0x00, 0x00, 0x00, 0x0A, 0x00, 0x01, 0xFF, 0xFF,
                   0x02, 0x00, 0x07, 0x1D}));
}

TEST(ProgramPayloads, InstructionBlock) {
  // Primary 0x10, 0x12, 0x00 and its end; secondary 0x14, 0x01 from the top.
  std::vector<std::uint32_t> in(128, 0xFFFFFFFF);
  in[0] = 0x10;
  in[1] = 0x12;
  in[2] = 0x00;
  in[127] = 0x14;
  in[126] = 0x01;
  in[60] = 0x1A2;  // only the low byte travels
  Bytes expected(128, 0xFF);
  expected[0] = 0x10;
  expected[1] = 0x12;
  expected[2] = 0x00;
  expected[127] = 0x14;
  expected[126] = 0x01;
  expected[60] = 0xA2;
  EXPECT_EQ(ToVector(InstructionBlock(in)), expected);
  // An empty input still gives a full 128-byte block of 0xFF.
  EXPECT_EQ(ToVector(InstructionBlock({})), Bytes(128, 0xFF));
}

// ------------------------------------------- the controller on the wire

// The controller's channel carries a simulated ECU; no thread runs, so every
// send goes straight out.
struct Wire : test::ProgramWire {
  // Model 6, four cylinders as in the mapper's first layout.
  void Model6(bool bigEndian = false) {
    // The bigEndian run uses model 4 instead of 6, and the same number goes to the simulated ECU
    // and to the controller.
    const std::int32_t model = bigEndian ? 4 : 6;
    ecu.SetModel(model);
    c.SetModelNumber(model);
    c.SetModel();
    // The geometry repeats G6Record and G6Timing, so a model 6 run gives the golden words.
    TEngineGeometry& g = c.Geometry();
    g.EngineType = 2;
    g.Teeth = 12;
    g.PeriodShift = 2;
    g.Shift = 4;
    g.SyncByte5 = 0x55;
    g.SyncByte17 = 0xAA;
    g.Cylinders = 4;
    g.InjectorSetting = 4;
    g.IgnitionMode = 2;
    g.FiringOrder = {1, 3, 4, 2};
    g.SpeedA = 500;
    g.SpeedB = 50;
    g.OffsetX = 5;
    g.OffsetY = 3;
    g.InjectorOption1 = 1;
  }
};

TEST(SetupSync, SendsRecordAndOutputsInEcuOrder) {
  for (const bool bigEndian : {false, true}) {
    SCOPED_TRACE(bigEndian ? "model 4" : "model 6");
    Wire w;
    w.Model6(bigEndian);
    w.c.SetupSync();

    const auto log = w.ecu.Log();
    // SetupSync must send exactly one command.
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].Code, EcuCmd::SyncSetup);
    const Bytes& p = log[0].Payload;
    // This geometry gives eight outputs: 20 + 8 × 20 = 180 bytes.
    ASSERT_EQ(p.size(), 20u + 8 * 20);
    EXPECT_EQ(GetWord(p.data(), bigEndian), 18 + 8 * 20);
    EXPECT_EQ(w.program.Errors(), std::vector<std::string>{});
    // The record as stored, words in ECU order, then the eight outputs.
    const TSyncRecord r = w.c.GetSyncRecord();
    // Model 4 ticks at 16 us: 12.5 -> 12 (to even) << 2, 15000, and 104.9.
    EXPECT_EQ(r.Words, bigEndian ? (std::array<std::uint16_t, 5>{48, 15000, 20, 240, 105})
                                 : (std::array<std::uint16_t, 5>{124, 37500, 20, 240, 42}));
    EXPECT_EQ(r.OutputCount, 8);
    EXPECT_EQ(r.TypeOffset, -3);
    // Payload bytes 2 to 19 equal the stored record serialized in the same byte order, so what is
    // sent and what is kept agree.
    EXPECT_EQ(Bytes(p.begin() + 2, p.begin() + 20), ToVector(r.ToBytes(bigEndian)));
    const TSOArray outputs = w.c.GetSyncMapper().GetOutputs();
    for (std::size_t i = 0; i < outputs.size(); ++i)
      EXPECT_EQ(Bytes(p.begin() + 20 + 20 * static_cast<std::ptrdiff_t>(i),
                      p.begin() + 40 + 20 * static_cast<std::ptrdiff_t>(i)),
                ToVector(outputs[i].ToBytes()))
          << i;
    // One command byte for 180 payload bytes: 23 chunks, each echoed.
    const Bytes written = w.channel->Written();
    // The written bytes are the command byte followed by the payload.
    EXPECT_EQ(written.size(), 1u + p.size());
    EXPECT_EQ(written[0], EcuCmd::SyncSetup);
  }
}

// Without Model6 the fixture keeps its own default model; SetupSync must write nothing and change
// nothing.
TEST(SetupSync, Model8SendsNothingAndKeepsTheRecord) {
  Wire w;
  const TSyncRecord before = w.c.GetSyncRecord();
  w.c.SetupSync();
  EXPECT_TRUE(w.channel->Written().empty());
  EXPECT_EQ(w.c.GetSyncRecord(), before);
  EXPECT_EQ(before.Teeth, 1);  // the model setup's bytes
  EXPECT_EQ(before.PeriodShift, 10);
  EXPECT_EQ(before.Byte5, 1);
}

TEST(SetupSync, UnencodableDescriptionSendsNothing) {
  Wire w;
  w.Model6();
  w.c.SetupSync();
  const TSyncRecord sent = w.c.GetSyncRecord();
  // Writes and log are cleared after a good setup, so any later send would show.
  w.channel->ClearWrites();
  w.ecu.ClearLog();

  // A zero SpeedB throws from the encoder, like the zero-divisor cases above.
  w.c.Geometry().SpeedB = 0;
  EXPECT_THROW(w.c.SetupSync(), Exception);
  w.c.Geometry().SpeedB = 50;
  w.c.Geometry().FiringOrder = {1, 3, 2, 4};
  w.c.Geometry().EngineType = 0;  // two-stroke wasted spark that cannot pair
  w.c.Geometry().IgnitionMode = 0;
  // The mapper is invalidated after the geometry changes and before the call that must fail on it.
  w.c.GetSyncMapper().Invalidate();
  EXPECT_THROW(w.c.SetupSync(), Exception);

  EXPECT_TRUE(w.channel->Written().empty());
  // Neither failed call touched the words from the good run, and the command stream did not move.
  EXPECT_EQ(w.c.GetSyncRecord().Words, sent.Words);
  EXPECT_EQ(w.c.CommandStream().Position(), 0u);
}

TEST(SetupSync, MissingEchoReachesTheCaller) {
  Wire w;
  w.Model6();
  // With no echo for the sync command, the send times out with ETimeOutError, and the stream
  // position stays 0.
  w.ecu.AddFault({.Code = EcuCmd::SyncSetup, .Kind = SimEcu::FaultKind::NoEcho});
  EXPECT_THROW(w.c.SetupSync(), ETimeOutError);
  EXPECT_EQ(w.c.CommandStream().Position(), 0u);
}

}  // namespace
}  // namespace ruz
