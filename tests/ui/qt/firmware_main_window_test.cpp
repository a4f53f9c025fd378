// ctest-labels: threaded
// The firmware update window as the main window opens it, on a simulated
// unit with its boot loader: what the program knows of the unit, what its
// editors show and what reaches the unit once the window has closed.
#include <gtest/gtest.h>

#include <QAction>
#include <QPointer>
#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/Clock.h"
#include "base/Dispatcher.h"
#include "ecu/link/EcuCommand.h"
#include "ecu/maps/DefaultMaps.h"
#include "firmware/ProgramRun.h"
#include "sim/EcuRig.h"
#include "sim/SimBootLoader.h"
#include "sim/SimChannel.h"
#include "sim/SimEcu.h"
#include "sim/SimEcuTables.h"
#include "ui/mapedit/qt/MapEditForm.h"
#include "ui/qt/EcuStatusBar.h"
#include "ui/qt/MainWindowHarness.h"

namespace ruz {
namespace {

using sim::SimBootLoader;

const std::vector<std::uint32_t> kRows = {0, 1, 2, 8};

// A main ignition map cell in degrees from the ECU's raw value.
double Degrees(std::int32_t raw) { return raw * 360.0 / 4096; }

class FirmwareFromMainWindow : public test::MainWindowFixture {
 protected:
  void SetUp() override {
    clock.setAutoAdvance(true);
    ecu.AttachBootLoader(&boot);
    boot.SetIdentity("AQC2");
    boot.SetRequireNewConvention(true);
    ecu.SetIdentityAfterUpdate("QVIREN R3.10");
    tables.SetTable(0, sim::SimEcuTables::Default25x1(0));
    tables.SetTable(1, sim::SimEcuTables::Default25x1(1));
    channel = std::make_shared<sim::SimChannel>(ecu, clock);
    dispatcher.setErrorHandler([this](std::exception_ptr e) {
      try {
        std::rethrow_exception(e);
      } catch (const std::exception& ex) {
        shown.push_back(ex.what());
      }
    });
    Reopen();
  }
  // The program started (again) on the same unit.
  void Reopen() {
    window.reset();
    TMainWindowDeps deps;
    deps.CreateChannel = [this] { return channel; };
    deps.Windows.CreateMapEditor = [this](TController& c, std::uint8_t id) -> QWidget* {
      auto* w = new TfrmMapEdit(MapEditDeps(c, id, clock));
      w->show();
      return w;
    };
    deps.Windows.ShowFirmwareUpdate = [this](QWidget*) {
      queuedAtOpen = C().CommThread()->QueueCount();
      inWindow();
    };
    Show(std::move(deps), clock);
  }
  void TearDown() override { window.reset(); }

  // A whole update in the window, from the unit's application and back.
  void Update() { log = test::RunProgramming(*channel, test::ImageLines(kRows), true); }

  // Connected, parameters read, the main map's editor open and read.
  TfrmMapEdit* OpenEditor() {
    EXPECT_TRUE(Serve([&] { return C().Connected() && C().ParamsRead(); }));
    window->actIgnitionMap->trigger();
    auto* editor = dynamic_cast<TfrmMapEdit*>(window->MapEditor(miMainIgnitionMap));
    EXPECT_NE(editor, nullptr);
    if (editor) {
      EXPECT_TRUE(Serve([&] { return !editor->Core().EcuReadPending(); }));
    }
    return editor;
  }

  // Cell (3, 0) of the editor set to degrees, not applied.
  static void SetCell(TfrmMapEdit& editor, test::ScriptedPrompts& prompts, const char* degrees) {
    editor.Map().Info().Selection[0] = {3, 3, 0};
    editor.Map().Info().Selection[1] = {0, 0, 0};
    editor.Core().SelectionChanged();
    prompts.InputAnswers.push_back(degrees);
    editor.actSetValue->trigger();
  }

  // The window closed and the unit identified and read again, the editor's
  // map too.
  bool ServeReconnected(TfrmMapEdit& editor) {
    return Serve([&] {
      return C().Connected() && C().ParamsRead() && !editor.Core().EcuReadPending() &&
             editor.Core().Connected();
    });
  }

  // The thread waits for this one after a poll cycle's input read: what is
  // queued now stays queued until this thread serves it.
  bool HoldTheThread() {
    const std::size_t polls = ecu.CountOf(EcuCmd::ReadInputs);
    if (!Serve([&] { return ecu.CountOf(EcuCmd::ReadInputs) > polls; })) return false;
    return sim::WaitFor([&] {
      const std::vector<std::uint8_t> codes = ecu.LoggedCodes();
      return !codes.empty() && codes.back() == EcuCmd::ReadInputs && dispatcher.pendingCount() > 0;
    });
  }

  // The boot loader's log and flash, read while the thread may feed it.
  std::vector<std::uint8_t> BootCodes() const {
    std::vector<std::uint8_t> codes;
    ecu.InspectBootLoader([&](const SimBootLoader& b) {
      for (const SimBootLoader::Command& c : b.Log()) codes.push_back(c.code);
    });
    return codes;
  }
  std::map<std::uint32_t, SimBootLoader::Words> BootFlash() const {
    std::map<std::uint32_t, SimBootLoader::Words> flash;
    ecu.InspectBootLoader([&](const SimBootLoader& b) { flash = b.Flash(); });
    return flash;
  }

  FakeClock clock;
  sim::SimEcu ecu{&clock};
  sim::SimEcuTables tables{ecu};
  SimBootLoader boot;
  std::shared_ptr<sim::SimChannel> channel;
  std::function<void()> inWindow = [this] { Update(); };
  std::size_t queuedAtOpen = 0;
  std::string log;
  std::vector<std::string> shown;
};

// The unit starts again while the window is open (an update, a power
// cycle): its working tables are the burned ones again. Afterwards the
// program knows it as it is: its identity, the cells its editor shows, and
// what the next configuration change burns.
TEST_F(FirmwareFromMainWindow, AUnitRestartedMeanwhileIsReadAgain) {
  struct Case {
    const char* what;
    bool update;
    std::string identity;
    std::int32_t firmware;
  };
  const Case cases[] = {
      {"update", true, "QVIREN R3.10", 310},
      {"power cycle", false, "QVIREN R3.02", 302},
  };
  // As the program writes it: the ECU's fixed advance (raw -34) below idle.
  std::vector<std::uint8_t> table = sim::SimEcuTables::Default25x1(0);
  for (std::size_t i = 8; i < 12; i += 2) {
    table[i] = 0xDE;
    table[i + 1] = 0xFF;
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tables.SetTable(0, table);
    if (!c.update) {
      ecu.SetIdentity("QVIREN R3.02");
      inWindow = [this] { ecu.PowerCycle(); };
      Reopen();
    }
    QPointer<TfrmMapEdit> editor = OpenEditor();
    ASSERT_TRUE(editor);
    EXPECT_EQ(C().GetFirmwareVersion(), 302);

    // Applied, not burned.
    SetCell(*editor, *prompts, "15");
    editor->actApply->trigger();
    ASSERT_TRUE(Serve([&] { return tables.Cell(0, 3, 0) == 171; }));
    ASSERT_TRUE(Serve([&] { return editor->Core().CellStatus(3, 0) == dpsFileModified; }));
    const std::size_t restarts = ecu.Restarts();

    window->actFirmwareUpdate->trigger();
    if (c.update) {
      EXPECT_TRUE(log.ends_with("Switching to user application... Done\r")) << log;
    }
    EXPECT_EQ(ecu.Restarts(), restarts + 1);
    EXPECT_EQ(tables.Cell(0, 3, 0), 0);  // the burned table again
    ASSERT_TRUE(ServeReconnected(*editor));

    EXPECT_EQ(C().GetIdentityLine(), c.identity);
    EXPECT_EQ(C().GetFirmwareVersion(), c.firmware);
    EXPECT_EQ(Panel0().toStdString(), c.identity + " on USB");
    // The editor shows what the ECU runs with, as the ECU's.
    EXPECT_NEAR(editor->Map().Rows()[3][0], Degrees(tables.Cell(0, 3, 0)), 0.1);
    EXPECT_EQ(editor->Core().CellStatus(3, 0) & dpsEcuModified, 0);
    EXPECT_FALSE(editor->actApply->isEnabled());
    // The connection was renewed: the editor's history starts at the cells
    // read now. Undo with Track on, then Apply, leaves the unit's table.
    EXPECT_FALSE(editor->actUndo->isEnabled());
    editor->actTrack->trigger();
    editor->actUndoExecute();
    const std::size_t written = ecu.CountOf(EcuCmd::WriteTable);
    editor->Core().ApplyExecute();
    ASSERT_TRUE(Serve([&] { return ecu.CountOf(EcuCmd::WriteTable) > written; }));
    EXPECT_EQ(tables.Table(0), table);
    editor->actTrack->trigger();

    // A configuration change: the burn makes permanent what the editor
    // shows as the ECU's.
    const std::size_t burns = ecu.BurnCount();
    TEngineSetup e = C().GetEngineSetup();
    e.SetSoftCutoff(e.SoftCutoff() - 500);
    C().SetEngineSetup(e);
    EXPECT_EQ(ecu.BurnCount(), burns + 1);
    EXPECT_TRUE(C().Burned());
    EXPECT_EQ(tables.BurnedTable(0), tables.Table(0));
    EXPECT_NEAR(editor->Map().Rows()[3][0], Degrees(tables.Cell(0, 3, 0)), 0.1);
    EXPECT_EQ(editor->Core().CellStatus(3, 0) & dpsEcuModified, 0);
    EXPECT_TRUE(shown.empty());
    EXPECT_TRUE(ecu.Violations().empty());
    EXPECT_TRUE(tables.Errors().empty());
  }
}

// A write queued when the window is asked for goes to the unit as it was,
// before the window has it; after the window nothing reaches the unit ahead
// of its identification.
TEST_F(FirmwareFromMainWindow, WhatWasQueuedGoesFirstAndNothingGoesBeforeTheIdentify) {
  QPointer<TfrmMapEdit> editor = OpenEditor();
  ASSERT_TRUE(editor);
  ASSERT_TRUE(HoldTheThread());
  SetCell(*editor, *prompts, "15");
  editor->actApply->trigger();
  ASSERT_EQ(C().CommThread()->QueueCount(), 1u);
  ecu.ClearLog();

  window->actFirmwareUpdate->trigger();
  EXPECT_EQ(queuedAtOpen, 0u);
  ASSERT_TRUE(ServeReconnected(*editor));

  const std::vector<std::uint8_t> codes = ecu.LoggedCodes();
  ASSERT_GE(codes.size(), 3u);
  // The write, the window's own identify, then the program's, then the
  // configuration.
  EXPECT_EQ(codes.front(), EcuCmd::WriteTable);
  EXPECT_EQ(std::count(codes.begin(), codes.end(), EcuCmd::WriteTable), 1);
  const auto first = std::find_if(codes.begin() + 1, codes.end(),
                                  [](std::uint8_t code) { return code != EcuCmd::Identify; });
  ASSERT_NE(first, codes.end());
  EXPECT_EQ(*first, EcuCmd::ReadConfig);
  // The update restarted the unit on its burned table, which the editor shows.
  EXPECT_EQ(tables.Cell(0, 3, 0), 0);
  EXPECT_TRUE(shown.empty());
  EXPECT_EQ(C().GetIdentityLine(), "QVIREN R3.10");
  EXPECT_NEAR(editor->Map().Rows()[3][0], 0, 0.1);
  EXPECT_TRUE(ecu.Violations().empty());
}

// The update fails halfway: the unit stays in its boot loader. What was
// queued went to the application before the window; nothing but identify
// reaches the boot loader afterwards (a table's bytes are boot loader
// commands there), and the program shows no ECU.
TEST_F(FirmwareFromMainWindow, AUnitLeftInItsBootLoaderGetsNothingButIdentifies) {
  QPointer<TfrmMapEdit> editor = OpenEditor();
  ASSERT_TRUE(editor);
  boot.AddFault({.command = 0x03, .kind = SimBootLoader::FaultKind::NoReply, .address = 0x100});
  ASSERT_TRUE(HoldTheThread());
  SetCell(*editor, *prompts, "15");
  editor->actApply->trigger();
  ASSERT_EQ(C().CommThread()->QueueCount(), 1u);

  std::size_t bootCommands = 0;
  std::map<std::uint32_t, SimBootLoader::Words> flash;
  inWindow = [&] {
    Update();
    bootCommands = BootCodes().size();
    flash = BootFlash();
  };
  window->actFirmwareUpdate->trigger();
  ASSERT_TRUE(ecu.InBootLoader());
  EXPECT_NE(log.find("Error: Time out on USB"), std::string::npos) << log;

  // The thread tries to identify the unit again and again.
  ASSERT_TRUE(Serve([&] { return BootCodes().size() >= bootCommands + 3; }));
  const std::vector<std::uint8_t> codes = BootCodes();
  const std::vector<std::uint8_t> after(codes.begin() + static_cast<std::ptrdiff_t>(bootCommands),
                                        codes.end());
  EXPECT_EQ(after, std::vector<std::uint8_t>(after.size(), 0x00));
  EXPECT_EQ(BootFlash(), flash);
  EXPECT_FALSE(C().Connected());
  EXPECT_TRUE(C().GetIdentityLine().empty());
  EXPECT_EQ(C().GetFirmwareVersion(), 0);
  EXPECT_EQ(Panel0(), QStringLiteral("No ECU on USB"));
  // The write went to the application before the window had the unit.
  EXPECT_EQ(tables.Cell(0, 3, 0), 171);
  EXPECT_TRUE(shown.empty());
  EXPECT_FALSE(editor->actApply->isEnabled());
  ecu.InspectBootLoader([](const SimBootLoader& b) { EXPECT_TRUE(b.Violations().empty()); });
}

// "Stop engine" pending when the window opens and nothing restarts the unit
// meanwhile: its ignition stays killed, so the restore still follows once
// the unit is connected again, after its identification.
TEST_F(FirmwareFromMainWindow, AStopPendingAcrossTheWindowStillRestoresTheIgnition) {
  ecu.SetRunState(4);
  ASSERT_TRUE(Serve([&] { return C().Connected() && window->actStop->isEnabled(); }));
  window->actStop->trigger();
  ASSERT_TRUE(Serve([&] { return ecu.CountOf(EcuCmd::Stop) == 1; }));
  ecu.ClearLog();
  inWindow = [] {};
  window->actFirmwareUpdate->trigger();
  ASSERT_TRUE(Serve([&] { return ecu.CountOf(EcuCmd::Run) == 1; }));
  const std::vector<std::uint8_t> codes = ecu.LoggedCodes();
  const auto run = std::find(codes.begin(), codes.end(), EcuCmd::Run);
  EXPECT_LT(std::find(codes.begin(), codes.end(), EcuCmd::ReadConfig), run);
  EXPECT_TRUE(shown.empty());
}

// Another unit plugged in while the window was open: the program takes its
// setup and maps, not the first unit's, and a change writes its words.
TEST_F(FirmwareFromMainWindow, AnotherUnitDoesNotInheritTheFirstUnitsSetup) {
  QPointer<TfrmMapEdit> editor = OpenEditor();
  ASSERT_TRUE(editor);
  EXPECT_NEAR(C().GetEngineSetup().SoftCutoff(), 10500, 1);
  EXPECT_TRUE(C().GetEngineSetup().Sidestand());

  // 9000 and 9600 rpm, no sidestand safety; its main map at 10 degrees.
  const std::vector<std::uint16_t> other = {637, 0x0000, 6291, 6711, 0, 0};
  std::vector<std::uint8_t> map = sim::SimEcuTables::Default25x1(0);
  for (std::size_t i = 0; i < 25; ++i) map[8 + 2 * i] = 114;  // 10 / 360 * 4096 = 113.8
  inWindow = [&] {
    channel->Unplug();
    ecu.SetIdentity("QVIREN R3.04");
    ecu.SetParams(other);
    tables.SetTable(0, map);
    channel->Plug();
    channel->Open();
  };
  window->actFirmwareUpdate->trigger();
  ASSERT_TRUE(ServeReconnected(*editor));

  EXPECT_EQ(C().GetIdentityLine(), "QVIREN R3.04");
  EXPECT_NEAR(C().GetEngineSetup().SoftCutoff(), 9000, 1);
  EXPECT_NEAR(C().GetEngineSetup().HardCutoff(), 9600, 1);
  EXPECT_FALSE(C().GetEngineSetup().Sidestand());
  EXPECT_NEAR(editor->Map().Rows()[3][0], Degrees(114), 0.1);

  TEngineSetup e = C().GetEngineSetup();
  e.SetHotWire(true);
  C().SetEngineSetup(e);
  const std::vector<std::uint16_t> words = ecu.BurnedParams();
  ASSERT_GE(words.size(), 4u);
  EXPECT_EQ(words[2], other[2]);
  EXPECT_EQ(words[3], other[3]);
  EXPECT_EQ(words[1] & 0x0001, 0);  // the sidestand safety stays off
  EXPECT_NE(words[1], other[1]);    // the hot-wiring protection the user set
  EXPECT_TRUE(shown.empty());
  EXPECT_TRUE(ecu.Violations().empty());
}

}  // namespace
}  // namespace ruz
