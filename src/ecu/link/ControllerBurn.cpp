// The burn: the ECU makes its working values permanent and stores the burn
// record that its configuration reply hands back.

#include "base/ByteOrder.h"
#include "base/Cp1252.h"
#include "ecu/link/EcuCommand.h"
#include "ecu/link/TController.h"
#include "ecu/model/ConfigRecord.h"

namespace ruz {

namespace {

// The ECU acknowledges once the record and its settings are stored.
constexpr std::int32_t kBurnAckTimeoutMs = 20000;

// Restores a channel's time-out when it goes, also when the exchange in
// between raised.
class TTimeoutRestore {
 public:
  explicit TTimeoutRestore(ICommChannel& channel)
      : channel_(channel), saved_(channel.GetTimeout()) {}
  ~TTimeoutRestore() { channel_.SetTimeout(saved_); }
  TTimeoutRestore(const TTimeoutRestore&) = delete;
  TTimeoutRestore& operator=(const TTimeoutRestore&) = delete;

 private:
  ICommChannel& channel_;
  std::int32_t saved_;
};

}  // namespace

void TController::Burn() {
  if (!connected_ || !channel_) throw Exception("Must be connected for burning operation");
  const ICommChannelPtr channel = channel_;
  // Declared first, so the time-out is back before the thread resumes.
  TCommPause pause(*this);
  TTimeoutRestore timeout(*channel);
  if (!connected_) throw Exception("No longer connected");
  // The time and description of the last burn stand for what the ECU holds:
  // a burn that was never acknowledged leaves them as they were.
  const double stamp = burnTimeStamp_;
  std::string description = burnDescription_;
  try {
    BuildBurnRecord();
    SendPacketDirect(EcuCmd::Burn, burnRecord_);
    channel->SetTimeout(kBurnAckTimeoutMs);
    std::uint8_t ack = 0;
    channel->CommRead(std::span(&ack, 1));
  } catch (...) {
    burnTimeStamp_ = stamp;
    burnDescription_ = std::move(description);
    throw;
  }
  SetBurned(true);
  // The unit now holds our identifier: still the same unit when it answers
  // again.
  unitIdA_ = guids_[0];
}

const std::vector<std::uint8_t>& TController::BuildBurnRecord() {
  TBurnRecordFields f;
  f.IdA = GetGuidA();
  f.Full = model_ != EcuModelQVIREN;
  // The program writes no description.
  const std::string description;
  const double now = dateTimeNow_ ? dateTimeNow_() : LocalDayCountNow();
  if (f.Full) {
    for (const TEcuAnInput& in : anInputs_) f.Conductances.push_back(in.Pullup);
    f.IdB = GetGuidB();
    f.IdC = GetGUID();
    f.TimeStamp = now;
    f.Description = Utf8ToCp1252(description);
  }
  burnRecord_ = EncodeBurnRecord(f, EcuWordsBigEndian(model_));
  burnDescription_ = description;
  // Model 8's record has no time stamp; the time of the burn is what the
  // information window shows.
  burnTimeStamp_ = now;
  return burnRecord_;
}

}  // namespace ruz
