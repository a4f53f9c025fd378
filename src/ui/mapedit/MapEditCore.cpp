/*
 * Edits a two-axis map of float cells through a soft-edged selection. Each axis' selection becomes
 * a falloff profile of weights, and every edit operation recomputes cells from a saved base copy,
 * weighting each cell by the product of both axes' weights. Repeated presses in one series raise a
 * step count and reapply to the same base, so the effect grows without compounding; a delayed undo
 * snapshot closes the series. Each finished edit marks cells as differing from the file and the
 * ECU, then either sends the region at once when tracking or offers Apply and Read. Undo keeps a
 * linear list of whole-map snapshots.
 */
#include "ui/mapedit/MapEditCore.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <exception>
#include <limits>
#include <string>
#include <utility>

#include "base/Exception.h"
#include "base/Rounding.h"

namespace ruz {

namespace {

// Profile entries below this are no longer worth an edit.
constexpr float kNegligibleWeight = 0.0001f;

// Caps the count at 32768 so that every index fits the 16-bit Start and End fields that selections
// are stored in.
std::int32_t Count(const std::vector<float>& axis) {
  return static_cast<std::int32_t>(
      std::min<std::size_t>(axis.size(), static_cast<std::size_t>(INT16_MAX) + 1));
}

// Index of the last profile weight still worth an edit, never below 0. Example: {1, 0.5, 0.00005}
// gives 1, because the tail entry is under kNegligibleWeight.
std::int32_t TrimmedLast(const std::vector<float>& profile) {
  auto m = static_cast<std::int32_t>(profile.size()) - 1;
  while (m >= 1 && profile[static_cast<std::size_t>(m)] < kNegligibleWeight) --m;
  return std::max(m, 0);
}

// The cell of map orientation for (index on axis, index on the other axis).
std::pair<std::int32_t, std::int32_t> ToMap(int axis, std::int32_t a, std::int32_t b) {
  return axis == 0 ? std::pair{a, b} : std::pair{b, a};
}

// TMapRect is {Left, Top, Right, Bottom}: Left and Right take map rows, so the a and b ranges swap
// when axis is 1, matching ToMap.
TMapRect RectOf(int axis, std::int32_t a0, std::int32_t a1, std::int32_t b0, std::int32_t b1) {
  return axis == 0 ? TMapRect{a0, b0, a1, b1} : TMapRect{b0, a0, b1, a1};
}

}  // namespace

// --- Matrix routines ---

void CopyMapValues(const TMapFormattedValues& source, TMapFormattedValues& dest) { dest = source; }

// Negative or out-of-range indices are ignored without error, so callers need not check bounds
// first.
void SetMapCell(TMapFormattedValues& m, std::int32_t i, std::int32_t j, float value) {
  if (i < 0 || j < 0 || m.empty()) return;
  const auto ui = static_cast<std::size_t>(i);
  const auto uj = static_cast<std::size_t>(j);
  // Row 0 gives the width; a shorter row is never written past its end.
  if (ui >= m.size() || uj >= m[0].size() || uj >= m[ui].size()) return;
  m[ui][uj] = value;
}

// Truncates the fractional indices, clamps them to the grid, and adds a linear step along each
// direction from the base cell. Example: m = {{0,10},{20,30}}, fi = fj = 0.5 gives 0 + 20*0.5 +
// 10*0.5 = 15. An empty map or a NaN index gives 0.
double InterpolateMap(const TMapFormattedValues& m, double fi, double fj) {
  if (m.empty() || m[0].empty() || std::isnan(fi) || std::isnan(fj)) return 0;
  const auto lastRow = static_cast<std::int32_t>(m.size()) - 1;
  const auto lastCol = static_cast<std::int32_t>(m[0].size()) - 1;
  const std::int32_t i =
      static_cast<std::int32_t>(std::clamp(std::trunc(fi), 0.0, static_cast<double>(lastRow)));
  const std::int32_t j =
      static_cast<std::int32_t>(std::clamp(std::trunc(fj), 0.0, static_cast<double>(lastCol)));
  const auto& row = m[static_cast<std::size_t>(i)];
  if (static_cast<std::size_t>(j) >= row.size()) return 0;
  const double base = row[static_cast<std::size_t>(j)];
  double r = base;
  // The two directions are added separately, with no cross term. Past the last row or column the
  // edge value is kept, not extended.
  if (i < fi && i < lastRow &&
      static_cast<std::size_t>(j) < m[static_cast<std::size_t>(i) + 1].size())
    r += (m[static_cast<std::size_t>(i) + 1][static_cast<std::size_t>(j)] - base) * (fi - i);
  if (j < fj && static_cast<std::size_t>(j) + 1 < row.size())
    r += (row[static_cast<std::size_t>(j) + 1] - base) * (fj - j);
  return r;
}

// Continues the slope of the two nearest cells beyond the grid edge. Example: a column holding 5
// in row 0 and 7 in row 1 gives 11 for i = 3 and 1 for i = -2. A cell missing from a short row
// reads as 0.
double ExtrapolateMap(const TMapFormattedValues& m, std::int32_t i, std::int32_t j) {
  if (m.empty() || m[0].empty()) return 0;
  const auto lastRow = static_cast<std::int32_t>(m.size()) - 1;
  const auto lastCol = static_cast<std::int32_t>(m[0].size()) - 1;
  const std::int32_t ci = std::clamp(i, 0, lastRow);
  const std::int32_t cj = std::clamp(j, 0, lastCol);
  const auto at = [&](std::int32_t r, std::int32_t c) -> double {
    const auto& row = m[static_cast<std::size_t>(r)];
    return static_cast<std::size_t>(c) < row.size() ? row[static_cast<std::size_t>(c)] : 0.0;
  };
  double r = at(ci, cj);
  // A single row or column has no slope to continue.
  if (i < 0 && lastRow >= 1) r += (at(ci + 1, cj) - r) * (i - ci);
  if (i > lastRow && lastRow >= 1) r += (r - at(ci - 1, cj)) * (i - ci);
  // The column slope is taken at the clamped cell, not from r, so the row and column
  // extrapolations add independently.
  if (j < 0 && lastCol >= 1) r += (at(ci, cj + 1) - at(ci, cj)) * (j - cj);
  if (j > lastCol && lastCol >= 1) r += (at(ci, cj) - at(ci, cj - 1)) * (j - cj);
  return r;
}

std::vector<float> BuildFalloffProfile(std::int32_t first, std::int32_t last,
                                       std::int32_t softness) {
  const std::int32_t n = std::max(last - first + 1, 1);
  const std::int32_t h = (n - 1) / 2;
  // A softness read from a file may be negative: it means a hard edge.
  const std::int32_t k = std::max(softness, 0);
  // Hard edge: weight 1 across the selection, then two zeros. Example h = 1 gives {1, 1, 0, 0}.
  if (k == 0) {
    std::vector<float> p(static_cast<std::size_t>(h) + 3, 0.0f);
    std::fill_n(p.begin(), h + 1, 1.0f);
    return p;
  }
  // Room for the selection plus a tail that grows with softness. Example: h = 1 and k = 2 give 1 +
  // 2 + 3 = 6 entries.
  const auto size = static_cast<std::size_t>(h) + 2 +
                    static_cast<std::size_t>(RoundHalfEven<std::int32_t>(1.5 * k));
  // Two tanh steps, half-way half a cell beyond each end of the selection.
  const double c = static_cast<double>((n + 1) / 2) - 0.5;
  std::vector<float> p(size);
  for (std::size_t d = 0; d < size; ++d) {
    const double dd = static_cast<double>(d);
    p[d] = static_cast<float>((std::tanh((c - dd) * 1.5 / k) + std::tanh((c + dd) * 1.5 / k)) / 2);
  }
  return p;
}

// Accepts a decimal comma and surrounding blanks: " 1,5 " gives 1.5 and "+2" gives 2. An empty
// string, trailing text such as "1.0.5", or an infinite or NaN result throws EConvertError quoting
// the original text.
double ParseEditNumber(std::string_view text) {
  std::string_view s = text;
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  std::string t(s);
  std::replace(t.begin(), t.end(), ',', '.');
  const char* first = t.data();
  const char* last = first + t.size();
  // std::from_chars does not accept a leading '+', so a single one is skipped here.
  if (first != last && *first == '+') ++first;
  double v = 0;
  const auto [ptr, ec] = std::from_chars(first, last, v);
  if (first == last || ec != std::errc() || ptr != last || !std::isfinite(v))
    throw EConvertError("'" + std::string(text) + "' is not a valid floating point value");
  return v;
}

// --- The editor core ---

TMapEditCore::TMapEditCore(TMapObject& map, Clock& clock, IMapEditView* view)
    : map_(map), clock_(clock), view_(view) {
  visibleMin_ = map_.Info().ChartMin;
  visibleMax_ = map_.Info().ChartMax;
  // With fewer than two X-axis entries, edits run along the other axis.
  columnAxis_ = map_.XAxis().size() < 2 ? 1 : 0;
  BuildProfile(0);
  BuildProfile(1);
  ResetCellStatus();
  // The first snapshot is the state undo returns to; undoing needs at least two snapshots.
  TakeUndoSnapshot();
}

void TMapEditCore::SetVisibleValueRange(double min, double max) {
  visibleMin_ = min;
  visibleMax_ = max;
}

void TMapEditCore::SetColumnAxis(int axis) { columnAxis_ = axis == 0 ? 0 : 1; }

// Rebuilds the falloff profile for one axis from the map's clamped selection. Callers run it after
// any change to Start, End or Soft.
void TMapEditCore::BuildProfile(int axis) {
  const TMapSelection s = map_.ClampedSelection(axis);
  profiles_[axis] = BuildFalloffProfile(s.Start, s.End, s.Soft);
}

// Edits need one cell row per X-axis entry and one cell per Y-axis entry in each row;
// ApplyEditOperation refuses to run otherwise.
bool TMapEditCore::CellsMatchAxes() const {
  const auto& rows = map_.Rows();
  if (rows.size() != map_.XAxis().size()) return false;
  return std::all_of(rows.begin(), rows.end(),
                     [&](const auto& r) { return r.size() == map_.YAxis().size(); });
}

void TMapEditCore::TakeEditBase() { CopyMapValues(map_.Rows(), editBase_); }

// Closing the series makes the next BeginEdit take a fresh base and reset the step count.
void TMapEditCore::TakeOwnEditBase() {
  seriesOpen_ = false;
  TakeEditBase();
}

void TMapEditCore::BeginEdit(TMapEditOp op, int axis) {
  // An expired snapshot is taken first; that clears snapshotPending_, so the check below then
  // starts a new series.
  ServiceUndoTimer();
  // Continues the open series: editBase_ and stepCount_ are kept, so the next apply recomputes
  // from the same base with a larger step. Set Value never continues a series.
  if (seriesOpen_ && snapshotPending_ && op == lastOp_ && op != meSetValue && axis == lastAxis_ &&
      editBase_.size() == map_.Rows().size())
    return;
  stepCount_ = 0;
  lastOp_ = op;
  TakeEditBase();
  seriesOpen_ = true;
}

// Writes new cell values computed from editBase_, not from the current cells, so reapplying with a
// larger p replaces the previous result instead of stacking on it. Returns false and writes
// nothing for a non-finite p, cells that do not match the axes, an empty axis, a Straighten with
// no weighted cells besides the centre, or a Join over a single cell.
bool TMapEditCore::ApplyEditOperation(int axis, TMapEditOp op, double p) {
  const int a = axis == 0 ? 0 : 1;
  const int b = 1 - a;
  if (!std::isfinite(p) || !CellsMatchAxes()) return false;
  const std::int32_t nA = Count(map_.Info().Axes[a]);
  const std::int32_t nB = Count(map_.Info().Axes[b]);
  if (nA == 0 || nB == 0) return false;
  // A base from before a layout change no longer fits the cells.
  if (editBase_.size() != map_.Rows().size() ||
      (!editBase_.empty() && editBase_[0].size() != map_.Rows()[0].size()))
    TakeEditBase();

  const TMapSelection selA = map_.ClampedSelection(a);
  const TMapSelection selB = map_.ClampedSelection(b);
  // Profiles are rebuilt on every call, so a selection changed elsewhere is always taken into
  // account.
  BuildProfile(a);
  BuildProfile(b);
  const std::vector<float>& profA = profiles_[a];
  const std::vector<float>& profB = profiles_[b];
  const std::int32_t mA = TrimmedLast(profA);
  const std::int32_t mB = TrimmedLast(profB);

  const std::int32_t sA = selA.Start, eA = selA.End, sB = selB.Start, eB = selB.End;
  const double cA = (sA + eA) / 2.0;
  const double cB = (sB + eB) / 2.0;
  // lo and hi are the central cells: one for an odd selection, two for an even one. Example: 2..5
  // gives cA = 3.5, lo = 3 and hi = 4; 2..4 gives lo = hi = 3.
  const auto loA = static_cast<std::int32_t>(std::trunc(cA + 0.1));
  const auto hiA = static_cast<std::int32_t>(std::trunc(cA + 0.6));
  const auto loB = static_cast<std::int32_t>(std::trunc(cB + 0.1));
  const auto hiB = static_cast<std::int32_t>(std::trunc(cB + 0.6));

  lastOp_ = op;
  lastAxis_ = a;

  // The cells reached are the central cells widened by the trimmed profile reach and clamped to
  // the axis.
  std::int32_t a0 = std::max(loA - mA, 0);
  std::int32_t a1 = std::min(hiA + mA, nA - 1);
  const std::int32_t b0 = std::max(loB - mB, 0);
  const std::int32_t b1 = std::min(hiB + mB, nB - 1);

  const auto weight = [](const std::vector<float>& prof, std::int32_t lo, std::int32_t hi,
                         std::int32_t i) -> double {
    // Cells between lo and hi get d = 0; beyond the profile's end the weight is 0.
    const std::int32_t d = i <= lo ? lo - i : i - hi;
    return static_cast<std::size_t>(d) < prof.size() ? prof[static_cast<std::size_t>(d)] : 0.0;
  };
  const auto wA = [&](std::int32_t i) { return weight(profA, loA, hiA, i); };
  const auto wB = [&](std::int32_t j) { return weight(profB, loB, hiB, j); };
  const auto base = [&](std::int32_t i, std::int32_t j) {
    const auto [x, y] = ToMap(a, i, j);
    return ExtrapolateMap(editBase_, x, y);
  };

  // Per B index: the line's value at the centre / first cell (av) and its
  // slope / value at the last cell (bv).
  std::vector<double> av, bv;
  if (op == meStraighten) {
    // Counts in quarter cells so the cell lying exactly on the centre, where i - cA is 0, can be
    // skipped. Example: cA = 3 skips i = 3, while cA = 3.5 skips none.
    const auto centre4 = static_cast<std::int32_t>(std::trunc(cA * 4 + 0.01));
    double sum = 0;
    for (std::int32_t i = a0; i <= a1; ++i)
      if (i * 4 != centre4) sum += wA(i);
    if (sum == 0) return false;
    for (std::int32_t j = b0; j <= b1; ++j) {
      // The centre value is interpolated at a possibly fractional index; the slope is the weighted
      // mean of each cell's slope from that centre.
      const double centre =
          a == 0 ? InterpolateMap(editBase_, cA, j) : InterpolateMap(editBase_, j, cA);
      double slope = 0;
      for (std::int32_t i = a0; i <= a1; ++i)
        if (i * 4 != centre4) slope += (base(i, j) - centre) * wA(i) / (i - cA);
      av.push_back(centre);
      bv.push_back(slope / sum);
    }
  } else if (op == meJoinByLine) {
    // Join covers only the selected cells along the edit axis, but across the other axis it still
    // covers the profile's reach.
    a0 = sA;
    a1 = eA;
    if (sA == eA) return false;
    for (std::int32_t j = b0; j <= b1; ++j) {
      av.push_back(base(sA, j));
      bv.push_back(base(eA, j));
    }
  }

  const TMapHLInfo& info = map_.Info();
  std::vector<std::pair<std::int32_t, std::int32_t>> changed;
  for (std::int32_t i = a0; i <= a1; ++i) {
    for (std::int32_t j = b0; j <= b1; ++j) {
      const double v = base(i, j);
      const double w = wA(i) * wB(j);
      const std::size_t k = static_cast<std::size_t>(j - b0);
      double nv = v;
      switch (op) {
        case meAdd:
          nv = v + p * w;
          break;
        case meScale:
          // Equal to v * (1 + (p - 1) * w): a full-weight cell is multiplied by p, and a
          // zero-weight cell is unchanged.
          nv = v + (p - 1) * v * w;
          break;
        case meTiltCentre:
          nv = v + (i - cA) * p * w;
          break;
        case meStraighten:
          // Moves a cell a fraction p * w of the way towards the fitted line at its index.
          nv = v + p * w * ((i - cA) * bv[k] + av[k] - v);
          break;
        case meTiltAroundLast:
          // The tilt is zero at eA - 0.5, so the last selected cell moves by 0.5 * p * w.
          nv = v + (i - eA + 0.5) * p * w;
          break;
        case meTiltAroundFirst:
          // The tilt is zero at sA + 0.5, with the opposite sign to the tilt around the last cell.
          nv = v - (i - sA - 0.5) * p * w;
          break;
        case meJoinByLine:
          // Straight line from the first selected cell's base value to the last's; p and the
          // weights do not affect it.
          nv = av[k] + (bv[k] - av[k]) * (i - sA) / (eA - sA);
          break;
        // Weighted by the product of both axes' weights like every other
        // operation, so the soft edge blends towards the value instead of
        // taking it whole wherever one axis' weight is 1.
        case meSetValue:
          // Equals v + (p - v) * w. Example: v = 10, p = 20, w = 0.25 gives 12.5.
          nv = p - (p - v) * (1 - w);
          break;
        default:
          break;
      }
      // A NaN result leaves the cell as it is.
      if (std::isnan(nv)) continue;
      if (nv < info.ValueMin) nv = info.ValueMin;
      if (nv > info.ValueMax) nv = info.ValueMax;
      // Limits that are themselves out of order or not numbers must not let a
      // value beyond float's range reach the conversion.
      nv = std::clamp(nv, static_cast<double>(std::numeric_limits<float>::lowest()),
                      static_cast<double>(std::numeric_limits<float>::max()));
      const auto [x, y] = ToMap(a, i, j);
      const float stored = static_cast<float>(nv);
      const float old = map_.Rows()[static_cast<std::size_t>(x)][static_cast<std::size_t>(y)];
      SetMapCell(map_.Rows(), x, y, stored);
      // Only cells whose stored float actually differs are listed, so marking and view updates
      // skip cells left unchanged.
      if (!(old == stored)) changed.emplace_back(x, y);
    }
  }

  // The selection rectangle is marked; the whole reached rectangle is what gets sent to the ECU.
  FinishEdit(RectOf(a, sA, eA, sB, eB), RectOf(a, a0, a1, b0, b1), changed);
  return true;
}

void TMapEditCore::MarkCell(std::int32_t x, std::int32_t y, TDataPointStatusSet marks) {
  if (x < 0 || y < 0 || static_cast<std::size_t>(x) >= status_.size()) return;
  auto& col = status_[static_cast<std::size_t>(x)];
  if (static_cast<std::size_t>(y) >= col.size()) return;
  col[static_cast<std::size_t>(y)] |= marks;
}

void TMapEditCore::FinishEdit(
    const TMapRect& marked, const TMapRect& changed,
    const std::vector<std::pair<std::int32_t, std::int32_t>>& alsoMarked) {
  // Status grids built before an axis change are rebuilt, which drops all marks and send serials.
  if (status_.size() != map_.XAxis().size() ||
      (!status_.empty() && status_[0].size() != map_.YAxis().size()))
    ResetCellStatus();
  // Every cell whose value moved carries the marks, the soft edge's too: they
  // differ from the file and the ECU as much as the selected ones.
  const auto markAll = [&](TDataPointStatusSet marks) {
    for (std::int32_t x = marked.Left; x <= marked.Right; ++x)
      for (std::int32_t y = marked.Top; y <= marked.Bottom; ++y) MarkCell(x, y, marks);
    for (const auto& [x, y] : alsoMarked) MarkCell(x, y, marks);
  };
  // Tracking sends each edit at once unless an ECU read is pending; when connected but not
  // sending, the cells stay ECU-modified until Apply.
  const bool sending = tracking_ && !ecuReadPending_;
  const bool toEcu = connected_ && !sending;
  markAll(toEcu ? dpsFileModified | dpsEcuModified : dpsFileModified);
  fileModified_ = true;
  if (toEcu) ecuModified_ = true;

  std::exception_ptr sendError;
  // The send error is held until the view, undo timer and undo flags are updated, so state stays
  // consistent when it is rethrown.
  if (sending) {
    try {
      map_.SendRegion(changed, SendDone(changed));
    } catch (...) {
      // The cells were not sent: they differ from the ECU and Apply must stay
      // possible, or the edit would look sent when it is not.
      sendError = std::current_exception();
      markAll(dpsEcuModified);
      ecuModified_ = true;
      OfferApplyAndRead();
    }
  } else {
    OfferApplyAndRead();
  }
  if (view_) view_->CellsChanged(changed);
  if (applyAllowed_) map_.SetModified(true);
  // Each edit pushes the snapshot deadline back, so a quick run of edits becomes one undo step.
  RestartUndoTimer();
  undoEnabled_ = true;
  redoEnabled_ = false;
  if (sendError) std::rethrow_exception(sendError);
}

void TMapEditCore::RestartUndoTimer() {
  snapshotPending_ = true;
  snapshotDueMs_ = clock_.nowMs() + kUndoSnapshotDelayMs;
}

// --- Triggers ---

void TMapEditCore::AddExecute() {
  BeginEdit(meAdd, columnAxis_);
  ++stepCount_;
  // The step is 1/200 of the visible range per press, counted from the series base. Example: range
  // 0..100 and three presses add 1.5 in total, not 0.5 + 1 + 1.5.
  ApplyEditOperation(columnAxis_, meAdd, (visibleMax_ - visibleMin_) * stepCount_ / 200);
}

void TMapEditCore::SubstractExecute() {
  BeginEdit(meAdd, columnAxis_);
  --stepCount_;
  ApplyEditOperation(columnAxis_, meAdd, (visibleMax_ - visibleMin_) * stepCount_ / 200);
}

namespace {
// 1.02 per step, with negative steps giving the reciprocal. Example: -2 gives 1 / 1.0404.
double ScaleFactor(std::int32_t steps) {
  return steps >= 0 ? std::pow(1.02, steps) : 1 / std::pow(1.02, -static_cast<double>(steps));
}
}  // namespace

void TMapEditCore::ScaleUpExecute() {
  BeginEdit(meScale, columnAxis_);
  ++stepCount_;
  ApplyEditOperation(columnAxis_, meScale, ScaleFactor(stepCount_));
}

void TMapEditCore::ScaleDownExecute() {
  BeginEdit(meScale, columnAxis_);
  --stepCount_;
  ApplyEditOperation(columnAxis_, meScale, ScaleFactor(stepCount_));
}

void TMapEditCore::StraightenExecute(int axis) {
  BeginEdit(meStraighten, axis);
  ++stepCount_;
  // The fraction towards the line is 0.5 after one press, 0.75 after two, and so on.
  ApplyEditOperation(axis, meStraighten, 1 - std::pow(0.5, stepCount_));
}

void TMapEditCore::JoinByLineExecute(int axis) {
  BeginEdit(meJoinByLine, axis);
  // Join's result does not depend on p; BeginEdit still sets up the series base and undo handling.
  ApplyEditOperation(axis, meJoinByLine, 1);
}

void TMapEditCore::SetValueExecute(double value) {
  if (!std::isfinite(value)) return;
  lastSetValue_ = value;
  BeginEdit(meSetValue, columnAxis_);
  ApplyEditOperation(columnAxis_, meSetValue, value);
}

// Tag 1 scales by amount, 2 by its reciprocal, 3 adds it and 4 subtracts it; other tags do
// nothing. An amount of 0 with tag 2 gives an infinite p and throws before the stored amounts
// change.
void TMapEditCore::ChangeAmountExecute(int tag, double amount) {
  double p = 0;
  TMapEditOp op = meAdd;
  switch (tag) {
    case 1:
      op = meScale;
      p = amount;
      break;
    case 2:
      op = meScale;
      p = 1 / amount;
      break;
    case 3:
      p = amount;
      break;
    case 4:
      p = -amount;
      break;
    default:
      return;
  }
  if (!std::isfinite(amount) || !std::isfinite(p)) throw Exception("Invalid amount");
  if (tag <= 2)
    scaleAmount_ = amount;
  else
    addAmount_ = amount;
  ServiceUndoTimer();
  stepCount_ = 0;
  // Each amount edit starts from the current cells, so the next press is applied on top of this
  // one.
  TakeOwnEditBase();
  ApplyEditOperation(columnAxis_, op, p);
}

// Copies the first selected column's cells, across the selected rows, into the column before it. A
// first column at index 0 cannot move further.
void TMapEditCore::MoveLeftExecute() {
  const int col = columnAxis_;
  const int row = 1 - col;
  if (!CellsMatchAxes() || map_.Info().Axes[col].empty() || map_.Info().Axes[row].empty()) return;
  const TMapSelection cs = map_.ClampedSelection(col);
  if (cs.Start < 1) return;
  ServiceUndoTimer();
  // Consecutive moves within one undo delay share a base and become one undo step.
  if (!(snapshotPending_ && lastOp_ == meSetValue && lastAxis_ == col)) {
    stepCount_ = 0;
    TakeEditBase();
  }
  lastOp_ = meSetValue;
  lastAxis_ = col;
  const TMapSelection rs = map_.ClampedSelection(row);
  for (std::int32_t k = rs.Start; k <= rs.End; ++k) {
    const auto [fx, fy] = ToMap(col, cs.Start, k);
    const auto [tx, ty] = ToMap(col, cs.Start - 1, k);
    auto& rows = map_.Rows();
    rows[static_cast<std::size_t>(tx)][static_cast<std::size_t>(ty)] =
        rows[static_cast<std::size_t>(fx)][static_cast<std::size_t>(fy)];
  }
  const TMapRect rect = RectOf(col, cs.Start - 1, cs.Start, rs.Start, rs.End);
  // Only the overwritten column is marked, but both columns are sent.
  FinishEdit(RectOf(col, cs.Start - 1, cs.Start - 1, rs.Start, rs.End), rect, {});
}

void TMapEditCore::SharpenExecute(int axis) {
  const int a = axis == 0 ? 0 : 1;
  auto& sel = map_.Info().Selection[a];
  // Softness stops at 0, the hard edge.
  if (sel.Soft <= 0) return;
  --sel.Soft;
  BuildProfile(a);
  if (view_) view_->SelectionChanged(a);
}

void TMapEditCore::SmoothenExecute(int axis) {
  const int a = axis == 0 ? 0 : 1;
  const TMapSelection c = map_.ClampedSelection(a);
  auto& sel = map_.Info().Selection[a];
  // Softness goes no higher than the selection's length minus one. Example: selection 2..5 allows
  // up to 3. A negative softness counts as 0 before the increment.
  if (sel.Soft >= c.End - c.Start) return;
  sel.Soft = static_cast<std::int16_t>(std::max<std::int32_t>(sel.Soft, 0) + 1);
  BuildProfile(a);
  if (view_) view_->SelectionChanged(a);
}

// Upper-case letters act on the row axis, other characters on the column axis. Returns false for
// keys it does not handle.
bool TMapEditCore::KeyPress(char ch) {
  const bool upper = ch >= 'A' && ch <= 'Z';
  const int axis = upper ? RowAxis() : columnAxis_;
  switch (ch) {
    case '*':
      ScaleUpExecute();
      return true;
    case '/':
      ScaleDownExecute();
      return true;
    case '+':
      AddExecute();
      return true;
    case '-':
      SubstractExecute();
      return true;
    case 'a':
    case 'A':
      SmoothenExecute(axis);
      return true;
    case 'h':
    case 'H':
      SharpenExecute(axis);
      return true;
    case 'r':
    case 'R':
    case 't':
    case 'T':
      BeginEdit(meTiltCentre, axis);
      stepCount_ += (ch == 'r' || ch == 'R') ? 1 : -1;
      // Each press moves the tilt by 1/20; 'r' raises it and 't' lowers it.
      ApplyEditOperation(axis, meTiltCentre, stepCount_ / 20.0);
      return true;
    case 's':
    case 'S':
      BeginEdit(meStraighten, axis);
      ++stepCount_;
      // One halving more than the straighten buttons.
      ApplyEditOperation(axis, meStraighten, 1 - std::pow(0.5, stepCount_ + 1));
      return true;
    default:
      return false;
  }
}

void TMapEditCore::SelectionMoved(int axis, bool lastCell) {
  BuildProfile(axis);
  // Moving the first cell ends a pending series, so the next edit starts from the cells as they
  // now are. Moving only the last cell keeps the series open.
  if (!lastCell && snapshotPending_) TakeUndoSnapshot();
  if (view_) view_->SelectionChanged(axis);
}

// Up and Down act only with Shift and move the row axis; Left and Right move the column axis, or
// the row axis with Shift and Alt. Without Shift the first cell moves; with Shift the last cell
// moves. Example: with 8 entries, Right on 3..3 gives 4..4, and Shift+Left on 3..5 gives 3..4.
bool TMapEditCore::KeyDown(TSelectionKey key, bool shift, bool alt) {
  int axis = columnAxis_;
  if (key == TSelectionKey::Up || key == TSelectionKey::Down) {
    if (!shift) return false;
    axis = RowAxis();
  } else if (shift && alt) {
    axis = RowAxis();
  }
  const std::int32_t count = Count(map_.Info().Axes[axis]);
  if (count == 0) return false;
  TMapSelection s = map_.ClampedSelection(axis);
  const TMapSelection before = s;
  const bool grow = key == TSelectionKey::Right || key == TSelectionKey::Up;
  if (!shift) {
    // The first cell; the last one is pushed along so the selection never
    // turns inside out.
    if (grow && s.Start < count - 1) ++s.Start;
    if (!grow && s.Start >= 1) --s.Start;
    if (s.End < s.Start) s.End = s.Start;
  } else {
    // The last cell, kept on the axis.
    if (grow && s.End < count - 1) ++s.End;
    // With Shift, the last cell does not move below index 1.
    if (!grow && s.End >= 2) --s.End;
    if (s.Start > s.End) s.Start = s.End;
  }
  if (s == before) return false;
  auto& sel = map_.Info().Selection[axis];
  sel.Start = s.Start;
  sel.End = s.End;
  SelectionMoved(axis, shift);
  return true;
}

void TMapEditCore::BeginPivotDrag() { TakeOwnEditBase(); }

void TMapEditCore::PivotDrag(TPivotHandle handle, bool rowAxis, double offset, double plotExtent) {
  if (!(plotExtent > 0)) return;
  // Dragging over the whole plot extent gives p = 3. A non-positive or NaN extent is ignored
  // before this.
  const double p = offset * 3 / plotExtent;
  const TMapEditOp op = handle == TPivotHandle::Left    ? meTiltAroundLast
                        : handle == TPivotHandle::Right ? meTiltAroundFirst
                                                        : meTiltCentre;
  // No BeginEdit: each drag move reapplies to the base taken by BeginPivotDrag.
  ApplyEditOperation(rowAxis ? RowAxis() : columnAxis_, op, p);
}

void TMapEditCore::BeginPointDrag(std::int32_t columnIndex) {
  draggedPoint_ = columnIndex;
  stepCount_ = 0;
  TakeOwnEditBase();
}

void TMapEditCore::PointDrag(double value) {
  if (draggedPoint_ < 0) return;
  const std::int32_t row = map_.ClampedSelection(RowAxis()).Start;
  const auto [x, y] = ToMap(columnAxis_, draggedPoint_, row);
  // Adds the gap between the target and the dragged cell's base value, so a full-weight dragged
  // cell ends exactly at the target value.
  const double p = value - ExtrapolateMap(editBase_, x, y);
  ApplyEditOperation(columnAxis_, meAdd, p);
}

void TMapEditCore::SelectionChanged() {
  BuildProfile(0);
  BuildProfile(1);
}

void TMapEditCore::SetSelection(int axis, std::int32_t first, std::int32_t last) {
  const int a = axis == 0 ? 0 : 1;
  auto& sel = map_.Info().Selection[a];
  // Both ends are clamped into the 16-bit range, and the last cell is never before the first.
  sel.Start = static_cast<std::int16_t>(std::clamp<std::int32_t>(first, 0, INT16_MAX));
  sel.End = static_cast<std::int16_t>(std::clamp<std::int32_t>(last, sel.Start, INT16_MAX));
  BuildProfile(a);
}

// --- Undo ---

void TMapEditCore::TakeUndoSnapshot() {
  // Drops any redo tail, then appends the current cells. undoPosition_ counts snapshots up to and
  // including the current state.
  undo_.resize(undoPosition_);
  undo_.push_back(map_.Rows());
  ++undoPosition_;
  stepCount_ = 0;
  undoEnabled_ = undoPosition_ >= 2;
  redoEnabled_ = false;
  snapshotPending_ = false;
}

void TMapEditCore::ServiceUndoTimer() {
  if (snapshotPending_ && clock_.nowMs() >= snapshotDueMs_) TakeUndoSnapshot();
}

void TMapEditCore::RestoreSnapshot(std::size_t index) {
  // Keeps the cells from before the restore so the changed cells and their bounding box can be
  // found. The box starts empty, with Right and Bottom at -1.
  const TMapFormattedValues before = map_.Rows();
  map_.Rows() = undo_[index];
  const auto& rows = map_.Rows();
  std::vector<std::pair<std::int32_t, std::int32_t>> changed;
  TMapRect box{INT32_MAX, INT32_MAX, -1, -1};
  for (std::size_t x = 0; x < rows.size(); ++x)
    for (std::size_t y = 0; y < rows[x].size(); ++y)
      if (!(rows[x][y] == before[x][y])) {
        const auto ix = static_cast<std::int32_t>(x);
        const auto iy = static_cast<std::int32_t>(y);
        changed.emplace_back(ix, iy);
        box = {std::min(box.Left, ix), std::min(box.Top, iy), std::max(box.Right, ix),
               std::max(box.Bottom, iy)};
      }
  // The view redraws the whole map even when no cell changed.
  if (view_) view_->CellsChanged(WholeMap());
  if (changed.empty()) return;
  // Restored cells differ from what the ECU and the file hold just as edited
  // ones do; with tracking they go to the ECU, or the screen would show cells
  // that the ECU does not run.
  if (status_.size() != rows.size() || (!status_.empty() && status_[0].size() != rows[0].size()))
    ResetCellStatus();
  const bool sending = tracking_ && !ecuReadPending_;
  const bool toEcu = connected_ && !sending;
  for (const auto& [x, y] : changed)
    MarkCell(x, y, toEcu ? dpsFileModified | dpsEcuModified : dpsFileModified);
  fileModified_ = true;
  if (toEcu) ecuModified_ = true;
  if (sending) {
    try {
      map_.SendRegion(box, SendDone(box));
    } catch (...) {
      for (const auto& [x, y] : changed) MarkCell(x, y, dpsEcuModified);
      ecuModified_ = true;
      OfferApplyAndRead();
      // Marks are set and Apply is offered before the send error is rethrown.
      throw;
    }
  } else {
    OfferApplyAndRead();
  }
}

void TMapEditCore::Undo() {
  // A pending edit becomes a snapshot first, so undo returns to the state before it and redo can
  // bring it back.
  if (snapshotPending_) TakeUndoSnapshot();
  if (undoPosition_ < 2) return;
  // The last snapshot is the current state, so the one before it is restored. Example: S0, S1, S2
  // at position 3 restores S1 and leaves position 2.
  const std::size_t target = undoPosition_ - 2;
  if (undo_[target].size() != map_.Rows().size() ||
      (!undo_[target].empty() && undo_[target][0].size() != map_.Rows()[0].size())) {
    // The map's axes changed since: old cells would not fit them.
    ClearUndo();
    TakeUndoSnapshot();
    return;
  }
  --undoPosition_;
  snapshotPending_ = false;
  undoEnabled_ = undoPosition_ >= 2;
  redoEnabled_ = true;
  RestoreSnapshot(target);
}

void TMapEditCore::Redo() {
  // An edit since the last snapshot drops the redo tail: it is not lost.
  if (snapshotPending_) TakeUndoSnapshot();
  if (undo_.size() <= undoPosition_) return;
  const std::size_t target = undoPosition_;
  if (undo_[target].size() != map_.Rows().size() ||
      (!undo_[target].empty() && undo_[target][0].size() != map_.Rows()[0].size())) {
    // Snapshots of another size are dropped, and the current cells become the only snapshot.
    ClearUndo();
    TakeUndoSnapshot();
    return;
  }
  ++undoPosition_;
  undoEnabled_ = true;
  redoEnabled_ = undo_.size() > undoPosition_;
  RestoreSnapshot(target);
}

void TMapEditCore::ClearUndo() {
  undo_.clear();
  undoPosition_ = 0;
  snapshotPending_ = false;
  undoEnabled_ = false;
  redoEnabled_ = false;
}

// --- ECU and file ---

void TMapEditCore::ApplyExecute() {
  // Ignored while an ECU read is pending. Apply and Read stay disabled until OfferApplyAndRead
  // enables them again.
  if (ecuReadPending_) return;
  map_.SendToEcu(SendDone(WholeMap()));
  applyEnabled_ = false;
  readEnabled_ = false;
}

void TMapEditCore::OfferApplyAndRead() {
  if (applyAllowed_) applyEnabled_ = true;
  if (connected_) readEnabled_ = true;
}

// Records the values being sent and stamps each cell with a new serial, then returns a callback
// that settles exactly those cells. The callback holds only a weak reference, so it does nothing
// once self_ is gone.
TCommDone TMapEditCore::SendDone(const TMapRect& rect) {
  const auto& rows = map_.Rows();
  TMapRect r = rect;
  r.Left = std::max(r.Left, 0);
  r.Top = std::max(r.Top, 0);
  // Columns past the last row are cut here; the loops below check each row's length.
  r.Right = std::min(r.Right, static_cast<std::int32_t>(rows.size()) - 1);
  TMapFormattedValues sent;
  for (std::int32_t x = r.Left; x <= r.Right; ++x) {
    const auto& row = rows[static_cast<std::size_t>(x)];
    auto& out = sent.emplace_back();
    for (std::int32_t y = r.Top; y <= r.Bottom && static_cast<std::size_t>(y) < row.size(); ++y)
      out.push_back(row[static_cast<std::size_t>(y)]);
  }
  const std::uint64_t serial = ++sendSerial_;
  for (std::int32_t x = r.Left; x <= r.Right && static_cast<std::size_t>(x) < lastSend_.size();
       ++x) {
    auto& col = lastSend_[static_cast<std::size_t>(x)];
    for (std::int32_t y = r.Top; y <= r.Bottom && static_cast<std::size_t>(y) < col.size(); ++y)
      col[static_cast<std::size_t>(y)] = serial;
  }
  std::weak_ptr<TMapEditCore*> self = self_;
  return [self, r, sent = std::move(sent), serial](std::exception_ptr error) {
    if (const auto core = self.lock()) (*core)->SendSettled(r, sent, serial, error);
  };
}

// A failed send marks its cells ECU-modified. A successful one clears the mark only where this was
// the cell's latest send and the cell still holds the sent value. ecuModified_ is then recomputed
// over all cells.
void TMapEditCore::SendSettled(const TMapRect& rect, const TMapFormattedValues& sent,
                               std::uint64_t serial, std::exception_ptr error) {
  const auto& rows = map_.Rows();
  bool marksChanged = false;
  for (std::int32_t x = rect.Left; x <= rect.Right; ++x) {
    const auto ux = static_cast<std::size_t>(x);
    const auto i = static_cast<std::size_t>(x - rect.Left);
    for (std::int32_t y = rect.Top; y <= rect.Bottom; ++y) {
      const auto uy = static_cast<std::size_t>(y);
      if (ux >= status_.size() || uy >= status_[ux].size()) continue;
      TDataPointStatusSet& s = status_[ux][uy];
      const TDataPointStatusSet before = s;
      if (error) {
        // What the ECU holds now is not known: the cells count as differing.
        s |= dpsEcuModified;
      } else if (ux < lastSend_.size() && uy < lastSend_[ux].size() &&
                 lastSend_[ux][uy] == serial) {
        // Only the cell's latest send tells what the ECU ends with; a later
        // one, even one refused, settles it. A cell edited since went out
        // with a later write, or is still to go.
        const auto j = static_cast<std::size_t>(y - rect.Top);
        const bool asSent = i < sent.size() && j < sent[i].size() && ux < rows.size() &&
                            uy < rows[ux].size() && rows[ux][uy] == sent[i][j];
        if (asSent) s &= static_cast<TDataPointStatusSet>(~dpsEcuModified);
      }
      marksChanged = marksChanged || s != before;
    }
  }
  ecuModified_ = std::any_of(status_.begin(), status_.end(), [](const auto& col) {
    return std::any_of(col.begin(), col.end(),
                       [](TDataPointStatusSet s) { return (s & dpsEcuModified) != 0; });
  });
  if (error) OfferApplyAndRead();
  if (!view_) return;
  // WriteSettled is reported even when no marks changed.
  if (marksChanged) view_->CellsChanged(rect);
  view_->WriteSettled();
}

// Runs once; the caller takes the snapshot that starts the history.
void TMapEditCore::StartHistory() {
  if (historyStarted_) return;
  // Undone to, the cells before would go to the ECU as its map.
  ClearUndo();
  historyStarted_ = true;
}

void TMapEditCore::SetUnit(std::uint64_t unit) {
  unit_ = unit;
  // History tied to another unit is dropped and restarted with the current cells as its only
  // snapshot.
  if (!historyUnit_ || *historyUnit_ == unit) return;
  ClearUndo();
  TakeUndoSnapshot();
  historyStarted_ = false;
  historyUnit_.reset();
}

void TMapEditCore::ReadExecute() {
  // Once history has started, the cells before the read are kept as an undo step.
  if (historyStarted_) TakeUndoSnapshot();
  map_.ReadFromEcu();
  ecuReadPending_ = false;
  StartHistory();
  historyUnit_ = unit_;
  // The cells read are a state of their own: undo goes back to the cells
  // before the read, not past them.
  TakeUndoSnapshot();
  applyEnabled_ = false;
  readEnabled_ = false;
  // The cells are now the ECU's.
  for (auto& col : status_)
    for (auto& s : col) s &= static_cast<TDataPointStatusSet>(~dpsEcuModified);
  ecuModified_ = false;
  if (view_) view_->CellsChanged(WholeMap());
}

namespace {
// Shortest text that reads back as the same float; 32 chars cover any float.
std::string NumberText(float v) {
  char buf[32];
  const auto res = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, res.ptr);
}
}  // namespace

// Returns a message for the user: a note when the file holds another map, and a count of values
// set to the limits. The message is empty when neither applies.
std::string TMapEditCore::ImportExecute(std::span<const std::uint8_t> bytes,
                                        const std::string& fileName) {
  // As for a read, the cells before the import become an undo step once history has started.
  if (historyStarted_) TakeUndoSnapshot();
  const TMapImport found = ImportMapCells(map_, bytes, fileName);
  // The user's own choice of cells: they may be written.
  ecuReadPending_ = false;
  StartHistory();
  // The imported cells are an undo step of their own, so that redo can
  // bring them back after an undo.
  TakeUndoSnapshot();
  readEnabled_ = connected_;
  applyEnabled_ = connected_ && applyAllowed_;
  if (view_) view_->CellsChanged(WholeMap());

  std::string text;
  if (found.OtherMap)
    text = "The file \"" + fileName + "\" holds " +
           (found.FileMapName.empty() ? std::string("another map")
                                      : "the map \"" + found.FileMapName + "\"") +
           ", not \"" + map_.GetName() + "\".";
  if (found.Clamped > 0) {
    if (!text.empty()) text += ' ';
    const TMapHLInfo& info = map_.Info();
    const bool one = found.Clamped == 1;
    text += std::to_string(found.Clamped) + (one ? " value" : " values") +
            (found.OtherMap ? std::string() : " of the file \"" + fileName + "\"") +
            (one ? " was" : " were") + " beyond the limits " + NumberText(info.ValueMin) + " to " +
            NumberText(info.ValueMax) + " and " + (one ? "was" : "were") +
            " set to the nearest limit.";
  }
  return text;
}

void TMapEditCore::FileStateChanged() {
  // Acts only once the map no longer reports itself modified, and only when file marks exist.
  if (!fileModified_ || map_.IsModified() || status_.empty()) return;
  for (auto& col : status_)
    for (auto& s : col) s &= static_cast<TDataPointStatusSet>(~dpsFileModified);
  fileModified_ = false;
  if (view_) view_->CellsChanged(WholeMap());
}

// --- State ---

TDataPointStatusSet TMapEditCore::CellStatus(std::int32_t x, std::int32_t y) const {
  if (x < 0 || y < 0 || static_cast<std::size_t>(x) >= status_.size()) return 0;
  const auto& col = status_[static_cast<std::size_t>(x)];
  return static_cast<std::size_t>(y) < col.size() ? col[static_cast<std::size_t>(y)] : 0;
}

// Lists (index, weight) for every axis cell within the untrimmed profile's reach, using the same
// central cells as ApplyEditOperation, so d always falls inside the profile.
std::vector<std::pair<std::int32_t, float>> TMapEditCore::ProfileWeights(int axis) const {
  const int a = axis == 0 ? 0 : 1;
  std::vector<std::pair<std::int32_t, float>> out;
  const std::int32_t n = Count(map_.Info().Axes[a]);
  const std::vector<float>& prof = profiles_[a];
  if (n == 0 || prof.empty()) return out;
  const TMapSelection s = map_.ClampedSelection(a);
  const double c = (s.Start + s.End) / 2.0;
  const auto lo = static_cast<std::int32_t>(std::trunc(c + 0.1));
  const auto hi = static_cast<std::int32_t>(std::trunc(c + 0.6));
  const auto last = static_cast<std::int32_t>(prof.size()) - 1;
  for (std::int32_t i = std::max(lo - last, 0); i <= std::min(hi + last, n - 1); ++i) {
    const std::int32_t d = i <= lo ? lo - i : i - hi;
    out.emplace_back(i, prof[static_cast<std::size_t>(d)]);
  }
  return out;
}

// An empty map gives Right and Bottom of -1, so loops over the rectangle run zero times.
TMapRect TMapEditCore::WholeMap() const {
  const auto& rows = map_.Rows();
  return {0, 0, static_cast<std::int32_t>(rows.size()) - 1,
          rows.empty() ? -1 : static_cast<std::int32_t>(rows[0].size()) - 1};
}

// Serials restart at 0, which no send uses because the counter is incremented before each use;
// callbacks still pending then never clear a mark.
void TMapEditCore::ResetCellStatus() {
  status_.assign(map_.XAxis().size(), std::vector<TDataPointStatusSet>(map_.YAxis().size(), 0));
  lastSend_.assign(map_.XAxis().size(), std::vector<std::uint64_t>(map_.YAxis().size(), 0));
}

}  // namespace ruz
