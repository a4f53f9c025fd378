/*
 * Exercises the low-level form directly against the bench's controller, with no communication
 * thread, so every command reaches the simulated ECU before the call returns. Each test opens the
 * form with Open, connects through the bench, and drives the form with QTest clicks, keys and
 * spin-field values. It then checks the payloads the ECU logged, the positions and advance written
 * to the settings file, the info texts collected in infos and the error texts recorded by Prompts.
 * The form can delete itself later, so Events and TearDown flush deferred deletions before the
 * guarded pointer is checked.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <memory>
#include <string>
#include <vector>

#include "base/Dispatcher.h"
#include "controls/spin/qt/NumSpinEdit.h"
#include "ecu/link/EcuCommand.h"
#include "ecu/link/QmvGlobals.h"
#include "ecu/link/TController.h"
#include "ecu/model/SyncMapper.h"
#include "sim/SimChannel.h"
#include "sim/SimEcu.h"
#include "ui/LowLevelCore.h"
#include "ui/LowLevelRig.h"
#include "ui/UserPrompts.h"
#include "ui/qt/Monitor1Form.h"

namespace ruz {
namespace {

using test::Bytes;

// Confirm always answers yes, InputQuery always declines, and ShowError records each text, so a
// test can assert that there were no errors or count them.
class Prompts final : public IUserPrompts {
 public:
  bool Confirm(const std::string&) override { return true; }
  bool InputQuery(const std::string&, const std::string&, std::string&) override { return false; }
  void ShowError(const std::string& text) override { errors.push_back(text); }
  std::vector<std::string> errors;
};

// The window on the simulated ECU, the controller without a communication
// thread: every command goes out at once.
class LowLevelWindow : public ::testing::Test, protected test::DirectLowLevelBench {
 protected:
  // Points the globals at the bench controller before any window is opened.
  void SetUp() override { globals.Controller = &c; }
  void TearDown() override {
    // After a close the guarded pointer is already null, and deleting null does nothing. Sending
    // the deferred deletions afterwards runs any deleteLater that is still pending before the
    // bench's controller and ECU go away.
    delete window.data();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  // Can be called again after a close, as the position test does, to build a fresh form on the
  // same globals and settings file.
  void Open() {
    TMonitor1Deps deps;
    deps.Controller = &c;
    deps.Globals = &globals;
    deps.Prompts = prompts;
    // Info messages are collected instead of shown, so tests can compare them and no dialog can
    // block.
    deps.ShowInfo = [this](const std::string& text) { infos.push_back(text); };
    deps.SpinClock = &clock;
    window = new TfrmMonitor1(std::move(deps));
    window->show();
  }
  // Processing events alone does not carry out deferred deletions, so they are sent explicitly.
  // Checks that a closed window has become null rely on this step.
  void Events() {
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  TProgramGlobals globals;
  std::shared_ptr<Prompts> prompts = std::make_shared<Prompts>();
  std::vector<std::string> infos;
  QPointer<TfrmMonitor1> window;
};

TEST_F(LowLevelWindow, ShowsItsControlsAsDesigned) {
  Open();
  EXPECT_EQ(window->windowTitle(), "RuzavedAz - Low level");
  EXPECT_EQ(window->GroupBox2->title(), " Ignition ");
  struct Spin {
    TNumSpinEdit* ed;
    TLowLevelSpin s;
  };
  // Each spin field must carry the decimals and range of its matching constant.
  for (const Spin& k : {Spin{window->edIgnitionAdvance, kAdvanceSpin},
                        Spin{window->edTDCAngle, kTDCAngleSpin}, Spin{window->edGain, kGainSpin}}) {
    EXPECT_EQ(k.ed->Decimals(), k.s.Decimals);
    EXPECT_EQ(k.ed->MinValue(), k.s.Min);
    EXPECT_EQ(k.ed->MaxValue(), k.s.Max);
  }
  EXPECT_TRUE(window->btnControlledIgnition->isChecked());
  EXPECT_FALSE(window->btnTrackIgnition->isChecked());
  EXPECT_FALSE(window->panExtra->isVisible());
  EXPECT_FALSE(window->cbControlGain->isChecked());
  EXPECT_TRUE(window->lblConnected->isVisible());
  EXPECT_TRUE(window->lblConnected->font().italic());
  EXPECT_EQ(window->lblConnected->text(), "ECU not connected");
  EXPECT_EQ(window->btnIgnitionPulse->toolTip(),
            "Produce one ignition pulse for testing the ignition system");
  // Captions fit their buttons in the font the window uses.
  for (QAbstractButton* b : std::initializer_list<QAbstractButton*>{
           window->btnTrackIgnition, window->btnControlledIgnition, window->btnIgnitionPulse,
           window->btnClose}) {
    SCOPED_TRACE(b->text().toStdString());
    // A caption counts as fitting when the button is at least as wide as the text's horizontal
    // advance in the button's own font.
    EXPECT_GE(b->width(), QFontMetrics(b->font()).horizontalAdvance(b->text()));
  }
  EXPECT_EQ(window->font().family(), "Arial");

  Connect();
  EXPECT_FALSE(window->lblConnected->isVisible());
}

TEST_F(LowLevelWindow, PositionIsCentredOrAsStoredAndWrittenAtClose) {
  Open();
  // The frame is centred on the available screen.
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  // Uses the frame width, not the client width. On an available area starting at 0 that is 1920
  // wide, a 400-wide frame gives x = (1920-400)/2 = 760.
  EXPECT_EQ(window->x(), screen.left() + (screen.width() - window->frameGeometry().width()) / 2);
  EXPECT_EQ(window->y(), screen.top() + (screen.height() - window->frameGeometry().height()) / 2);
  window->close();
  Events();
  EXPECT_TRUE(window.isNull());

  // 40*65536+30 decodes to the position (40, 30) when the form is opened again.
  globals.SettingsFile.WriteInteger("Monitor1", "Position", 40 * 65536 + 30);
  Open();
  EXPECT_EQ(window->pos(), QPoint(40, 30));
  window->move(120, 70);
  window->close();
  Events();
  EXPECT_EQ(globals.SettingsFile.ReadInteger("Monitor1", "Position", 0), 120 * 65536 + 70);
}

TEST_F(LowLevelWindow, OverrideAndNormalControlAreOneGroup) {
  // The stored advance is loaded into the field when the form opens.
  globals.SettingsFile.WriteFloat("Ignition1", "Pos", 17.5);
  Open();
  EXPECT_EQ(window->edIgnitionAdvance->Value(), 17.5);
  Connect();
  ecu.ClearLog();

  // Track sends one manual timing at the current advance, and every later change of the field
  // sends another.
  QTest::mouseClick(window->btnTrackIgnition, Qt::LeftButton);
  EXPECT_TRUE(window->btnTrackIgnition->isChecked());
  EXPECT_FALSE(window->btnControlledIgnition->isChecked());
  EXPECT_EQ(Sent(EcuCmd::IgnitionControl), (std::vector<Bytes>{Manual(17.5)}));

  window->edIgnitionAdvance->SetValue(50);
  EXPECT_EQ(Sent(EcuCmd::IgnitionControl), (std::vector<Bytes>{Manual(17.5), Manual(50)}));

  ecu.ClearLog();
  // Going back to controlled ignition hands each mapper output back to the map.
  QTest::mouseClick(window->btnControlledIgnition, Qt::LeftButton);
  EXPECT_FALSE(window->btnTrackIgnition->isChecked());
  EXPECT_TRUE(window->btnControlledIgnition->isChecked());
  EXPECT_EQ(Sent(EcuCmd::IgnitionControl), MapControlAll());

  // Override again, then close: the ECU is handed back to the map.
  QTest::mouseClick(window->btnTrackIgnition, Qt::LeftButton);
  // Cleared after the override so that only the traffic sent at close is counted. Closing must
  // return the map and save the last advance, 50.
  ecu.ClearLog();
  QTest::mouseClick(window->btnClose, Qt::LeftButton);
  Events();
  EXPECT_TRUE(window.isNull());
  EXPECT_EQ(Sent(EcuCmd::IgnitionControl), MapControlAll());
  EXPECT_EQ(globals.SettingsFile.ReadFloat("Ignition1", "Pos", 0), 50);
  EXPECT_TRUE(prompts->errors.empty());
}

// Keyboard only: Tab reaches every control shown, Space works the timing
// buttons, and Enter in the advance field (a habit to confirm a number)
// neither closes the window nor hands the ECU back to the map.
TEST_F(LowLevelWindow, KeyboardReachesEveryControlAndEnterWritesNothing) {
  Open();
  Connect();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.data()));
  QApplication::setActiveWindow(window.data());
  ASSERT_TRUE(QTest::qWaitForWindowActive(window.data()));
  // The advance field takes the focus when the window becomes active.
  EXPECT_EQ(QApplication::focusWidget(), window->edIgnitionAdvance);
  std::vector<QWidget*> seen;
  // Records the focus at each Tab until it returns to the first widget. The limit of 10 ends the
  // loop if the chain never closes.
  for (int i = 0; i < 10; ++i) {
    QWidget* at = QApplication::focusWidget();
    seen.push_back(at);
    QTest::keyClick(at ? at : window.data(), Qt::Key_Tab);
    if (QApplication::focusWidget() == seen.front()) break;
  }
  EXPECT_EQ(seen, (std::vector<QWidget*>{window->edIgnitionAdvance, window->btnTrackIgnition,
                                         window->btnControlledIgnition, window->btnIgnitionPulse,
                                         window->btnClose}));

  ecu.ClearLog();
  window->btnTrackIgnition->setFocus();
  QTest::keyClick(window->btnTrackIgnition, Qt::Key_Space);
  EXPECT_TRUE(window->btnTrackIgnition->isChecked());
  window->edIgnitionAdvance->setFocus();
  // The value is read back rather than assumed, so the step size of the field does not matter.
  // Manual(0) is the first send because no advance was stored, so the field starts at 0.
  QTest::keyClick(window->edIgnitionAdvance, Qt::Key_Up);
  const double advance = window->edIgnitionAdvance->Value();
  EXPECT_EQ(Sent(EcuCmd::IgnitionControl), (std::vector<Bytes>{Manual(0), Manual(advance)}));
  // Neither Return nor Enter may close the window or send anything, and the override must stay on.
  for (const Qt::Key k : {Qt::Key_Return, Qt::Key_Enter}) {
    QTest::keyClick(window->edIgnitionAdvance, k);
    Events();
    ASSERT_FALSE(window.isNull()) << k;
    EXPECT_TRUE(window->isVisible());
  }
  EXPECT_TRUE(window->btnTrackIgnition->isChecked());
  EXPECT_EQ(Sent(EcuCmd::IgnitionControl), (std::vector<Bytes>{Manual(0), Manual(advance)}));

  // Escape closes as the Close button does: the map takes over again.
  ecu.ClearLog();
  QTest::keyClick(window->edIgnitionAdvance, Qt::Key_Escape);
  Events();
  EXPECT_TRUE(window.isNull());
  EXPECT_EQ(Sent(EcuCmd::IgnitionControl), MapControlAll());
  EXPECT_TRUE(prompts->errors.empty());
}

TEST_F(LowLevelWindow, ExpertPanelOpensOnCtrlAltRightClickAndDumpsRegisters) {
  Open();
  Connect();
  // Only a right click with both Ctrl and Alt opens the expert panel. Ctrl with a right click, and
  // Ctrl-Alt with a left click, must leave it hidden.
  QTest::mouseClick(window, Qt::RightButton, Qt::ControlModifier);
  QTest::mouseClick(window, Qt::LeftButton, Qt::ControlModifier | Qt::AltModifier);
  EXPECT_FALSE(window->panExtra->isVisible());
  QTest::mouseClick(window, Qt::RightButton, Qt::ControlModifier | Qt::AltModifier);
  EXPECT_TRUE(window->panExtra->isVisible());

  // A click on the panel reads the registers and shows them as one info text.
  QTest::mouseClick(window->panExtra, Qt::LeftButton);
  ASSERT_EQ(infos.size(), 1u);
  EXPECT_EQ(infos[0], "RCON: 0003\rSR: 0100\rCORCON: 0020\rPC: 1a2c\rSRPC: 0000\rINTCON1: 0000");

  // A silent ECU: the time-out ends in one error message.
  ecu.SetSilent(true);
  QTest::mouseClick(window->panExtra, Qt::LeftButton);
  EXPECT_EQ(infos.size(), 1u);
  // The silent ECU adds no info and exactly one error.
  EXPECT_EQ(prompts->errors.size(), 1u);
}

TEST_F(LowLevelWindow, GainAndPulse) {
  Open();
  Connect();
  QTest::mouseClick(window, Qt::RightButton, Qt::ControlModifier | Qt::AltModifier);
  Events();
  ecu.ClearLog();
  // While the box is unticked a gain change sends nothing. Ticking sends 33, the change to 34 is
  // sent while the box is ticked, and unticking sends the last pair.
  window->edGain->SetValue(33);
  EXPECT_TRUE(Sent(EcuCmd::Gain).empty());
  // Ticked and unticked by clicks far enough apart to be no double click.
  window->cbControlGain->click();
  window->edGain->SetValue(34);
  window->cbControlGain->click();
  // Two click() calls in a row bypass mouse timing, so they are never taken for a double click.
  EXPECT_EQ(Sent(EcuCmd::Gain), (std::vector<Bytes>{{33, 0}, {34, 0}, {0xFF, 0x7F}}));
  // Nothing but the gain went out.
  EXPECT_EQ(ecu.CountOf(EcuCmd::Diagnostics), 0u);

  QTest::mouseClick(window->btnIgnitionPulse, Qt::LeftButton);
  EXPECT_EQ(Sent(EcuCmd::Pulse), (std::vector<Bytes>{{0x00, 0x01, 0x00}}));
  Bytes image(kMemoryImageSize);
  image[0] = 4;  // running
  // The existing comment marks byte 0 as the running state. Byte 12 is the one the form shows as
  // the current gain, 77.
  image[12] = 77;
  c.SetLiveImage(image, {});
  c.UpdateLiveData();
  EXPECT_EQ(window->lblCurrentGain->text(), "77");
  EXPECT_EQ(window->lblPeaks->text(), "-512, +-512");
  // The expert panel holds every diagnostic, each shown whole inside the
  // window.
  Events();
  ASSERT_TRUE(window->isVisible());
  ASSERT_TRUE(window->panExtra->isVisible());
  std::vector<QWidget*> expert = {window->edTDCAngle,     window->edGain,     window->cbControlGain,
                                  window->lblCurrentGain, window->lblPeaks,   window->lblNAnalogNeg,
                                  window->lblNAnalogPos,  window->lblNAutoAGC};
  // Every ADC label joins the list of widgets checked.
  expert.insert(expert.end(), window->lblADC.begin(), window->lblADC.end());
  for (QWidget* w : expert) {
    SCOPED_TRACE(w->objectName().toStdString() + " at " + std::to_string(w->x()));
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(w->parentWidget(), window->panExtra);
    // The widget's rectangle is mapped into window coordinates and must lie wholly inside the
    // window.
    const QRect r(w->mapTo(window.data(), QPoint(0, 0)), w->size());
    EXPECT_TRUE(window->rect().contains(r));
    if (auto* l = qobject_cast<QLabel*>(w)) {
      EXPECT_FALSE(l->text().isEmpty());
      EXPECT_GE(l->width(), QFontMetrics(l->font()).horizontalAdvance(l->text()));
    }
  }
  QTest::mouseClick(window->btnIgnitionPulse, Qt::LeftButton);
  EXPECT_EQ(ecu.CountOf(EcuCmd::Pulse), 1u);
  // The pulse is refused while the engine runs: the Pulse count stays 1 and the reason is given as
  // an info text.
  EXPECT_EQ(infos, (std::vector<std::string>{"Not allowed while engine is running"}));
}

TEST_F(LowLevelWindow, AnotherModelClosesTheWindow) {
  Open();
  Connect();
  c.SetModelNumber(5);
  c.NotifyListeners(ecIdentity);
  // The form closes through a deferred deletion, so it still exists right after the notification
  // and is gone only once events are processed.
  ASSERT_FALSE(window.isNull());  // not from inside the notification
  Events();
  EXPECT_TRUE(window.isNull());
  // No longer a listener: the next notice reaches nothing that is gone.
  c.NotifyListeners(ecConnection | ecLiveData);
}

}  // namespace
}  // namespace ruz
