// The sync setup, the function-program download and the controller's sync
// mapper.

#include "ecu/model/ProgramDownload.h"

#include <algorithm>
#include <cmath>

#include "base/ByteOrder.h"
#include "base/Exception.h"
#include "base/Rounding.h"
#include "ecu/link/EcuCommand.h"
#include "ecu/link/TController.h"

namespace ruz {

// ------------------------------------------------------------- encoders

std::array<std::uint8_t, TSyncRecord::kSize> TSyncRecord::ToBytes(bool bigEndian) const {
  std::vector<std::uint8_t> out;
  out.reserve(kSize);
  out.push_back(EngineType);
  out.push_back(Teeth);
  out.push_back(static_cast<std::uint8_t>(TypeOffset));
  out.push_back(PeriodShift);
  out.push_back(PositionShift);
  out.push_back(Byte5);
  for (const std::uint16_t w : Words) PutWord(out, w, bigEndian);
  out.push_back(OutputCount);
  out.push_back(Byte17);
  std::array<std::uint8_t, kSize> bytes{};
  std::copy(out.begin(), out.end(), bytes.begin());
  return bytes;
}

namespace {

// Rounded half to even and kept to its low 16 bits, as the ECU takes it.
std::uint16_t Word16(double v) {
  return static_cast<std::uint16_t>(RoundHalfEven<std::int64_t>(v) & 0xFFFF);
}

std::int8_t TypeOffset(const TSyncRecord& r, const TSyncTiming& t) {
  if (r.Teeth < 2) return 0;
  std::int32_t v = 0;
  switch (r.EngineType) {
    case 0:
    case 7:
      v = -t.OffsetX;
      break;
    case 1:
    case 8:
      v = t.OffsetX;
      break;
    case 2:
      v = -t.OffsetY;
      break;
    case 3:
      v = t.OffsetY;
      break;
    default:
      break;
  }
  // Two's complement in 8 bits.
  return static_cast<std::int8_t>(static_cast<std::uint8_t>(v & 0xFF));
}

}  // namespace

std::vector<std::uint8_t> BuildSyncSetup(TSyncRecord& record, const TSyncTiming& timing,
                                         const TSOArray& outputs, bool bigEndian) {
  // Each of these divides: checked before anything is computed or sent.
  if (!std::isfinite(timing.TickUs) || timing.TickUs <= 0)
    throw Exception("Sync setup needs a timer tick above 0");
  if (timing.SpeedA <= 0 || timing.SpeedB <= 0)
    throw Exception("Sync setup needs engine speeds above 0");
  if (record.Teeth == 0) throw Exception("Sync setup needs at least one sync tooth");
  // Byte 16 counts them; more would desynchronise the ECU's parser.
  if (outputs.size() > 255) throw Exception("Too many sync outputs");

  TSyncRecord r = record;
  const double tick = timing.TickUs;
  const double k = timing.FourStroke ? 2 : 1;  // revolutions per engine cycle
  const double speedA = timing.SpeedA;
  const double speedB = timing.SpeedB;

  // Rounded first, then shifted; the product keeps its low 16 bits, which a
  // shift of 16 or more leaves 0.
  const std::int64_t ticks200 = RoundHalfEven<std::int64_t>(200 / tick);
  r.Words[0] = r.PeriodShift >= 16
                   ? 0
                   : static_cast<std::uint16_t>(
                         (static_cast<std::uint64_t>(ticks200) << r.PeriodShift) & 0xFFFF);
  r.Words[1] = Word16((k / (speedA / 60)) / (tick * 1e-6));
  r.Words[2] = Word16((k / speedB) * 60 * 100 / r.Teeth);
  r.Words[3] = Word16((k / speedB) * 60 * 100);
  r.Words[4] = Word16(65536 * tick * 1e-6 * 100);
  r.TypeOffset = TypeOffset(r, timing);
  r.OutputCount = static_cast<std::uint8_t>(outputs.size());

  std::vector<std::uint8_t> payload;
  payload.reserve(2 + TSyncRecord::kSize + outputs.size() * TSyncOutput::kSize);
  PutWord(payload,
          static_cast<std::uint16_t>(TSyncRecord::kSize + TSyncOutput::kSize * outputs.size()),
          bigEndian);
  const auto rec = r.ToBytes(bigEndian);
  payload.insert(payload.end(), rec.begin(), rec.end());
  for (const TSyncOutput& o : outputs) {
    const auto b = o.ToBytes();
    payload.insert(payload.end(), b.begin(), b.end());
  }
  record = r;
  return payload;
}

std::array<std::uint8_t, 17> FunctionRecordPayload(std::uint8_t index, const TFunctionRecord& rec,
                                                   bool bigEndian) {
  std::array<std::uint8_t, 17> out{};
  out[0] = index;
  // Only whole words change order; the kind byte goes as it is.
  const auto b = rec.ToBytes(bigEndian);
  std::copy(b.begin(), b.end(), out.begin() + 1);
  return out;
}

std::array<std::uint8_t, kInstructionBlockSize> InstructionBlock(
    std::span<const std::uint32_t> instructions) {
  std::array<std::uint8_t, kInstructionBlockSize> block;
  block.fill(0xFF);
  const std::size_t n = std::min(instructions.size(), block.size());
  for (std::size_t i = 0; i < n; ++i) block[i] = static_cast<std::uint8_t>(instructions[i] & 0xFF);
  return block;
}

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
