#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QTest>
#include <QToolButton>
#include <algorithm>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/Clock.h"
#include "base/Dispatcher.h"
#include "base/Guid.h"
#include "ecu/link/EcuCommand.h"
#include "ecu/model/ConfigRecord.h"
#include "ecu/model/ZazSensors.h"
#include "sim/SimChannel.h"
#include "sim/SimEcu.h"
#include "ui/qt/EcuStatusBar.h"
#include "ui/qt/ExceptionGuard.h"
#include "ui/qt/MainWindowHarness.h"

namespace ruz {
namespace {

using test::ChangeCounter;
using test::ScriptedPrompts;

class MainWindowTest : public test::MainWindowFixture {
 protected:
  void TearDown() override { window.reset(); }

  // The window on the simulated ECU (or with no channel at all).
  void Open(bool withChannel = true) {
    clock.setAutoAdvance(true);
    if (withChannel) channel = std::make_shared<sim::SimChannel>(ecu, clock);
    TMainWindowDeps deps;
    if (withChannel) deps.CreateChannel = [this] { return channel; };
    deps.Windows = hooks;
    Show(std::move(deps), clock);
  }

  sim::SimEcu ecu;
  FakeClock clock;
  std::shared_ptr<sim::SimChannel> channel;
  TMainWindowHooks hooks;
};

TEST_F(MainWindowTest, ConnectionTextsFollowPlugAndUnplug) {
  Open();
  EXPECT_EQ(window->windowTitle(), QStringLiteral("RuzavedAz 1.8"));
  EXPECT_EQ(Panel0(), QStringLiteral("No ECU on USB"));
  EXPECT_EQ(window->StatusBar1->PanelText(1), QStringLiteral("No file"));
  EXPECT_EQ(globals.Controller, window->Controller());
  EXPECT_EQ(globals.Channel, channel);
  EXPECT_EQ(channel->GetTimeout(), 500);

  ASSERT_TRUE(Serve([&] { return C().Connected(); }));
  EXPECT_EQ(Panel0(), QStringLiteral("QVIREN R3.02 on USB"));
  EXPECT_EQ(window->StatusBar1->cursor().shape(), Qt::PointingHandCursor);
  // The lamp blinks once per live update.
  {
    const bool lamp = window->shpRun->isVisibleTo(window.get());
    ChangeCounter live(ecLiveData);
    C().AddListener(&live);
    ASSERT_TRUE(Serve([&] { return live.Count >= 1; }));
    C().RemoveListener(&live);
    EXPECT_EQ(window->shpRun->isVisibleTo(window.get()), lamp != (live.Count % 2 == 1));
  }

  // Gone within one poll period, back without a restart.
  channel->Unplug();
  ASSERT_TRUE(Serve([&] { return !C().Connected() && Panel0() == "No ECU on USB"; }));
  EXPECT_FALSE(window->shpRun->isVisibleTo(window.get()));  // the device is closed too
  EXPECT_EQ(window->StatusBar1->cursor().shape(), Qt::ArrowCursor);
  EXPECT_EQ(window->StatusBar1->Colour(), QColor(136, 159, 221));
  EXPECT_FALSE(window->actStop->isEnabled());

  channel->Plug();
  ASSERT_TRUE(Serve([&] { return C().Connected(); }));
  EXPECT_EQ(Panel0(), QStringLiteral("QVIREN R3.02 on USB"));
  EXPECT_TRUE(ecu.Violations().empty());
  EXPECT_TRUE(prompts->Errors.empty());
}

TEST_F(MainWindowTest, WithoutChannelNoPortIsDefined) {
  Open(false);
  EXPECT_EQ(Panel0(), QStringLiteral("No communication port defined"));
  // The text is never cut off: its panel widens beyond its 180 pixels when
  // the font needs it, and the file panel follows.
  const TEcuStatusBar& bar = *window->StatusBar1;
  EXPECT_GE(bar.PanelRect(0).width(), 180);
  EXPECT_LT(QFontMetrics(bar.font()).horizontalAdvance(Panel0()), bar.PanelRect(0).width());
  EXPECT_EQ(bar.PanelRect(1).left(), bar.PanelRect(0).right() + 1);
  EXPECT_EQ(bar.PanelRect(1).width(), 50);
  EXPECT_FALSE(window->actOnLine->isEnabled());
  EXPECT_FALSE(window->actOnLine->isChecked());
  EXPECT_FALSE(window->actStop->isEnabled());
  EXPECT_FALSE(window->shpRun->isVisibleTo(window.get()));
  EXPECT_EQ(C().CommThread(), nullptr);
}

TEST_F(MainWindowTest, StopSendsOneStopThenOneRunOnceStalled) {
  ecu.SetRunState(4);
  Open();
  ASSERT_TRUE(Serve([&] { return C().Connected(); }));
  ASSERT_TRUE(ServeLiveUpdates(1));
  EXPECT_FALSE(window->actStop->isChecked());
  // Firmware 3.02 with the engine running: the user may stop it, on the
  // connection as on live data.
  EXPECT_TRUE(window->actStop->isEnabled());

  window->actStop->trigger();
  window->actStopExecute();  // a second press while stopping sends nothing more
  EXPECT_TRUE(window->StopRequested());
  ASSERT_TRUE(Serve([&] { return ecu.CountOf(EcuCmd::Stop) == 1; }));
  ASSERT_TRUE(ServeLiveUpdates(2));
  EXPECT_EQ(ecu.CountOf(EcuCmd::Run), 0u);  // still turning: the ignition stays off

  ecu.SetRunState(1);
  ASSERT_TRUE(Serve([&] { return ecu.CountOf(EcuCmd::Run) == 1; }));
  EXPECT_FALSE(window->StopRequested());
  ecu.SetRunState(0);
  ASSERT_TRUE(ServeLiveUpdates(3));
  EXPECT_EQ(ecu.CountOf(EcuCmd::Stop), 1u);
  EXPECT_EQ(ecu.CountOf(EcuCmd::Run), 1u);
  EXPECT_TRUE(window->actStop->isChecked());
  EXPECT_FALSE(window->actStop->isEnabled());
  const std::vector<std::uint8_t> codes = ecu.LoggedCodes();
  const auto stop = std::find(codes.begin(), codes.end(), EcuCmd::Stop);
  EXPECT_LT(stop, std::find(codes.begin(), codes.end(), EcuCmd::Run));
  EXPECT_TRUE(ecu.Violations().empty());
}

// Closing during "Stop engine": nobody will see the stall any more, so the
// restore follows the kill, whether the kill is still queued or out already.
TEST_F(MainWindowTest, ClosingWithAStopPendingRestoresTheIgnition) {
  struct Case {
    const char* what;
    bool stop;
    bool killOutFirst;
    std::vector<std::uint8_t> engine;  // the engine commands the ECU received, in order
  };
  const Case cases[] = {
      {"closed at once", true, false, {EcuCmd::Stop, EcuCmd::Run}},
      {"closed while the engine spins down", true, true, {EcuCmd::Stop, EcuCmd::Run}},
      {"no stop", false, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ecu.ClearLog();
    ecu.SetRunState(4);
    Open();
    ASSERT_TRUE(Serve([&] { return C().Connected() && window->actStop->isEnabled(); }));
    if (c.stop) window->actStop->trigger();
    if (c.killOutFirst) {
      ASSERT_TRUE(Serve([&] { return ecu.CountOf(EcuCmd::Stop) == 1; }));
      ASSERT_TRUE(ServeLiveUpdates(1));  // still turning
    }
    window->close();
    window->SendQueuedAtClose(std::cerr);
    std::vector<std::uint8_t> engine;
    for (const std::uint8_t code : ecu.LoggedCodes())
      if (code == EcuCmd::Stop || code == EcuCmd::Run) engine.push_back(code);
    EXPECT_EQ(engine, c.engine);
    EXPECT_TRUE(ecu.Violations().empty());
    window.reset();
  }
}

TEST_F(MainWindowTest, OldFirmwareNeverOffersStop) {
  ecu.SetIdentity("QVIREN R1.01");
  ecu.SetRunState(4);
  Open();
  ASSERT_TRUE(Serve([&] { return C().Connected(); }));
  EXPECT_FALSE(window->actStop->isEnabled());
  ASSERT_TRUE(ServeLiveUpdates(2));
  EXPECT_FALSE(window->actStop->isEnabled());
}

TEST_F(MainWindowTest, UndefinedChannelStaysGreyThroughLiveData) {
  Open(false);
  // A model without a timer has no channel values at all.
  C().SetModelNumber(0);
  C().SetModel();
  window->UpdateState();
  const QColor grey(160, 160, 164);
  for (std::size_t g = 0; g < window->ValueLabels.size(); ++g) {
    for (std::size_t i = 0; i < window->ValueLabels[g].size(); ++i) {
      EXPECT_FALSE(window->ValueDefined[g][i]);
      EXPECT_FALSE(window->NameLabels[g][i]->isEnabled());
      EXPECT_EQ(window->ValueLabels[g][i]->palette().color(QPalette::Window), grey);
    }
  }
  C().UpdateLiveData();
  C().UpdateLiveData();
  for (const auto& group : window->ValueLabels) {
    for (const QLabel* value : group) {
      EXPECT_EQ(value->palette().color(QPalette::Window), grey);
      EXPECT_TRUE(value->text().isEmpty());
    }
  }
  EXPECT_TRUE(prompts->Errors.empty());
}

TEST_F(MainWindowTest, MapEditorIsKeptUntilTheMapsAreInvalid) {
  std::vector<std::uint8_t> created;
  hooks.CreateMapEditor = [&](TController&, std::uint8_t id) {
    created.push_back(id);
    auto* w = new QWidget;
    w->setAttribute(Qt::WA_DeleteOnClose, false);
    w->show();
    return w;
  };
  Open(false);
  ASSERT_TRUE(window->actIgnitionMap->isEnabled());
  window->actIgnitionMap->trigger();
  window->actFuelMap->trigger();
  EXPECT_EQ(created, (std::vector<std::uint8_t>{9, 6}));
  QPointer<QWidget> first = window->MapEditor(9);
  ASSERT_TRUE(first);
  first->close();  // closing only hides
  window->actIgnitionMap->trigger();
  EXPECT_EQ(created.size(), 2u);
  EXPECT_EQ(window->MapEditor(9), first.data());
  EXPECT_TRUE(first->isVisible());

  C().BeginUpdate();
  C().AddChanges(ecMapsInvalid);
  C().EndUpdate();
  EXPECT_EQ(window->MapEditor(9), nullptr);
  EXPECT_EQ(window->MapEditor(6), nullptr);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(first);
  window->actIgnitionMap->trigger();
  EXPECT_EQ(created, (std::vector<std::uint8_t>{9, 6, 9}));
  delete window->MapEditor(9);
}

TEST_F(MainWindowTest, WindowsThatAreMissingKeepTheirActionsDisabled) {
  Open();
  ASSERT_TRUE(Serve([&] { return C().Connected(); }));
  for (QAction* a :
       {window->actConfig, window->actIgnitionMap, window->actFuelMap, window->actMonitor1,
        window->actEcuInfo, window->actFirmwareUpdate, window->actAbout}) {
    EXPECT_FALSE(a->isEnabled()) << a->text().toStdString();
  }
  EXPECT_FALSE(window->actBurn->isVisible());
  EXPECT_FALSE(window->actInitialize->isVisible());
  EXPECT_FALSE(window->mnuTools->menuAction()->isVisible());
  EXPECT_EQ(window->actStop->toolTip(),
            QStringLiteral("Kills the ignition temporarily, until the engine is stalled"));
  EXPECT_EQ(window->actFirmwareUpdate->toolTip(), QStringLiteral("Update firmware"));
  EXPECT_EQ(window->actFirmwareUpdate->statusTip(), QStringLiteral("Load firmware file in ECU"));
}

// Each menu as the user would meet it: its title, then its items in order
// ("-" a separator, "(hidden)" an item never shown, a shortcut after a tab).
std::vector<std::string> MenuTexts(QMenuBar& bar) {
  std::vector<std::string> out;
  for (QAction* m : bar.actions()) {
    std::string line = m->text().toStdString() + (m->isVisible() ? ":" : " (hidden):");
    for (QAction* a : m->menu()->actions()) {
      line += " ";
      if (a->isSeparator()) {
        line += "-";
        continue;
      }
      line += a->text().toStdString();
      if (!a->shortcut().isEmpty()) line += "\t" + a->shortcut().toString().toStdString();
      if (!a->isVisible()) line += " (hidden)";
    }
    out.push_back(line);
  }
  return out;
}

TEST_F(MainWindowTest, MenusHoldTheirItemsInOrder) {
  Open();
  ASSERT_TRUE(Serve([&] { return C().Connected(); }));
  const std::vector<std::string> expected = {
      "&File: &Open...\tCtrl+O (hidden) Save\tCtrl+S (hidden) Save &As... (hidden) - - Exit",
      "&Ecu: &Configure &Low level controls - Connected (hidden) Initiali&ze (hidden) "
      "&Burn adjustments (hidden) - &Firmware update...",
      "&Adjustments: Adjustments form (hidden) - &Main Ignition map &Alt. Ignition map - "
      "TPS/PPS Calibration (hidden) - Burn adjustments (hidden)",
      "&Tools (hidden): &Special tests (hidden) &Monitor level 0 (hidden) Configuration 0 "
      "Show Parameter map",
      "&Help: About Brintel Jr...",
  };
  EXPECT_EQ(MenuTexts(*window->menuBar()), expected);
}

TEST_F(MainWindowTest, FirmwareUpdateRunsWhileTheThreadIsPaused) {
  bool pausedInside = false;
  hooks.ShowFirmwareUpdate = [&](QWidget*) {
    pausedInside = C().CommThread()->IsPaused();
    throw Exception("No boot loader");
  };
  Open();
  ASSERT_TRUE(Serve([&] { return C().Connected(); }));
  window->actFirmwareUpdate->trigger();
  EXPECT_TRUE(pausedInside);
  EXPECT_FALSE(C().CommThread()->IsPaused());  // resumed although the window failed
  EXPECT_EQ(prompts->Errors, (std::vector<std::string>{"No boot loader"}));
  ASSERT_TRUE(ServeLiveUpdates(1));
}

TEST_F(MainWindowTest, StatusBarClickOpensEcuInfoOnlyWhenConnected) {
  int shown = 0;
  hooks.ShowEcuInfo = [&](QWidget* parent) {
    EXPECT_EQ(parent, window.get());
    ++shown;
  };
  Open();
  QTest::mouseClick(window->StatusBar1, Qt::LeftButton);
  EXPECT_EQ(shown, 0);
  ASSERT_TRUE(Serve([&] { return C().Connected(); }));
  QTest::mouseClick(window->StatusBar1, Qt::LeftButton);
  EXPECT_EQ(shown, 1);
  EXPECT_TRUE(window->actEcuInfo->isEnabled());
  // The double click's sync set-up runs between a pause and a resume: the
  // thread polls on afterwards and nobody else was on the wire.
  QTest::mouseDClick(window->StatusBar1, Qt::LeftButton);
  EXPECT_FALSE(C().CommThread()->IsPaused());
  ASSERT_TRUE(ServeLiveUpdates(2));
  EXPECT_TRUE(ecu.Violations().empty());
  EXPECT_TRUE(prompts->Errors.empty());
}

// Keyboard only: Tab goes round the tool buttons and the status bar, Space
// works a button, Enter or Space on the bar opens the ECU information (its
// double click, the sync set-up, has no key); Enter and Escape elsewhere
// send nothing.
TEST_F(MainWindowTest, KeyboardReachesEveryControl) {
  int configs = 0;
  int infos = 0;
  hooks.CreateConfig = [&]() -> QWidget* {
    ++configs;
    return nullptr;
  };
  hooks.ShowEcuInfo = [&](QWidget*) { ++infos; };
  hooks.CreateMapEditor = [](TController&, std::uint8_t) -> QWidget* { return nullptr; };
  ecu.SetRunState(4);
  Open();
  ASSERT_TRUE(Serve([&] { return C().Connected(); }));
  ASSERT_TRUE(ServeLiveUpdates(2));
  ASSERT_TRUE(window->actStop->isEnabled());
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  QApplication::setActiveWindow(window.get());
  ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  window->StatusBar1->setFocus();
  // What each stop of the round stands for: the button's action, or the bar.
  std::vector<QObject*> seen;
  QWidget* first = QApplication::focusWidget();
  for (int i = 0; i < 12; ++i) {
    QWidget* at = QApplication::focusWidget();
    ASSERT_NE(at, nullptr);
    auto* button = qobject_cast<QToolButton*>(at);
    seen.push_back(button ? static_cast<QObject*>(button->defaultAction()) : at);
    QTest::keyClick(at, Qt::Key_Tab);
    if (QApplication::focusWidget() == first) break;
  }
  EXPECT_EQ(seen,
            (std::vector<QObject*>{window->StatusBar1, window->actConfig, window->actIgnitionMap,
                                   window->actFuelMap, window->actStop}));

  ecu.ClearLog();
  for (const Qt::Key k : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space}) {
    window->StatusBar1->setFocus();
    QTest::keyClick(window->StatusBar1, k);
  }
  EXPECT_EQ(infos, 3);
  for (const Qt::Key k : {Qt::Key_Return, Qt::Key_Escape}) QTest::keyClick(window.get(), k);
  EXPECT_EQ(configs, 0);
  QWidget* adjust = nullptr;
  for (auto* b : window->panTools->findChildren<QToolButton*>())
    if (b->defaultAction() == window->actConfig) adjust = b;
  ASSERT_NE(adjust, nullptr);
  adjust->setFocus();
  QTest::keyClick(adjust, Qt::Key_Space);
  EXPECT_EQ(configs, 1);
  ASSERT_TRUE(ServeLiveUpdates(2));
  // Nothing but the poll went out: no sync set-up, no stop.
  for (const std::uint8_t code : ecu.LoggedCodes())
    EXPECT_TRUE(code == EcuCmd::ReadMemory || code == EcuCmd::ReadInputs) << int(code);
  EXPECT_FALSE(window->StopRequested());
  EXPECT_TRUE(prompts->Errors.empty());
}

TEST_F(MainWindowTest, AChannelThatFailsLaterNeverBreaksTheLiveUpdate) {
  Open(false);
  window->UpdateState();
  // The panel was built for model 8; now no channel has a value.
  C().SetModelNumber(0);
  C().SetModel();
  EXPECT_NO_THROW(C().UpdateLiveData());
  EXPECT_FALSE(window->actStop->isEnabled());
  EXPECT_TRUE(prompts->Errors.empty());
}

TEST_F(MainWindowTest, PullupInputCancelEmptyAndBadValues) {
  Open(false);
  ASSERT_GE(C().AnInputs().size(), 3u);

  prompts->InputAnswers.push_back(std::nullopt);  // Cancel: nothing at all
  window->Configuration01Click();
  EXPECT_EQ(C().Changes(), 0);

  prompts->InputAnswers.push_back("4.7;0;10");  // 0 kilo-ohm has no conductance
  window->actConfiguration0->trigger();
  EXPECT_EQ(prompts->Errors,
            (std::vector<std::string>{"Pullup resistor values must be greater than 0"}));
  prompts->InputAnswers.push_back("abc");
  window->actConfiguration0->trigger();
  EXPECT_EQ(prompts->Errors.back(), "'abc' is not a valid floating point value");
  EXPECT_EQ(C().Changes(), 0);

  prompts->InputAnswers.push_back("4.7; ;10");
  window->actConfiguration0->trigger();
  EXPECT_FLOAT_EQ(C().AnInputs()[0].Pullup, static_cast<float>(0.001 / 4.7));
  EXPECT_EQ(C().AnInputs()[1].Pullup, 0.0f);
  EXPECT_FLOAT_EQ(C().AnInputs()[2].Pullup, 0.0001f);
  EXPECT_TRUE(C().Changes() & ecSendParams);  // waits for the next update
  EXPECT_EQ(prompts->Inputs.size(), 4u);
  EXPECT_EQ(prompts->Inputs[0],
            "Brintel: Enter pullup resistor values for each channel in Kohm, separated by "
            "semicolons (nothing if no pullup)");
}

TEST_F(MainWindowTest, AdvancedGestureTogglesTpsAndIsKept) {
  Open(false);
  ASSERT_EQ(window->NameLabels[2].size(), 1u);
  const QPoint at(20, 20);
  // Only exactly Ctrl + Alt + right button counts.
  QTest::mouseClick(window->panTools, Qt::RightButton, Qt::ControlModifier, at);
  QTest::mouseClick(window->panTools, Qt::LeftButton, Qt::ControlModifier | Qt::AltModifier, at);
  QTest::mouseClick(window->panTools, Qt::RightButton,
                    Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier, at);
  EXPECT_FALSE(globals.Advanced);
  EXPECT_EQ(window->NameLabels[2].size(), 1u);

  QTest::mouseClick(window->panTools, Qt::RightButton, Qt::ControlModifier | Qt::AltModifier, at);
  EXPECT_TRUE(globals.Advanced);
  EXPECT_TRUE(globals.SettingsFile.ReadBool("Panel", "AdvancedMap", false));
  ASSERT_EQ(window->NameLabels[2].size(), 2u);
  EXPECT_EQ(window->NameLabels[2][0]->text(), QStringLiteral("TPS"));
  EXPECT_EQ(window->SeparatorLabels[2].size(), 3u);
  // Laid out at once.
  const auto layout =
      LayoutRunState(window->panRunState->contentsRect().width(),
                     window->panRunState->contentsRect().height(), window->RunStateTable());
  ASSERT_TRUE(layout);
  const QPoint o = window->panRunState->contentsRect().topLeft();
  const TRect r = layout->Names[2][1];
  EXPECT_EQ(window->NameLabels[2][1]->geometry(),
            QRect(r.Left + o.x(), r.Top + o.y(), r.Width, r.Height));

  // Survives a restart through the settings.
  window.reset();
  globals.Advanced = false;
  Open(false);
  EXPECT_TRUE(globals.Advanced);
  EXPECT_EQ(window->NameLabels[2].size(), 2u);
}

// The panel rebuilt with no ECU to ask: a label that goes over to another
// item drops the text it had, and the next live data fills it.
TEST_F(MainWindowTest, AdvancedToggleWithoutAnEcuShowsNoTextOfAnotherItem) {
  ecu.SetRunState(4);
  ecu.SetMemoryWord(2, 1536);  // the pickup's supply readings
  ecu.SetMemoryWord(4, 512);
  Open();
  ASSERT_TRUE(Serve([&] { return C().Connected(); }));
  ASSERT_TRUE(ServeLiveUpdates(2));
  const QString pickup = window->ValueLabels[2][0]->text();
  ASSERT_EQ(pickup, QStringLiteral(" 12.3, +  0.0 V"));

  channel->Unplug();
  ASSERT_TRUE(Serve([&] { return !C().Connected(); }));
  const QPoint at(20, 20);
  QTest::mouseClick(window->panTools, Qt::RightButton, Qt::ControlModifier | Qt::AltModifier, at);
  ASSERT_EQ(window->NameLabels[2].size(), 2u);
  EXPECT_EQ(window->NameLabels[2][0]->text(), QStringLiteral("TPS"));
  EXPECT_EQ(window->ValueLabels[2][0]->text(), QString());
  EXPECT_EQ(window->ValueLabels[2][1]->text(), QString());
  // Back again: the pickup's label had the TPS's place.
  QTest::mouseClick(window->panTools, Qt::RightButton, Qt::ControlModifier | Qt::AltModifier, at);
  ASSERT_EQ(window->NameLabels[2].size(), 1u);
  EXPECT_EQ(window->ValueLabels[2][0]->text(), QString());

  QTest::mouseClick(window->panTools, Qt::RightButton, Qt::ControlModifier | Qt::AltModifier, at);
  channel->Plug();
  ASSERT_TRUE(Serve([&] { return C().Connected(); }));
  ASSERT_TRUE(ServeLiveUpdates(2));
  EXPECT_EQ(window->ValueLabels[2][1]->text(), pickup);
  EXPECT_NE(window->ValueLabels[2][0]->text(), pickup);
  EXPECT_FALSE(window->ValueLabels[2][0]->text().isEmpty());
  EXPECT_TRUE(prompts->Errors.empty());
}

// As first shown, and after a resize.
TEST_F(MainWindowTest, PanelLabelsFollowAResize) {
  Open(false);
  for (const QSize size : {QSize(), QSize(900, 500)}) {
    SCOPED_TRACE(size.width());
    if (size.isValid()) window->resize(size);
    QCoreApplication::sendPostedEvents();
    const QRect client = window->panRunState->contentsRect();
    const auto layout = LayoutRunState(client.width(), client.height(), window->RunStateTable());
    ASSERT_TRUE(layout);
    for (std::size_t g = 0; g < 3; ++g) {
      for (std::size_t i = 0; i < window->ValueLabels[g].size(); ++i) {
        const TRect r = layout->Values[g][i];
        EXPECT_EQ(window->ValueLabels[g][i]->geometry(),
                  QRect(r.Left + client.left(), r.Top + client.top(), r.Width, r.Height));
        // The text line, leading included, fits the label's height.
        EXPECT_LE(QFontMetrics(window->ValueLabels[g][i]->font()).height(), layout->FontHeight);
        EXPECT_GE(window->ValueLabels[g][i]->font().pixelSize(), layout->FontHeight * 2 / 3);
      }
    }
    ASSERT_EQ(window->GroupBars.size(), 4u);
    EXPECT_EQ(window->GroupBars[3]->geometry().width(), 4);
  }
}

TEST_F(MainWindowTest, PlacementIsReadAndWritten) {
  globals.SettingsFile.SetText("[Main]\nWidth=720\nHeight=410\nLeft=30\nTop=40\nState=1\n");
  Open(false);
  EXPECT_EQ(window->size(), QSize(720, 410));
  EXPECT_FALSE(window->isMinimized());
  window->move(50, 60);
  window->resize(730, 420);
  const QRect before = window->geometry();
  window->close();  // the settings are written, the controller is gone
  EXPECT_EQ(globals.Controller, nullptr);
  EXPECT_EQ(globals.SettingsFile.ReadInteger("Main", "Width", 0), 730);
  EXPECT_EQ(globals.SettingsFile.ReadInteger("Main", "Height", 0), 420);
  EXPECT_EQ(globals.SettingsFile.ReadInteger("Main", "State", -1), 0);
  // The window opens again where it was.
  window.reset();
  Open(false);
  EXPECT_EQ(window->geometry(), before);
}

TEST_F(MainWindowTest, MaximisedIsRestoredWithItsNormalBounds) {
  globals.SettingsFile.SetText("[Main]\nWidth=720\nHeight=410\nLeft=30\nTop=40\nState=2\n");
  Open(false);
  EXPECT_TRUE(window->isMaximized());
  window->close();
  EXPECT_EQ(globals.SettingsFile.ReadInteger("Main", "State", -1), 2);
  EXPECT_EQ(globals.SettingsFile.ReadInteger("Main", "Width", 0), 720);
  EXPECT_EQ(globals.SettingsFile.ReadInteger("Main", "Left", 0), 30);
}

TEST_F(MainWindowTest, ClosingEndsTheThreadWhileItPolls) {
  Open();
  ASSERT_TRUE(Serve([&] { return C().Connected(); }));
  ASSERT_TRUE(ServeLiveUpdates(1));
  window->close();
  EXPECT_EQ(globals.Controller, nullptr);
  // The shutdown's next step lets the channel go.
  std::ostringstream said;
  EXPECT_EQ(window->SendQueuedAtClose(said).Count, 0u);
  EXPECT_EQ(said.str(), "");
  EXPECT_EQ(channel.use_count(), 2);  // the test's and the globals': the controller let go
}

// --- What the controller's real operations bring to the window ---

TEST_F(MainWindowTest, LiveValuesReachThePanelInTheirUnits) {
  ecu.SetRunState(4);
  ecu.SetMemoryWord(6, 4194);  // speed count: 4194 * 60 / (8.388608 * 5) = 5999.6 rpm
  ecu.SetMemoryWord(2, 1536);  // supply readings A and B at gain byte 0
  ecu.SetMemoryWord(4, 512);
  const std::uint8_t alt[] = {1};
  ecu.SetMemory(0x1C, alt);  // the alternate map is active
  ecu.SetInput(2, 512);      // battery: half of 30 V
  Open();
  ASSERT_TRUE(Serve([&] { return C().Connected(); }));
  // The cam count lies in the record of the sync mapper's first output,
  // which the poll reads on this model from ECU address 0x1C on.
  ASSERT_EQ(C().PublishedSyncFirstOutput(), 0);
  ecu.SetMemoryWord(0x1E, 2048);  // half a tooth: 360 * (0.15555 - 0.5)
  // The first notice may carry a cycle that read the memory before.
  ASSERT_TRUE(ServeLiveUpdates(2));

  const auto texts = [&] {
    std::vector<std::vector<QString>> t;
    for (const auto& group : window->ValueLabels) {
      t.emplace_back();
      for (const QLabel* l : group) t.back().push_back(l->text());
    }
    return t;
  };
  const std::vector<std::vector<QString>> expected = {
      {QStringLiteral("6000"), QStringLiteral("Alt.")},
      {QStringLiteral("-124.0\u00B0"), QStringLiteral("15.0 V")},
      {QStringLiteral(" 12.3, +  0.0 V")}};
  EXPECT_EQ(texts(), expected);
  EXPECT_EQ(window->NameLabels[0][0]->text(), QStringLiteral("RPM"));
  EXPECT_EQ(window->NameLabels[1][1]->text(), QStringLiteral("Battery Volt."));
  for (const auto& group : window->ValueLabels)
    for (const QLabel* l : group)
      EXPECT_EQ(l->palette().color(QPalette::Window), QColor(Qt::white));

  // Every poll cycle refreshes them.
  ecu.SetMemoryWord(6, 2097);
  ecu.SetMemory(0x1C, std::vector<std::uint8_t>{0});
  ecu.SetRunState(1);  // below 2 the pickup shows no supply
  ASSERT_TRUE(ServeLiveUpdates(2));
  EXPECT_EQ(window->ValueLabels[0][0]->text(), QStringLiteral("3000"));
  EXPECT_EQ(window->ValueLabels[0][1]->text(), QStringLiteral("Main"));
  EXPECT_EQ(window->ValueLabels[2][0]->text(), QStringLiteral("  0.0, +  0.0 V"));
  EXPECT_TRUE(prompts->Errors.empty());
}

TEST_F(MainWindowTest, StatusColourOfTheIgnitionUnitsConfigurationRead) {
  // Its reply carries only identifier A, here not ours: the ignition unit
  // counts as matching all the same.
  std::vector<std::uint8_t> record(sim::SimEcu::kConfigMagic.begin(),
                                   sim::SimEcu::kConfigMagic.end());
  const Guid foreign = Guid::Create();
  const std::vector<std::uint8_t> id = foreign.ToBytes();
  record.insert(record.end(), id.begin(), id.end());
  ecu.SetConfigRecord(record);
  Open();
  ASSERT_TRUE(Serve([&] { return C().Connected(); }));
  ASSERT_TRUE(ServeLiveUpdates(1));
  EXPECT_EQ(C().GetReceivedGuid(0), foreign);
  EXPECT_EQ(window->StatusBar1->Colour(), QColor(136, 159, 221));
}

TEST_F(MainWindowTest, StatusColourFollowsTheIdentifiersTheEcuReports) {
  Open(false);
  // A unit of another family answers the configuration read directly.
  C().SetMonitoring(false);
  channel = std::make_shared<sim::SimChannel>(ecu, clock);
  C().SetChannel(channel);
  channel->Open();
  ecu.SetModel(4);
  ecu.SetIdentity("ZV4 R1.10");
  const Guid ourA = C().GetGuidA();
  const Guid ourC = C().GetGUID();
  const Guid other = Guid::Create();

  struct Case {
    Guid A;
    Guid C;
    QColor Colour;
  };
  const Case cases[] = {
      {other, ourC, QColor(255, 128, 128)},  // configuration differs from the file
      {ourA, other, QColor(255, 255, 0)},    // adjustments differ
      {ourA, ourC, QColor(136, 159, 221)},
  };
  for (const Case& c : cases) {
    TBurnRecordFields f;
    f.Full = true;
    f.IdA = c.A;
    f.IdB = other;
    f.IdC = c.C;
    std::vector<std::uint8_t> record = EncodeBurnRecord(f, true);
    record.erase(record.begin(), record.begin() + 2);  // the length word is the ECU's
    ecu.SetConfigRecord(record);
    C().SetIdentityLine(ecu.Identity());
    C().ReadConfiguration();
    ASSERT_TRUE(C().Connected());
    C().UpdateLiveData();
    EXPECT_EQ(window->StatusBar1->Colour(), c.Colour);
  }
  EXPECT_EQ(ecu.CountOf(EcuCmd::ReadConfig), 3u);
}

TEST_F(MainWindowTest, BurnPromptAnsweredNoSendsNothing) {
  Open();
  ASSERT_TRUE(Serve([&] { return C().Connected(); }));
  ASSERT_TRUE(C().Burned());  // what the configuration read found
  // Hidden for the whole run, the action never triggers (Qt disables what
  // it hides); its handler is run as the action would run it.
  const auto burn = [&] { Guarded(*prompts, [&] { window->actBurnExecute(); }); };

  ecu.ClearLog();
  prompts->ConfirmAnswers = {false};
  burn();
  ASSERT_EQ(
      prompts->Confirms,
      (std::vector<std::string>{"Ecu is already burned with current settings.  Proceed anyway?"}));
  ASSERT_TRUE(ServeLiveUpdates(1));
  for (const std::uint8_t code : ecu.LoggedCodes())  // the poll alone
    EXPECT_TRUE(code == EcuCmd::ReadMemory || code == EcuCmd::ReadInputs) << int{code};
  EXPECT_EQ(ecu.BurnCount(), 0u);

  prompts->ConfirmAnswers = {true};
  burn();
  EXPECT_EQ(ecu.CountOf(EcuCmd::Burn), 1u);
  EXPECT_EQ(ecu.BurnCount(), 1u);

  // Not burned: no question.
  C().SetBurned(false);
  burn();
  EXPECT_EQ(prompts->Confirms.size(), 2u);
  EXPECT_EQ(ecu.BurnCount(), 2u);
  EXPECT_TRUE(C().Burned());
  EXPECT_FALSE(C().CommThread()->IsPaused());
  ASSERT_TRUE(ServeLiveUpdates(1));
  EXPECT_TRUE(prompts->Errors.empty());
  EXPECT_TRUE(ecu.Violations().empty());
}

TEST_F(MainWindowTest, ChannelWithoutSensorStaysGreyWhileTheOthersUpdate) {
  globals.SettingsFile.SetText("[Panel]\nAdvancedMap=1\n");
  ecu.SetRunState(4);
  Open();
  ASSERT_EQ(window->NameLabels[2].size(), 2u);  // TPS shown
  C().SetSensor(1, nullptr);                    // the TPS sensor
  window->UpdateState();
  ASSERT_TRUE(Serve([&] { return C().Connected(); }));
  ASSERT_TRUE(ServeLiveUpdates(2));

  const QColor grey(160, 160, 164);
  QLabel* tps = window->ValueLabels[2][0];
  EXPECT_FALSE(window->NameLabels[2][0]->isEnabled());
  EXPECT_EQ(tps->palette().color(QPalette::Window), grey);
  EXPECT_TRUE(tps->text().isEmpty());
  EXPECT_EQ(window->ValueLabels[2][1]->palette().color(QPalette::Window), QColor(Qt::white));
  EXPECT_FALSE(window->ValueLabels[2][1]->text().isEmpty());

  // A sensor again: grey until the panel is rebuilt.
  C().SetSensor(1, std::make_unique<TProportionalSensor>(&C().SensorOwner(), "TPS", 0.0f, 4));
  ASSERT_TRUE(ServeLiveUpdates(1));
  EXPECT_EQ(tps->palette().color(QPalette::Window), grey);
  window->UpdateState();
  EXPECT_TRUE(window->NameLabels[2][0]->isEnabled());
  ASSERT_TRUE(ServeLiveUpdates(1));
  EXPECT_EQ(tps->palette().color(QPalette::Window), QColor(Qt::white));
  EXPECT_TRUE(prompts->Errors.empty());
}

TEST_F(MainWindowTest, ParameterReadThatRemapsTheIgnitionMapGivesANewEditor) {
  // Advanced mode, and an ECU whose ignition map is mapped on the throttle:
  // the parameter read at connection makes the old map invalid.
  globals.SettingsFile.SetText("[Panel]\nAdvancedMap=1\n");
  ecu.SetParams({637, 0x0005, 7340, 7690, 0, 0});
  std::vector<std::shared_ptr<TMapObject>> maps;
  hooks.CreateMapEditor = [&](TController& c, std::uint8_t id) {
    maps.push_back(c.GetMap(id));
    auto* w = new QWidget;
    w->show();
    return w;
  };
  Open();
  window->actIgnitionMap->trigger();
  QPointer<QWidget> first = window->MapEditor(9);
  ASSERT_TRUE(first);

  ASSERT_TRUE(Serve([&] { return C().Connected() && C().ParamsRead(); }));
  EXPECT_TRUE(C().GetEngineSetup().TpsMapped());
  EXPECT_EQ(window->MapEditor(9), nullptr);
  ASSERT_TRUE(Serve([&] { return first.isNull(); }));

  window->actIgnitionMap->trigger();
  ASSERT_EQ(maps.size(), 2u);
  ASSERT_NE(window->MapEditor(9), nullptr);
  EXPECT_NE(maps[1], maps[0]);  // built again with the new layout
  EXPECT_EQ(maps[1], C().GetMap(9));
  delete window->MapEditor(9);
  EXPECT_TRUE(prompts->Errors.empty());
}

}  // namespace
}  // namespace ruz
