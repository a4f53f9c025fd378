#pragma once

// The low-level window's tests share this: the simulated ECU on the fake
// clock, a view that records what the window would show, and the commands
// the window is expected to send.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/Clock.h"
#include "base/Dispatcher.h"
#include "ecu/link/EcuCommand.h"
#include "ecu/link/TController.h"
#include "sim/SimChannel.h"
#include "sim/SimEcu.h"
#include "ui/LowLevelCore.h"

namespace ruz::test {

using Bytes = std::vector<std::uint8_t>;

template <std::size_t N>
Bytes B(const std::array<std::uint8_t, N>& a) {
  return Bytes(a.begin(), a.end());
}

// The window's fields as plain values. Set core to have the edits notify it
// as the spin edits do.
class FakeLowLevelView final : public ILowLevelView {
 public:
  double Advance() const override { return advance; }
  double TDCAngle() const override { return tdc; }
  double GainValue() const override { return gain; }
  bool ControlGain() const override { return controlGain; }
  bool TrackDown() const override { return track; }
  bool ControlledDown() const override { return controlled; }
  void SetControlledDown(bool down) override {
    controlled = down;
    if (down) track = false;
  }
  void SetAdvance(double v) override {
    advance = v;
    if (core) core->edIgnitionAdvanceChange();
  }
  void SetTDCAngle(double v) override {
    tdc = v;
    if (core) core->edTDCAngleChange();
  }
  void SetNotConnectedVisible(bool v) override { notConnected = v; }
  void ShowLabels(const TLowLevelLabels& l) override {
    labels = l;
    ++labelUpdates;
  }
  void ShowMessage(const std::string& text) override { messages.push_back(text); }
  void CloseWindow() override { ++closeRequests; }

  // What the user does: a grouped button goes down, the other up.
  void ClickTrack() {
    track = !track;
    if (track) controlled = false;
    core->btnTrackIgnitionClick();
  }
  void ClickControlled() {
    controlled = !controlled;
    if (controlled) track = false;
    core->btnControlledIgnitionClick();
  }

  TLowLevelCore* core = nullptr;
  double advance = 0, tdc = 0, gain = 0;
  bool controlGain = false;
  bool track = false;
  bool controlled = true;  // down at start
  bool notConnected = false;
  TLowLevelLabels labels;
  int labelUpdates = 0;
  std::vector<std::string> messages;
  int closeRequests = 0;
};

// The simulated ECU behind its channel; time moves only when waited for.
struct LowLevelBench {
  LowLevelBench() { clock.setAutoAdvance(true); }

  // The commands of one code the ECU received, payloads only.
  std::vector<Bytes> Sent(std::uint8_t code) const { return ecu.PayloadsOf(code); }
  // Map control for every output of the sync mapper: the timing handed back
  // to the ECU's maps.
  static std::vector<Bytes> MapControlAll(TController& c) {
    std::vector<Bytes> out;
    TSyncMapper& m = c.GetSyncMapper();
    for (std::int32_t i = 0; i < m.OutputCount(); ++i)
      out.push_back(B(MapControlPayload(static_cast<std::uint8_t>(m.GetOutputIndex(i)))));
    return out;
  }
  // The manual timing of advance at the controller's sync angle.
  static Bytes Manual(TController& c, double advance) {
    return B(ManualTimingPayload(ManualTiming(c.GetSyncAngle(), advance)));
  }

  FakeClock clock;
  sim::SimEcu ecu{&clock};
  std::shared_ptr<sim::SimChannel> channel = std::make_shared<sim::SimChannel>(ecu, clock);
};

// The controller on the bench without a communication thread: every command
// goes out at once, as it does while the thread is paused.
struct DirectLowLevelBench : LowLevelBench {
  DirectLowLevelBench() {
    channel->Open();
    c.SetChannel(channel);
  }

  void Connect(const std::string& identity = "QVIREN R3.02") {
    c.SetIdentityLine(identity);
    c.ReadConfiguration();
    ASSERT_TRUE(c.Connected());
  }
  void Disconnect() {
    // The configuration read of the same ECU gets no answer.
    ecu.SetSilent(true);
    c.ReadConfiguration();
    ecu.SetSilent(false);
    ASSERT_FALSE(c.Connected());
  }
  std::vector<Bytes> MapControlAll() { return LowLevelBench::MapControlAll(c); }
  Bytes Manual(double advance) { return LowLevelBench::Manual(c, advance); }

  QueueDispatcher dispatcher;
  TController c{dispatcher, clock};
};

}  // namespace ruz::test
