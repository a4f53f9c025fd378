// Encoders of the sync setup and the function-program download.

#include "ecu/model/ProgramDownload.h"

#include <algorithm>
#include <cmath>

#include "base/ByteOrder.h"
#include "base/Exception.h"
#include "base/Rounding.h"

namespace ruz {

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

}  // namespace ruz
