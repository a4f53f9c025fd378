// The controller's configuration read (identity, burn record) and its
// parameter exchange with the ECU.

#include <algorithm>
#include <bit>
#include <cmath>
#include <string>
#include <vector>

#include "base/ByteOrder.h"
#include "base/Cp1252.h"
#include "ecu/link/EcuCommand.h"
#include "ecu/link/QmvGlobals.h"
#include "ecu/link/TController.h"
#include "ecu/maps/DefaultMaps.h"
#include "ecu/maps/MapObject.h"
#include "ecu/model/ConfigRecord.h"
#include "ecu/model/FunctionMapper.h"
#include "ecu/model/ParamValues.h"
#include "ecu/model/ZazSensors.h"

namespace ruz {

namespace {

// Pull-up conductances of 5110, 27000 and 2000 ohm, bit for bit.
const float kPullup5110 = std::bit_cast<float>(0x394D3367u);
const float kPullup2000 = std::bit_cast<float>(0x3A03126Fu);
const float kPullup27000 = std::bit_cast<float>(0x381B5837u);

// Sync offsets (teeth) of the two engines the ignition unit is built for.
constexpr float kSyncOffsetBy = 0.09722f;
constexpr float kSyncOffsetDefault = 0.15555f;

}  // namespace

void TController::ReadConfiguration() {
  match_ = {};
  receivedGuids_ = {};
  burnTimeStamp_ = 0;
  burnDescription_.clear();

  const bool wasConnected = connected_;
  const std::int32_t oldModel = model_;
  // A new connection, maybe to another unit: cells read from or written to
  // the one before are not this one's.
  for (std::uint8_t id = 0; id < TMapFactory::kSlots; ++id)
    if (const std::shared_ptr<TMapObject> map = maps_->FindMap(id))
      map->SetCellSource(TCellSource::Unknown);
  try {
    connected_ = false;
    FreeFunctionMapper();
    FreeSyncMapper();

    const bool qviren = identityLine_.compare(0, 6, "QVIREN") == 0;
    model_ = qviren ? EcuModelQVIREN : 0;
    firmwareVersion_ = qviren ? FirmwareVersionOf(identityLine_) : 0;
    if (model_ != oldModel) SetModel();

    // The ECU holds what it reports, unless this program wrote to it since
    // its last acknowledged burn.
    burned_ = !unburnedWrites_;
    for (TEcuAnInput& in : anInputs_) in.Pullup = 0;
    RenewFunctionMapper();
    RenewSyncMapper();

    SendPacketDirect(EcuCmd::ReadConfig, {});
    std::array<std::uint8_t, 2> lengthBytes{};
    channel_->CommRead(lengthBytes);
    const auto length =
        static_cast<std::int16_t>(GetWord(lengthBytes.data(), EcuWordsBigEndian(model_)));
    // The whole announced reply leaves the channel, also what no field
    // takes; a negative length announces nothing.
    std::vector<std::uint8_t> body(length > 0 ? static_cast<std::size_t>(length) : 0);
    if (!body.empty()) channel_->CommRead(body);
    // A byte too many shifted the record: read again from the start.
    CheckReplyEnd(*channel_, kInvalidReply);
    const TConfigReply reply = ParseConfigReply(body);

    const auto receive = [&](int which, const std::optional<Guid>& id) {
      if (!id) return;
      const auto i = static_cast<std::size_t>(which);
      receivedGuids_[i] = *id;
      match_[i] = guidValid_[i] && guids_[i] == *id;
    };
    receive(0, reply.IdA);
    if (reply.Conductances) {
      const std::vector<float>& g = *reply.Conductances;
      for (std::size_t i = 0; i < g.size() && i < anInputs_.size(); ++i) anInputs_[i].Pullup = g[i];
    }
    receive(1, reply.IdB);
    receive(2, reply.IdC);
    // A date that is no number would reach the windows as one.
    if (reply.TimeStamp && std::isfinite(*reply.TimeStamp)) burnTimeStamp_ = *reply.TimeStamp;
    if (reply.Description) burnDescription_ = Cp1252ToUtf8(*reply.Description);

    // Only a record without a count gets the defaults: one whose count came
    // without its values, or a negative count, leaves every input at 0.
    if (!reply.CountRead) {
      const auto pullup = [&](std::size_t record, float g) {
        if (record < anInputs_.size()) anInputs_[record].Pullup = g;
      };
      if (model_ == 4) {
        pullup(0, kPullup5110);
        pullup(1, kPullup2000);
        pullup(2, kPullup2000);
        pullup(10, kPullup27000);
      } else {
        pullup(0, kPullup5110);
        pullup(1, kPullup27000);
      }
    }

    StoreTimerFactorByte();

    if (model_ == EcuModelQVIREN) {
      match_ = {true, true, true};
      RemoveChanges(ecSendParams);
      // Characters 13 and 14 of the line, counted from 1.
      const bool by = identityLine_.size() >= 14 && identityLine_.substr(12, 2) == "By";
      geometry_.SyncOffset = by ? kSyncOffsetBy : kSyncOffsetDefault;
    }

    const auto inputs = static_cast<std::int32_t>(anInputs_.size());
    for (const auto& s : sensors_)
      if (s && s->Channel() >= 0 && s->Channel() < inputs)
        s->SetConductance(anInputs_[static_cast<std::size_t>(s->Channel())].Pullup);

    NoteUnit();
    connected_ = true;
  } catch (const std::exception&) {
    // A failed read (a time-out included) leaves the controller unconnected:
    // the thread identifies again.
  }
  try {
    if (connected_ != wasConnected) AddChanges(ecConnection);
    if (model_ != oldModel) AddChanges(ecIdentity);
    if (changes_ != 0 && updateCount_ == 0) EndUpdate();
  } catch (const std::exception&) {
    // A listener's failure (the parameter read it starts, say) is no failure
    // of the configuration read; EndUpdate has cleared the change word. The
    // user still learns of it: the parameters were not read.
    ShowException(std::current_exception());
  }
}

void TController::ReadParamWords() {
  GetFunctionMapper();
  std::vector<std::int16_t> words;
  {
    TCommPause pause(*this);
    const std::vector<std::uint16_t> values = GetFunctionMapper().GetParameterValues();
    const auto n = static_cast<std::uint8_t>(std::min<std::size_t>(values.size(), 255));
    TCommandStream& s = CommandStream();
    s.SetPosition(0);
    s.WriteByte(0);
    s.WriteByte(n);
    SendCommand(EcuCmd::ReadParams);
    std::vector<std::uint8_t> reply(2u * n);
    if (!reply.empty()) channel_->CommRead(reply);
    CheckReplyEnd(*channel_, kInvalidParameterReply);
    // The words of this reply come low byte first on every model.
    LeReader in(reply);
    for (std::uint8_t i = 0; i < n; ++i) words.push_back(in.i16());
  }
  // Refused before anything is taken: speeds the fields would clamp are no
  // setting of the ECU's, and a later write would burn the clamped value.
  if (model_ == EcuModelQVIREN && words.size() >= kModel8Parameters.size() &&
      GetTimerFactor() != 0) {
    const auto word = [&words](TParameterId id) { return words[Model8ParameterAt(id)]; };
    const double f = GetTimerFactor();
    const auto flags = static_cast<std::uint16_t>(word(piIgnitionAdvance));
    const bool altOn = (flags & kFlagAltCutoff) && word(piAltSoftCutoff) > 0 &&
                       word(piAltHardCutoff) >= word(piAltSoftCutoff);
    if (!CutoffsWithinFields(static_cast<float>(word(piIgnitionCutoff) / f),
                             static_cast<float>(word(piRpmFuelCutoff) / f), altOn,
                             static_cast<float>(word(piAltSoftCutoff) / f)))
      throw Exception(kInvalidParameterReply);
  }

  BeginUpdate();
  AddChanges(ecParams);
  RemoveChanges(ecSendParams);
  if (model_ == EcuModelQVIREN && words.size() >= kModel8Parameters.size()) {
    const auto word = [&words](TParameterId id) { return words[Model8ParameterAt(id)]; };
    const float f = GetTimerFactor();
    TEngineSetup& e = engineSetup_;
    if (f != 0) {
      e.SetSoftCutoff(static_cast<float>(word(piIgnitionCutoff) / static_cast<double>(f)));
      e.SetHardCutoff(static_cast<float>(word(piRpmFuelCutoff) / static_cast<double>(f)));
      e.SetAltCutoff(static_cast<float>(word(piAltSoftCutoff) / static_cast<double>(f)));
    }
    const auto flags = static_cast<std::uint16_t>(word(piIgnitionAdvance));
    e.SetSidestand(flags & kFlagSidestand);
    e.SetHotWire(flags & kFlagHotWire);
    const bool advanced = advancedMap_ ? advancedMap_() : Globals().Advanced;
    const bool tpsMapped = (flags & kFlagTpsMapped) && advanced;
    e.SetAltEnabled((flags & kFlagAltCutoff) && word(piAltSoftCutoff) > 0 &&
                    word(piAltHardCutoff) >= word(piAltSoftCutoff));
    if (tpsMapped != e.TpsMapped()) {
      e.SetTpsMapped(tpsMapped);
      AddChanges(ecMapsInvalid);
      // Built again with the new layout on next use; a window that still
      // holds the old one keeps it, detached.
      maps_->ReleaseMap(miMainIgnitionMap);
    }
  }
  paramsRead_ = true;
  EndUpdate();
}

void TController::WriteParams(bool resendMaps) {
  WriteParamWords(resendMaps);
  BurnParams();
}

void TController::WriteParamWords(bool resendMaps) {
  if (model_ == EcuModelQVIREN && RunState() >= rsAcquiring)
    throw Exception("No change allowed while engine is running");
  CheckParamsWritable();
  GetFunctionMapper();
  // A write without the maps sends none of them.
  resentWithLayout_.clear();
  {
    TCommPause pause(*this);
    const std::vector<std::uint16_t> words = GetFunctionMapper().GetParameterValues();
    if (words.size() > 255) throw Exception("Too many parameters");
    TCommandStream& s = CommandStream();
    s.SetPosition(0);
    s.WriteByte(0);
    s.WriteByte(static_cast<std::uint8_t>(words.size()));
    for (const std::uint16_t w : words) s.WriteWord(SwapWord(w));
    // The ECU's working values change from here on: until the burn below
    // has been acknowledged they are not its permanent ones.
    SetBurned(false);
    SendCommand(EcuCmd::WriteParams);
    if (resendMaps) ResendMaps();
  }
}

std::vector<std::string> TController::ReadUnknownMaps() {
  std::vector<std::string> unread;
  std::vector<const TMapObject*> tried;
  for (std::uint8_t id = 0; id < TMapFactory::kSlots; ++id) {
    const std::shared_ptr<TMapObject> map = maps_->FindMap(id);
    if (!map || map->CellsKnown() || !FeedsTable(*map)) continue;
    // A map may stand in two slots.
    if (std::find(tried.begin(), tried.end(), map.get()) != tried.end()) continue;
    tried.push_back(map.get());
    try {
      map->ReadFromEcu();
    } catch (const std::exception&) {
      // Said by the caller that leaves it out.
    }
    if (!map->CellsKnown()) unread.push_back(map->GetName());
  }
  return unread;
}

void TController::ResendMaps() {
  TCommPause pause(*this);
  const std::vector<std::string> unread = ReadUnknownMaps();
  resentWithLayout_.clear();
  std::uint8_t id = 0;
  try {
    for (; id < TMapFactory::kSlots; ++id) {
      const std::shared_ptr<TMapObject> map = maps_->FindMap(id);
      if (!map || !map->CellsKnown()) continue;
      map->SendToEcu();
      resentWithLayout_.push_back(map);
    }
  } catch (...) {
    // The ECU works with the new layout and the tables it had: what did not
    // go out is still to be sent.
    for (; id < TMapFactory::kSlots; ++id)
      if (const std::shared_ptr<TMapObject> map = maps_->FindMap(id); map && map->CellsKnown())
        map->SetSent(false);
    SayLeftOut(unread);
    throw;
  }
  SayLeftOut(unread);
}

void TController::SayLeftOut(const std::vector<std::string>& names) {
  for (const std::string& name : names)
    ShowErrorText(name +
                  " was not sent to the ECU, which keeps its own: it could not be read from "
                  "the ECU first.");
}

bool TController::ResentWithLayout(const TMapObject& map) const {
  return std::any_of(resentWithLayout_.begin(), resentWithLayout_.end(),
                     [&map](const std::weak_ptr<TMapObject>& m) { return m.lock().get() == &map; });
}

void TController::BurnParams() {
  if (model_ == EcuModelQVIREN) Burn();
  SetBurned(true);
}

Guid TController::GetGUID() {
  if (!guidValid_[2]) {
    guids_[2] = NewGuid();
    guidValid_[2] = true;
  }
  return guids_[2];
}

}  // namespace ruz
