#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/Exception.h"
#include "ecu/maps/CommDone.h"

namespace ruz {

class TMapObject;

// A cell rectangle, inclusive: Left..Right index X points (rows), Top..Bottom
// Y points (values within a row).
struct TMapRect {
  std::int32_t Left = 0;
  std::int32_t Top = 0;
  std::int32_t Right = 0;
  std::int32_t Bottom = 0;
};

// The map's operating point; the field order is X, value, Y.
struct TLivePoint {
  float X = 0;
  float Value = 0;
  float Y = 0;
};

// What a map needs of the controller that owns it. GUI thread only.
class IMapOwner {
 public:
  // done hears whether the ECU acknowledged the write: at once when nothing
  // was to be sent or it went out at once, later when it was queued; never
  // when the call raises.
  virtual void WriteMap(TMapObject& map, TCommDone done) = 0;
  // rect is already clamped to the map's cells.
  virtual void WriteMapRegion(TMapObject& map, const TMapRect& rect, TCommDone done) = 0;
  virtual void ReadMap(TMapObject& map) = 0;
  virtual void GetMapOperatingPoint(const TMapObject& map, float& x, float& y) = 0;
  // An edit changed the map: the owner notifies its listeners at once with
  // ecParams (no update bracket) and invalidates its adjustment identifier.
  virtual void MapModified(TMapObject& map) = 0;

 protected:
  ~IMapOwner() = default;
};

// The map editor's selection on one axis: indices into the axis, plus the
// softness of the selection's edge. Stored as they are: they may point past
// the axis (factory defaults do), so users clamp them (ClampedSelection).
struct TMapSelection {
  std::int16_t Start = 0;
  std::int16_t End = 0;
  std::int16_t Soft = 0;
  bool operator==(const TMapSelection&) const = default;
};

// The layout record; copied as a whole.
struct TMapHLInfo {
  std::array<std::vector<float>, 2> Axes;  // [0] X, [1] Y, each ascending
  std::array<std::string, 3> Titles;       // X axis, Y axis, value (UTF-8)
  float ValueMin = 0;                      // the editor clamps edited cells into ValueMin..ValueMax
  float ValueMax = 0;
  float ChartMin = 0;  // vertical range of the chart
  float ChartMax = 0;
  std::int32_t Decimals = 0;
  std::int32_t Colour = 0;                 // TColor: 0x00BBGGRR, negative for a system colour
  std::array<TMapSelection, 2> Selection;  // [0] X, [1] Y
  bool operator==(const TMapHLInfo&) const = default;
};

// rows[i][j]: X point i, Y point j.
using TMapFormattedValues = std::vector<std::vector<float>>;

// How a load from a map stream ended.
struct TMapLoadResult {
  // The end byte was reached. False: the stream stopped at an unknown tag
  // (the fields before it were taken, counter and sent flag untouched).
  bool Completed = false;
  // The stream carried exactly one row per X point with one value per Y
  // point, on non-empty axes: its cells can be trusted for an import.
  bool CellsComplete = false;
};

inline constexpr const char* kInvalidStreamFormat = "Invalid stream format";

// A value of a map stream that is no finite number: refused as any malformed
// stream is (its message is kInvalidStreamFormat), and an import names the
// file.
class ENonFiniteMapValue final : public Exception {
 public:
  ENonFiniteMapValue() : Exception(kInvalidStreamFormat) {}
};

// Where a map's cells came from. Only cells that the connected ECU or the
// user gave may be written to the ECU: the factory's defaults, or cells of
// an earlier connection (maybe another unit), would replace its table with
// cells it never held.
enum class TCellSource : std::uint8_t {
  Unknown,  // the defaults, a failed read, an earlier connection
  Ecu,      // read from the connected ECU, or written to it and acknowledged
  File,     // a map file the user loaded
};

// One ECU map: axes, cells, texts and limits, the editor's selection, and
// whether it was changed and sent. GUI thread only.
class TMapObject {
 public:
  // A stream holding more cells than this is refused (4 MB of floats; the
  // ECU's tables are far smaller).
  static constexpr std::size_t kMaxCells = std::size_t{1} << 20;
  // The editor never shows more than 5; more than this is not a map file.
  static constexpr std::int32_t kMaxDecimals = 15;

  TMapObject() = default;

  const std::string& GetName() const { return name_; }
  void SetName(std::string name) { name_ = std::move(name); }
  std::uint8_t GetMapId() const { return mapId_; }
  void SetMapId(std::uint8_t id) { mapId_ = id; }
  IMapOwner* GetOwner() const { return owner_; }
  void SetOwner(IMapOwner* owner) { owner_ = owner; }
  bool IsModified() const { return modified_; }
  bool IsSent() const { return sent_; }
  void SetSent(bool sent) { sent_ = sent; }
  std::uint32_t GetChangeCounter() const { return changeCounter_; }
  // Set by the owner's reads and acknowledged writes and by the import; the
  // owner resets it for a new connection. Edits keep it.
  TCellSource CellSource() const { return cellSource_; }
  void SetCellSource(TCellSource source) { cellSource_ = source; }
  bool CellsKnown() const { return cellSource_ != TCellSource::Unknown; }

  TMapHLInfo& Info() { return info_; }
  const TMapHLInfo& Info() const { return info_; }
  TMapFormattedValues& Rows() { return rows_; }
  const TMapFormattedValues& Rows() const { return rows_; }
  const std::vector<float>& XAxis() const { return info_.Axes[0]; }
  const std::vector<float>& YAxis() const { return info_.Axes[1]; }

  // True: change counter + 1 and the owner hears of it at once.
  void SetModified(bool flag);
  // 0 below two X points.
  float GetXStep() const;
  // 1 below two Y points.
  float GetYStep() const;
  // The value at (x, y) in axis units: planar interpolation from the lower
  // corner cell along each axis, no cross term. NaN gives 0; coordinates
  // beyond the axes take the edge cells.
  float LookupMap(float x, float y) const;
  void GetLivePoint(TLivePoint& point) const;
  // The selection of one axis (0 X, 1 Y) clamped to the axis' indices, with
  // End >= Start; {0, 0} on an empty axis.
  TMapSelection ClampedSelection(int axis) const;
  // Rows to the X count, each row to the Y count (zero padded).
  void NormaliseRows();

  // done: as IMapOwner::WriteMap; at once, without an error, for a map
  // without an owner.
  void SendToEcu(TCommDone done = {});
  // Clamps rect to the cells; sends nothing when it is empty.
  void SendRegion(const TMapRect& rect, TCommDone done = {});
  void ReadFromEcu();

  // Appends the map stream. Raises "Array too large to be written" for an
  // axis or row of more than 16383 values.
  void SaveToStream(std::vector<std::uint8_t>& out) const;
  std::vector<std::uint8_t> SaveToBytes() const;
  // Raises "Invalid stream format" for a malformed stream and then leaves
  // the map as it was. Bytes after the end byte are not looked at.
  TMapLoadResult LoadFromStream(std::span<const std::uint8_t> data);

 private:
  std::string name_;
  std::uint8_t mapId_ = 0;
  IMapOwner* owner_ = nullptr;  // the controller; null for a free-standing map
  bool modified_ = false;
  bool sent_ = false;
  std::uint32_t changeCounter_ = 0;  // only grows (wraps after 2^32 changes)
  TCellSource cellSource_ = TCellSource::Unknown;
  TMapHLInfo info_;
  TMapFormattedValues rows_;
};

// Map files. The save writes a temporary file beside the target, flushes it
// and renames it over the target, so a failed save leaves the old file
// whole; a link stays a link, a file its permission bits, and a read-only
// file is refused (WriteFileAtomically). It raises Exception "Cannot write
// <path>: <reason>".
void SaveMapFile(const TMapObject& map, const std::string& path);
// Reads a whole map file into bytes. Raises Exception "Cannot open file
// "<path>". <reason>" when it cannot be read, is no regular file (a pipe
// would never end) or is far larger than any map ("File too large").
std::vector<std::uint8_t> ReadMapFile(const std::string& path);
// What an import found besides the cells.
struct TMapImport {
  // The file holds another map than the target: its map id differs, or,
  // when either has none, the name it gives.
  bool OtherMap = false;
  std::string FileMapName;
  // Cells that came out beyond the target's value limits and were set to
  // the nearest limit.
  std::size_t Clamped = 0;
};

// The editor's import: loads bytes into a separate map and resamples its
// cells onto target's axes (target's cell i, j := the loaded map's value at
// i * X step, j * Y step), each within target's value limits. A stream that
// stopped early or does not carry one value per cell raises "Invalid stream
// format"; one holding a NaN or an infinity raises Exception "The map file
// "<fileName>" holds a value that is not a finite number". Either leaves
// target as it was.
TMapImport ImportMapCells(TMapObject& target, std::span<const std::uint8_t> data,
                          const std::string& fileName);

}  // namespace ruz
