#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "base/Dispatcher.h"
#include "ecu/link/EcuCommand.h"
#include "ecu/link/TController.h"
#include "ecu/maps/DefaultMaps.h"
#include "ecu/maps/MapObject.h"
#include "sim/SimChannel.h"
#include "sim/SimEcu.h"
#include "sim/SimEcuTables.h"
#include "ui/ConfigDialogCore.h"

namespace ruz {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Words = std::vector<std::uint16_t>;

TEngineSetup MakeSetup(float soft, float hard, float alt, bool altOn, bool tps) {
  TEngineSetup s;
  s.SetSoftCutoff(soft);
  s.SetHardCutoff(hard);
  s.SetAltCutoff(alt);
  s.SetAltEnabled(altOn);
  s.SetTpsMapped(tps);
  return s;
}

// ------------------------------------------------------------ the mapping

TEST(ConfigFields, FromSetupRoundsClampsAndGatesTheFlags) {
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  constexpr float kInf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* name;
    TEngineSetup setup;
    bool tpsVisible;
    std::int32_t firmware;
    std::int64_t soft, inc, alt;
    bool tps, altOn;
  };
  const Case cases[] = {
      {"stock", MakeSetup(10500, 11000, 10500, false, false), false, 302, 10500, 500, 10500, false,
       false},
      {"halves round to even", MakeSetup(10500.5f, 11001.5f, 9000.5f, false, false), false, 302,
       10500, 502, 9000, false, false},
      {"hard below soft", MakeSetup(10500, 9000, 10500, false, false), false, 302, 10500, 0, 10500,
       false, false},
      {"increment past its range", MakeSetup(10500, 30000, 10500, false, false), false, 302, 10500,
       5000, 10500, false, false},
      // The increment counts from the soft cut-off as the field clamped it.
      {"soft past its range", MakeSetup(25000, 20300, 1000, false, false), false, 302, 20000, 300,
       2000, false, false},
      {"not numbers", MakeSetup(kNaN, kInf, -kInf, false, false), false, 302, 2000, 5000, 2000,
       false, false},
      {"model defaults before any read", TEngineSetup{}, false, 0, 8000, 0, 8000, false, false},
      {"alternate on, firmware 3.02", MakeSetup(10500, 11000, 9000, true, false), false, 302, 10500,
       500, 9000, false, true},
      {"alternate on, firmware 3.01", MakeSetup(10500, 11000, 9000, true, false), false, 301, 10500,
       500, 9000, false, false},
      {"tps mapped, advanced", MakeSetup(10500, 11000, 10500, false, true), true, 302, 10500, 500,
       10500, true, false},
      {"tps mapped, not advanced", MakeSetup(10500, 11000, 10500, false, true), false, 302, 10500,
       500, 10500, false, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const TConfigFields f = FieldsFromSetup(k.setup, k.tpsVisible, k.firmware);
    EXPECT_EQ(f.SoftCutoff, k.soft);
    EXPECT_EQ(f.HardCutoffInc, k.inc);
    EXPECT_EQ(f.AltCutoff, k.alt);
    EXPECT_EQ(f.TPSMapped, k.tps);
    EXPECT_EQ(f.TPSMappedVisible, k.tpsVisible);
    EXPECT_EQ(f.AltCutoffOn, k.altOn);
    EXPECT_EQ(f.AltPanelVisible, k.altOn);
    EXPECT_EQ(f.Safety, k.setup.Sidestand());
    EXPECT_EQ(f.HotwireStart, k.setup.HotWire());
  }
}

TEST(ConfigFields, ToSetupKeepsWhatTheDialogDoesNotEdit) {
  TEngineSetup old;
  old.SetEngineParam(17.5f);
  old.SetMaxRpm(12000);
  old.SetMaxMap(1.3f);
  old.SetTpsMapped(true);

  TConfigFields f;  // the dialog as designed: 10500 and 500, both boxes checked
  TEngineSetup s = SetupFromFields(old, f);
  EXPECT_EQ(s.SoftCutoff(), 10500.0f);
  EXPECT_EQ(s.HardCutoff(), 11000.0f);
  // The alternate panel is hidden: the alternate speed is the soft one.
  f.AltCutoff = 9000;
  s = SetupFromFields(old, f);
  EXPECT_EQ(s.AltCutoff(), 10500.0f);
  EXPECT_FALSE(s.AltEnabled());
  EXPECT_TRUE(s.Sidestand());
  EXPECT_TRUE(s.HotWire());
  // Not in advanced mode the TPS flag is stored as false, whatever it was.
  EXPECT_FALSE(s.TpsMapped());
  EXPECT_EQ(s.EngineParam(), 17.5f);
  EXPECT_EQ(s.MaxRpm(), 12000.0f);
  EXPECT_EQ(s.MaxMap(), 1.3f);

  f.AltCutoffOn = f.AltPanelVisible = true;
  f.TPSMapped = f.TPSMappedVisible = true;
  f.Safety = f.HotwireStart = false;
  s = SetupFromFields(old, f);
  EXPECT_EQ(s.AltCutoff(), 9000.0f);
  EXPECT_TRUE(s.AltEnabled());
  EXPECT_TRUE(s.TpsMapped());
  EXPECT_FALSE(s.Sidestand());
  EXPECT_FALSE(s.HotWire());
  f.AltCutoff = 0;
  EXPECT_FALSE(SetupFromFields(old, f).AltEnabled());

  // What the controls show is what they store back.
  const TEngineSetup read = MakeSetup(9700, 10300, 8800, true, false);
  EXPECT_EQ(SetupFromFields(read, FieldsFromSetup(read, false, 302)), read);
}

// --------------------------------------------- the core on the simulated ECU

// The controls as plain values. Like the widgets, every change made to them
// fires the change handler, also when the core itself fills them.
class FakeView final : public IConfigView {
 public:
  TConfigFields fields;
  bool notConnectedVisible = false;
  bool paramsUnreadVisible = false;
  std::vector<std::string> messages;
  TConfigDialogCore* core = nullptr;
  int changesFired = 0;

  TConfigFields ReadFields() const override { return fields; }
  void ShowFields(const TConfigFields& f) override {
    const bool changed = !(f == fields);
    fields = f;
    if (changed) Fire();
  }
  void SetAltCutoffChecked(bool checked) override {
    const bool changed = fields.AltCutoffOn != checked;
    fields.AltCutoffOn = checked;
    if (changed) Fire();
  }
  void SetAltPanelVisible(bool visible) override { fields.AltPanelVisible = visible; }
  void SetTPSMappedVisible(bool visible) override { fields.TPSMappedVisible = visible; }
  void SetNotConnectedVisible(bool visible) override { notConnectedVisible = visible; }
  void SetParamsUnreadVisible(bool visible) override { paramsUnreadVisible = visible; }
  void ShowMessage(const std::string& text) override { messages.push_back(text); }

  // The user changes a control.
  template <typename Fn>
  void User(Fn&& change) {
    change(fields);
    Fire();
  }

 private:
  void Fire() {
    ++changesFired;
    if (core) core->Modified();
  }
};

// Stands in for the main window, the controller's first listener: it reads
// the parameters when the connection comes up, before the dialog hears of it.
class Recorder final : public IEcuListener {
 public:
  void EcuChanged(TController& c, TEcuChanges changes) override {
    seen.push_back(changes);
    // The nested notification of the read still carries the connection bit.
    if ((changes & ecConnection) && c.Connected() && readParams && !inConnection) {
      inConnection = true;
      c.ReadParamWords();
      inConnection = false;
    }
  }
  std::vector<TEcuChanges> seen;
  bool readParams = true;
  bool inConnection = false;
};

// The controller on the simulated ECU without a communication thread; the
// test does what the thread and the main window would.
struct DialogBench {
  DialogBench() {
    channel->Open();
    c.SetChannel(channel);
    c.SetDateTimeSource([] { return 46000.5; });
    c.SetAdvancedMapSource([this] { return advanced; });
    c.AddListener(&recorder);
  }
  ~DialogBench() {
    core.reset();
    c.RemoveListener(&recorder);
  }

  QueueDispatcher dispatcher;
  FakeClock clock;
  sim::SimEcu ecu{&clock};
  sim::SimEcuTables tables{ecu};
  std::shared_ptr<sim::SimChannel> channel = std::make_shared<sim::SimChannel>(ecu, clock);
  TController c{dispatcher, clock};
  Recorder recorder;
  bool advanced = false;
  FakeView view;
  std::unique_ptr<TConfigDialogCore> core;
};

class ConfigCore : public ::testing::Test, protected DialogBench {
 protected:
  void SetUp() override {
    // 10500 soft, 11000 hard, sidestand and hot-wire on.
    ecu.SetParams({637, 0x3, 7340, 7690, 0, 0});
  }

  void Connect(const std::string& identity = "QVIREN R3.02") {
    c.SetIdentityLine(identity);
    c.ReadConfiguration();
    ASSERT_TRUE(c.Connected());
  }
  void Open() {
    core = std::make_unique<TConfigDialogCore>(c, view, advanced);
    view.core = core.get();
    core->FormCreate();
  }
  void SetRunState(std::uint8_t state) {
    Bytes image(kMemoryImageSize);
    image[0] = state;
    c.SetLiveImage(image, {});
    c.UpdateLiveData();
  }
  Bytes Codes() const { return ecu.LoggedCodes(); }
};

TEST_F(ConfigCore, ConnectionShowsTheEcuSettingsWithoutWritingThem) {
  Open();
  // Not connected: the design values stay, and the label says so.
  EXPECT_TRUE(view.notConnectedVisible);
  EXPECT_EQ(view.fields, TConfigFields{});

  // 9999.3, 11000.6 and 8999.3 rpm; sidestand and the alternate cut-off on.
  ecu.SetParams({637, 0x9, 6990, 7690, 6291, 6990});
  ecu.ClearLog();
  Connect();
  EXPECT_FALSE(view.notConnectedVisible);
  EXPECT_EQ(view.fields.SoftCutoff, 9999);
  EXPECT_EQ(view.fields.HardCutoffInc, 1002);
  EXPECT_EQ(view.fields.AltCutoff, 8999);
  EXPECT_TRUE(view.fields.AltCutoffOn);
  EXPECT_TRUE(view.fields.AltPanelVisible);
  EXPECT_TRUE(view.fields.Safety);
  EXPECT_FALSE(view.fields.HotwireStart);
  // Filling the controls fired their change handlers, which stored nothing.
  EXPECT_GT(view.changesFired, 0);
  EXPECT_EQ(Codes(), (Bytes{EcuCmd::ReadConfig, EcuCmd::ReadParams}));
  EXPECT_FALSE(core->Loading());

  // A dialog opened while connected shows the same at once.
  FakeView second;
  TConfigDialogCore other(c, second, false);
  other.FormCreate();
  EXPECT_EQ(second.fields, view.fields);
  EXPECT_FALSE(second.notConnectedVisible);
}

TEST_F(ConfigCore, ChangeIsWrittenAndBurnedOnce) {
  Connect();
  Open();
  ecu.ClearLog();
  recorder.seen.clear();
  view.User([](TConfigFields& f) { f.SoftCutoff = 11000; });

  // One write and one burn, never a second pair from the end of the update.
  EXPECT_EQ(Codes(), (Bytes{EcuCmd::WriteParams, EcuCmd::Burn}));
  // The increment as read: 7690 counts are 11000.6 rpm, 501 above the soft
  // cut-off.
  EXPECT_EQ(view.fields.HardCutoffInc, 501);
  EXPECT_EQ(c.GetEngineSetup().SoftCutoff(), 11000.0f);
  EXPECT_EQ(c.GetEngineSetup().HardCutoff(), 11501.0f);
  // 11000 and 11501 rpm in the ECU's counts.
  EXPECT_EQ(ecu.Params(), (Words{637, 0x3, 7690, 8040, 0, 0}));
  EXPECT_EQ(ecu.BurnedParams(), ecu.Params());
  EXPECT_EQ(c.UpdateCount(), 0);
  ASSERT_EQ(recorder.seen.size(), 1u);
  EXPECT_TRUE(recorder.seen[0] & ecParams);

  // The alternate cut-off on firmware 3.02: its panel opens, its speed goes
  // out with the flag.
  ecu.ClearLog();
  view.User([](TConfigFields& f) {
    f.AltCutoffOn = true;
    f.AltCutoff = 9000;
  });
  EXPECT_TRUE(view.fields.AltPanelVisible);
  EXPECT_EQ(Codes(), (Bytes{EcuCmd::WriteParams, EcuCmd::Burn}));
  EXPECT_TRUE(c.GetEngineSetup().AltEnabled());
  EXPECT_EQ(ecu.Params()[1], 0xB);
  EXPECT_EQ(ecu.Params()[4], 6291);
  // Cleared again: the panel closes and the alternate speed follows the soft one.
  view.User([](TConfigFields& f) { f.AltCutoffOn = false; });
  EXPECT_FALSE(view.fields.AltPanelVisible);
  EXPECT_FALSE(c.GetEngineSetup().AltEnabled());
  EXPECT_EQ(c.GetEngineSetup().AltCutoff(), 11000.0f);
  EXPECT_EQ(ecu.Params()[1], 0x3);
  EXPECT_TRUE(view.messages.empty());
}

TEST_F(ConfigCore, LayoutChangeResendsTheMapsInTheSameWrite) {
  advanced = true;
  ecu.SetParams({637, 0x3, 7340, 7690, 0, 0});
  tables.SetTable(0, sim::SimEcuTables::Default25x1(0));
  Connect();
  ASSERT_TRUE(c.GetMap(miMainIgnitionMap));
  c.GetMap(miMainIgnitionMap)->ReadFromEcu();  // as its editor does
  Open();
  EXPECT_TRUE(view.fields.TPSMappedVisible);
  ecu.ClearLog();
  view.User([](TConfigFields& f) { f.TPSMapped = true; });
  EXPECT_TRUE(c.GetEngineSetup().TpsMapped());
  EXPECT_EQ(Codes(), (Bytes{EcuCmd::WriteParams, EcuCmd::WriteTable, EcuCmd::Burn}));
  EXPECT_EQ(ecu.Params()[1], 0x7);
  EXPECT_TRUE(tables.Errors().empty());
}

// The words reached the ECU, the table write after them was never
// acknowledged: the ECU works with the 3-D flag and its old table. The
// dialog and the controller keep the new setup, not burned, and the map
// waits for a resend.
TEST_F(ConfigCore, MapWriteThatFailsAfterTheWordsKeepsTheNewSetup) {
  advanced = true;
  tables.SetTable(0, sim::SimEcuTables::Default25x1(0));
  Connect();
  const std::shared_ptr<TMapObject> map = c.GetMap(miMainIgnitionMap);
  ASSERT_TRUE(map);
  map->ReadFromEcu();
  ASSERT_TRUE(c.Burned());
  Open();
  ecu.ClearLog();
  recorder.seen.clear();
  ecu.AddFault({EcuCmd::WriteTable, sim::SimEcu::FaultKind::NoEcho, -1, 0, true});
  try {
    view.User([](TConfigFields& f) { f.TPSMapped = true; });
    ADD_FAILURE() << "no error";
  } catch (const ETimeOutError&) {
  }
  // The table write never completed: its echo did not come.
  EXPECT_EQ(Codes(), (Bytes{EcuCmd::WriteParams}));
  // The ECU: the new flag, not burned, its one-column table.
  EXPECT_EQ(ecu.Params()[1], 0x7);
  EXPECT_EQ(ecu.BurnedParams()[1], 0x3);
  EXPECT_EQ(tables.Table(0), sim::SimEcuTables::Default25x1(0));
  // The controller and the dialog say the same.
  EXPECT_TRUE(c.GetEngineSetup().TpsMapped());
  EXPECT_TRUE(view.fields.TPSMapped);
  EXPECT_FALSE(c.Burned());
  EXPECT_FALSE(map->IsSent());
  EXPECT_TRUE(map->CellsKnown());
  EXPECT_EQ(map->YAxis().size(), 16u);
  EXPECT_EQ(c.UpdateCount(), 0);
  EXPECT_EQ(c.Changes(), 0);
  ASSERT_EQ(recorder.seen.size(), 1u);  // the listeners heard of it once
  EXPECT_EQ(dispatcher.processPending(), 0u);

  // The resend: the table in its new shape, then a burn.
  ecu.ClearLog();
  map->SendToEcu();
  c.Burn();
  EXPECT_EQ(Codes(), (Bytes{EcuCmd::WriteTable, EcuCmd::Burn}));
  EXPECT_EQ(tables.Table(0)[2], 4);  // 16 cells a row
  EXPECT_EQ(ecu.BurnedParams(), ecu.Params());
  EXPECT_TRUE(c.Burned());
  EXPECT_TRUE(tables.Errors().empty());
}

TEST_F(ConfigCore, RefusedWriteRestoresSetupAndControls) {
  struct Case {
    const char* name;
    bool paramsRead;
    std::uint8_t runState;
    const char* message;
  };
  const Case cases[] = {
      {"parameters never read", false, 0, "Parameters have not been read from the ECU"},
      {"engine starting", true, 3, "No change allowed while engine is running"},
      {"engine running", true, 4, "No change allowed while engine is running"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    recorder.readParams = false;
    c.SetIdentityLine("QVIREN R3.02");
    c.ReadConfiguration();
    if (k.paramsRead) c.ReadParamWords();
    ASSERT_EQ(c.ParamsRead(), k.paramsRead);
    SetRunState(k.runState);
    core.reset();
    view = FakeView{};
    Open();
    const TEngineSetup before = c.GetEngineSetup();
    const TConfigFields shown = view.fields;
    ecu.ClearLog();
    recorder.seen.clear();
    try {
      view.User([](TConfigFields& f) {
        f.SoftCutoff = 12000;
        f.Safety = false;
      });
      ADD_FAILURE() << "no refusal";
    } catch (const Exception& e) {
      EXPECT_STREQ(e.what(), k.message);
    }
    // Nothing reached the ECU, the update is closed, the listeners heard of
    // it once and nothing waits to be written.
    EXPECT_TRUE(Codes().empty());
    EXPECT_EQ(c.GetEngineSetup(), before);
    EXPECT_EQ(view.fields, shown);
    EXPECT_EQ(c.UpdateCount(), 0);
    EXPECT_EQ(recorder.seen.size(), 1u);
    EXPECT_EQ(c.Changes(), 0);
    EXPECT_EQ(dispatcher.processPending(), 0u);  // no second error on its way
  }
}

// A parameter read that failed leaves the controller with values the ECU
// never held (here what was typed while unplugged): the dialog says that the
// parameters could not be read instead of showing them as the ECU's.
TEST_F(ConfigCore, ParametersThatCouldNotBeReadAreNotShownAsTheEcus) {
  Open();
  view.User([](TConfigFields& f) { f.SoftCutoff = 12000; });
  ecu.AddFault({EcuCmd::ReadParams, sim::SimEcu::FaultKind::NoReply, -1, 0, true});
  ecu.ClearLog();
  c.SetIdentityLine("QVIREN R3.02");
  c.ReadConfiguration();
  ASSERT_TRUE(c.Connected());
  ASSERT_FALSE(c.ParamsRead());
  EXPECT_FALSE(view.notConnectedVisible);
  EXPECT_TRUE(view.paramsUnreadVisible);
  EXPECT_EQ(Codes(), (Bytes{EcuCmd::ReadConfig, EcuCmd::ReadParams}));

  // Read after all: the ECU's values, and the note goes.
  recorder.inConnection = false;
  c.ReadParamWords();
  EXPECT_FALSE(view.paramsUnreadVisible);
  EXPECT_EQ(view.fields.SoftCutoff, 10500);
  EXPECT_EQ(view.fields.HardCutoffInc, 501);
  // Gone: nothing to say about parameters.
  ecu.SetSilent(true);
  c.ReadConfiguration();
  EXPECT_TRUE(view.notConnectedVisible);
  EXPECT_FALSE(view.paramsUnreadVisible);
  EXPECT_EQ(ecu.CountOf(EcuCmd::WriteParams), 0u);
}

TEST_F(ConfigCore, NotConnectedKeepsTheSetupInTheController) {
  Open();
  view.User([](TConfigFields& f) { f.HardCutoffInc = 800; });
  EXPECT_EQ(c.GetEngineSetup().HardCutoff(), 11300.0f);
  EXPECT_EQ(c.GetEngineSetup().SoftCutoff(), 10500.0f);
  EXPECT_TRUE(Codes().empty());
  EXPECT_EQ(c.UpdateCount(), 0);

  // Without an ECU the firmware is not known: the alternate cut-off is kept.
  view.User([](TConfigFields& f) { f.AltCutoffOn = true; });
  EXPECT_TRUE(view.messages.empty());
  EXPECT_TRUE(c.GetEngineSetup().AltEnabled());
  EXPECT_TRUE(Codes().empty());
}

TEST_F(ConfigCore, AlternateCutoffNeedsFirmware302) {
  Connect("QVIREN R3.01");
  Open();
  ASSERT_EQ(c.GetFirmwareVersion(), 301);
  const TEngineSetup before = c.GetEngineSetup();
  ecu.ClearLog();
  const int fired = view.changesFired;
  view.User([](TConfigFields& f) { f.AltCutoffOn = true; });
  EXPECT_EQ(view.messages, (std::vector<std::string>{"Requires firmware version 3.02 or later"}));
  EXPECT_FALSE(view.fields.AltCutoffOn);
  EXPECT_FALSE(view.fields.AltPanelVisible);
  // Unchecking fired the handler once more, which stored nothing either.
  EXPECT_EQ(view.changesFired, fired + 2);
  EXPECT_EQ(c.GetEngineSetup(), before);
  EXPECT_TRUE(Codes().empty());

  // Other changes still go out, with the alternate cut-off off.
  view.User([](TConfigFields& f) { f.HotwireStart = false; });
  EXPECT_EQ(Codes(), (Bytes{EcuCmd::WriteParams, EcuCmd::Burn}));
  EXPECT_EQ(ecu.Params()[1], 0x1);
}

// --------------------------------------- what a layout change writes

// The main ignition map as an ECU holds it: 25 rows of one cell, the idle
// rows at the fixed idle advance, the others each its own.
Bytes OneColumnTable() {
  Bytes t = sim::SimEcuTables::Default25x1(0);
  for (std::size_t i = 0; i < 25; ++i) {
    const auto cell = static_cast<std::int16_t>(i < 2 ? -34 : 40 * static_cast<int>(i) - 300);
    t[8 + 2 * i] = static_cast<std::uint8_t>(cell);
    t[9 + 2 * i] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(cell) >> 8);
  }
  return t;
}

// A controller on its own simulated ECU per case, with what the main window
// and the error display do.
struct LayoutBench : DialogBench {
  LayoutBench() {
    advanced = true;
    dispatcher.setErrorHandler([this](std::exception_ptr e) {
      try {
        std::rethrow_exception(e);
      } catch (const std::exception& ex) {
        shown.push_back(ex.what());
      }
    });
  }

  std::vector<std::string> shown;
};

// A map whose read failed holds cells the ECU never gave. A change of the
// layout resends the maps: such a map is read first, or left out with a
// word, and the ECU's table keeps its cells in every case. A map that was
// read goes out with its edits not applied yet.
TEST(ConfigLayout, ResendWritesOnlyCellsTheEcuOrTheUserGave) {
  enum class Read { Refused, TimedOut, Done };
  enum class Trigger { ThreeDOn, ThreeDOff, Pullups };
  struct Case {
    const char* name;
    bool ecuThreeD;   // the ECU's flag word says 3-D
    Read read;        // the map's read before the change
    bool readsLater;  // the ECU answers a read after that
    Trigger trigger;
    std::size_t columns;  // of the ECU's table afterwards
    bool leftOut;
  };
  const Case cases[] = {
      // The flag says 3-D, the table has one column: the map's read is
      // refused; unticking the box reads it in its new shape.
      {"3-D off after a refused read", true, Read::Refused, true, Trigger::ThreeDOff, 1, false},
      {"3-D on after a timed-out read", false, Read::TimedOut, true, Trigger::ThreeDOn, 16, false},
      {"3-D on, the ECU never answers a read", false, Read::Refused, false, Trigger::ThreeDOn, 1,
       true},
      {"pull-ups after a timed-out read", false, Read::TimedOut, true, Trigger::Pullups, 1, false},
      {"pull-ups, the ECU never answers a read", false, Read::Refused, false, Trigger::Pullups, 1,
       true},
      {"pull-ups after a read and an edit", false, Read::Done, true, Trigger::Pullups, 1, false},
  };
  const Bytes table = OneColumnTable();
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    LayoutBench b;
    b.ecu.SetParams({637, static_cast<std::uint16_t>(k.ecuThreeD ? 0x7 : 0x3), 7340, 7690, 0, 0});
    b.tables.SetTable(0, table);
    b.c.SetIdentityLine("QVIREN R3.02");
    b.c.ReadConfiguration();
    ASSERT_TRUE(b.c.Connected());
    ASSERT_TRUE(b.c.ParamsRead());
    const std::shared_ptr<TMapObject> map = b.c.GetMap(miMainIgnitionMap);
    ASSERT_TRUE(map);
    ASSERT_EQ(map->YAxis().size(), k.ecuThreeD ? 16u : 1u);

    // The editor's read at opening.
    if (k.read == Read::TimedOut)
      b.ecu.AddFault({EcuCmd::ReadTable, sim::SimEcu::FaultKind::NoReply, -1, 0, true});
    if (k.read == Read::Refused && !k.ecuThreeD) b.tables.SetEmptyReplies(true);
    if (k.read == Read::Done) {
      map->ReadFromEcu();
      map->Rows()[5][0] = 12.5f;  // edited, not applied
    } else {
      EXPECT_THROW(map->ReadFromEcu(), Exception);
    }
    EXPECT_EQ(map->CellsKnown(), k.read == Read::Done);
    b.tables.SetEmptyReplies(!k.readsLater);

    b.core = std::make_unique<TConfigDialogCore>(b.c, b.view, true);
    b.view.core = b.core.get();
    b.core->FormCreate();
    b.ecu.ClearLog();
    if (k.trigger == Trigger::Pullups) {
      b.c.BeginUpdate();
      b.c.SetPullups(std::vector<double>{0.0002, 0.00004});
      b.c.EndUpdate();
    } else {
      b.view.User([&](TConfigFields& f) { f.TPSMapped = k.trigger == Trigger::ThreeDOn; });
    }
    b.dispatcher.processPending();

    // The change itself went out and was burned.
    EXPECT_EQ(b.ecu.CountOf(EcuCmd::WriteParams), 1u);
    EXPECT_EQ(b.ecu.BurnedParams(), b.ecu.Params());
    EXPECT_TRUE(b.c.Burned());
    EXPECT_TRUE(b.tables.Errors().empty());
    // The ECU's table: its own cells, in every column it now has.
    const Bytes stored = b.tables.Table(0);
    ASSERT_GE(stored.size(), 8u);
    EXPECT_EQ(stored[1], 25);
    EXPECT_EQ(std::size_t{1} << stored[2], k.columns);
    for (std::size_t i = 0; i < 25; ++i) {
      if (k.read == Read::Done && i == 5) continue;  // the edit, below
      const auto own = static_cast<std::int16_t>(table[8 + 2 * i] | table[9 + 2 * i] << 8);
      for (std::size_t j = 0; j < k.columns; ++j)
        EXPECT_EQ(b.tables.Cell(0, i, j), own) << i << ", " << j;
    }
    if (k.leftOut) {
      EXPECT_EQ(b.ecu.CountOf(EcuCmd::WriteTable), 0u);
      EXPECT_EQ(b.shown, (std::vector<std::string>{
                             "Main Ignition map was not sent to the ECU, which keeps its own: it "
                             "could not be read from the ECU first."}));
    } else {
      EXPECT_EQ(b.ecu.CountOf(EcuCmd::WriteTable), 1u);
      EXPECT_TRUE(b.shown.empty());
      EXPECT_TRUE(map->CellsKnown());
      EXPECT_TRUE(map->IsSent());
    }
    if (k.read == Read::Done) {
      // The edit is what the ECU holds now.
      map->Rows()[5][0] = 0;
      map->ReadFromEcu();
      EXPECT_NEAR(map->Rows()[5][0], 12.5f, 0.1f);
    }
  }
}

}  // namespace
}  // namespace ruz
