#include "ecu/link/TController.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <exception>
#include <optional>

#include "base/ByteOrder.h"
#include "base/Clock.h"
#include "base/Dispatcher.h"
#include "base/Exception.h"
#include "ecu/link/ControllerLinks.h"
#include "ecu/link/EcuCommThread.h"
#include "ecu/link/EcuCommand.h"
#include "ecu/model/FunctionMapper.h"
#include "ecu/model/ProgramDownload.h"
#include "ecu/model/SyncMapper.h"

namespace ruz {

namespace {

// The fields the program reads go by their names (FuncConfig1); the others
// are only carried, at the positions the block gives them.
void InitConfigBlock(TConfigBlock<97>& b1) {
  b1.Set<std::uint8_t>(FuncConfig1::kFuelTpsBased, 1);
  b1.Set<std::int32_t>(FuncConfig1::kFuelMaxRpm, 8000);
  b1.Set<float>(FuncConfig1::kFuelMaxMap, 1.1f);
  b1.Set<float>(14, 1.5f);
  b1.Set<float>(18, 1.0f);
  b1.Set<float>(22, 0.1f);
  b1.Set<float>(26, 30.0f);
  b1.Set<float>(30, 45.0f);
  b1.Set<float>(FuncConfig1::kIatReference, 25.0f);
  b1.Set<float>(FuncConfig1::kFuelTempReference, 25.0f);
  b1.Set<float>(FuncConfig1::kIatCoefficient, 0.001f);
  b1.Set<float>(FuncConfig1::kFuelTempCoefficient, -0.001f);
  b1.Set<std::uint8_t>(68, 1);
  b1.Set<float>(69, 8000.0f);
  b1.Set<float>(75, 1.0f);
  b1.Set<float>(79, 1.0f);
  b1.Set<float>(88, 2.0f);
}

}  // namespace

TController::TController(Dispatcher& dispatcher) : TController(dispatcher, systemClock()) {}

TController::TController(Dispatcher& dispatcher, Clock& clock)
    : dispatcher_(dispatcher),
      clock_(clock),
      sensorLink_(std::make_unique<TSensorLink>(*this)),
      syncRecord_(std::make_unique<TSyncRecord>()),
      mapLink_(std::make_unique<TMapLink>(*this)),
      maps_(std::make_unique<TMapFactory>(mapLink_.get(), [this] { return MapDefaults(); })) {
  InitConfigBlock(funcConfig1_);
  outputAssignments_.fill(-1);
  model_ = EcuModelQVIREN;
  SetModel();
}

// What is still queued went out in SendQueuedAndStop, the shutdown's step
// that shows its wait; the destructor does no I/O.
TController::~TController() { StopThread(TQueuedAtStop::Drop); }

TNotSent TController::SendQueuedAndStop(const TQueueWaitView& view) {
  if (!thread_) return {};
  const TNotSent notSent = thread_->SendQueuedAndStop(view);
  thread_.reset();
  return notSent;
}

// --- Channel, monitoring and the communication thread ---

void TController::StartThread() {
  thread_ = std::make_unique<TEcuCommThread>(*this, channel_, dispatcher_, clock_, timings_);
}

void TController::StopThread(TQueuedAtStop queued) {
  if (!thread_) return;
  // Serves the dispatcher while it waits: a thread blocked in a synchronous
  // call would otherwise never end.
  thread_->Stop(queued);
  thread_.reset();
}

void TController::SetChannel(ICommChannelPtr channel) {
  if (channel == channel_) return;
  // What was queued for the old channel is lost: the user must hear of it.
  StopThread(TQueuedAtStop::DropAndTell);
  channel_ = std::move(channel);
  channelAccessError_.clear();
  if (channel_ && monitoring_) {
    StartThread();
    thread_->SetPauseCount(0);
    thread_->Signal();
  }
}

void TController::SetMonitoring(bool active) {
  monitoring_ = active;
  if (active && channel_) {
    if (!thread_) StartThread();
    thread_->SetPauseCount(0);
    thread_->Signal();
  }
}

void TController::PauseComm(TQueuedFailure onFailure) {
  if (!thread_) return;
  const std::optional<std::string> failed = thread_->Pause(queueWaitView_);
  if (!failed) return;
  if (onFailure == TQueuedFailure::Show) {
    ShowErrorText(*failed);
    return;
  }
  thread_->Resume();
  throw Exception(*failed);
}

void TController::ResumeComm() {
  if (thread_) thread_->Resume();
}

void TController::RenewConnection(const std::string& why) {
  if (thread_) {
    const std::string cause = std::string(kNotSentPrefix) + why;
    const std::string text = NotSentText({thread_->DropQueued(cause), cause});
    if (!text.empty()) ShowErrorText(text);
  }
  // Until it answers again nothing of the old unit holds.
  identityLine_.clear();
  firmwareVersion_ = 0;
  // Whatever answers next may be changed beyond what it tells (a restart, new
  // firmware, another unit): it counts as another one.
  unitKnown_ = false;
  if (!connected_) return;
  connected_ = false;
  BeginUpdate();
  AddChanges(ecConnection);
  EndUpdate();
}

void TController::NoteUnit() {
  const Guid& idA = receivedGuids_[0];
  if (unitKnown_ && unitLine_ == identityLine_ && unitIdA_ == idA) return;
  ++unitSerial_;
  unitKnown_ = true;
  unitLine_ = identityLine_;
  unitIdA_ = idA;
}

// --- Listeners and updates ---

void TController::AddListener(IEcuListener* listener) { listeners_.push_back(listener); }

void TController::RemoveListener(IEcuListener* listener) {
  // Every entry: a listener added twice must not stay behind as a dangling
  // pointer. Entries are compacted by the next notification.
  std::replace(listeners_.begin(), listeners_.end(), listener, static_cast<IEcuListener*>(nullptr));
}

void TController::NotifyListeners(TEcuChanges changes) {
  const std::size_t count = listeners_.size();
  ++notifyDepth_;
  // Every listener hears the change even when one before it raises (the
  // main window's parameter read timing out, say): a window that missed a
  // connection notice would stay "not connected" until the next one. The
  // first failure passes on once all have heard.
  std::exception_ptr failure;
  // The list may grow during the loop (added listeners wait for the next
  // notification) but never shrinks while any notification runs.
  for (std::size_t i = 0; i < count && i < listeners_.size(); ++i) {
    IEcuListener* l = listeners_[i];
    if (!l) continue;
    try {
      l->EcuChanged(*this, changes);
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  --notifyDepth_;
  if (notifyDepth_ == 0) std::erase(listeners_, nullptr);
  if (failure) std::rethrow_exception(failure);
}

void TController::BeginUpdate() {
  // What a resend records is for the notice of the update it ran in.
  if (updateCount_++ == 0) resentWithLayout_.clear();
}

void TController::EndUpdate() {
  if (--updateCount_ > 0) return;
  updateCount_ = 0;
  const TEcuChanges word = changes_;
  try {
    if (word & (ecParams | ecLayout | ecMapsInvalid)) modified_ = true;
    if (word & (ecMapsInvalid | ecIdentity)) {
      guidValid_[1] = false;
      InvalidateEncoders(word);
    }
    if (word & ecParams) guidValid_[2] = false;
    if (connected_ && (word & ecSendParams)) WriteParams((word & (ecLayout | ecSensors)) != 0);
    NotifyListeners(word);
  } catch (...) {
    // Cleared also on failure: stale bits would replay the failing write at
    // the next live-data update and break the connection.
    changes_ = 0;
    resentWithLayout_.clear();
    throw;
  }
  changes_ = 0;
  resentWithLayout_.clear();
}

std::int32_t TController::HighestBit(std::int16_t value) {
  if (value < 1) return -1;
  return std::bit_width(static_cast<std::uint16_t>(value)) - 1;
}

// --- Engine commands ---

void TController::RunEngine() { EngineCommand(EcuCmd::Run); }

void TController::StopEngine() { EngineCommand(EcuCmd::Stop); }

void TController::EngineCommand(std::uint8_t code) {
  const float state = GetChannelValue(chState);
  if (std::isnan(state) || state == 0) return;
  // The stop must be queued whatever became of the writes before it.
  TCommPause pause(*this, TQueuedFailure::Show);
  if (connected_) QueueCommand(code, {});
}

// --- Commands ---

TCommandStream& TController::CommandStream() {
  if (!commandStream_) commandStream_ = std::make_unique<TCommandStream>();
  return *commandStream_;
}

std::uint16_t TController::SwapWord(std::uint16_t value) const {
  if (model_ < 5) return static_cast<std::uint16_t>(value << 8 | value >> 8);
  return value;
}

void TController::SendCommand(std::uint8_t code, std::int32_t timeoutMs, TCommDone done) {
  // Without a thread nobody else uses the channel: send at once.
  if (!thread_ || thread_->IsPaused()) {
    {
      const ICommChannelPtr channel = channel_;  // the scope restores this one
      std::optional<TTimeoutScope> timeout;
      if (channel) timeout.emplace(*channel, timeoutMs);
      SendDirect(code);
    }
    if (done) done(nullptr);
    return;
  }
  // The thread sets the time-out itself when it sends: set here it would be
  // restored before then, and would race with the thread's reads.
  TCommandStream& s = CommandStream();
  thread_->EnqueueCommand(code, s.Payload(), timeoutMs, std::move(done));
  s.SetPosition(0);
}

void TController::QueueCommand(std::uint8_t code, std::span<const std::uint8_t> data) {
  TCommandStream& s = CommandStream();
  s.SetPosition(0);
  s.Write(data);
  if (!thread_) {
    SendDirect(code);
    return;
  }
  thread_->EnqueueCommand(code, s.Payload());
  s.SetPosition(0);
}

void TController::SendDirect(std::uint8_t code) {
  std::vector<std::uint8_t> payload;
  if (commandStream_) {
    const auto p = commandStream_->Payload();
    payload.assign(p.begin(), p.end());
    commandStream_->SetPosition(0);
  }
  SendPacketDirect(code, payload);
}

void TController::SendPacketDirect(std::uint8_t code, std::span<const std::uint8_t> data) {
  if (!channel_) throw Exception("No communication channel opened");
  SendFramed(*channel_, code, data);
}

void TController::ShowException(std::exception_ptr error) {
  // The GUI thread gets a copy of the text, not the exception: the object's
  // last owner frees it, and the count it keeps is out of the race
  // detector's sight, so a shared one reads as a race.
  ShowErrorText(ExceptionMessage(error));
}

void TController::ShowErrorText(std::string text) {
  dispatcher_.post([text = std::move(text)] { throw Exception(text); });
}

std::uint16_t TController::LiveInputWord(std::size_t index) const {
  if (index >= kMaxInputWords) return 0;
  return GetWord(liveInputWords_.data() + 2 * index, EcuWordsBigEndian(model_));
}

}  // namespace ruz
