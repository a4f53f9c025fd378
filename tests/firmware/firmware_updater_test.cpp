// The firmware update window's logic against the simulated boot loader over
// the in-memory channel: what the controls show, what goes over the wire,
// and what the log says.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "firmware/ProgramRun.h"
#include "sim/LoopbackChannel.h"
#include "sim/SimBootLoader.h"

namespace ruz {
namespace {

using sim::SimBootLoader;
using test::RecordingFlashView;
using Mode = SimBootLoader::Mode;

// Rows 0 to 3 fall in the first page and rows 8 and 9 in the second; six rows set the size of each
// progress step.
const std::vector<std::uint32_t> kRows = {0, 1, 2, 3, 8, 9};

struct Rig {
  // The default image holds kRows; a test may pass other lines to see how a bad file is handled.
  explicit Rig(std::vector<std::string> fileLines = test::ImageLines(kRows))
      : lines(std::move(fileLines)) {
    // Set before FormCreate so the window starts with this file selected.
    settings.WriteString("Flash", "File", "/home/user/fw/new.hex");
    updater.FormCreate(settings);
  }
  // Counts the logged boot loader commands that carry the given code.
  std::int32_t Count(std::uint8_t code) const {
    return static_cast<std::int32_t>(
        std::count_if(boot.Log().begin(), boot.Log().end(),
                      [code](const SimBootLoader::Command& c) { return c.code == code; }));
  }

  FakeClock clock;
  SimBootLoader boot;
  // Shared with the updater; declared after clock and boot because its initializer uses both.
  std::shared_ptr<sim::LoopbackChannel> port = std::make_shared<sim::LoopbackChannel>(
      [this](std::span<const std::uint8_t> p) { return boot.Feed(p); }, clock);
  std::vector<std::string> lines;
  std::vector<std::string> filesRead;
  RecordingFlashView view;
  // The reader records each path and returns the rig's lines, so a run never touches the disk and
  // the test can see which file was read.
  TFirmwareUpdater updater{port, view, [this](const std::string& path) {
                             filesRead.push_back(path);
                             return lines;
                           }};
  // Declared after the updater, but used only in the constructor body, which runs once all members
  // exist.
  IniFile settings;
};

TEST(FirmwareUpdater, IdentifyShowsWhoAnswers) {
  struct Case {
    const char* what;
    Mode mode;
    bool stuckSilent;  // the unit answers nothing
    bool withFile;
    std::string connectId;
    bool bootFound;
    bool programEnabled;
  };
  // Program is enabled when a file is chosen and some unit answers, whether the application or the
  // boot loader; the id shows only for a boot loader, and silence turns both off.
  const Case cases[] = {
      {"application", Mode::Application, false, true, "QVIREN 8 Ignition R3.02 on USB", false,
       true},
      {"application, no file", Mode::Application, false, false, "QVIREN 8 Ignition R3.02 on USB",
       false, false},
      {"boot loader", Mode::BootLoader, false, true, "AQC2 on USB", true, true},
      {"silence", Mode::BootLoader, true, true, "No Ecu on USB", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    rig.boot.SetMode(c.mode);
    rig.boot.SetIdentity("AQC2");
    // A lasting silence on the identify command (code 0x00): once = false keeps the fault for
    // every later exchange.
    if (c.stuckSilent)
      rig.boot.AddFault(
          {.command = 0x00, .kind = SimBootLoader::FaultKind::NoReply, .once = false});
    // An empty selection clears the file, which disables Program even while a unit answers.
    if (!c.withFile) rig.updater.btnSelectFileClick("");
    rig.updater.timConnectTimer();
    const TFlashControls& shown = rig.view.controls;
    EXPECT_EQ(shown.ConnectId, c.connectId);
    EXPECT_EQ(rig.updater.BootFound(), c.bootFound);
    EXPECT_EQ(shown.IdVisible, c.bootFound);
    EXPECT_EQ(shown.ProgramEnabled, c.programEnabled);
    EXPECT_EQ(shown.UserBootEnabled, !c.stuckSilent);
    EXPECT_EQ(shown.ConnectedFlashVisible, !c.stuckSilent);
    // The activity mark blinks with every answer.
    rig.updater.timConnectTimer();
    // A second answered tick hides the mark again, so it alternates from tick to tick.
    EXPECT_FALSE(rig.view.controls.ConnectedFlashVisible);
  }
}

TEST(FirmwareUpdater, IdentifyWaitsForModalDialogsAndTheConnectButton) {
  Rig rig;
  rig.boot.SetMode(Mode::BootLoader);
  // A disabled view, as while a modal dialog is open, makes the tick do nothing.
  rig.view.enabled = false;
  rig.updater.timConnectTimer();
  rig.view.enabled = true;
  // With the connect button released the tick does nothing either; the empty log shows that no
  // command went out.
  rig.updater.btnConnectClick(false);
  rig.updater.timConnectTimer();
  EXPECT_TRUE(rig.boot.Log().empty());
  rig.updater.btnConnectClick(true);
  const std::uint8_t stale[] = {0x55, 0x00, 0x41};
  // Bytes left on the line: 0x55 up to the 0x00 is read as a one-character identity, and 0x41
  // stays behind.
  rig.boot.QueueStaleBytes(stale);
  rig.updater.timConnectTimer();  // takes the stale line for its answer
  EXPECT_EQ(rig.view.controls.ConnectId, "U on USB");
  EXPECT_FALSE(rig.updater.BootFound());
  rig.updater.timConnectTimer();  // what that left behind is dropped first
  // The simulator's default identity, found once the leftover byte has been dropped.
  EXPECT_EQ(rig.view.controls.ConnectId, "AQC1 on USB");
  EXPECT_TRUE(rig.updater.BootFound());
}

TEST(FirmwareUpdater, UserBootSwitchFollowsTheConvention) {
  for (bool newConvention : {true, false}) {
    Rig rig;
    // The box decides which switch command btnUserBootClick queues.
    rig.updater.cbNewBootCommandClick(newConvention);
    rig.updater.btnUserBootClick();
    // The switch is held back until a write with flush set; an empty flushed write sends it alone.
    rig.port->CommWrite({}, true);  // sends what waits
    const std::vector<std::vector<std::uint8_t>> expect = {
        newConvention ? std::vector<std::uint8_t>{0x0A, 0x13, 0x7A}
                      : std::vector<std::uint8_t>{0x0A}};
    EXPECT_EQ(rig.port->Reports(), expect);
  }
}

TEST(FirmwareUpdater, SelectedFileIsRememberedAndProgrammedByItsName) {
  Rig rig;
  EXPECT_EQ(rig.view.controls.FileName, "/home/user/fw/new.hex");
  EXPECT_FALSE(rig.view.controls.ProgramEnabled);
  rig.updater.btnSelectFileClick("/tmp/other.hex");
  EXPECT_FALSE(rig.view.controls.ProgramEnabled);  // no boot loader has answered yet
  rig.updater.timConnectTimer();
  // After the tick a unit has answered, so the selected file enables Program.
  EXPECT_TRUE(rig.view.controls.ProgramEnabled);
  rig.updater.btnProgramFlashClick();
  // The run reads the newly selected path, not the one stored in the settings.
  EXPECT_EQ(rig.filesRead, std::vector<std::string>{"/tmp/other.hex"});
  // The log names the file by its base name only.
  EXPECT_NE(rig.view.log.find("with file \"other.hex\""), std::string::npos) << rig.view.log;
  rig.updater.FormClose(rig.settings);
  // FormClose stores the last selected path in the settings.
  EXPECT_EQ(rig.settings.ReadString("Flash", "File", ""), "/tmp/other.hex");
}

TEST(FirmwareUpdater, ABadFileLeavesTheUnitInItsApplication) {
  std::vector<std::string> cut = test::ImageLines(kRows);
  cut.pop_back();  // no end record: the file was cut short
  struct Case {
    const char* what;
    std::vector<std::string> lines;
    std::string error;
  };
  // Non-hex errors carry a line number here, unlike the parser's own EConvertError. The
  // configuration-only file moves the base to 0x00F0 << 15 = 0x780000, whose row is skipped, so
  // nothing programmable remains.
  const Case cases[] = {
      {"cut short", cut,
       "Line " + std::to_string(cut.size() + 1) + ": no end record (the file may be cut short)"},
      {"checksum in the fifth line",
       {":0400000000010203F6", ":0400000000010203F6", ":0400000000010203F6", ":0400000000010203F6",
        ":0400000000010203F7", ":00000001FF"},
       "Line 5: checksum error"},
      {"empty file", {}, "Line 1: no end record (the file may be cut short)"},
      {"not hex in the first line",
       {":0400000ZAABBCCDDEE"},
       "Line 1: '$0Z' is not a valid integer value"},
      {"not hex further down",
       {":0400000000010203F6", ":04000800AABBCCXDEE"},
       "Line 2: '$CCXD' is not a valid integer value"},
      {"only an end record", {":00000001FF"}, "The file holds no firmware"},
      {"only configuration words",
       {":0200000400F00A", ":0400000000010203F6", ":00000001FF"},
       "The file holds no firmware"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig(c.lines);
    rig.updater.timConnectTimer();
    rig.updater.btnProgramFlashClick();
    // The file is read and checked before the unit is switched, so each case ends with no switch,
    // no erase, the application still running and this two-line log.
    EXPECT_EQ(rig.view.log, "\rError: " + c.error + "\rNothing was written to the unit.");
    EXPECT_EQ(rig.boot.Switches(), 0);
    EXPECT_EQ(rig.boot.GetMode(), Mode::Application);
    EXPECT_TRUE(rig.boot.Erases().empty());
    EXPECT_FALSE(rig.updater.Running());
    // The connect timer runs again after the refused run.
    EXPECT_TRUE(rig.view.controls.TimerEnabled);
  }
}

TEST(FirmwareUpdater, AFileThatCannotBeReadIsLogged) {
  FakeClock clock;
  SimBootLoader boot;
  auto port = std::make_shared<sim::LoopbackChannel>(
      [&boot](std::span<const std::uint8_t> p) { return boot.Feed(p); }, clock);
  RecordingFlashView view;
  // Without a reader the updater reads from the file system, so a missing path fails at open.
  TFirmwareUpdater updater(port, view);  // the file system's reader
  updater.btnSelectFileClick("/nonexistent/dir/fw.hex");
  updater.timConnectTimer();
  updater.btnProgramFlashClick();
  // rfind from position 0 checks that the log starts with this text; the system's reason follows
  // it.
  EXPECT_EQ(view.log.rfind("\rError: Cannot open file \"/nonexistent/dir/fw.hex\". ", 0), 0u)
      << view.log;
  EXPECT_EQ(boot.GetMode(), Mode::Application);
}

TEST(FirmwareUpdater, RunLocksTheWindowAndShowsProgressBelowTheEnd) {
  Rig rig;
  rig.boot.SetMode(Mode::BootLoader);
  rig.boot.SetIdentity("AQC2");
  std::vector<TFlashControls> during;
  std::int32_t reentered = 0;
  // onMessages runs whenever the run lets the window process messages, the point where a user's
  // clicks would arrive.
  rig.view.onMessages = [&] {
    during.push_back(rig.view.controls);
    // Neither the timer nor a second run may start an exchange now.
    const auto before = rig.boot.Log().size();
    rig.updater.timConnectTimer();
    rig.updater.btnProgramFlashClick();
    rig.updater.btnSelectFileClick("/tmp/x.hex");
    // Any command logged by these calls counts as a reentry.
    reentered += static_cast<std::int32_t>(rig.boot.Log().size() - before);
  };
  rig.updater.timConnectTimer();
  rig.updater.btnProgramFlashClick();

  EXPECT_EQ(reentered, 0);
  ASSERT_FALSE(during.empty());
  for (const TFlashControls& c : during) {
    EXPECT_TRUE(c.Busy);
    EXPECT_TRUE(c.ProgressVisible);
    // While busy, the timer, Program, the log and file selection are all off, and the file shown
    // does not change even though another one was selected.
    EXPECT_FALSE(c.TimerEnabled || c.ProgramEnabled || c.LogEnabled || c.SelectFileEnabled);
    EXPECT_EQ(c.FileName, "/home/user/fw/new.hex");
  }
  EXPECT_EQ(during.front().ProgressCaption, "Programming...");
  EXPECT_EQ(during.back().ProgressCaption, "Verifying...");
  const auto& p = rig.view.progress;
  // With six rows the highest value shown is 5 * 100 / 6 = 83 in integer division, so the bar
  // never shows 100.
  EXPECT_EQ(*std::max_element(p.begin(), p.end()), 5 * 100 / 6);
  EXPECT_EQ(p.back(), -1);  // hidden at the end
  const TFlashControls& after = rig.view.controls;
  EXPECT_FALSE(after.Busy);
  EXPECT_TRUE(after.TimerEnabled && after.ProgramEnabled && after.LogEnabled &&
              after.SelectFileEnabled);
  EXPECT_EQ(rig.view.log,
            "Programming... Done\rVerifying... Done\r"
            "\rSuccessfully programmed unit with file \"new.hex\""
            "\rSwitching to user application... Done\r");
  EXPECT_EQ(rig.boot.GetMode(), Mode::Application);
  EXPECT_EQ(rig.port->GetTimeout(), 2000);  // kept after the run
}

TEST(FirmwareUpdater, FailedRunUnlocksTheWindowAndStaysInTheBootLoader) {
  Rig rig;
  rig.boot.SetMode(Mode::BootLoader);
  // The write (code 0x03) to the row at 0x400, which is row 8, gets no answer after rows 0 to 3
  // were written.
  rig.boot.AddFault({.command = 0x03, .kind = SimBootLoader::FaultKind::NoReply, .address = 0x400});
  rig.updater.timConnectTimer();
  rig.updater.btnProgramFlashClick();
  // The log gives the stopped row's address as four hex digits.
  EXPECT_EQ(rig.view.log,
            "Programming...\rError: Time out on USB\rStopped at the row at 0400.\rThe unit's "
            "firmware is incomplete: it stays in its boot loader. Program it again.");
  // No switch back after a failure: the unit keeps its boot loader running for another try.
  EXPECT_EQ(rig.boot.GetMode(), Mode::BootLoader);
  EXPECT_FALSE(rig.updater.Running());
  EXPECT_FALSE(rig.view.controls.Busy);
  EXPECT_FALSE(rig.view.controls.ProgressVisible);
  // Program stays enabled, so the user can run again at once.
  EXPECT_TRUE(rig.view.controls.ProgramEnabled);
  // The next tick finds the boot loader again, ready for another try.
  rig.updater.timConnectTimer();
  EXPECT_TRUE(rig.updater.BootFound());
}

// The switch back is the last thing a run does: a unit that still answers as
// its boot loader after it would not start the engine, and the log must say
// so instead of "Done".
TEST(FirmwareUpdater, TheSwitchBackIsCheckedAndItsConventionFixedDuringARun) {
  // Every case shares this log up to the switch; only its tail differs.
  const std::string programmed =
      "Programming... Done\rVerifying... Done\r"
      "\rSuccessfully programmed unit with file \"new.hex\""
      "\rSwitching to user application...";
  struct Case {
    const char* what;
    bool newConvention;  // the box when Program is pressed
    bool untickDuringRun;
    std::string logTail;
    Mode endsIn;
  };
  const Case cases[] = {
      {"new convention", true, false, " Done\r", Mode::Application},
      {"box unticked while rows are written", true, true, " Done\r", Mode::Application},
      {"a switch the boot loader ignores", false, false,
       "\rError: The unit still answers as its boot loader: its application has not started",
       Mode::BootLoader},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    rig.boot.SetMode(Mode::BootLoader);
    rig.boot.SetIdentity("AQC2");
    // This boot loader ignores the old switch, so only the new convention brings the application
    // back.
    rig.boot.SetRequireNewConvention(true);
    rig.updater.cbNewBootCommandClick(c.newConvention);
    std::vector<bool> boxEnabled;
    // Records whether the box is enabled at each message pump, and in one case unticks it during
    // the run.
    rig.view.onMessages = [&] {
      boxEnabled.push_back(rig.view.controls.NewBootCommandEnabled);
      if (c.untickDuringRun) rig.updater.cbNewBootCommandClick(false);
    };
    rig.updater.timConnectTimer();
    rig.updater.btnProgramFlashClick();
    // Unticking during the run changes nothing: the run uses the convention the box held when
    // Program was pressed.
    EXPECT_EQ(rig.view.log, programmed + c.logTail);
    EXPECT_EQ(rig.boot.GetMode(), c.endsIn);
    ASSERT_FALSE(boxEnabled.empty());
    // The box was disabled at every pump of the run.
    EXPECT_EQ(std::count(boxEnabled.begin(), boxEnabled.end(), true), 0);
    EXPECT_TRUE(rig.view.controls.NewBootCommandEnabled);
    // The box still shows its value from before the run, because the untick during the run did not
    // take.
    EXPECT_EQ(rig.view.controls.NewBootCommand, c.newConvention);
    // Afterwards the box is the user's again.
    rig.updater.cbNewBootCommandClick(!c.newConvention);
    EXPECT_EQ(rig.view.controls.NewBootCommand, !c.newConvention);
  }
}

TEST(FirmwareUpdater, DiagsDuringARunGoBetweenTwoRows) {
  Rig rig;
  rig.boot.SetMode(Mode::BootLoader);
  rig.boot.SetIdentity("AQC2");
  rig.boot.SetDiags({0x0003, 0x0100, 0x0020, 0x1A2C, 0xBEEF, 0x0000, 0x00F1});
  std::int32_t calls = 0;
  rig.view.onMessages = [&] {
    // The third message pump falls between rows 1 and 2, so the diag request is served between two
    // commands, not inside one.
    if (++calls == 3) rig.updater.btnDiagsClick();
  };
  rig.updater.timConnectTimer();
  rig.updater.btnProgramFlashClick();
  // One message box, with each register shown as four hex digits.
  EXPECT_EQ(rig.view.messages,
            std::vector<std::string>{"RCON: 0003; SR: 0100; CORCON: 0020; PC: 1A2C; SRPC: BEEF; "
                                     "INTCON1: 0000; RCOUNT: 00F1"});
  std::vector<std::uint8_t> codes;
  for (const auto& c : rig.boot.Log()) codes.push_back(c.code);
  const auto diags = std::find(codes.begin(), codes.end(), 0x12);
  ASSERT_NE(diags, codes.end());
  // After the write of row 1, before the erase of row 2.
  EXPECT_EQ(*(diags - 1), 0x03);
  EXPECT_EQ(*(diags + 1), 0x04);
  // The run still completes after the extra exchange.
  EXPECT_EQ(rig.view.log.substr(rig.view.log.size() - 6), " Done\r");
}

TEST(FirmwareUpdater, DiagsAndIdentifierAnswers) {
  Rig rig;
  rig.boot.SetMode(Mode::BootLoader);
  // The label shows the unit id as 16 hex digits.
  rig.updater.lblIDClick();
  EXPECT_EQ(rig.view.controls.IdCaption, "0807060504030201");

  // With 0xF0 first and 0x1A last, the caption reads 1A…F0: the first byte is the lowest.
  rig.boot.SetUnitId({0xF0, 0, 0, 0, 0, 0, 0, 0x1A});
  rig.boot.AddFault({.command = 0x09, .kind = SimBootLoader::FaultKind::WrongEcho});
  try {
    rig.updater.lblIDClick();
    ADD_FAILURE() << "a wrong echo was accepted";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Error");
  }
  EXPECT_EQ(rig.view.controls.IdCaption, "1A000000000000F0");  // shown before the echo failed

  rig.boot.AddFault({.command = 0x12, .kind = SimBootLoader::FaultKind::WrongEcho});
  try {
    rig.updater.btnDiagsClick();
    ADD_FAILURE() << "a wrong echo was accepted";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Invalid diags response");
  }
  // A failed diag read shows no message box.
  EXPECT_TRUE(rig.view.messages.empty());
  // Zero still fills all 16 digits.
  EXPECT_EQ(FlashIdText(0), "0000000000000000");
  // A name with no directory comes back unchanged.
  EXPECT_EQ(FlashBaseName("fw.hex"), "fw.hex");
}

TEST(FirmwareUpdater, WithoutAChannelNothingIsSentAndNothingBreaks) {
  RecordingFlashView view;
  // A null channel; the reader returns an empty file.
  TFirmwareUpdater updater(nullptr, view,
                           [](const std::string&) { return std::vector<std::string>{}; });
  updater.btnSelectFileClick("/tmp/fw.hex");
  updater.timConnectTimer();
  // Without a channel, the channel name after "on " is empty.
  EXPECT_EQ(view.controls.ConnectId, "No Ecu on ");
  EXPECT_FALSE(view.controls.ProgramEnabled);
  // Pointers to member functions let one loop call each action that needs the channel.
  for (const auto& action : {&TFirmwareUpdater::btnProgramFlashClick,
                             &TFirmwareUpdater::btnDiagsClick, &TFirmwareUpdater::lblIDClick}) {
    try {
      (updater.*action)();
      ADD_FAILURE() << "no channel, yet no error";
    } catch (const Exception& e) {
      // Each action raises the same error.
      EXPECT_EQ(e.Message(), "No communication channel opened");
    }
  }
  // No run is left marked as running after the refused Program.
  EXPECT_FALSE(updater.Running());
}

}  // namespace
}  // namespace ruz
