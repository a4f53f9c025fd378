#include "ecu/maps/MapObject.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

#include "base/AtomicFile.h"
#include "base/ByteOrder.h"
#include "base/Cp1252.h"
#include "base/Exception.h"
#include "base/FileRead.h"

namespace ruz {

namespace {

// A float array's byte length travels in a u16.
constexpr std::size_t kMaxArrayValues = 16383;
constexpr std::size_t kMaxStringBytes = 65535;
// A map file is never near this; a larger "file" is something else.
constexpr std::size_t kMaxMapFileBytes = std::size_t{16} << 20;

enum : std::uint8_t {
  tagEnd = 0,
  tagName = 1,
  tagAxes = 2,
  tagTitles = 3,
  tagValueMin = 4,
  tagValueMax = 5,
  tagChartMin = 6,
  tagChartMax = 7,
  tagRows = 8,
  tagSelection = 9,
  tagColour = 10,
  tagDecimals = 11,
  tagMapId = 12,
};

[[noreturn]] void InvalidStream() { throw Exception(kInvalidStreamFormat); }

void PutString(LeWriter& w, const std::string& utf8) {
  std::string bytes = Utf8ToCp1252(utf8);
  // The length is a u16: a longer text is cut rather than wrapped.
  if (bytes.size() > kMaxStringBytes) bytes.resize(kMaxStringBytes);
  w.u16(static_cast<std::uint16_t>(bytes.size()));
  w.bytes(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

void PutInteger(LeWriter& w, std::int32_t v) {
  w.u16(4);
  w.i32(v);
}

void PutSingle(LeWriter& w, float v) {
  w.u16(4);
  w.f32(v);
}

void PutArray(LeWriter& w, const std::vector<float>& values) {
  if (values.size() > kMaxArrayValues) throw Exception("Array too large to be written");
  w.u16(static_cast<std::uint16_t>(values.size() * 4));
  for (float v : values) w.f32(v);
}

std::string GetString(LeReader& r) {
  const std::uint16_t n = r.u16();
  const auto b = r.bytes(n);
  return Cp1252ToUtf8(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
}

float GetFinite(LeReader& r) {
  const float v = r.f32();
  if (!std::isfinite(v)) throw ENonFiniteMapValue();
  return v;
}

std::int32_t GetInteger(LeReader& r) {
  if (r.u16() != 4) InvalidStream();
  return r.i32();
}

float GetSingle(LeReader& r) {
  if (r.u16() != 4) InvalidStream();
  return GetFinite(r);
}

std::vector<float> GetArray(LeReader& r) {
  const std::uint16_t n = r.u16();
  if (n % 4 != 0) InvalidStream();
  std::vector<float> values(n / 4);
  for (float& v : values) v = GetFinite(r);
  return values;
}

void CheckCellCount(std::size_t xCount, std::size_t yCount) {
  if (yCount != 0 && xCount > TMapObject::kMaxCells / yCount) InvalidStream();
}

}  // namespace

void TMapObject::SetModified(bool flag) {
  modified_ = flag;
  if (!flag) return;
  ++changeCounter_;
  if (owner_) owner_->MapModified(*this);
}

float TMapObject::GetXStep() const {
  const auto& x = info_.Axes[0];
  return x.size() < 2 ? 0.0f : x[1] - x[0];
}

float TMapObject::GetYStep() const {
  const auto& y = info_.Axes[1];
  return y.size() < 2 ? 1.0f : y[1] - y[0];
}

float TMapObject::LookupMap(float x, float y) const {
  if (std::isnan(x) || std::isnan(y)) return 0;
  if (rows_.empty()) return 0;
  const double sx = GetXStep();
  double sy = GetYStep();
  if (sy == 0) sy = 1;

  // Fractional cell indices, clamped in floating point before any
  // conversion: an infinite or huge coordinate takes the edge cell.
  double fx = sx > 0 ? x / sx : 0.0;
  if (!(fx > 0)) fx = 0;  // negative, or inf/inf
  const std::size_t lastX = rows_.size() - 1;
  std::size_t ix;
  if (fx >= static_cast<double>(lastX)) {
    ix = lastX;
    fx = static_cast<double>(ix);
  } else {
    ix = static_cast<std::size_t>(fx);
  }

  const auto& row = rows_[ix];
  if (row.empty()) return 0;
  const std::size_t lastY = row.size() - 1;
  // +inf means beyond the last point: the last index itself, not divided by
  // the step (a cold sensor curve's end lands here).
  double fy = std::isinf(y) ? (y < 0 ? 0.0 : static_cast<double>(lastY)) : y / sy;
  if (!(fy > 0)) fy = 0;
  std::size_t iy;
  if (fy >= static_cast<double>(lastY)) {
    iy = lastY;
    fy = static_cast<double>(iy);
  } else {
    iy = static_cast<std::size_t>(fy);
  }

  const double base = row[iy];
  double dx = 0;
  double dy = 0;
  if (static_cast<double>(ix) < fx && iy < rows_[ix + 1].size())
    dx = (rows_[ix + 1][iy] - base) * (fx - static_cast<double>(ix));
  if (static_cast<double>(iy) < fy) dy = (row[iy + 1] - base) * (fy - static_cast<double>(iy));
  // Both slopes added to one corner can leave the float range between cells
  // that are inside it; the edge of the range stands for such a value.
  constexpr double kMax = std::numeric_limits<float>::max();
  return static_cast<float>(std::clamp(base + dx + dy, -kMax, kMax));
}

void TMapObject::GetLivePoint(TLivePoint& point) const {
  point.X = 0;
  point.Y = 0;
  if (owner_) owner_->GetMapOperatingPoint(*this, point.X, point.Y);
  point.Value = LookupMap(point.X, point.Y);
}

TMapSelection TMapObject::ClampedSelection(int axis) const {
  const TMapSelection& s = info_.Selection[axis == 0 ? 0 : 1];
  const auto count = static_cast<std::int32_t>(std::min<std::size_t>(
      info_.Axes[axis == 0 ? 0 : 1].size(), static_cast<std::size_t>(INT16_MAX) + 1));
  if (count == 0) return TMapSelection{0, 0, s.Soft};
  const auto clamp = [&](std::int16_t v) {
    return static_cast<std::int16_t>(std::clamp<std::int32_t>(v, 0, count - 1));
  };
  TMapSelection c{clamp(s.Start), clamp(s.End), s.Soft};
  if (c.End < c.Start) c.End = c.Start;
  return c;
}

void TMapObject::NormaliseRows() {
  rows_.resize(info_.Axes[0].size());
  for (auto& r : rows_) r.resize(info_.Axes[1].size(), 0.0f);
}

void TMapObject::SendToEcu(TCommDone done) {
  if (!owner_) {
    if (done) done(nullptr);
    return;
  }
  owner_->WriteMap(*this, std::move(done));
  sent_ = true;
}

void TMapObject::SendRegion(const TMapRect& rect, TCommDone done) {
  if (!owner_ || rows_.empty()) {
    if (done) done(nullptr);
    return;
  }
  TMapRect r = rect;
  const auto lastRow = static_cast<std::int32_t>(rows_.size()) - 1;
  const auto lastValue = static_cast<std::int32_t>(rows_[0].size()) - 1;
  r.Left = std::max(r.Left, 0);
  r.Top = std::max(r.Top, 0);
  r.Right = std::min(r.Right, lastRow);
  r.Bottom = std::min(r.Bottom, lastValue);
  if (r.Right >= r.Left && r.Bottom >= r.Top)
    owner_->WriteMapRegion(*this, r, std::move(done));
  else if (done)
    done(nullptr);
}

void TMapObject::ReadFromEcu() {
  if (!owner_) return;
  owner_->ReadMap(*this);
  ++changeCounter_;
  sent_ = true;
}

void TMapObject::SaveToStream(std::vector<std::uint8_t>& out) const {
  LeWriter w(out);
  w.u8(tagName);
  PutString(w, name_);
  w.u8(tagAxes);
  PutArray(w, info_.Axes[0]);
  PutArray(w, info_.Axes[1]);
  w.u8(tagTitles);
  for (const auto& t : info_.Titles) PutString(w, t);
  w.u8(tagValueMin);
  PutSingle(w, info_.ValueMin);
  w.u8(tagValueMax);
  PutSingle(w, info_.ValueMax);
  w.u8(tagChartMin);
  PutSingle(w, info_.ChartMin);
  w.u8(tagChartMax);
  PutSingle(w, info_.ChartMax);
  w.u8(tagRows);
  // The reader takes exactly one array per X point.
  static const std::vector<float> kNoRow;
  for (std::size_t i = 0; i < info_.Axes[0].size(); ++i)
    PutArray(w, i < rows_.size() ? rows_[i] : kNoRow);
  w.u8(tagSelection);
  w.u16(12);
  for (const auto& s : info_.Selection) {
    w.i16(s.Start);
    w.i16(s.End);
    w.i16(s.Soft);
  }
  w.u8(tagColour);
  PutInteger(w, info_.Colour);
  w.u8(tagDecimals);
  PutInteger(w, info_.Decimals);
  w.u8(tagMapId);
  PutInteger(w, mapId_);
  w.u8(tagEnd);
}

std::vector<std::uint8_t> TMapObject::SaveToBytes() const {
  std::vector<std::uint8_t> out;
  SaveToStream(out);
  return out;
}

TMapLoadResult TMapObject::LoadFromStream(std::span<const std::uint8_t> data) {
  // Everything is read into copies and taken over only when the stream is
  // sound, so a malformed file never leaves a half-loaded map behind.
  std::string name = name_;
  std::uint8_t mapId = mapId_;
  TMapHLInfo info;
  info.ValueMin = 0;
  info.ValueMax = 100;
  info.ChartMin = 0;
  info.ChartMax = 100;
  info.Decimals = 2;
  info.Colour = 0;
  info.Selection = info_.Selection;
  TMapFormattedValues rows;
  // The shape the last rows tag had, and whether its arrays were exact.
  bool rowsSeen = false;
  bool rowsExact = false;
  std::size_t rowsX = 0;
  std::size_t rowsY = 0;

  LeReader r(data, kInvalidStreamFormat);
  TMapLoadResult result;
  for (;;) {
    const std::uint8_t tag = r.u8();
    if (tag == tagEnd) {
      result.Completed = true;
      break;
    }
    if (tag > tagMapId) break;
    switch (tag) {
      case tagName:
        name = GetString(r);
        break;
      case tagAxes: {
        auto x = GetArray(r);
        auto y = GetArray(r);
        CheckCellCount(x.size(), y.size());
        info.Axes[0] = std::move(x);
        info.Axes[1] = std::move(y);
        break;
      }
      case tagTitles:
        for (auto& t : info.Titles) t = GetString(r);
        break;
      case tagValueMin:
        info.ValueMin = GetSingle(r);
        break;
      case tagValueMax:
        info.ValueMax = GetSingle(r);
        break;
      case tagChartMin:
        info.ChartMin = GetSingle(r);
        break;
      case tagChartMax:
        info.ChartMax = GetSingle(r);
        break;
      case tagRows: {
        rowsX = info.Axes[0].size();
        rowsY = info.Axes[1].size();
        rowsSeen = true;
        rowsExact = true;
        rows.assign(rowsX, {});
        for (auto& row : rows) {
          row = GetArray(r);
          if (row.size() != rowsY) rowsExact = false;
          row.resize(rowsY, 0.0f);
        }
        break;
      }
      case tagSelection:
        if (r.u16() != 12) InvalidStream();
        for (auto& s : info.Selection) {
          s.Start = r.i16();
          s.End = r.i16();
          s.Soft = r.i16();
          if (s.End < s.Start) s.End = s.Start;
        }
        break;
      case tagColour:
        info.Colour = GetInteger(r);
        break;
      case tagDecimals: {
        const std::int32_t d = GetInteger(r);
        if (d < 0 || d > kMaxDecimals) InvalidStream();
        info.Decimals = d;
        break;
      }
      case tagMapId:
        mapId = static_cast<std::uint8_t>(GetInteger(r) & 0xFF);
        break;
    }
  }

  const std::size_t xCount = info.Axes[0].size();
  const std::size_t yCount = info.Axes[1].size();
  result.CellsComplete =
      rowsSeen && rowsExact && rowsX == xCount && rowsY == yCount && xCount > 0 && yCount > 0;

  name_ = std::move(name);
  mapId_ = mapId;
  info_ = std::move(info);
  rows_ = std::move(rows);
  // A late or repeated axes tag would leave rows that do not fit the axes.
  NormaliseRows();
  if (result.Completed) {
    ++changeCounter_;
    sent_ = false;
  }
  return result;
}

void SaveMapFile(const TMapObject& map, const std::string& path) {
  WriteFileAtomically(path, map.SaveToBytes());
}

std::vector<std::uint8_t> ReadMapFile(const std::string& path) {
  const std::string bytes = ReadRegularFile(path, kMaxMapFileBytes);
  return {bytes.begin(), bytes.end()};
}

TMapImport ImportMapCells(TMapObject& target, std::span<const std::uint8_t> data,
                          const std::string& fileName) {
  TMapObject loaded;
  TMapLoadResult res;
  try {
    res = loaded.LoadFromStream(data);
  } catch (const ENonFiniteMapValue&) {
    throw Exception("The map file \"" + fileName + "\" holds a value that is not a finite number");
  }
  // An empty or partial map would resample to zeros and silently wipe the
  // user's cells.
  if (!res.Completed || !res.CellsComplete) throw Exception(kInvalidStreamFormat);
  TMapImport found;
  found.FileMapName = loaded.GetName();
  // A file that names no map is taken as the target's.
  found.OtherMap = loaded.GetMapId() != 0 && target.GetMapId() != 0
                       ? loaded.GetMapId() != target.GetMapId()
                       : !loaded.GetName().empty() && loaded.GetName() != target.GetName();
  const double sx = target.GetXStep();
  const double sy = target.GetYStep();
  const float lo = target.Info().ValueMin;
  const float hi = target.Info().ValueMax;
  auto& rows = target.Rows();
  for (std::size_t i = 0; i < rows.size(); ++i)
    for (std::size_t j = 0; j < rows[i].size(); ++j) {
      float v = loaded.LookupMap(static_cast<float>(static_cast<double>(i) * sx),
                                 static_cast<float>(static_cast<double>(j) * sy));
      // Another map's file (idle speeds in an advance map) holds values the
      // ECU must never get for this one; as an edit, it is held to the limits.
      const float given = v;
      if (v < lo) v = lo;
      if (v > hi) v = hi;
      if (v != given) ++found.Clamped;
      rows[i][j] = v;
    }
  target.SetCellSource(TCellSource::File);
  return found;
}

}  // namespace ruz
