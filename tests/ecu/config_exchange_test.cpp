/*
 * Drives a TController against a simulated ECU over a simulated channel, with no communication
 * thread, to check how the configuration reply, the parameter words, the parameter write and the
 * burn are exchanged, and what state each one leaves behind. Each test uses the fixture's own Rig,
 * or builds a fresh one per case. The Rig opens the channel, attaches it to the controller,
 * registers a Recorder and fixes the burn time source. ReadConfiguration must come first so the
 * controller is connected, and write tests also call ReadParamWords before writing. Replies are
 * built byte by byte with WithLength, Magic, Concat and FullRecord.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "base/ByteOrder.h"
#include "base/Dispatcher.h"
#include "ecu/link/EcuCommand.h"
#include "ecu/link/TController.h"
#include "ecu/maps/DefaultMaps.h"
#include "ecu/model/ConfigRecord.h"
#include "ecu/model/FunctionMapper.h"
#include "ecu/model/ZazSensors.h"
#include "sim/SimChannel.h"
#include "sim/SimEcu.h"
#include "sim/SimEcuTables.h"

namespace ruz {
namespace {

using Bytes = std::vector<std::uint8_t>;
using sim::SimEcu;

// Records every change set the controller reports, in order, and can throw on demand so a test can
// see how the controller survives a failing listener.
class Recorder : public IEcuListener {
 public:
  void EcuChanged(TController&, TEcuChanges changes) override {
    seen.push_back(changes);
    // The throw comes after the push_back, so a notification that fails is still recorded in seen.
    if (raise) throw Exception("listener failed");
  }
  std::vector<TEcuChanges> seen;
  bool raise = false;
};

// Builds a Guid whose 16 bytes count up from first, e.g. Numbered(0x10) gives bytes 0x10 to 0x1F,
// so tests get distinct, recognisable identifiers.
Guid Numbered(std::uint8_t first) {
  Bytes b(16);
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(first + i);
  return Guid::FromBytes(b.data());
}

// The controller on the simulated ECU without a communication thread: what
// the thread would do around these operations is done by the test.
struct Rig {
  QueueDispatcher dispatcher;
  FakeClock clock;
  // Members are built in declaration order, so the clock exists before the ECU and channel that
  // take it, and the ECU exists before the tables and channel built on it.
  SimEcu ecu{&clock};
  sim::SimEcuTables tables{ecu};
  std::shared_ptr<sim::SimChannel> channel = std::make_shared<sim::SimChannel>(ecu, clock);
  TController c{dispatcher, clock};
  Recorder listener;

  // The channel is opened before the controller gets it, and the date source is fixed at 46000.5
  // so every burn time stamp a test checks has that value.
  Rig() {
    channel->Open();
    c.SetChannel(channel);
    c.AddListener(&listener);
    c.SetDateTimeSource([] { return 46000.5; });
  }
  // Members are destroyed in reverse order, so listener goes before c; removing it first leaves c
  // no pointer to a destroyed listener.
  ~Rig() { c.RemoveListener(&listener); }

  // Sets the identity line the communication thread would have read, then reads the configuration;
  // the default line is the one the tests expect to give version 302.
  void ReadConfiguration(const std::string& line = "QVIREN R3.02") {
    c.SetIdentityLine(line);
    c.ReadConfiguration();
  }
  // The ECU answers 0x32 with exactly these bytes.
  void ConfigReply(std::vector<std::uint8_t> reply) {
    // The reply is captured by value, so the lambda keeps its own copy after this call returns.
    ecu.SetHandler(EcuCmd::ReadConfig, 0,
                   [reply](SimEcu&, std::span<const std::uint8_t>) { return reply; });
  }
  // The command codes the simulated ECU logged, which tests compare with ordered lists such as
  // {WriteParams, Burn}.
  std::vector<std::uint8_t> Codes() const { return ecu.LoggedCodes(); }
};

// The fixture is itself a Rig, so TEST_F bodies use c, ecu, channel and listener directly; tests
// that loop over cases build a fresh Rig per case instead.
struct Exchange : ::testing::Test, Rig {};

// Prefixes body with a 16-bit length word, low byte first; the length is passed separately so a
// test can announce more than, less than, or a negative count of the bytes the body holds.
Bytes WithLength(std::int16_t length, const Bytes& body) {
  // Sized at once: appending to a 2-byte vector trips GCC 12's bounds check
  // at -O3.
  Bytes out(2 + body.size());
  // The signed length is taken as its 16-bit pattern, so -2 is sent as 0xFFFE, bytes FE then FF.
  const auto w = static_cast<std::uint16_t>(length);
  out[0] = static_cast<std::uint8_t>(w);
  out[1] = static_cast<std::uint8_t>(w >> 8);
  std::copy(body.begin(), body.end(), out.begin() + 2);
  return out;
}

// The four bytes that open a valid record; a reply without them yields no fields, as the wrong
// magic case shows.
Bytes Magic() { return {0x9A, 0x5D, 0x0A, 0x00}; }

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Lays out a whole record after the length word: magic, identifier A, a 16-bit count and that many
// floats, identifiers B and C, an 8-byte stamp, then the description bytes as given, where callers
// put the length byte first. Multi-byte fields go through LeWriter, low byte first.
Bytes FullRecord(const Guid& a, std::vector<float> g, const Guid& b, const Guid& cId, double stamp,
                 Bytes description) {
  Bytes out = Concat({Magic(), a.ToBytes()});
  LeWriter w(out);
  w.i16(static_cast<std::int16_t>(g.size()));
  for (float f : g) w.f32(f);
  w.bytes(b.ToBytes());
  w.bytes(cId.ToBytes());
  w.f64(stamp);
  w.bytes(description);
  return out;
}

// --------------------------------------------------- configuration read

TEST_F(Exchange, ConfigurationRepliesOfAnyShape) {
  const Guid a = Numbered(0x10);
  struct Case {
    const char* name;
    Bytes reply;
    bool connected;
    std::optional<Guid> idA;
  };
  // Short, odd, negative or zero lengths still connect; only a length beyond the bytes that
  // arrive, or no reply at all, fails the read.
  const Case cases[] = {
      {"model 8 record", WithLength(20, Concat({Magic(), a.ToBytes()})), true, a},
      {"wrong magic", WithLength(20, Concat({{1, 2, 3, 4}, a.ToBytes()})), true, {}},
      {"empty record", WithLength(0, {}), true, {}},
      {"magic alone", WithLength(4, Magic()), true, {}},
      {"negative length", WithLength(-2, {}), true, {}},
      {"odd length", WithLength(21, Concat({Magic(), a.ToBytes(), {7}})), true, a},
      {"longer than what comes", WithLength(300, Concat({Magic(), a.ToBytes()})), false, {}},
      {"no reply", {}, false, {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // A fresh Rig per case, so no state from an earlier reply carries over.
    Rig r;
    r.ConfigReply(k.reply);
    r.ReadConfiguration();
    EXPECT_EQ(r.c.Connected(), k.connected);
    // Nothing of the reply is left for the next request.
    EXPECT_EQ(r.channel->CommAvailable(), 0);
    if (!k.connected) {
      EXPECT_TRUE(r.listener.seen.empty());
      continue;
    }
    // Without identifier A, the received identifier reads as the null Guid.
    EXPECT_EQ(r.c.GetReceivedGuid(0), k.idA.value_or(Guid{}));
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(r.c.GetMatch(i));  // the ignition unit: always
    // A successful read counts as burned, with no stamp and no description, whatever the reply
    // held.
    EXPECT_TRUE(r.c.Burned());
    EXPECT_EQ(r.c.BurnTimeStamp(), 0);
    EXPECT_EQ(r.c.BurnDescription(), "");
    const TEcuAnInputs& in = r.c.AnInputs();
    ASSERT_EQ(in.size(), 5u);
    // Inputs 0 and 1 fall back to default pull-ups, compared as bit patterns so float comparison
    // cannot hide a difference.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(in[0].Pullup), 0x394D3367u);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(in[1].Pullup), 0x381B5837u);
    for (std::size_t n = 2; n < in.size(); ++n) EXPECT_EQ(in[n].Pullup, 0);
    // The connection came up: one notification, without a parameter write.
    EXPECT_EQ(r.listener.seen, std::vector<TEcuChanges>{ecConnection});
  }
}

// The defaults stand for a record that says nothing about the inputs; one
// that gave a count said something, even when its values are missing.
TEST_F(Exchange, DefaultPullupsOnlyWhenNoCountCame) {
  const Guid a = Numbered(0x10);
  // Builds a reply with magic, identifier A, a count n and then whatever floats are given, with
  // the length word equal to the body size; e.g. counted(3, {0.001f}) is 20 + 2 + 4 = 26 bytes,
  // announcing 3 floats but holding one.
  const auto counted = [&](std::int16_t n, std::vector<float> g) {
    Bytes body = Concat({Magic(), a.ToBytes()});
    LeWriter w(body);
    w.i16(n);
    for (float f : g) w.f32(f);
    return WithLength(static_cast<std::int16_t>(body.size()), body);
  };
  // Bit patterns of the two default pull-ups, named as the test uses them.
  const std::uint32_t g5110 = 0x394D3367u, g27000 = 0x381B5837u;
  struct Case {
    const char* name;
    Bytes reply;
    std::vector<std::uint32_t> pullups;  // bits of inputs 0 to 4
  };
  // A count cut in half counts as no count and brings the defaults; a whole count clears them even
  // when it is negative, zero or lacks its floats, and its floats are taken only when all of them
  // fit.
  const Case cases[] = {
      {"no count", WithLength(20, Concat({Magic(), a.ToBytes()})), {g5110, g27000, 0, 0, 0}},
      {"count cut in half",
       WithLength(21, Concat({Magic(), a.ToBytes(), {3}})),
       {g5110, g27000, 0, 0, 0}},
      {"count without its values", counted(3, {0.001f}), {0, 0, 0, 0, 0}},
      {"negative count", counted(-1, {}), {0, 0, 0, 0, 0}},
      {"count 0", counted(0, {}), {0, 0, 0, 0, 0}},
      {"two values",
       counted(2, {0.001f, 0.002f}),
       {std::bit_cast<std::uint32_t>(0.001f), std::bit_cast<std::uint32_t>(0.002f), 0, 0, 0}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Rig r;
    r.ConfigReply(k.reply);
    r.ReadConfiguration();
    // Every case must connect, so the pull-up check is never skipped by a failed read.
    ASSERT_TRUE(r.c.Connected());
    std::vector<std::uint32_t> got;
    for (const TEcuAnInput& in : r.c.AnInputs())
      got.push_back(std::bit_cast<std::uint32_t>(in.Pullup));
    EXPECT_EQ(got, k.pullups);
  }
}

TEST_F(Exchange, WholeRecordReachesInputsSensorsAndBurnInfo) {
  // The announced length, 79, covers magic, A, count, three floats, B, C, stamp, the description
  // length byte and the four description bytes that arrive.
  const Guid a = Numbered(0x10), b = Numbered(0x40), cId = Numbered(0x70);
  // Description "caf\xE9" in Windows-1252 announced as 10 bytes: cut.
  ConfigReply(WithLength(
      4 + 16 + 2 + 12 + 16 + 16 + 8 + 1 + 4,
      FullRecord(a, {0.001f, 0.002f, 0.003f}, b, cId, 45000.25, {10, 'c', 'a', 'f', 0xE9})));
  ReadConfiguration();
  ASSERT_TRUE(c.Connected());
  EXPECT_EQ(c.GetReceivedGuid(0), a);
  EXPECT_EQ(c.GetReceivedGuid(1), b);
  EXPECT_EQ(c.GetReceivedGuid(2), cId);
  EXPECT_EQ(c.BurnTimeStamp(), 45000.25);
  // The byte 0xE9 comes back as U+00E9 in the string.
  EXPECT_EQ(c.BurnDescription(), "caf\u00E9");
  const TEcuAnInputs& in = c.AnInputs();
  EXPECT_EQ(in[0].Pullup, 0.001f);
  EXPECT_EQ(in[1].Pullup, 0.002f);
  EXPECT_EQ(in[2].Pullup, 0.003f);
  EXPECT_EQ(in[3].Pullup, 0);  // no default where the ECU reported a count
  // The battery sensor reads input 2.
  ASSERT_NE(c.GetSensor(ssBattery), nullptr);
  EXPECT_EQ(c.GetSensor(ssBattery)->Conductance(), 0.003f);
}

TEST_F(Exchange, NonNumberTimeStampCountsAsNone) {
  // 4 + 16 + 2 + 16 + 16 + 8 = 62 bytes: a whole record with no floats and no description, whose
  // only odd field is the NaN stamp.
  ConfigReply(WithLength(4 + 16 + 2 + 16 + 16 + 8,
                         FullRecord(Numbered(1), {}, Numbered(2), Numbered(3),
                                    std::numeric_limits<double>::quiet_NaN(), {})));
  ReadConfiguration();
  ASSERT_TRUE(c.Connected());
  EXPECT_EQ(c.BurnTimeStamp(), 0);
}

TEST_F(Exchange, IdentifiersMatchOnlyWhenOursAreValidAndEqual) {
  // Another family (no identity prefix): the flags are the comparison alone.
  const Guid a = c.GetGuidA();
  const Guid cId = c.GetGUID();
  // Its length word comes high byte first (a model below 5); the fields
  // after it low byte first.
  ConfigReply(
      Concat({{0x00, 4 + 16 + 2 + 16 + 16 + 8}, FullRecord(a, {}, Numbered(9), cId, 0, {})}));
  ReadConfiguration("ABCDEF R3.02");
  ASSERT_TRUE(c.Connected());
  // Model 0 and version 0 follow from a line that lacks the identity prefix.
  EXPECT_EQ(c.GetModel(), 0);
  EXPECT_EQ(c.GetFirmwareVersion(), 0);
  EXPECT_TRUE(c.GetMatch(0));
  EXPECT_FALSE(c.GetMatch(1));  // B was never made
  EXPECT_TRUE(c.GetMatch(2));
  // With A and C matching, the configuration and the adjustments both count as the same as the
  // file.
  EXPECT_TRUE(c.ConfigSameAsFile());
  EXPECT_TRUE(c.AdjustmentsSame());
  // The last notification of the read carries the identity bit.
  EXPECT_TRUE(listener.seen.back() & ecIdentity);
}

TEST_F(Exchange, IdentityLineGivesModelVersionAndSyncOffset) {
  struct Case {
    const char* line;
    std::int32_t version;
    float syncOffset;
  };
  // Only "R3.02By" changes the sync offset here; a line with no point, or nothing after R, gives
  // version 0.
  const Case cases[] = {{"QVIREN R3.02", 302, 0.15555f},
                        {"QVIREN R3.02By", 302, 0.09722f},
                        {"QVIREN R2.00 By", 200, 0.15555f},
                        {"QVIREN R3", 0, 0.15555f},
                        {"QVIREN", 0, 0.15555f}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.line);
    // The fixture is reused across cases, so each read replaces the previous identity.
    ReadConfiguration(k.line);
    ASSERT_TRUE(c.Connected());
    EXPECT_EQ(c.GetModel(), EcuModelQVIREN);
    EXPECT_EQ(c.GetFirmwareVersion(), k.version);
    EXPECT_EQ(c.GetSyncOffset(), k.syncOffset);
    EXPECT_EQ(c.GetTimerFactorByte(), 5);
  }
}

TEST_F(Exchange, ListenerFailureAfterTheReadKeepsTheConnection) {
  // The listener throws on the connection notice; the connection must still stand, with no pending
  // changes and no open update left behind.
  listener.raise = true;
  ReadConfiguration();
  EXPECT_TRUE(c.Connected());
  EXPECT_EQ(c.Changes(), 0);
  EXPECT_EQ(c.UpdateCount(), 0);
}

// ----------------------------------------------------- parameter words

TEST_F(Exchange, ParameterWordsDecodeIntoTheEngineSetup) {
  ReadConfiguration();
  struct Case {
    const char* name;
    std::vector<std::uint16_t> words;
    bool advanced;
    bool sidestand, hotWire, tpsMapped, altEnabled;
  };
  // Words by index: TDC, flags, soft, hard, alternate soft and alternate hard cut-off counts. Flag
  // bits: 0x1 sidestand, 0x2 hot wire, 0x4 mapped throttle, 0x8 alternate. The throttle bit counts
  // only with the advanced source true, and the alternate bit only with a nonzero alternate speed
  // whose hard word is not below its soft word.
  const Case cases[] = {
      {"factory", {637, 0x1, 7340, 7690, 0, 0}, false, true, false, false, false},
      {"all flags", {637, 0xF, 7340, 7690, 4893, 5243}, true, true, true, true, true},
      {"tps flag without the advanced setting",
       {637, 0x4, 7340, 7690, 0, 0},
       false,
       false,
       false,
       false,
       false},
      {"alternate flag without a speed",
       {637, 0x8, 7340, 7690, 0, 350},
       false,
       false,
       false,
       false,
       false},
      {"alternate hard below soft",
       {637, 0x8, 7340, 7690, 4893, 4892},
       false,
       false,
       false,
       false,
       false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ecu.SetParams(k.words);
    // The advanced map source decides the throttle flag's effect, so it is set before each read.
    c.SetAdvancedMapSource([&] { return k.advanced; });
    listener.seen.clear();
    c.ReadParamWords();
    const TEngineSetup& e = c.GetEngineSetup();
    // Cut-offs are words divided by the timer factor, e.g. 7340 / 0.69905 ≈ 10500 rpm.
    const double f = c.GetTimerFactor();
    // Maps a parameter id to its word index for this model, so the expectation reads the same word
    // the controller decodes.
    const auto word = [&k](TParameterId id) { return k.words[Model8ParameterAt(id)]; };
    EXPECT_FLOAT_EQ(e.SoftCutoff(), static_cast<float>(word(piIgnitionCutoff) / f));
    EXPECT_FLOAT_EQ(e.HardCutoff(), static_cast<float>(word(piRpmFuelCutoff) / f));
    EXPECT_FLOAT_EQ(e.AltCutoff(), static_cast<float>(word(piAltSoftCutoff) / f));
    EXPECT_EQ(e.Sidestand(), k.sidestand);
    EXPECT_EQ(e.HotWire(), k.hotWire);
    EXPECT_EQ(e.TpsMapped(), k.tpsMapped);
    EXPECT_EQ(e.AltEnabled(), k.altEnabled);
    // Exactly one notification, marked as a parameter change but not as one to send back.
    ASSERT_EQ(listener.seen.size(), 1u);
    EXPECT_TRUE(listener.seen[0] & ecParams);
    EXPECT_FALSE(listener.seen[0] & ecSendParams);
    EXPECT_TRUE(c.ParamsRead());
  }
  // 0x33 asks for the function mapper's six words.
  const auto log = ecu.Log();
  EXPECT_EQ(log.back().Code, EcuCmd::ReadParams);
  EXPECT_EQ(log.back().Payload, (Bytes{0, 6}));
}

// Speeds the configuration's fields would have to clamp are no setting of
// the ECU's (a garbled reply): the read is refused and nothing of it taken,
// so no write can burn the clamped value. The fields' own edges are taken.
TEST_F(Exchange, ParameterWordsBeyondTheFieldsAreRefusedAsABadReply) {
  ReadConfiguration();
  // A valid setup is read first, so each refused case compares against a known state.
  ecu.SetParams({637, 0x3, 7340, 7550, 0, 0});
  c.ReadParamWords();
  struct Case {
    const char* name;
    std::vector<std::uint16_t> words;
    bool refused;
  };
  // 2^23 / 60e6 * 5 = 0.69905 words per rpm.
  const Case cases[] = {
      {"soft 2000, hard +5000 (edges)", {637, 0x3, 1398, 4893, 0, 0}, false},
      {"soft 20000", {637, 0x3, 13981, 13981, 0, 0}, false},
      {"alternate off, its words 0", {637, 0x3, 7340, 7690, 0, 0}, false},
      {"soft below 2000", {637, 0x3, 1397, 1700, 0, 0}, true},
      {"soft above 20000", {637, 0x3, 13982, 13982, 0, 0}, true},
      {"hard below soft", {637, 0x3, 7340, 7339, 0, 0}, true},
      {"hard more than 5000 above soft", {637, 0x3, 7340, 10836, 0, 0}, true},
      {"alternate on below 2000", {637, 0xB, 7340, 7690, 1397, 1747}, true},
      {"negative soft", {637, 0x3, 0xACAC, 7690, 0, 0}, true},
  };
  // Edges in these rows: soft from 2000 to 20000 rpm (1398 to 13981 words), hard from soft up to
  // soft + 5000; a word with its top bit set, like 0xACAC, reads as negative.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ecu.SetParams(k.words);
    listener.seen.clear();
    if (!k.refused) {
      c.ReadParamWords();
      EXPECT_EQ(listener.seen.size(), 1u);
      continue;
    }
    // Snapshot before the read: a refusal must leave the setup equal to it and send no
    // notification.
    const TEngineSetup before = c.GetEngineSetup();
    try {
      c.ReadParamWords();
      ADD_FAILURE() << "taken";
    } catch (const Exception& e) {
      EXPECT_STREQ(e.what(), kInvalidParameterReply);
    }
    EXPECT_TRUE(c.GetEngineSetup() == before);
    EXPECT_TRUE(listener.seen.empty());
  }
}

// The parameter read frees the main ignition map when its layout switches;
// a window that holds it keeps a working, detached map.
TEST_F(Exchange, LayoutSwitchFreesTheMainMapButNotAWindowsCopy) {
  ReadConfiguration();
  c.SetAdvancedMapSource([] { return true; });
  // A shared pointer held as a window would hold it, keeping the map alive after the controller
  // drops it.
  std::shared_ptr<TMapObject> held = c.GetMap(miMainIgnitionMap);
  ASSERT_TRUE(held);
  const std::size_t rows = held->Rows().size();
  // Flag 0x4 with the advanced source true puts the throttle axis into the main map's layout.
  ecu.SetParams({637, 0x4, 7340, 7690, 0, 0});
  listener.seen.clear();
  c.ReadParamWords();
  ASSERT_EQ(listener.seen.size(), 1u);
  EXPECT_TRUE(listener.seen[0] & ecMapsInvalid);
  EXPECT_EQ(c.Maps().FindMap(miMainIgnitionMap), nullptr);
  // The dropped map has no owner but keeps its rows.
  EXPECT_EQ(held->GetOwner(), nullptr);
  EXPECT_EQ(held->Rows().size(), rows);
  held->SendToEcu();  // detached: reaches nobody
  // The next use builds it with the throttle axis.
  const auto fresh = c.GetMap(miMainIgnitionMap);
  ASSERT_TRUE(fresh);
  EXPECT_NE(fresh, held);
  EXPECT_EQ(fresh->Rows().at(0).size(), 16u);

  // The same flags again change nothing.
  listener.seen.clear();
  // The flags are unchanged, so this read keeps the map built above.
  c.ReadParamWords();
  EXPECT_FALSE(listener.seen.at(0) & ecMapsInvalid);
  EXPECT_EQ(c.Maps().FindMap(miMainIgnitionMap), fresh);
}

TEST_F(Exchange, WriteSendsTheWordsThenBurns) {
  ReadConfiguration();
  c.ReadParamWords();
  ecu.ClearLog();
  channel->ClearWrites();
  TEngineSetup e = c.GetEngineSetup();
  // On a connected controller, SetEngineSetup writes and burns in one go, as the two logged codes
  // show.
  e.SetSoftCutoff(10500);
  e.SetHardCutoff(11000);
  e.SetSidestand(true);
  e.SetHotWire(true);
  e.SetAltEnabled(true);
  e.SetAltCutoff(7000);
  c.SetEngineSetup(e);  // connected: EndUpdate writes

  EXPECT_EQ(Codes(), (Bytes{EcuCmd::WriteParams, EcuCmd::Burn}));
  const auto log = ecu.Log();
  // 0, 6, then TDC 637, flags, 10500, 11000, 7000 and 7500 rpm in rtb
  // counts, low byte first.
  EXPECT_EQ(log[0].Payload,
            (Bytes{0, 6, 0x7D, 0x02, 0x0B, 0x00, 0xAC, 0x1C, 0x0A, 0x1E, 0x1D, 0x13, 0x7B, 0x14}));
  // Flags 0xB are sidestand, hot wire and alternate; the alternate hard word sits as far above the
  // alternate soft one as hard sits above soft (500 rpm).
  EXPECT_EQ(ecu.Params(), (std::vector<std::uint16_t>{637, 0xB, 7340, 7690, 4893, 5243}));
  EXPECT_EQ(ecu.BurnedParams(), ecu.Params());
  EXPECT_TRUE(c.Burned());

  // The burn: 0x28, then 22 bytes in pieces of 8, 8 and 6, each echoed.
  const Bytes record = Concat({{0x14, 0x00}, Magic(), c.GetGuidA().ToBytes()});
  EXPECT_EQ(log[1].Payload, record);
  const auto writes = channel->Writes();
  std::vector<std::size_t> sizes;
  for (const auto& w : writes) sizes.push_back(w.Bytes.size());
  // Only the last four write sizes are checked; the writes before them belong to the parameter
  // write.
  ASSERT_GE(sizes.size(), 6u);
  EXPECT_EQ(std::vector<std::size_t>(sizes.end() - 4, sizes.end()),
            (std::vector<std::size_t>{1, 8, 8, 6}));
  // The ECU keeps the record without its length word.
  EXPECT_EQ(ecu.ConfigRecord(), Bytes(record.begin() + 2, record.end()));
  EXPECT_EQ(c.BurnTimeStamp(), 46000.5);

  // What the next configuration read finds is what was burned.
  ReadConfiguration();
  EXPECT_EQ(c.GetReceivedGuid(0), c.GetGuidA());
}

TEST_F(Exchange, ResendingMapsWritesEveryHeldMapInSlotOrder) {
  ReadConfiguration();
  c.ReadParamWords();
  ASSERT_TRUE(c.GetMap(miMainIgnitionMap));
  ASSERT_TRUE(c.GetMap(miIgnitionMap));
  // Read, as their editors do: only maps of this ECU are resent.
  tables.SetTable(0, sim::SimEcuTables::Default25x1(0));
  tables.SetTable(1, sim::SimEcuTables::Default25x1(1));
  c.GetMap(miMainIgnitionMap)->ReadFromEcu();
  c.GetMap(miIgnitionMap)->ReadFromEcu();
  ecu.ClearLog();
  // true also resends the held maps: parameter words, one table write per map, then one burn.
  c.WriteParams(true);
  EXPECT_EQ(Codes(),
            (Bytes{EcuCmd::WriteParams, EcuCmd::WriteTable, EcuCmd::WriteTable, EcuCmd::Burn}));
  const auto log = ecu.Log();
  EXPECT_EQ(log[1].Payload.at(0), 1);  // map 6: the alternate map's slot
  EXPECT_EQ(log[2].Payload.at(0), 0);  // map 9: the main map's slot
  EXPECT_TRUE(tables.Errors().empty());
  EXPECT_TRUE(c.Burned());
}

TEST_F(Exchange, RefusalsSendNothing) {
  ReadConfiguration();
  // Never read: the model's defaults (a 4 rpm hard cut-off) must not be
  // burned over the ECU's settings.
  ecu.ClearLog();
  EXPECT_THROW(c.WriteParams(false), Exception);
  EXPECT_TRUE(Codes().empty());

  c.ReadParamWords();
  // Run states 2, 3 and 4 in the first image byte each count as running; state 1 further down is
  // allowed.
  for (const std::uint8_t state : {2, 3, 4}) {
    SCOPED_TRACE(int{state});
    Bytes image(kMemoryImageSize);
    image[0] = state;
    // The image is set and then taken by UpdateLiveData, as the poll cycle would do.
    c.SetLiveImage(image, {});
    c.UpdateLiveData();
    ecu.ClearLog();
    try {
      c.WriteParams(false);
      ADD_FAILURE() << "no refusal";
    } catch (const Exception& e) {
      EXPECT_STREQ(e.what(), "No change allowed while engine is running");
    }
    EXPECT_TRUE(Codes().empty());
  }
  Bytes stalled(kMemoryImageSize);
  stalled[0] = 1;
  c.SetLiveImage(stalled, {});
  c.UpdateLiveData();
  ecu.ClearLog();
  c.WriteParams(false);
  EXPECT_EQ(Codes(), (Bytes{EcuCmd::WriteParams, EcuCmd::Burn}));
}

TEST_F(Exchange, TableWriteClearsBurned) {
  ReadConfiguration();
  EXPECT_TRUE(c.Burned());
  // Writing a table clears Burned; the burn after the parameter write sets it again.
  c.WriteTable(tiIgnitionMap);
  EXPECT_FALSE(c.Burned());
  c.ReadParamWords();
  c.WriteParams(false);
  EXPECT_TRUE(c.Burned());
}

// ------------------------------------------------------------- burn

TEST_F(Exchange, BurnNeedsAConnection) {
  // Without ReadConfiguration the controller is not connected, so Burn throws before any command
  // is sent.
  try {
    c.Burn();
    ADD_FAILURE() << "burned without a connection";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Must be connected for burning operation");
  }
  EXPECT_TRUE(ecu.LoggedCodes().empty());
}

TEST_F(Exchange, FailedBurnRestoresTheTimeOut) {
  ReadConfiguration();
  c.SetBurned(false);
  // A custom time-out that the burn must put back whether it fails or succeeds.
  channel->SetTimeout(700);
  struct Case {
    const char* name;
    SimEcu::FaultKind kind;
  };
  for (const Case& k : {Case{"no acknowledgement", SimEcu::FaultKind::NoReply},
                        Case{"echo dropped", SimEcu::FaultKind::NoEcho}}) {
    SCOPED_TRACE(k.name);
    ecu.AddFault({EcuCmd::Burn, k.kind, -1, 0, true});
    EXPECT_THROW(c.Burn(), ETimeOutError);
    EXPECT_EQ(channel->GetTimeout(), 700);
    EXPECT_FALSE(c.Burned());
    // No burn happened: the information window shows no time of one.
    EXPECT_EQ(c.BurnTimeStamp(), 0);
    // Resets the simulated ECU's command parser, so the next case starts on a fresh command.
    ecu.ResetParser();
  }
  // Only the acknowledgement waits 20 s.
  const auto set = channel->TimeoutsSet();
  // Across both failed burns, the 20000 ms time-out was set exactly once.
  EXPECT_EQ(std::count(set.begin(), set.end(), 20000), 1);
  c.Burn();
  EXPECT_TRUE(c.Burned());
  EXPECT_EQ(c.BurnTimeStamp(), 46000.5);
  EXPECT_EQ(channel->GetTimeout(), 700);
}

TEST_F(Exchange, BurnRecordOfOtherModels) {
  ReadConfiguration();
  // Model 4 switches to the full record with a big-endian length word.
  c.SetModelNumber(4);
  c.SetModel();
  // Twelve pull-ups of 0.0005 take 48 bytes of floats.
  c.SetPullups(std::vector<double>(12, 0.0005));
  const Bytes& r = c.BuildBurnRecord();
  // 2+4+16+2+48+16+16+8+1 = 113, padded to 114; the length word big-endian.
  ASSERT_EQ(r.size(), 114u);
  EXPECT_EQ(r[0], 0x00);
  EXPECT_EQ(r[1], 112);
  // Parsed back after its length word, the record yields each field that was written.
  const TConfigReply back = ParseConfigReply(std::span(r).subspan(2));
  EXPECT_EQ(*back.IdA, c.GetGuidA());
  EXPECT_EQ(back.Conductances->size(), 12u);
  EXPECT_EQ(back.Conductances->at(11), 0.0005f);
  EXPECT_EQ(*back.IdB, c.GetGuidB());
  EXPECT_EQ(*back.IdC, c.GetGUID());
  EXPECT_EQ(*back.TimeStamp, 46000.5);
  EXPECT_EQ(*back.Description, "");
  EXPECT_EQ(c.BurnTimeStamp(), 46000.5);
}

TEST_F(Exchange, IdentifierCIsRenewedByParameterChanges) {
  // C is made once and kept until an update ends with a parameter change, which makes a new one;
  // ClearGUID nulls the Guid it is given.
  const Guid first = c.GetGUID();
  EXPECT_FALSE(first.IsNull());
  EXPECT_EQ(c.GetGUID(), first);
  c.BeginUpdate();
  c.AddChanges(ecParams);
  c.EndUpdate();
  const Guid second = c.GetGUID();
  EXPECT_NE(second, first);
  Guid cleared = second;
  TController::ClearGUID(cleared);
  EXPECT_TRUE(cleared.IsNull());
}

}  // namespace
}  // namespace ruz
