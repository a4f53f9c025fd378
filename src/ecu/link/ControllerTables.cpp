// The controller's maps and their transfer to and from the ECU's tables.
#include <algorithm>
#include <cmath>
#include <vector>

#include "base/Exception.h"
#include "ecu/link/ControllerLinks.h"
#include "ecu/link/EcuCommThread.h"
#include "ecu/link/EcuCommand.h"
#include "ecu/link/TController.h"
#include "ecu/maps/TableTransfer.h"
#include "ecu/model/FunctionMapper.h"

namespace ruz {

namespace {

constexpr std::int32_t kTableWriteTimeoutMs = 5000;

// What has come of a reply that cannot be read is dropped, so that none of
// it passes for the echo of the next request. Bounded by the largest table
// (255 rows of 256 words), so a device that keeps sending cannot hold us.
void DropWaitingBytes(ICommChannel& channel) {
  DrainInput(channel, TTableHeader::kSize + 255 * 256 * 2);
}

// Once the ECU acknowledged a write, the map's cells are what it holds.
TCommDone MarkAcknowledged(const std::shared_ptr<TMapObject>& map, TCommDone done) {
  if (!map) return done;
  return [map = std::weak_ptr<TMapObject>(map), done = std::move(done)](std::exception_ptr e) {
    if (!e)
      if (const std::shared_ptr<TMapObject> m = map.lock()) m->SetCellSource(TCellSource::Ecu);
    if (done) done(e);
  };
}

}  // namespace

std::shared_ptr<TMapObject> TController::GetMap(std::uint8_t id) { return maps_->GetMap(id); }

TMapFactory& TController::Maps() { return *maps_; }

void TController::TMapLink::GetMapOperatingPoint(const TMapObject& map, float& x, float& y) {
  c_.GetMapOperatingPoint(map, x, y);
}

void TController::TMapLink::MapModified(TMapObject&) {
  c_.guidValid_[2] = false;
  c_.NotifyListeners(ecParams);
}

TMapDefaultsConfig TController::MapDefaults() const {
  TMapDefaultsConfig c;
  c.Model = model_;
  c.FuelMapBased = FuelMapBased();
  c.FuelTpsBased = FuelTpsBased();
  c.FuelMaxRpm = FuelMaxRpm();
  c.FuelMaxMap = FuelMaxMap();
  c.TpsMapped = engineSetup_.TpsMapped();
  c.MapMapped = engineSetup_.MapMapped();
  c.MaxRpm = engineSetup_.MaxRpm();
  c.MaxMap = engineSetup_.MaxMap();
  c.Iat = {GetSensor(ssIntakeAirTemp), funcConfig1_.Get<float>(FuncConfig1::kIatReference),
           funcConfig1_.Get<float>(FuncConfig1::kIatCoefficient)};
  c.FuelTemp = {GetSensor(ssFuelTemp), funcConfig1_.Get<float>(FuncConfig1::kFuelTempReference),
                funcConfig1_.Get<float>(FuncConfig1::kFuelTempCoefficient)};
  return c;
}

TTableParams TController::TableParams() const {
  TTableParams p;
  p.Model = model_;
  p.TimerTick = GetTimerTick();
  p.TimerScale = GetTimerFactor();
  p.Teeth = geometry_.Teeth;
  p.Shift = geometry_.Shift;
  p.SyncOffset = geometry_.SyncOffset;
  p.FourStroke = IsFourStroke();
  p.InjectionPhase = functionConfig_.InjectionPhase;
  p.IdleValveDrive = functionConfig_.IdleValveDrive;
  p.IdleValvePolarity = functionConfig_.IdleValvePolarity;
  p.IdleDriveKind = functionConfig_.ThrottleInputMode;
  p.Coolant = GetSensor(ssCoolantTemp);
  p.Throttle = GetSensor(ssTps);
  return p;
}

TTableRecord TController::TableRecord(std::uint8_t tableId) {
  // Always from the function mapper (made on first use): the table id is
  // not the slot (model 8 keeps table 1 in slot 0 and table 14 in slot 1),
  // so guessing it would write or read another map.
  return GetFunctionMapper().GetTableInfo(tableId);
}

std::shared_ptr<TMapObject> TController::TableMap(std::uint8_t tableId,
                                                  std::unique_ptr<TMapObject>& temp) {
  const bool model8 = model_ == EcuModelQVIREN;
  switch (tableId) {
    case tiFuelMap:
      return maps_->FuelMap();
    case tiIgnitionMap:
      return model8 ? maps_->GetMap(miMainIgnitionMap) : maps_->IgnitionMapForTable1();
    case tiFuelTempCompensation:
      temp = maps_->FuelTempCompensationMap();
      return nullptr;
    case tiFuelIatCompensation:
      temp = maps_->IatCompensationMap();
      return nullptr;
    case tiFuelEctCompensation:
      return maps_->GetMap(miFuelEnrichment);
    case tiIdleRpm:
      return maps_->GetMap(miIdleRpm);
    case tiInjectionPhase:
      return functionConfig_.InjectionPhaseMap ? maps_->GetMap(miInjectionPhase) : nullptr;
    case tiStartupBatch:
      return maps_->GetMap(miStartupBatch);
    case tiStartupEnrichment:
      return maps_->GetMap(miStartupEnrichment);
    case tiIdleValve:
      return maps_->GetMap(miIdleValve);
    case tiStagingRatio:
      return maps_->GetMap(miStagingRatio);
    case tiCamPhase:
      return maps_->GetMap(miCamPhase);
    case tiVTechFuelMap:
      return maps_->GetMap(miVTechFuelMap);
    case tiAltIgnitionMap:
      return maps_->GetMap(miIgnitionMap);
    default:
      return nullptr;
  }
}

std::shared_ptr<TMapObject> TController::ReadTableMap(std::uint8_t tableId) {
  if (!IsReadableTable(tableId)) return nullptr;
  std::unique_ptr<TMapObject> temp;
  return TableMap(tableId, temp);
}

void TController::WriteMap(TMapObject& map, TCommDone done) {
  const int table = WriteTableOf(map.GetMapId(), model_ == EcuModelQVIREN);
  if (table >= 0)
    WriteTable(static_cast<std::uint8_t>(table), std::move(done));
  else if (done)
    done(nullptr);
}

void TController::WriteMapRegion(TMapObject& map, const TMapRect& rect, TCommDone done) {
  if (model_ == EcuModelQVIREN) {
    WriteMap(map, std::move(done));
    return;
  }
  const int table = WriteTableOf(map.GetMapId(), false);
  if (table >= 0)
    WriteTableCells(static_cast<std::uint8_t>(table), rect, std::move(done));
  else if (done)
    done(nullptr);
}

bool TController::FeedsTable(const TMapObject& map) {
  const int table = WriteTableOf(map.GetMapId(), model_ == EcuModelQVIREN);
  return table >= 0 && TableRecord(static_cast<std::uint8_t>(table)).Slot <= kHighestTableSlot;
}

void TController::ReadMap(TMapObject& map) {
  const int table = ReadTableOf(map.GetMapId(), model_ == EcuModelQVIREN);
  if (table >= 0) ReadTable(static_cast<std::uint8_t>(table));
}

void TController::WriteTable(std::uint8_t tableId, TCommDone done) {
  // The image's first byte is the run state: acquiring, starting or running.
  if (model_ == EcuModelQVIREN && liveImage_[0] > rsStalled)
    throw Exception("No change permitted while engine is running");
  const TTableRecord rec = TableRecord(tableId);
  std::unique_ptr<TMapObject> temp;
  const std::shared_ptr<TMapObject> kept = TableMap(tableId, temp);
  TMapObject* map = kept ? kept.get() : temp.get();
  if (rec.Slot > kHighestTableSlot) {
    if (done) done(nullptr);
    return;
  }

  // Built whole before anything is sent: a cell that converts to no number
  // raises here and nothing goes out.
  const std::vector<std::uint8_t> payload =
      EncodeTable(tableId, rec.Slot, rec.Operand, map, TableParams());
  TCommandStream& stream = CommandStream();
  stream.SetPosition(0);
  stream.Write(payload);
  // The ECU acknowledges a whole table only once it is stored.
  SendCommand(EcuCmd::WriteTable, kTableWriteTimeoutMs, MarkAcknowledged(kept, std::move(done)));
  if (map) map->SetSent(true);
  SetBurned(false);
}

void TController::WriteTableCells(std::uint8_t tableId, const TMapRect& rect, TCommDone done) {
  // Nothing to send counts as done: nothing differs from the ECU for it.
  const auto nothingSent = [&] {
    if (done) done(nullptr);
  };
  if (rect.Right < rect.Left || rect.Bottom < rect.Top) return nothingSent();
  std::shared_ptr<TMapObject> map;
  if (model_ != EcuModelQVIREN) {
    if (tableId == tiFuelMap) map = maps_->FuelMap();
    if (tableId == tiIgnitionMap) map = maps_->IgnitionMapForTable1();
  }
  if (!map) {
    WriteTable(tableId, std::move(done));
    return;
  }
  const TTableRecord rec = TableRecord(tableId);
  if (rec.Slot > kHighestTableSlot) return nothingSent();
  const std::vector<std::uint8_t> payload =
      EncodeCells(tableId, rec.Slot, *map, rect, TableParams());
  if (payload.empty()) return nothingSent();
  TCommandStream& stream = CommandStream();
  stream.SetPosition(0);
  stream.Write(payload);
  SendCommand(EcuCmd::WriteCells, 0, MarkAcknowledged(map, std::move(done)));
  map->SetSent(true);
  SetBurned(false);
}

void TController::ReadTable(std::uint8_t tableId) {
  const TTableRecord rec = TableRecord(tableId);
  if (rec.Slot > kHighestTableSlot) return;
  std::shared_ptr<TMapObject> map;
  {
    TCommPause pause(*this);
    TCommandStream& stream = CommandStream();
    stream.SetPosition(0);
    stream.WriteByte(rec.Slot);
    SendDirect(EcuCmd::ReadTable);
    std::array<std::uint8_t, TTableHeader::kSize> head{};
    channel_->CommRead(head);
    const TTableHeader h = TTableHeader::FromBytes(head, EcuWordsBigEndian(model_));
    map = ReadTableMap(tableId);
    const bool fitsMap = ReplyFitsMap(tableId, h, map.get());
    if (h.Rows != 0 || !fitsMap) {
      // The ECU hands back the header it was written with: another slot,
      // another cell size or rows longer than any table mean the reply is
      // out of step (a lost or stray byte), and its cells would be garbage.
      // Rows the map does not have (none at all, say) are no reading of it:
      // taken, they would leave cells that the ECU never gave, and an Apply
      // would then write them over its table.
      if (h.Slot != rec.Slot || h.WordCells != TableParams().WordCells() ||
          h.RowShift > kMaxTableRowShift || !fitsMap) {
        DropWaitingBytes(*channel_);
        throw Exception("Invalid table reply");
      }
      // Every cell of the reply is taken off the channel, also those that
      // no map wants, so none can pass for a later echo.
      std::vector<std::uint8_t> cells(h.CellBytes());
      channel_->CommRead(cells);
      CheckReplyEnd(*channel_, kInvalidTableReply);
      // Refuses cells beyond the map's limits, leaving the map as it was.
      if (map) {
        DecodeTable(tableId, h, cells, *map, TableParams());
        map->SetCellSource(TCellSource::Ecu);
      }
    } else if (channel_->CommAvailable() > 0) {
      // An empty table is the header alone: what follows it is a reply
      // shifted by a lost byte.
      DropWaitingBytes(*channel_);
      throw Exception("Invalid table reply");
    }
  }
  if (map) map->SetSent(true);
  NotifyListeners(ecParams);
}

}  // namespace ruz
