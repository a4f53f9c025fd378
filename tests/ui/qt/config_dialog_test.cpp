// ctest-labels: threaded
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QWheelEvent>
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/Clock.h"
#include "base/Dispatcher.h"
#include "controls/spin/qt/NumSpinEdit.h"
#include "ecu/link/EcuCommand.h"
#include "sim/SimChannel.h"
#include "sim/SimEcu.h"
#include "ui/qt/ConfigQVIRENForm.h"
#include "ui/qt/MainWindowHarness.h"

namespace ruz {
namespace {

using test::ScriptedPrompts;
using Words = std::vector<std::uint16_t>;

// Bytes that the ECU would take for commands (0x2D reads memory, 0x31 writes
// parameters), were it to read the burn record as commands.
constexpr std::array<std::uint8_t, 16> kFixedId = {0x2D, 0x00, 0x31, 0x28, 0x2D, 0x10, 0x00, 0x31,
                                                   0x24, 0x25, 0x2D, 0x00, 0x00, 0x04, 0x31, 0x00};

// The dialog as the program opens it: from the main window, on the
// simulated ECU behind the real controller and its communication thread.
class ConfigDialogTest : public test::MainWindowFixture {
 protected:
  void SetUp() override {
    clock.setAutoAdvance(true);
    // 10500 and 11000.6 rpm, sidestand and hot-wire protection on.
    ecu.SetParams({637, 0x3, 7340, 7690, 0, 0});
  }
  void TearDown() override { window.reset(); }

  void Open() {
    channel = std::make_shared<sim::SimChannel>(ecu, clock);
    TMainWindowDeps deps;
    deps.CreateChannel = [this] { return channel; };
    deps.Windows.CreateConfig = [this] {
      ++created;
      TConfigDialogDeps d;
      d.Controller = window->Controller();
      d.Advanced = globals.Advanced;
      d.Prompts = prompts;
      d.SpinClock = &clock;
      dialog = new TfrmConfig(std::move(d));
      return dialog.data();
    };
    Show(std::move(deps), clock);
  }
  // Opens the dialog and waits for the ECU's settings in it.
  void OpenConnected() {
    Open();
    window->actConfig->trigger();
    ASSERT_TRUE(dialog);
    ASSERT_TRUE(Serve([&] { return C().Connected() && !NotConnectedShown(); }));
  }

  // The event loop's turn between two things the user does: what a write
  // left queued is let in.
  void Idle() { QCoreApplication::sendPostedEvents(); }
  // The dialog as the user has it: the active window, with the keyboard.
  void Activate() {
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.data()));
    QApplication::setActiveWindow(dialog.data());
    ASSERT_TRUE(QTest::qWaitForWindowActive(dialog.data()));
  }

  bool NotConnectedShown() const { return dialog->lblConnected->isVisibleTo(dialog); }
  bool AltPanelShown() const { return dialog->panAltCutoff->isVisibleTo(dialog); }

  sim::SimEcu ecu;
  FakeClock clock;
  std::shared_ptr<sim::SimChannel> channel;
  QPointer<TfrmConfig> dialog;
  int created = 0;
};

TEST_F(ConfigDialogTest, OpensOnceAndFollowsTheConnection) {
  Open();
  ASSERT_TRUE(window->actConfig->isEnabled());
  window->actConfig->trigger();
  ASSERT_TRUE(dialog);
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_FALSE(dialog->isModal());
  EXPECT_EQ(dialog->windowTitle(), QStringLiteral("RuzavedAz - QVIREN configuration"));
  EXPECT_EQ(dialog->lblConnected->text(), QStringLiteral("ECU not connected"));
  EXPECT_EQ(dialog->lblConnected->palette().color(QPalette::Window), QColor(255, 102, 102));
  EXPECT_EQ(dialog->BitBtn1->text(), QStringLiteral("Close"));
  EXPECT_EQ(dialog->cbSafety->text(), QStringLiteral("Shutdown on sidestand out while in gear"));
  EXPECT_FALSE(dialog->cbTPSMapped->isVisibleTo(dialog));  // not in advanced mode
  EXPECT_FALSE(AltPanelShown());

  ASSERT_TRUE(Serve([&] { return C().Connected() && !NotConnectedShown(); }));
  EXPECT_EQ(dialog->edSoftCutoff->AsInteger(), 10500);
  EXPECT_EQ(dialog->edHardCutoffInc->AsInteger(), 501);
  EXPECT_TRUE(dialog->cbSafety->isChecked());
  EXPECT_TRUE(dialog->cbHotwireStart->isChecked());
  EXPECT_FALSE(dialog->cbAltCutoff->isChecked());
  // Showing the ECU's settings wrote nothing back.
  EXPECT_EQ(ecu.CountOf(EcuCmd::WriteParams), 0u);

  // Close only hides; the next request shows the same dialog.
  dialog->BitBtn1->click();
  EXPECT_FALSE(dialog->isVisible());
  window->actConfig->trigger();
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_EQ(created, 1);

  // Gone and back: the label comes and goes, the controls follow the ECU.
  channel->Unplug();
  ASSERT_TRUE(Serve([&] { return NotConnectedShown(); }));
  ecu.SetParams({637, 0x1, 6990, 7690, 0, 0});  // changed on the ECU meanwhile
  channel->Plug();
  ASSERT_TRUE(Serve([&] { return !NotConnectedShown(); }));
  EXPECT_EQ(dialog->edSoftCutoff->AsInteger(), 9999);
  EXPECT_EQ(dialog->edHardCutoffInc->AsInteger(), 1002);
  EXPECT_FALSE(dialog->cbHotwireStart->isChecked());
  EXPECT_EQ(ecu.CountOf(EcuCmd::WriteParams), 0u);
  EXPECT_TRUE(prompts->Errors.empty());
  EXPECT_TRUE(ecu.Violations().empty());
}

TEST_F(ConfigDialogTest, EachChangeIsWrittenAndBurnedOnce) {
  OpenConnected();
  // The up arrow steps the soft cut-off by its increment of 100.
  dialog->edSoftCutoff->setFocus();
  QTest::keyClick(dialog->edSoftCutoff, Qt::Key_Up);
  EXPECT_EQ(dialog->edSoftCutoff->AsInteger(), 10600);
  EXPECT_EQ(ecu.CountOf(EcuCmd::WriteParams), 1u);
  EXPECT_EQ(ecu.CountOf(EcuCmd::Burn), 1u);
  // 10600 and 11101 rpm in the ECU's counts, burned.
  EXPECT_EQ(ecu.Params(), (Words{637, 0x3, 7410, 7760, 0, 0}));
  EXPECT_EQ(ecu.BurnedParams(), ecu.Params());

  Idle();
  dialog->cbSafety->click();
  EXPECT_EQ(ecu.CountOf(EcuCmd::WriteParams), 2u);
  EXPECT_EQ(ecu.CountOf(EcuCmd::Burn), 2u);
  EXPECT_EQ(ecu.Params()[1], 0x2);

  // The alternate cut-off on firmware 3.02: the panel opens and the speed
  // goes out with the flag.
  Idle();
  dialog->cbAltCutoff->click();
  EXPECT_TRUE(AltPanelShown());
  EXPECT_EQ(ecu.CountOf(EcuCmd::WriteParams), 3u);
  EXPECT_EQ(ecu.Params()[1], 0xA);
  // The ECU reported no alternate speed: the field shows its minimum,
  // 2000 rpm, and that goes out.
  EXPECT_EQ(dialog->edAltCutoff->AsInteger(), 2000);
  EXPECT_EQ(ecu.Params()[4], 1398);

  // The thread goes on polling afterwards.
  ASSERT_TRUE(Serve([&] { return ecu.CountOf(EcuCmd::ReadMemory) > 20; }));
  EXPECT_TRUE(C().Connected());
  EXPECT_TRUE(prompts->Errors.empty());
  EXPECT_TRUE(ecu.Violations().empty());
}

// Only digits of the field's base are typed: a punctuation key next to
// them changes no digit, and nothing goes to the ECU.
TEST_F(ConfigDialogTest, ACharacterThatIsNoDigitChangesNothing) {
  OpenConnected();
  dialog->edSoftCutoff->setFocus();
  for (const char c : std::string(":;<=>?@[]^_`{|}~")) {
    QTest::keyClick(dialog->edSoftCutoff, c);
    EXPECT_EQ(dialog->edSoftCutoff->AsInteger(), 10500) << c;
  }
  EXPECT_EQ(ecu.CountOf(EcuCmd::WriteParams), 0u);
  EXPECT_EQ(ecu.Params(), (Words{637, 0x3, 7340, 7690, 0, 0}));
  // A digit still goes in at the cursor, the hundreds.
  QTest::keyClick(dialog->edSoftCutoff, '7');
  EXPECT_EQ(dialog->edSoftCutoff->AsInteger(), 10700);
  EXPECT_EQ(ecu.CountOf(EcuCmd::WriteParams), 1u);
  EXPECT_TRUE(prompts->Errors.empty());
  EXPECT_TRUE(ecu.Violations().empty());
}

// Input that comes in while a write and its burn hold the window (the
// user keeps pressing; the presses queue behind the burn): one more write,
// of what the field shows once it is all in, and one burn; nothing after.
TEST_F(ConfigDialogTest, InputDuringABurnEndsInOneWriteOfTheValueShown) {
  OpenConnected();
  Activate();
  TNumSpinEdit* field = dialog->edSoftCutoff;
  ASSERT_EQ(QApplication::focusWidget(), field);
  const auto key = [field](QEvent::Type type, bool repeat) {
    QCoreApplication::postEvent(field,
                                new QKeyEvent(type, Qt::Key_Up, Qt::NoModifier, QString(), repeat));
  };
  const auto wheel = [field] {
    const QPointF at(5, 5);
    QCoreApplication::postEvent(
        field, new QWheelEvent(at, field->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton,
                               Qt::NoModifier, Qt::NoScrollPhase, false));
  };
  struct Case {
    const char* what;
    std::function<void()> during;  // while the ECU burns
    std::int64_t steps;            // of 100 rpm, beyond the first press
  };
  const std::vector<Case> cases{
      {"a held key: down, 24 repeats, up",
       [&] {
         key(QEvent::KeyPress, false);
         for (int i = 0; i < 24; ++i) {
           key(QEvent::KeyRelease, true);
           key(QEvent::KeyPress, true);
         }
         key(QEvent::KeyRelease, false);
       },
       25},
      {"five wheel notches",
       [&] {
         for (int i = 0; i < 5; ++i) wheel();
       },
       5},
      {"three presses of the key",
       [&] {
         for (int i = 0; i < 3; ++i) {
           key(QEvent::KeyPress, false);
           key(QEvent::KeyRelease, false);
         }
       },
       3},
  };
  std::int64_t expected = 10500;
  std::size_t writes = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::function<void()> during = c.during;
    ecu.SetObserver([&during](const sim::SimEcu::Command& cmd) {
      if (cmd.Code != EcuCmd::Burn || !during) return;
      during();
      during = nullptr;
    });
    // One press: written and burned at once.
    QTest::keyClick(field, Qt::Key_Up);
    expected += 100;
    EXPECT_EQ(ecu.CountOf(EcuCmd::WriteParams), writes + 1);
    EXPECT_EQ(ecu.CountOf(EcuCmd::Burn), writes + 1);
    // The rest comes in once the burn lets the window go.
    expected += 100 * c.steps;
    ASSERT_TRUE(Serve([&] { return ecu.CountOf(EcuCmd::Burn) >= writes + 2; }));
    ASSERT_TRUE(ServeLiveUpdates(3));
    ecu.SetObserver(nullptr);
    writes += 2;
    EXPECT_EQ(ecu.CountOf(EcuCmd::WriteParams), writes);
    EXPECT_EQ(ecu.CountOf(EcuCmd::Burn), writes);
    EXPECT_EQ(field->AsInteger(), expected);
    // The ECU holds and has burned what the field shows.
    EXPECT_EQ(ecu.BurnedParams(), ecu.Params());
    C().ReadParamWords();
    EXPECT_NEAR(C().GetEngineSetup().SoftCutoff(), static_cast<float>(expected), 1);
    EXPECT_EQ(field->AsInteger(), expected);
  }

  // Held with nothing in the way: the field steps on screen, the ECU gets
  // the value shown when the key comes up, once.
  QTest::keyPress(field, Qt::Key_Down);
  for (int i = 0; i < 9; ++i) {
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier, QString(), true);
    QApplication::sendEvent(field, &repeat);
  }
  EXPECT_EQ(field->AsInteger(), expected - 1000);
  EXPECT_EQ(ecu.CountOf(EcuCmd::WriteParams), writes);
  QTest::keyRelease(field, Qt::Key_Down);
  EXPECT_EQ(ecu.CountOf(EcuCmd::WriteParams), writes + 1);
  EXPECT_EQ(ecu.CountOf(EcuCmd::Burn), writes + 1);
  ASSERT_TRUE(ServeLiveUpdates(2));
  EXPECT_EQ(ecu.CountOf(EcuCmd::WriteParams), writes + 1);
  C().ReadParamWords();
  EXPECT_NEAR(C().GetEngineSetup().SoftCutoff(), static_cast<float>(expected - 1000), 1);
  EXPECT_TRUE(prompts->Errors.empty());
  EXPECT_TRUE(ecu.Violations().empty());
}

// The wheel changes a field only when the user works in it: turned over a
// field without the focus it scrolls past, and nothing reaches the ECU.
TEST_F(ConfigDialogTest, TheWheelOverAFieldWithoutTheFocusChangesNothing) {
  OpenConnected();
  Activate();
  dialog->edHardCutoffInc->setFocus();
  ASSERT_TRUE(dialog->edHardCutoffInc->hasFocus());
  const auto turn = [](TNumSpinEdit* field, int delta) {
    const QPointF at(5, 5);
    QWheelEvent e(at, field->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton,
                  Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(field, &e);
  };
  turn(dialog->edSoftCutoff, 120);
  turn(dialog->edSoftCutoff, -240);
  Idle();
  EXPECT_EQ(dialog->edSoftCutoff->AsInteger(), 10500);
  EXPECT_EQ(ecu.CountOf(EcuCmd::WriteParams), 0u);
  // The field with the focus takes it.
  turn(dialog->edHardCutoffInc, 120);
  EXPECT_EQ(dialog->edHardCutoffInc->AsInteger(), 601);
  EXPECT_EQ(ecu.CountOf(EcuCmd::WriteParams), 1u);
  EXPECT_EQ(ecu.Params(), (Words{637, 0x3, 7340, 7760, 0, 0}));
  EXPECT_TRUE(prompts->Errors.empty());
}

// Opened, the dialog has the keyboard on its first field; Tab goes through
// every control shown, in order, and round.
TEST_F(ConfigDialogTest, OpensOnTheFirstFieldAndTabReachesEveryControl) {
  globals.SettingsFile.WriteBool("Panel", "AdvancedMap", true);
  OpenConnected();
  Activate();
  EXPECT_EQ(QApplication::focusWidget(), dialog->edSoftCutoff);
  const auto walk = [this] {
    std::vector<QWidget*> seen;
    for (int i = 0; i < 12; ++i) {
      QWidget* at = QApplication::focusWidget();
      seen.push_back(at);
      QTest::keyClick(at ? at : dialog.data(), Qt::Key_Tab);
      if (QApplication::focusWidget() == seen.front()) break;
    }
    return seen;
  };
  EXPECT_EQ(walk(),
            (std::vector<QWidget*>{dialog->edSoftCutoff, dialog->edHardCutoffInc, dialog->cbSafety,
                                   dialog->cbHotwireStart, dialog->cbTPSMapped, dialog->cbAltCutoff,
                                   dialog->BitBtn1}));
  // The alternate cut-off's field joins the round when its panel shows.
  dialog->cbAltCutoff->setFocus();
  QTest::keyClick(dialog->cbAltCutoff, Qt::Key_Space);
  ASSERT_TRUE(AltPanelShown());
  EXPECT_EQ(ecu.CountOf(EcuCmd::WriteParams), 1u);
  Idle();
  dialog->edSoftCutoff->setFocus();
  EXPECT_EQ(walk(),
            (std::vector<QWidget*>{dialog->edSoftCutoff, dialog->edHardCutoffInc, dialog->cbSafety,
                                   dialog->cbHotwireStart, dialog->cbTPSMapped, dialog->cbAltCutoff,
                                   dialog->edAltCutoff, dialog->BitBtn1}));
  // Walking wrote nothing; Escape hides the dialog and writes nothing.
  EXPECT_EQ(ecu.CountOf(EcuCmd::WriteParams), 1u);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
  EXPECT_FALSE(dialog->isVisible());
  Idle();
  EXPECT_EQ(ecu.CountOf(EcuCmd::WriteParams), 1u);
  EXPECT_TRUE(prompts->Errors.empty());
}

TEST_F(ConfigDialogTest, RunningEngineRefusesAndSendsNothing) {
  ecu.SetRunState(4);
  OpenConnected();
  ASSERT_TRUE(Serve([&] { return C().RunState() == 4; }));

  dialog->cbSafety->click();
  EXPECT_EQ(prompts->Errors,
            (std::vector<std::string>{"No change allowed while engine is running"}));
  // Back as it was, in the controller and on the screen.
  EXPECT_TRUE(dialog->cbSafety->isChecked());
  EXPECT_TRUE(C().GetEngineSetup().Sidestand());
  Idle();
  dialog->edHardCutoffInc->SetValue(800);
  EXPECT_EQ(prompts->Errors.size(), 2u);
  EXPECT_EQ(dialog->edHardCutoffInc->AsInteger(), 501);
  EXPECT_EQ(C().UpdateCount(), 0);

  // Nothing reached the ECU, now or with the next poll cycles.
  ASSERT_TRUE(Serve([&] { return ecu.CountOf(EcuCmd::ReadMemory) > 20; }));
  EXPECT_EQ(ecu.CountOf(EcuCmd::WriteParams), 0u);
  EXPECT_EQ(ecu.CountOf(EcuCmd::Burn), 0u);
  EXPECT_TRUE(C().Connected());
  EXPECT_EQ(prompts->Errors.size(), 2u);
  EXPECT_TRUE(ecu.Violations().empty());
}

// The words reached the ECU but the burn after them was never
// acknowledged: the ECU works with the new speed, so the dialog and the
// controller keep it, not burned, and the error is shown. A burn then makes
// it permanent.
TEST_F(ConfigDialogTest, AChangeWhoseBurnFailsStaysAsTheEcuWorksWithIt) {
  OpenConnected();
  // A fixed identifier: the record's bytes are the same in every run.
  C().SetGuidSource([] { return Guid::FromBytes(kFixedId.data()); });
  ecu.AddFault({EcuCmd::Burn, sim::SimEcu::FaultKind::Ignore, -1, 0, true});
  dialog->edSoftCutoff->setFocus();
  QTest::keyClick(dialog->edSoftCutoff, Qt::Key_Up);
  EXPECT_EQ(prompts->Errors, (std::vector<std::string>{"Time out on USB"}));
  EXPECT_EQ(ecu.Params(), (Words{637, 0x3, 7410, 7760, 0, 0}));
  EXPECT_EQ(ecu.BurnedParams(), (Words{637, 0x3, 7340, 7690, 0, 0}));
  EXPECT_EQ(dialog->edSoftCutoff->AsInteger(), 10600);
  EXPECT_NEAR(C().GetEngineSetup().SoftCutoff(), 10600, 1);
  EXPECT_FALSE(C().Burned());
  EXPECT_EQ(C().UpdateCount(), 0);
  EXPECT_EQ(ecu.CountOf(EcuCmd::WriteParams), 1u);

  // Polling goes on, nothing is written again; a burn keeps the speed.
  ASSERT_TRUE(Serve([&] { return ecu.CountOf(EcuCmd::ReadMemory) > 20; }));
  EXPECT_EQ(ecu.CountOf(EcuCmd::WriteParams), 1u);
  C().Burn();
  EXPECT_EQ(ecu.BurnedParams(), ecu.Params());
  EXPECT_TRUE(C().Burned());
  EXPECT_EQ(prompts->Errors.size(), 1u);
  EXPECT_TRUE(ecu.Violations().empty());
}

// The parameter read at connection failed: the dialog shows no values as
// the ECU's, and takes no changes, until a read succeeds.
TEST_F(ConfigDialogTest, ParametersThatCouldNotBeReadAreSaidSo) {
  ecu.AddFault({EcuCmd::ReadParams, sim::SimEcu::FaultKind::NoReply, -1, 0, true});
  Open();
  window->actConfig->trigger();
  ASSERT_TRUE(dialog);
  ASSERT_TRUE(Serve([&] {
    return C().Connected() && ecu.CountOf(EcuCmd::ReadParams) > 0 &&
           ecu.CountOf(EcuCmd::ReadMemory) > 0;
  }));
  EXPECT_FALSE(C().ParamsRead());
  EXPECT_TRUE(NotConnectedShown());
  EXPECT_EQ(dialog->lblConnected->text(), QStringLiteral("ECU parameters could not be read"));
  EXPECT_FALSE(dialog->edSoftCutoff->isEnabled());
  EXPECT_FALSE(dialog->cbSafety->isEnabled());

  // Gone and back with a read that works: the ECU's values, editable.
  channel->Unplug();
  // The flag drops on the thread; the notice follows on the GUI thread.
  ASSERT_TRUE(Serve([&] {
    return !C().Connected() && dialog->lblConnected->text() == QStringLiteral("ECU not connected");
  }));
  EXPECT_TRUE(NotConnectedShown());
  EXPECT_TRUE(dialog->edSoftCutoff->isEnabled());
  channel->Plug();
  ASSERT_TRUE(Serve([&] { return C().Connected() && !NotConnectedShown(); }));
  EXPECT_TRUE(C().ParamsRead());
  EXPECT_TRUE(dialog->edSoftCutoff->isEnabled());
  EXPECT_EQ(dialog->edSoftCutoff->AsInteger(), 10500);
  EXPECT_EQ(ecu.CountOf(EcuCmd::WriteParams), 0u);
  EXPECT_TRUE(ecu.Violations().empty());
}

TEST_F(ConfigDialogTest, AlternateCutoffNeedsFirmware302) {
  ecu.SetIdentity("QVIREN R3.01");
  OpenConnected();
  dialog->cbAltCutoff->click();
  // A plain message, not an error.
  EXPECT_EQ(prompts->Messages,
            (std::vector<std::string>{"Requires firmware version 3.02 or later"}));
  EXPECT_TRUE(prompts->Errors.empty());
  EXPECT_FALSE(dialog->cbAltCutoff->isChecked());
  EXPECT_FALSE(AltPanelShown());
  EXPECT_FALSE(C().GetEngineSetup().AltEnabled());
  EXPECT_EQ(ecu.CountOf(EcuCmd::WriteParams), 0u);
}

TEST_F(ConfigDialogTest, AdvancedModeOffersTheThreeDimensionalMap) {
  globals.SettingsFile.WriteBool("Panel", "AdvancedMap", true);
  OpenConnected();
  ASSERT_TRUE(dialog->cbTPSMapped->isVisibleTo(dialog));
  EXPECT_EQ(dialog->cbTPSMapped->text(), QStringLiteral("3D Main Ignition map"));
  EXPECT_FALSE(dialog->cbTPSMapped->isChecked());
  dialog->cbTPSMapped->click();
  EXPECT_TRUE(C().GetEngineSetup().TpsMapped());
  EXPECT_EQ(ecu.CountOf(EcuCmd::WriteParams), 1u);
  EXPECT_EQ(ecu.Params()[1], 0x7);
  EXPECT_TRUE(prompts->Errors.empty());

  // The program's own way to make it: the program-wide controller and mode.
  ASSERT_EQ(globals.Controller, window->Controller());
  std::unique_ptr<TfrmConfig> own(CreateConfigDialog(globals));
  EXPECT_TRUE(own->cbTPSMapped->isVisibleTo(own.get()));
  EXPECT_TRUE(own->cbTPSMapped->isChecked());
  EXPECT_FALSE(own->lblConnected->isVisibleTo(own.get()));
}

}  // namespace
}  // namespace ruz
