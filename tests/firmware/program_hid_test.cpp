// ctest-labels: threaded
// A whole firmware update over the USB channel: the real HID channel, device
// controller and read thread, with the boot loader behind the simulated
// interface device.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "base/Dispatcher.h"
#include "comm/HIDComm.h"
#include "firmware/ProgramRun.h"
#include "sim/SimBootLoader.h"
#include "sim/SimHidBackend.h"

namespace ruz {
namespace {

using sim::SimBootLoader;
using test::RowData;
using test::RunProgramming;

using sim::QuietLinkClock;

// Each entry is a row number, and the tests address a row as r << 7. Row 9 is at 0x480 and row
// 0x20 is at 0x1000. Every check skips 0xF000 (r >= 0xF000).
const std::vector<std::uint32_t> kRows = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0x20, 0xF000};

class ProgramOverHid : public ::testing::Test {
 protected:
  ProgramOverHid() {
    // The HID platform runs on the simulated backend and the fixture's bus clock, with both change
    // sources turned off. Device changes then come only from explicit posts, as in
    // TheWindowReconnectsAfterAnUnplug.
    const HidApiTable table = sim::SimHidBackend::Table();
    InitHidPlatform(dispatcher_, &table, busClock_, THidChangeSources{false, false});
    dev_ = bus_.Plug();
    // Runs on the thread that writes the report: the test's own.
    dev_->SetOutputHandler([this](sim::SimHidDevice& d, std::span<const std::uint8_t> payload) {
      // Whatever the boot loader answers to a report is queued as the device's input. The read
      // thread then picks it up as the reply.
      d.QueueInputBytes(boot_.Feed(payload));
    });
    clock_ = std::make_unique<QuietLinkClock>(*dev_);
    port_ = std::make_unique<THIDComm>(*clock_);
    // The run later raises this timeout to 2000, which FromTheApplicationAndBack checks at its
    // end.
    port_->SetTimeout(500);
    // The controller's first enumeration waits for the GUI queue.
    EXPECT_THROW(port_->CommOpen("USB", "", 0x04D80339, 1024), Exception);
    dispatcher_.processPending();
    port_->CommOpen("USB", "", 0x04D80339, 1024);
    // Every test starts with the old application loaded in the kRows rows.
    test::LoadOldApplication(boot_, kRows);
  }

  // The channel is released before the shared controller shuts down, so the controller is never
  // stopped under a channel that is still open.
  ~ProgramOverHid() override {
    port_.reset();
    ShutdownSharedHidController();
  }

  // The members are built in the order they are declared, so busClock_ has to come before bus_,
  // which is constructed with it.
  FakeClock busClock_;
  sim::SimHidBackend bus_{busClock_};
  QueueDispatcher dispatcher_;
  sim::SimHidDevicePtr dev_;
  SimBootLoader boot_;
  std::unique_ptr<QuietLinkClock> clock_;
  std::unique_ptr<THIDComm> port_;
};

TEST_F(ProgramOverHid, FromTheApplicationAndBack) {
  boot_.SetIdentity("AQC1");
  boot_.SetRequireNewConvention(true);
  // The third argument matches the unit's SetRequireNewConvention(true).
  const std::string log = RunProgramming(*port_, test::ImageLines(kRows), true);
  EXPECT_EQ(log,
            "Connecting to ZVK BootLoader... Done\rProgramming... Done\rVerifying... Done\r"
            "\rSuccessfully programmed unit with file \"fw.hex\"\r"
            "Switching to user application... Done\r");
  for (std::uint32_t r : kRows) {
    if (r >= 0xF000) continue;
    EXPECT_EQ(boot_.ReadRow(r << 7), test::ProgrammedRow(r)) << "row " << r;
  }
  // Erases fall on 0x400-address pages. Rows 0..7 (0x000..0x380) share page 0x000, rows 8 and 9
  // (0x400, 0x480) share page 0x400, and row 0x20 (0x1000) has its own, so there are three erases.
  EXPECT_EQ(boot_.Erases(), (std::vector<std::uint32_t>{0x000, 0x400, 0x1000}));
  EXPECT_TRUE(boot_.Violations().empty());
  EXPECT_EQ(boot_.WritesWithoutErase(), 0);
  EXPECT_EQ(boot_.GetMode(), SimBootLoader::Mode::Application);
  EXPECT_EQ(port_->GetTimeout(), 2000);
}

TEST_F(ProgramOverHid, FailuresStopWithTheirMessage) {
  using K = SimBootLoader::FaultKind;
  // Row 2 is at 0x100. The fault flips the low bit of word 5, which the message places at 010A,
  // two address units per word past 0x100.
  const auto written = RowData(2)[5];
  char diff[64];
  std::snprintf(diff, sizeof diff, "Error at 010A: write %04X read %04X", written, written ^ 1);
  const std::pair<SimBootLoader::Fault, std::string> cases[] = {
      {{.command = 0x02, .kind = K::CorruptWord, .address = 0x100, .arg = 5},
       std::string(diff) + "\rStopped at the row at 0100." +
           std::string(FlashTexts::LeftUnverified)},
      {{.command = 0x03, .kind = K::WrongEcho, .address = 0x300},
       "Error\rStopped at the row at 0300." + std::string(FlashTexts::LeftIncomplete)},
      {{.command = 0x04, .kind = K::NoReply, .address = 0x200},
       "Time out on USB\rStopped at the row at 0200." + std::string(FlashTexts::LeftIncomplete)},
  };
  // One run after the other on the same unit, each with the next fault.
  boot_.SetMode(SimBootLoader::Mode::BootLoader);
  boot_.SetIdentity("AQC2");
  // The unit stays in its boot loader after each failed run, so every following run starts from
  // there with one more fault added.
  for (const auto& [fault, error] : cases) {
    SCOPED_TRACE(error);
    boot_.AddFault(fault);
    const std::string log = RunProgramming(*port_, test::ImageLines(kRows), true);
    const std::string tail = "\rError: " + error;
    EXPECT_TRUE(log.ends_with(tail)) << log;
    EXPECT_EQ(boot_.GetMode(), SimBootLoader::Mode::BootLoader);
  }
}

// The unit is unplugged while the update window is open (the communication
// thread is paused, so nothing else reopens the channel) and comes back in
// its boot loader: the window's identify timer reconnects, and programming
// works without closing the window.
TEST_F(ProgramOverHid, TheWindowReconnectsAfterAnUnplug) {
  boot_.SetMode(SimBootLoader::Mode::BootLoader);
  boot_.SetIdentity("AQC2");
  const std::vector<std::string> lines = test::ImageLines(kRows);
  test::RecordingFlashView view;
  // The channel is built from an empty owner and the raw port, in the way of an aliasing shared
  // pointer, so the fixture's port_ stays the one that ends the port's life. The file loader
  // ignores the path and returns the prepared lines.
  TFirmwareUpdater updater(ICommChannelPtr(std::shared_ptr<void>(), port_.get()), view,
                           [&lines](const std::string&) { return lines; });
  IniFile settings;
  settings.WriteString(FlashKeys::Section, FlashKeys::File, "/firmware/fw.hex");
  updater.FormCreate(settings);
  // Timer ticks are called by hand, so each identify happens exactly where the test wants it.
  updater.timConnectTimer();
  EXPECT_EQ(view.controls.ConnectId, "AQC2 on USB");

  bus_.Unplug(dev_);
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The test serves the dispatcher until the read side notices the unplug and closes the port. The
  // 10-second limit keeps a port that never closes from hanging the test, and the ASSERT after it
  // then stops the test.
  dispatcher_.serveWhileWaiting(
      [&] { return !port_->IsOpen() || std::chrono::steady_clock::now() > limit; });
  ASSERT_FALSE(port_->IsOpen());
  updater.timConnectTimer();
  EXPECT_EQ(view.controls.ConnectId, "No Ecu on USB");
  EXPECT_FALSE(view.controls.ProgramEnabled);

  // Replug gives a new device, so the clock has to watch that one. The device change is posted and
  // its queued work run before the next identify can find the unit.
  dev_ = bus_.Replug(dev_);
  clock_->Watch(*dev_);
  SharedHidController()->PostDeviceChange();
  dispatcher_.processPending();
  updater.timConnectTimer();
  EXPECT_EQ(view.controls.ConnectId, "AQC2 on USB");
  EXPECT_TRUE(view.controls.ProgramEnabled);

  updater.btnProgramFlashClick();
  // There is no "Connecting" line because the unit was already in its boot loader.
  EXPECT_EQ(view.log,
            "Programming... Done\rVerifying... Done\r"
            "\rSuccessfully programmed unit with file \"fw.hex\"\r"
            "Switching to user application... Done\r");
  for (std::uint32_t r : kRows) {
    if (r >= 0xF000) continue;
    EXPECT_EQ(boot_.ReadRow(r << 7), test::ProgrammedRow(r)) << "row " << r;
  }
  EXPECT_EQ(boot_.GetMode(), SimBootLoader::Mode::Application);
}

}  // namespace
}  // namespace ruz
