// The firmware update window on the simulated boot loader: what its controls
// show, the log in the memo, and closing while a run is on.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QLocale>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <fstream>
#include <memory>

#include "controls/memo/qt/StyledMemo.h"
#include "firmware/ProgramRun.h"
#include "firmware/qt/FlashForm.h"
#include "sim/LoopbackChannel.h"
#include "sim/SimBootLoader.h"

namespace ruz {
namespace {

using sim::SimBootLoader;

// Every test starts with the unit in its boot loader and a temporary new.hex file that holds rows
// 0, 1, 2 and 8. The settings point at that file, and the form's message and error callbacks are
// collected into vectors.
class FlashFormTest : public ::testing::Test {
 protected:
  FlashFormTest() {
    boot.SetMode(SimBootLoader::Mode::BootLoader);
    boot.SetIdentity("AQC2");
    path = dir.filePath(QStringLiteral("new.hex")).toStdString();
    std::ofstream out(path);
    // Lines end in CR LF, as they would in a file saved on Windows.
    for (const std::string& line : test::ImageLines({0, 1, 2, 8})) out << line << "\r\n";
    settings.WriteString("Flash", "File", path);
    form = std::make_unique<TfrmFlash>(port, settings);
    form->OnMessage = [this](const std::string& text) { messages.push_back(text); };
    form->OnError = [this](const std::string& text) { errors.push_back(text); };
    // The connect timer is stopped, so each identify runs only when a test calls timConnectTimer.
    form->timConnect->stop();  // ticks are given by hand
  }

  // The log with its line breaks as CR.
  std::string LogText() {
    std::string text = form->memoLog->GetText();
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i)
      if (!(text[i] == '\n' && i > 0 && text[i - 1] == '\r')) out += text[i];
    return out;
  }

  QTemporaryDir dir;
  std::string path;
  FakeClock clock;
  SimBootLoader boot;
  // The port is shared because the form takes it as a shared pointer. Its handler feeds boot,
  // which is declared above it.
  std::shared_ptr<sim::LoopbackChannel> port = std::make_shared<sim::LoopbackChannel>(
      [this](std::span<const std::uint8_t> p) { return boot.Feed(p); }, clock);
  IniFile settings;
  std::unique_ptr<TfrmFlash> form;
  std::vector<std::string> messages;
  std::vector<std::string> errors;
};

TEST_F(FlashFormTest, ControlsFollowTheIdentify) {
  EXPECT_EQ(form->windowTitle(), "Brintel - Firmware Update Utility v1.2");
  EXPECT_EQ(form->lblFileName->text().toStdString(), path);
  // Programming stays disabled until an identify has found the unit.
  EXPECT_FALSE(form->btnProgramFlash->isEnabled());
  EXPECT_TRUE(form->cbNewBootCommand->isChecked());
  form->Core().timConnectTimer();
  EXPECT_EQ(form->lblConnectId->text(), "AQC2 on USB");
  EXPECT_TRUE(form->lblID->isVisibleTo(form.get()));
  EXPECT_TRUE(form->btnProgramFlash->isEnabled());
  // With the identify (0x00) unanswered, the next tick shows no unit and disables programming
  // again.
  boot.AddFault({.command = 0x00, .kind = SimBootLoader::FaultKind::NoReply});
  form->Core().timConnectTimer();
  EXPECT_EQ(form->lblConnectId->text(), "No Ecu on USB");
  EXPECT_FALSE(form->lblID->isVisibleTo(form.get()));
  EXPECT_FALSE(form->btnProgramFlash->isEnabled());
  EXPECT_EQ(FlashOpenDialogFilter(), "HEX files (*.hex);;All files (*)");
}

TEST_F(FlashFormTest, ProgramsFromTheChosenFileAndLogsEveryStep) {
  boot.SetMode(SimBootLoader::Mode::Application);
  // The file dialog is replaced, so the selection returns the fixture's path without any user
  // action.
  form->ChooseFile = [this](QWidget*) { return QString::fromStdString(path); };
  form->btnSelectFile->click();
  form->Core().timConnectTimer();
  form->btnProgramFlash->click();
  EXPECT_EQ(LogText(),
            "Connecting to ZVK BootLoader... Done\rProgramming... Done\rVerifying... Done\r"
            "\rSuccessfully programmed unit with file \"new.hex\"\r"
            "Switching to user application... Done\r");
  EXPECT_EQ(boot.GetMode(), SimBootLoader::Mode::Application);
  EXPECT_FALSE(form->pbProgress->isVisibleTo(form.get()));
  EXPECT_TRUE(form->btnSelectFile->isEnabled());
  EXPECT_TRUE(form->memoLog->isEnabled());
  EXPECT_TRUE(errors.empty());
}

// While rows are written the convention box cannot be changed: the switch
// back must be the one the unit takes.
TEST_F(FlashFormTest, TheConventionBoxIsLockedDuringARun) {
  bool enabledDuringRun = true;
  // A zero-delay single shot runs only while the run lets events through, so what it sees is the
  // box in the middle of the run.
  QTimer::singleShot(0, form.get(), [&] {
    enabledDuringRun = form->cbNewBootCommand->isEnabled();
    form->cbNewBootCommand->click();
  });
  form->Core().timConnectTimer();
  form->btnProgramFlash->click();
  EXPECT_FALSE(enabledDuringRun);
  // The click during the run left the box checked, and it is enabled again once the run ends.
  EXPECT_TRUE(form->cbNewBootCommand->isChecked());
  EXPECT_TRUE(form->cbNewBootCommand->isEnabled());
  // The log's last line ends with " Done\r", so the run finished.
  EXPECT_EQ(LogText().substr(LogText().size() - 6), " Done\r");
}

TEST_F(FlashFormTest, ALogLineGoesToTheEndWhateverIsSelected) {
  boot.SetMode(SimBootLoader::Mode::Application);
  form->Core().timConnectTimer();
  // While the run lets messages through, the user selects the whole log
  // through its popup menu.
  QTimer::singleShot(0, form.get(), [&] {
    ASSERT_FALSE(form->memoLog->GetText().empty());
    for (QAction* a : form->memoLog->InternalPopupMenu().actions())
      if (a->text() == "&Select all") form->memoLog->InternalPopupClick(a);
    ASSERT_EQ(form->memoLog->SelText(), form->memoLog->GetText());
  });
  form->btnProgramFlash->click();
  EXPECT_EQ(LogText(),
            "Connecting to ZVK BootLoader... Done\rProgramming... Done\rVerifying... Done\r"
            "\rSuccessfully programmed unit with file \"new.hex\"\r"
            "Switching to user application... Done\r");
}

TEST_F(FlashFormTest, CloseDuringARunWaitsForItsEnd) {
  // The file setting is cleared first, so the path found there at the end can only have been
  // written when the window closed.
  settings.WriteString("Flash", "File", "");
  form->open();
  form->Core().timConnectTimer();
  bool openAfterClose = false;
  QTimer::singleShot(0, form.get(), [&] {
    // The close is asked for during the run. The inner single shot checks at a later point in the
    // same run that the window is still open.
    form->BitBtn1->click();
    // Runs at the next row's pending messages.
    QTimer::singleShot(0, form.get(), [&] { openAfterClose = form->isVisible(); });
  });
  form->btnProgramFlash->click();
  EXPECT_TRUE(openAfterClose);
  EXPECT_FALSE(form->isVisible());
  EXPECT_EQ(LogText().substr(LogText().size() - 6), " Done\r");
  EXPECT_EQ(boot.GetMode(), SimBootLoader::Mode::Application);
  // Closing writes the current file path back into the settings.
  EXPECT_EQ(settings.ReadString("Flash", "File", ""), path);  // written when it closed
}

TEST_F(FlashFormTest, DiagsAndIdentifier) {
  // The diagnostics work with no identify before them.
  form->btnDiags->click();
  EXPECT_EQ(messages, std::vector<std::string>{"RCON: 0003; SR: 0100; CORCON: 0020; PC: 1A2C; "
                                               "SRPC: 0000; INTCON1: 0000; RCOUNT: 0000"});
  form->Core().timConnectTimer();
  QTest::mouseClick(form->lblID, Qt::LeftButton);
  EXPECT_EQ(form->lblID->text(), "0807060504030201");
  // With a wrong echo on the diagnostics command (0x12), the same button reports an error and
  // sends no message.
  boot.AddFault({.command = 0x12, .kind = SimBootLoader::FaultKind::WrongEcho});
  form->btnDiags->click();
  EXPECT_EQ(errors, std::vector<std::string>{"Invalid diags response"});
  // Unchecking the convention box makes the user boot command send the old convention's single
  // byte.
  form->cbNewBootCommand->click();
  port->ClearReports();
  form->Core().btnUserBootClick();
  port->CommWrite({}, true);
  // Only the single byte 0x0A was sent, with no key after it.
  EXPECT_EQ(port->Reports(), std::vector<std::vector<std::uint8_t>>{{0x0A}});
}

}  // namespace
}  // namespace ruz
