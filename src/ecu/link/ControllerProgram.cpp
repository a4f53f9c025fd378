// The controller's sync mapper, sync setup and function-program download.

#include <array>
#include <exception>
#include <span>
#include <vector>

#include "base/ByteOrder.h"
#include "base/Exception.h"
#include "ecu/link/EcuCommand.h"
#include "ecu/link/TController.h"
#include "ecu/model/ProgramDownload.h"

namespace ruz {

// ------------------------------------------------------ the sync mapper

TSyncMapper& TController::GetSyncMapper() {
  if (!syncMapper_) RenewSyncMapper();
  return *syncMapper_;
}

void TController::RenewSyncMapper() {
  syncMapper_ = std::make_unique<TSyncMapper>(*this);
  PublishSyncFirstOutput(TSyncMapper::FirstOutputOf(*this));
}

void TController::FreeSyncMapper() {
  syncMapper_.reset();
  PublishSyncFirstOutput(-1);
}

TSyncRecord TController::GetSyncRecord() const {
  TSyncRecord r = *syncRecord_;
  const TEngineGeometry& g = Geometry();
  r.EngineType = g.EngineType;
  r.Teeth = g.Teeth;
  r.PeriodShift = g.PeriodShift;
  r.PositionShift = g.Shift;
  r.Byte5 = g.SyncByte5;
  r.Byte17 = g.SyncByte17;
  return r;
}

// ----------------------------------------------------------- sync setup

std::vector<std::uint8_t> TController::PrepareSyncSetup(TSyncRecord& record) {
  record = GetSyncRecord();
  const TEngineGeometry& g = Geometry();
  TSyncTiming timing;
  timing.TickUs = GetTimerTick();
  timing.SpeedA = g.SpeedA;
  timing.SpeedB = g.SpeedB;
  timing.OffsetX = g.OffsetX;
  timing.OffsetY = g.OffsetY;
  timing.FourStroke = IsFourStroke();
  return BuildSyncSetup(record, timing, GetSyncMapper().GetOutputs(),
                        EcuWordsBigEndian(GetModel()));
}

void TController::SetupSync() {
  if (GetModel() == EcuModelQVIREN) return;
  TSyncRecord record;
  const std::vector<std::uint8_t> payload = PrepareSyncSetup(record);
  *syncRecord_ = record;
  // Counted: harmless inside the download's own pause, and a caller that
  // forgot to pause cannot share the channel with the thread.
  TCommPause pause(*this);
  TCommandStream& s = CommandStream();
  s.SetPosition(0);
  s.Write(payload);
  SendDirect(EcuCmd::SyncSetup);
}

// ------------------------------------------------------ program download

namespace {

constexpr std::uint8_t kProgramBegin = 0;
constexpr std::uint8_t kProgramEnd = 1;

}  // namespace

void TController::SendProgramCommand(std::uint8_t code, std::span<const std::uint8_t> payload) {
  TCommandStream& s = CommandStream();
  s.SetPosition(0);
  s.Write(payload);
  SendDirect(code);
}

void TController::DownloadProgram() {
  const bool model8 = GetModel() == EcuModelQVIREN;
  // What would refuse halfway refuses before the begin marker, so that a
  // refusal leaves the ECU outside a half-written program.
  if (model8 && RunState() > 1) throw Exception("No change allowed while engine is running");
  CheckParamsWritable();
  if (!model8) {
    TSyncRecord probe;
    PrepareSyncSetup(probe);
    // A program that generation cut short is never sent as if whole.
    if (const std::exception_ptr e = GetFunctionMapper().LastCompileError())
      std::rethrow_exception(e);
  }

  TCommPause pause(*this);
  const std::uint8_t begin[] = {kProgramBegin};
  SendProgramCommand(EcuCmd::ProgramBracket, begin);
  WriteParams(true);
  SetupSync();
  if (!functionMapper_) return;
  if (!model8) {
    TFunctionMapper& fm = *functionMapper_;
    // The parameter write may have had the program recompiled.
    if (const std::exception_ptr e = fm.LastCompileError()) std::rethrow_exception(e);
    const bool bigEndian = EcuWordsBigEndian(GetModel());
    SendProgramCommand(EcuCmd::FunctionProgram, InstructionBlock({}));
    const std::int32_t count = fm.FunctionCount();
    for (std::int32_t i = 0; i < count; ++i)
      SendProgramCommand(
          EcuCmd::FunctionRecord,
          FunctionRecordPayload(static_cast<std::uint8_t>(i), fm.GetFunction(i), bigEndian));
    SendProgramCommand(EcuCmd::FunctionProgram, InstructionBlock(fm.GetInstructions()));
  }

  const std::array<Guid, 3> ids = {GetGuidA(), GetGuidB(), GetGUID()};
  const std::uint8_t end[] = {kProgramEnd};
  SendProgramCommand(EcuCmd::ProgramBracket, end);
  // Only an ECU that acknowledged the end marker counts as matching.
  for (int i = 0; i < 3; ++i) {
    SetMatch(i, true);
    SetReceivedGuid(i, ids[static_cast<std::size_t>(i)]);
  }
}

void TController::ValidateProgram() {
  if (GetModel() != EcuModelQVIREN) throw Exception("Not implemented");
  SetMatch(1, true);
}

}  // namespace ruz
