#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "base/Guid.h"
#include "comm/ICommChannel.h"
#include "ecu/link/CommTimings.h"
#include "ecu/link/EcuChanges.h"
#include "ecu/link/EcuCommand.h"
#include "ecu/model/ECUTypes.h"
#include "ecu/model/EngineSetup.h"
#include "ecu/model/MapperOwner.h"

namespace ruz {

class Clock;
class Dispatcher;
class ISyncLayout;
class ISensorOwner;
class TEcuCommThread;
class TFunctionMapper;
class TMapFactory;
class TMapObject;
class TSensor;
class TSyncMapper;
struct TMapDefaultsConfig;
struct TMapRect;
struct TSyncRecord;
struct TTableParams;
struct TTableRecord;

// Fixed-size byte block with typed access by offset (host order, as the
// encoders read it).
template <std::size_t N>
struct TConfigBlock {
  std::array<std::uint8_t, N> Bytes{};

  template <typename T>
  T Get(std::size_t offset) const {
    T v;
    std::memcpy(&v, Bytes.data() + offset, sizeof(T));
    return v;
  }
  template <typename T>
  void Set(std::size_t offset, T v) {
    static_assert(std::is_trivially_copyable_v<T>);
    std::memcpy(Bytes.data() + offset, &v, sizeof(T));
  }
};

// The program's one model of the ECU. Every operation runs on the GUI
// thread (the thread of the dispatcher) unless it says otherwise.
class TController final : public IMapperOwner {
 public:
  // On the system clock.
  explicit TController(Dispatcher& dispatcher);
  TController(Dispatcher& dispatcher, Clock& clock);
  // Stops the communication thread (serving the dispatcher meanwhile); what
  // is still queued is dropped (SendQueuedAndStop sends it).
  ~TController();
  TController(const TController&) = delete;
  TController& operator=(const TController&) = delete;

  Dispatcher& GetDispatcher() { return dispatcher_; }
  Clock& GetClock() { return clock_; }

  // --- Channel, monitoring and the communication thread ---
  // Another channel stops the thread of the old one: what it still had
  // queued is lost, and its waiters and the user hear so.
  void SetChannel(ICommChannelPtr channel);
  const ICommChannelPtr& GetChannel() const { return channel_; }
  void SetMonitoring(bool active);
  bool GetMonitoring() const { return monitoring_; }
  // Takes effect for the next thread that starts.
  void SetCommTimings(const TCommTimings& timings) { timings_ = timings; }
  TEcuCommThread* CommThread() { return thread_.get(); }
  // Lends the channel to the GUI thread once what was queued before has
  // gone out, in order (TEcuCommThread::Pause).
  void PauseComm(TQueuedFailure onFailure = TQueuedFailure::Raise);
  void ResumeComm();
  // The unit may have changed while the GUI thread had the channel (the
  // firmware window: a restart, new firmware, another unit): the controller
  // forgets it and the thread identifies it again and reads its
  // configuration before anything else reaches it. Call with the thread
  // paused. What was queued is dropped, its waiters and the user hearing
  // why; the listeners hear of the connection lost.
  void RenewConnection(const std::string& why);
  // Shows a pause's wait for a long queue (the windows set one).
  void SetQueueWaitView(TQueueWaitView view) { queueWaitView_ = std::move(view); }
  // The program closing, before the controller goes: what is still queued
  // goes to a connected ECU, in order, a long wait shown by view (which may
  // end it); then the thread ends. What was dropped instead, and why.
  TNotSent SendQueuedAndStop(const TQueueWaitView& view);
  // Any thread: an ECU has been identified and answers.
  bool Connected() const { return connected_; }
  // Why the thread's last open of the channel failed when the device was
  // there but the user may not use it (EAccessDenied); empty after any other
  // outcome. Listeners hear of a change with ecConnection.
  const std::string& ChannelAccessError() const { return channelAccessError_; }

  // --- Listeners and updates ---
  void AddListener(IEcuListener* listener);
  void RemoveListener(IEcuListener* listener);
  void NotifyListeners(TEcuChanges changes);
  void BeginUpdate();
  void EndUpdate();
  std::int32_t UpdateCount() const { return updateCount_; }
  TEcuChanges Changes() const { return changes_; }
  // ORs bits into the change word; the caller ends the update.
  void AddChanges(TEcuChanges bits) { changes_ = static_cast<TEcuChanges>(changes_ | bits); }
  void RemoveChanges(TEcuChanges bits) { changes_ = static_cast<TEcuChanges>(changes_ & ~bits); }

  static std::int32_t HighestBit(std::int16_t value);

  // --- Engine commands ---
  void RunEngine();
  void StopEngine();

  // --- Commands ---
  TCommandStream& CommandStream();
  std::uint16_t SwapWord(std::uint16_t value) const;
  // The payload in the command stream: queued while the thread runs, sent
  // at once while it is paused (or when there is no thread). timeoutMs above
  // 0: the exchange runs under that channel time-out, the old one restored
  // after it, whichever way it goes out. done hears whether the ECU
  // acknowledged it: at once when sent at once (a failure then raises here
  // instead), else as the queue settles it (TEcuCommThread::EnqueueCommand).
  void SendCommand(std::uint8_t code, std::int32_t timeoutMs = 0, TCommDone done = {});
  // Always queued, also while the thread is paused.
  void QueueCommand(std::uint8_t code, std::span<const std::uint8_t> data);
  // GUI thread, communication thread paused or waiting in a synchronous call.
  void SendDirect(std::uint8_t code);
  void SendPacketDirect(std::uint8_t code, std::span<const std::uint8_t> data);

  // Shows an exception's text to the user through the dispatcher's error
  // handler; callable from any thread.
  void ShowException(std::exception_ptr error);
  // The same for a message already taken from its exception.
  void ShowErrorText(std::string text);

  // --- Identity ---
  // Any thread (the communication thread reads it).
  std::int32_t GetModel() const override { return model_; }
  std::int32_t GetFirmwareVersion() const { return firmwareVersion_; }
  const std::string& GetIdentityLine() const { return identityLine_; }
  // Counts the units the connection has been for: it moves on when the unit
  // identified is not the last one (its identity line, or the identifier its
  // last burn stored, differs) and at the first identification after
  // RenewConnection. What a window keeps of a unit (an editor's undo
  // history) holds only while this stays. GUI thread.
  std::uint64_t UnitSerial() const { return unitSerial_; }
  bool Modified() const { return modified_; }
  void SetModified(bool modified) { modified_ = modified; }

  // The sync mapper's first output index as the communication thread may
  // read it: published on the GUI thread whenever the mapper is compiled,
  // -1 when there is none.
  void PublishSyncFirstOutput(std::int32_t index) override { syncFirstOutput_ = index; }
  std::int32_t PublishedSyncFirstOutput() const { return syncFirstOutput_; }

  // Live data as the last poll cycle handed it over (GUI thread).
  const std::array<std::uint8_t, kMemoryImageSize>& LiveImage() const { return liveImage_; }
  std::uint16_t LiveInputWord(std::size_t index) const;

 private:
  friend class TEcuCommThread;

  void StartThread();
  // queued: what becomes of the requests still queued (Stop).
  void StopThread(TQueuedAtStop queued);
  void EngineCommand(std::uint8_t code);
  // The configuration read of an identified unit: another unit than the last
  // one moves the unit serial on.
  void NoteUnit();

  Dispatcher& dispatcher_;
  Clock& clock_;
  TCommTimings timings_;

  // identity
  std::atomic<std::int32_t> model_{EcuModelQVIREN};
  std::int32_t firmwareVersion_ = 0;  // d*100+dd
  std::string identityLine_;
  bool modified_ = false;
  // The unit last identified, by what tells it from another (GUI thread).
  std::uint64_t unitSerial_ = 0;
  bool unitKnown_ = false;
  std::string unitLine_;
  Guid unitIdA_;

  // function configuration, read by the encoders
  TConfigBlock<97> funcConfig1_;
  std::array<std::int16_t, 13> outputAssignments_{};

  // configuration identifiers A, B and C (C is the one handed out)
  std::array<Guid, 3> guids_{};
  std::array<bool, 3> guidValid_{};

  std::vector<IEcuListener*> listeners_;  // not owned; nullptr = removed
  std::int32_t notifyDepth_ = 0;

  bool monitoring_ = false;
  std::atomic<bool> connected_{false};  // cleared by the communication thread too
  ICommChannelPtr channel_;
  std::string channelAccessError_;  // GUI thread

  std::array<std::uint8_t, kMemoryImageSize> liveImage_{};
  std::array<std::uint8_t, 2 * kMaxInputWords> liveInputWords_{};  // ECU byte order
  std::atomic<std::int32_t> syncFirstOutput_{-1};

  std::unique_ptr<TCommandStream> commandStream_;  // created on first use
  TEcuChanges changes_ = 0;
  std::int32_t updateCount_ = 0;

  std::unique_ptr<TEcuCommThread> thread_;  // stopped first in the destructor
  TQueueWaitView queueWaitView_;

  // Each block below opens with its own access specifier.

  // --- ECU model and engine setup ---
 public:
  // The model number alone (the configuration read, tests); SetModel applies it.
  void SetModelNumber(std::int32_t model) { model_ = model; }
  // Loads the current model's hardware description and default sensors;
  // on model 8 also the engine geometry and setup defaults.
  void SetModel();
  const TEngineSetup& GetEngineSetup() const override { return engineSetup_; }
  // Notifies (ecSendParams and what else differs) unless the record is equal.
  void SetEngineSetup(const TEngineSetup& setup);
  // The description that the encoders read. Writers end their own update.
  TEngineGeometry& Geometry() { return geometry_; }
  const TEngineGeometry& Geometry() const override { return geometry_; }
  TFunctionConfig& FunctionConfig() { return functionConfig_; }
  const TFunctionConfig& FunctionConfig() const override { return functionConfig_; }
  // Fuel strategy flags and fuel map limits of the first configuration block.
  bool FuelTpsBased() const override {
    return funcConfig1_.Get<std::uint8_t>(FuncConfig1::kFuelTpsBased) != 0;
  }
  bool FuelMapBased() const override {
    return funcConfig1_.Get<std::uint8_t>(FuncConfig1::kFuelMapBased) != 0;
  }
  std::int32_t FuelMaxRpm() const {
    return funcConfig1_.Get<std::int32_t>(FuncConfig1::kFuelMaxRpm);
  }
  float FuelMaxMap() const { return funcConfig1_.Get<float>(FuncConfig1::kFuelMaxMap); }
  void SetFuelStrategy(bool tpsBased, bool mapBased);

  bool IsFourStroke() const override;
  // 2^23 / 60e6 times the timer factor, as a 32-bit float.
  float GetTimerFactor() const;
  // Microseconds per ECU timer tick (the model's timer factor).
  float GetTimerTick() const override { return timerFactor_; }
  // The configuration read keeps the factor rounded to an integer too.
  void StoreTimerFactorByte();
  std::uint8_t GetTimerFactorByte() const { return timerFactorByte_; }
  float GetSyncOffset() const override { return geometry_.SyncOffset; }
  // Degrees within half an engine cycle either side of 0.
  float GetSyncAngle() const;
  // Wrapped into [0, teeth); ignores a value that is not finite.
  void SetSyncOffset(float value);
  std::uint8_t GetCylinderCount() const { return geometry_.Cylinders; }
  std::vector<std::int32_t> GetFiringOrder() const override;
  // One conductance (S) per analogue input. Leaves its change bits for the
  // next EndUpdate.
  void SetPullups(std::span<const double> conductances);
  // The sensor serving a live channel, or null.
  TSensor* FindInputDef(std::int32_t channel) const;
  TSensor* GetSensor(std::int32_t slot) const override;
  void SetSensor(std::int32_t slot, std::unique_ptr<TSensor> sensor);
  ISensorOwner& SensorOwner();
  TEcuAnInputs& AnInputs() { return anInputs_; }
  const TEcuAnInputs& AnInputs() const { return anInputs_; }
  std::span<const TOutputData> GetOutputDrivers() const { return outputDrivers_; }
  std::span<const TDigitalInputData> GetDigitalInputs() const { return digitalInputs_; }
  // Output assignment by output function; only the low 7 bits of index count.
  std::int16_t GetOutputAssignment(std::int32_t index) const override;
  void SetOutputAssignment(std::int32_t index, std::int16_t output);
  // The two memory record indices of models other than 8 (-1: none).
  std::int32_t GetRecordIndex(std::int32_t which) const { return recordIndices_.at(which); }
  // Configuration identifiers A and B, made on first use.
  Guid GetGuidA();
  Guid GetGuidB();

  // The function mapper, created on first use.
  TFunctionMapper& GetFunctionMapper();
  TFunctionMapper* FunctionMapperIfAny() const { return functionMapper_.get(); }
  // The configuration read of a newly identified ECU: a fresh, uncompiled
  // mapper, and the ECU's parameters count as not read yet.
  void RenewFunctionMapper();
  void FreeFunctionMapper();
  // What the function mapper needs of the sync mapper (created on first use).
  ISyncLayout* GetSyncLayout() override;
  // EndUpdate: the compiled program depends on the maps' layout and the
  // identity.
  void InvalidateEncoders(TEcuChanges word);

  // Parameters are written to the ECU only after they were read from it:
  // until then the model's defaults (a 4 rpm hard cut-off on model 8) would
  // be burned over the user's settings.
  bool ParamsRead() const { return paramsRead_; }
  void SetParamsRead(bool read) { paramsRead_ = read; }
  // Raises "Parameters have not been read from the ECU" before that.
  void CheckParamsWritable() const;

 private:
  // Lets the sensors reach the input records and the update.
  class TSensorLink;

  TEngineSetup engineSetup_;
  TEngineGeometry geometry_;
  TFunctionConfig functionConfig_;
  float timerFactor_ = 0;  // microseconds per ECU timer tick
  std::uint8_t timerFactorByte_ = 0;
  TEcuAnInputs anInputs_;
  std::span<const TOutputData> outputDrivers_;
  std::span<const TDigitalInputData> digitalInputs_;
  std::array<std::int32_t, 2> recordIndices_{-1, -1};
  bool paramsRead_ = false;
  std::unique_ptr<TSensorLink> sensorLink_;
  std::array<std::unique_ptr<TSensor>, 16> sensors_;  // by analogue input number
  std::unique_ptr<TFunctionMapper> functionMapper_;

  // --- Sync mapper and program download ---
 public:
  // Created on first use. Creating, compiling or invalidating it publishes
  // its first output for the communication thread.
  TSyncMapper& GetSyncMapper();
  TSyncMapper* SyncMapperIfAny() const { return syncMapper_.get(); }
  // The configuration read of a newly identified ECU: a fresh, uncompiled
  // mapper.
  void RenewSyncMapper();
  void FreeSyncMapper();
  // The sync record as the sync setup last completed it; the model setup's
  // bytes as they are now.
  TSyncRecord GetSyncRecord() const;
  // 0x20 with the sync record and the output list; nothing on model 8.
  // Pauses the communication thread itself.
  void SetupSync();
  // Rewrites the ECU between the begin and end markers: parameters, maps,
  // sync setup and (other models) the function program; then records that
  // the ECU matches this configuration. Pauses the communication thread.
  // What cannot be sent whole refuses before the begin marker.
  void DownloadProgram();
  // Model 8: the ECU's program matches. Other models: "Not implemented".
  void ValidateProgram();

 private:
  void SendProgramCommand(std::uint8_t code, std::span<const std::uint8_t> payload);
  // The 0x20 payload and the completed record; raises before anything is
  // sent when the description cannot be encoded.
  std::vector<std::uint8_t> PrepareSyncSetup(TSyncRecord& record);

  std::unique_ptr<TSyncMapper> syncMapper_;
  std::unique_ptr<TSyncRecord> syncRecord_;  // its computed bytes: 2, 6..15 and 16

  // --- Configuration, parameters, burn and live data ---
 public:
  // Model and version from the identity line, then the burn record (0x32).
  // Runs inside the thread's synchronous call after identification (the
  // thread waits and leaves the channel to us); never raises. Connected
  // only when the whole read succeeded.
  void ReadConfiguration();
  // 0x33 between a pause and a resume of the thread, decoded into the
  // engine setup (model 8). A failure passes to the caller with the change
  // word untouched.
  void ReadParamWords();
  // 0x31 with the function mapper's words between a pause and a resume, the
  // maps too when resendMaps; on model 8 then a burn. Raises "No change
  // allowed while engine is running" (model 8, nothing sent) and refuses
  // parameters that were never read from the ECU.
  void WriteParams(bool resendMaps);
  // The two steps of WriteParams, for a caller that must know which one
  // failed: once WriteParamWords has returned, the ECU works with the new
  // words, not burned; BurnParams then makes them permanent.
  void WriteParamWords(bool resendMaps);
  void BurnParams();
  // The resend after a layout change: every map whose cells the ECU or the
  // user gave, in slot order, between a pause and a resume. A map whose cells
  // are not known is read first; one that cannot be read is left out (the
  // ECU keeps its table) and the user is told. When a write fails, the maps
  // not written are marked not sent, and the failure passes on.
  void ResendMaps();
  // Reads every kept map whose cells are not known; the names of those that
  // stay unknown (the failure of the read is not raised).
  std::vector<std::string> ReadUnknownMaps();
  // The map went to the ECU in the resend of the update being notified.
  bool ResentWithLayout(const TMapObject& map) const;
  // Identifier C: made when not valid (EndUpdate clears it on ecParams).
  Guid GetGUID();
  static void ClearGUID(Guid& id) { id = Guid{}; }
  // The configuration read's comparison of the ECU's identifiers with ours
  // (0 A, 1 B, 2 C); model 8 sets all three.
  bool GetMatch(int which) const { return match_.at(static_cast<std::size_t>(which)); }
  void SetMatch(int which, bool match) { match_.at(static_cast<std::size_t>(which)) = match; }
  // The identifiers the ECU reported (or holds since a download).
  const Guid& GetReceivedGuid(int which) const {
    return receivedGuids_.at(static_cast<std::size_t>(which));
  }
  void SetReceivedGuid(int which, const Guid& id) {
    receivedGuids_.at(static_cast<std::size_t>(which)) = id;
  }
  // Identifier A matches: the ECU's configuration is the current file's.
  bool ConfigSameAsFile() const { return match_[0]; }
  // Identifier C matches: the ECU holds the current adjustments.
  bool AdjustmentsSame() const { return match_[2]; }
  // Days since 1899-12-30 (0: none) and the description (UTF-8) of the last
  // burn, as the ECU reported them or the last burn wrote them.
  double BurnTimeStamp() const { return burnTimeStamp_; }
  const std::string& BurnDescription() const { return burnDescription_; }
  // The program's advanced-map setting as the parameter read sees it: the
  // settings' flag unless a test sets its own.
  void SetAdvancedMapSource(std::function<bool()> source) { advancedMap_ = std::move(source); }
  // The local date and time for the burn record (days since 1899-12-30).
  void SetDateTimeSource(std::function<double()> now) { dateTimeNow_ = std::move(now); }
  // Where new configuration identifiers come from: the platform's random
  // ones unless a test sets its own.
  void SetGuidSource(std::function<Guid()> source) { newGuid_ = std::move(source); }
  Guid NewGuid() const { return newGuid_ ? newGuid_() : Guid::Create(); }

  // Makes the ECU's working values permanent (0x28 with the burn record)
  // between a pause and a resume; the channel's time-out is restored in
  // every case.
  void Burn();
  // The ECU holds the current settings permanently.
  bool Burned() const { return burned_; }
  // Writes that change the ECU's working values clear it, an acknowledged
  // burn sets it. Cleared, it stays so across reconnects: a link that
  // dropped without a restart of the ECU leaves it running the unburned
  // values, and the program cannot tell the two apart.
  void SetBurned(bool burned) {
    burned_ = burned;
    unburnedWrites_ = !burned;
  }
  // The record the next burn sends, length word included.
  const std::vector<std::uint8_t>& BuildBurnRecord();

  // Copies the poll cycle's image and input words into the live fields.
  // Runs inside the thread's synchronous call every poll cycle.
  void UpdateLiveData();
  // Channel 0..27 (EcuParamDescr); NaN where there is no value now. Raises
  // "Undefined parameter" for a timer factor of 0 and a channel without a
  // sensor.
  float GetChannelValue(std::uint8_t channel);
  // In the display unit (EcuUnitDescr row).
  float GetDisplayValue(std::uint8_t channel, std::uint8_t unit);
  // With the unit's decimals and suffix; empty where there is no value.
  std::string GetChannelText(std::uint8_t channel, std::uint8_t unit);
  // Engine speed and the value of the sensor on the map's second axis.
  void GetMapOperatingPoint(const TMapObject& map, float& x, float& y);
  // Raw ADC word of an input record; "Undefined channel" past them.
  std::uint16_t GetRawInput(std::int32_t index) const;
  std::int32_t InputCount() const override { return static_cast<std::int32_t>(anInputs_.size()); }
  // The last poll cycle's memory image, by image offset: a copy, taken when
  // the cycle handed it over.
  std::array<std::uint8_t, kMemoryImageSize> GetMemoryImage() const { return liveImage_; }
  // Added to input numbers by the function mapper.
  std::int32_t GetInputIndexBase() const { return model_ == 5 ? 6 : 0; }
  // Volts of a supply reading (raw 512 = 0) at a gain byte.
  static double SupplyVoltage(std::uint16_t raw, std::uint8_t gain);
  std::uint8_t RunState() const { return liveRecord_[0]; }
  bool AltMapActive() const { return altMapActive_; }
  // What the communication thread hands over before the configuration read
  // and before each live-data copy; tests without a thread set them here.
  void SetIdentityLine(std::string line) { identityLine_ = std::move(line); }
  void SetLiveImage(std::span<const std::uint8_t> image, std::span<const std::uint8_t> inputWords);

 private:
  // Words of the live record (image bytes 0..13 as they arrived).
  std::uint16_t LiveRecordWord(std::size_t offset) const;
  float SensorChannelValue(std::uint8_t channel);
  void SayLeftOut(const std::vector<std::string>& names);

  std::array<bool, 3> match_{};
  std::array<Guid, 3> receivedGuids_{};
  double burnTimeStamp_ = 0;
  std::string burnDescription_;
  bool burned_ = false;
  bool unburnedWrites_ = false;           // since the last acknowledged burn, on any connection
  std::vector<std::uint8_t> burnRecord_;  // the burn-record stream
  std::function<bool()> advancedMap_;
  std::function<double()> dateTimeNow_;
  std::function<Guid()> newGuid_;
  std::array<std::uint8_t, 14> liveRecord_{};
  std::int32_t phaseCount_ = 0;
  std::uint16_t chargeCount_ = 0;
  std::int32_t camCount_ = 0;
  bool altMapActive_ = false;
  std::array<float, 2> functionValues_{};
  std::vector<std::weak_ptr<TMapObject>> resentWithLayout_;

  // --- Maps and table transfer ---
 public:
  // The map with this id (1..17), created with its defaults on first use;
  // null for ids 0, 7 and above 17 and for maps the configuration lacks.
  // Shared: a window may keep a map after the controller dropped it.
  std::shared_ptr<TMapObject> GetMap(std::uint8_t id);
  TMapFactory& Maps();
  // The table the map feeds, whole (nothing for a map that feeds none).
  // done as for SendCommand; at once, without an error, when nothing is to
  // be sent; never when this raises.
  void WriteMap(TMapObject& map, TCommDone done = {});
  // Model 8: the whole table; other models: the cell rectangle.
  void WriteMapRegion(TMapObject& map, const TMapRect& rect, TCommDone done = {});
  // 0x24 with the whole table. Raises "No change permitted while engine is
  // running" on model 8 while the engine starts or runs.
  void WriteTable(std::uint8_t tableId, TCommDone done = {});
  // 0x34 for tables 0 and 1 on models other than 8, else WriteTable.
  void WriteTableCells(std::uint8_t tableId, const TMapRect& rect, TCommDone done = {});
  void ReadMap(TMapObject& map);
  // The map is written to an ECU table of this program.
  bool FeedsTable(const TMapObject& map);
  // 0x25 between a pause and a resume of the communication thread.
  void ReadTable(std::uint8_t tableId);
  // The controller values that the map defaults and the table conversions
  // read, as they are now.
  TMapDefaultsConfig MapDefaults() const;
  TTableParams TableParams() const;

 private:
  // Lets the maps reach the controller.
  class TMapLink;
  // The map that feeds an ECU table when it is written; tables 2 and 3 get a
  // temporary map in temp.
  std::shared_ptr<TMapObject> TableMap(std::uint8_t tableId, std::unique_ptr<TMapObject>& temp);
  // The map a 0x25 reply of the table decodes into; null for the others.
  std::shared_ptr<TMapObject> ReadTableMap(std::uint8_t tableId);
  // The table's slot and operand; slot 255 when the program has no such
  // table.
  TTableRecord TableRecord(std::uint8_t tableId);

  std::unique_ptr<TMapLink> mapLink_;
  // Destroyed first: the maps let go of the controller before it goes.
  std::unique_ptr<TMapFactory> maps_;
};

// Pauses the controller's communication thread for its lifetime.
class TCommPause {
 public:
  explicit TCommPause(TController& c, TQueuedFailure onFailure = TQueuedFailure::Raise) : c_(c) {
    c_.PauseComm(onFailure);
  }
  ~TCommPause() { c_.ResumeComm(); }
  TCommPause(const TCommPause&) = delete;
  TCommPause& operator=(const TCommPause&) = delete;

 private:
  TController& c_;
};

}  // namespace ruz
