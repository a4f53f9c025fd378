#pragma once

// The map editor's edit operations without a window: soft-edged selection
// profiles, the operations on the map's cells, their triggers (buttons, keys,
// amount dialogs, pivot and point drags), the undo list, and the marks of
// cells that differ from the file and from the ECU. The window wires its
// actions, timer and dialogs to this and redraws what it is told.
// GUI thread only.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/Clock.h"
#include "ecu/maps/MapObject.h"

namespace ruz {

// --- Matrix routines (cells as rows[i][j], i an X index, j a Y index) ---

// A deep copy.
void CopyMapValues(const TMapFormattedValues& source, TMapFormattedValues& dest);
// Stores value only inside the array.
void SetMapCell(TMapFormattedValues& m, std::int32_t i, std::int32_t j, float value);
// Planar interpolation from the lower corner along each index separately, no
// cross term. Indices are limited to the array; 0 for an empty array.
double InterpolateMap(const TMapFormattedValues& m, double fi, double fj);
// The cell itself inside the array; outside it the edge slope continues
// linearly. 0 for an empty array.
double ExtrapolateMap(const TMapFormattedValues& m, std::int32_t i, std::int32_t j);

// Weight per distance from the selection's centre (entry 0 at the centre),
// for a selection of first..last cells with the given softness. A negative
// softness counts as 0.
std::vector<float> BuildFalloffProfile(std::int32_t first, std::int32_t last,
                                       std::int32_t softness);

// A number typed into an amount or set-value box: '.' or ',' as the decimal
// point, blanks around it allowed. Raises EConvertError "'text' is not a
// valid floating point value" for anything else, NaN and infinity included.
double ParseEditNumber(std::string_view text);

// --- Cell status ---

enum TDataPointStatus : std::uint8_t {
  dpsFileModified = 1,  // differs from the map as last saved
  dpsEcuModified = 2,   // differs from the ECU
};
using TDataPointStatusSet = std::uint8_t;

// The operations (argument Op of ApplyEditOperation).
enum TMapEditOp : std::int32_t {
  meAdd = 0,
  meScale = 1,
  meTiltCentre = 2,
  meStraighten = 3,
  meTiltAroundLast = 4,
  meTiltAroundFirst = 5,
  meJoinByLine = 6,
  meSetValue = 7,
};

// What the window does when the core changed something. GUI thread only.
class IMapEditView {
 public:
  // Cells inside rect (map indices, inclusive) changed value or marks:
  // redraw them in the grid and the chart.
  virtual void CellsChanged(const TMapRect& rect) = 0;
  // The map's selection or softness on this axis (0 X, 1 Y) changed and its
  // profile was rebuilt: repaint the profile strip, the grid selection and
  // the chart's markers.
  virtual void SelectionChanged(int axis) = 0;
  // The ECU acknowledged a write or it failed, outside any action of the
  // user: marks and the Apply and Read actions may have changed.
  virtual void WriteSettled() = 0;

 protected:
  ~IMapEditView() = default;
};

// Keys of FormKeyDown that move the selection.
enum class TSelectionKey { Left, Right, Up, Down };

// The drag handles beside the chart's plot.
enum class TPivotHandle { Left, Right, Centre };

class TMapEditCore {
 public:
  // An edit's undo snapshot is taken this long after the last edit.
  static constexpr std::int64_t kUndoSnapshotDelayMs = 1500;

  // Takes the first undo snapshot. The column axis is Y when X has fewer
  // than two points. view may be null. The cells count as given by no
  // source until the first read or import: that is where the undo history
  // starts.
  TMapEditCore(TMapObject& map, Clock& clock, IMapEditView* view);

  TMapObject& Map() { return map_; }

  // What the window knows: the controller's connection, actTrack's check
  // mark, ProgramOptions bit $20 (Apply and Track allowed).
  void SetConnected(bool connected) { connected_ = connected; }
  void SetTracking(bool tracking) { tracking_ = tracking; }
  void SetApplyAllowed(bool allowed) { applyAllowed_ = allowed; }
  bool Connected() const { return connected_; }
  bool ApplyAllowed() const { return applyAllowed_; }
  // True while the cells are not known to be the ECU's own or the user's
  // choice (a fresh editor, a new connection, a failed read): nothing may be
  // written then, or the ECU's map would be replaced by cells it never gave.
  // A successful read or an import clears it. The window sets it from the
  // start, so that it holds for as long as the history has no source.
  void SetEcuReadPending(bool pending) { ecuReadPending_ = pending; }
  bool EcuReadPending() const { return ecuReadPending_; }
  // The unit the connection is for (the controller's unit serial; 0 none
  // yet). The history holds cells read from one unit: once the connection is
  // for another, they are another ECU's, and undone to they would be written
  // to this one. The history then starts again as in a fresh editor, at the
  // cells read next or the file loaded.
  void SetUnit(std::uint64_t unit);
  std::uint64_t Unit() const { return unit_; }
  // actTrack may be checked: connected, allowed, and nothing pending.
  bool TrackEnabled() const { return connected_ && applyAllowed_ && !ecuReadPending_; }
  // The chart's visible value span, from which add and subtract take their
  // step (0.5 % of it per press). Starts as the map's chart range.
  void SetVisibleValueRange(double min, double max);

  // 0 X or 1 Y along the grid's columns; the row axis is the other one. The
  // marks stay on their map cells.
  int ColumnAxis() const { return columnAxis_; }
  int RowAxis() const { return 1 - columnAxis_; }
  void SetColumnAxis(int axis);

  // --- Operations ---

  // Starts Op on axis, or continues it (same edit base and step count) when
  // the last edit's snapshot is still pending and Op and axis are the last
  // ones (never for set value).
  void BeginEdit(TMapEditOp op, int axis);
  // Applies op along axis (0 X, 1 Y) with parameter p to the soft selection,
  // computed from the edit base, then marks, sends (tracking), redraws and
  // restarts the undo timer. A non-finite p changes nothing. Returns whether
  // anything was done. A failed send still leaves the edit marked and
  // undoable, and is then raised.
  bool ApplyEditOperation(int axis, TMapEditOp op, double p);

  void AddExecute();                 // actAdd, key +
  void SubstractExecute();           // actSubstract, key -
  void ScaleUpExecute();             // actScaleUp, key *
  void ScaleDownExecute();           // actScaleDown, key /
  void StraightenExecute(int axis);  // actStraightenX (column axis), actStraightenZ (row axis)
  void JoinByLineExecute(int axis);  // actJoinByLine (column axis), actJoinByLineZ (row axis)
  // "Set value...": value from the dialog.
  void SetValueExecute(double value);
  // Negative means no value entered yet (the dialog then starts empty).
  double LastSetValue() const { return lastSetValue_; }
  // Right click on the tool buttons tagged 1 (scale up), 2 (scale down),
  // 3 (add), 4 (subtract) with the amount entered. Raises Exception
  // "Invalid amount" (nothing stored, nothing changed) for an amount that
  // gives no finite operation (scale down by 0).
  void ChangeAmountExecute(int tag, double amount);
  double ScaleAmount() const { return scaleAmount_; }
  double AddAmount() const { return addAmount_; }
  void SetScaleAmount(double amount) { scaleAmount_ = amount; }
  void SetAddAmount(double amount) { addAmount_ = amount; }
  // "<-": the first selected column copied one column to the left.
  void MoveLeftExecute();

  // Softness of the column (X buttons) or row (Z buttons) axis.
  void SharpenExecute(int axis);
  void SmoothenExecute(int axis);

  // FormKeyPress: true when the character has a meaning.
  bool KeyPress(char ch);
  // FormKeyDown's arrows: true when the selection changed.
  bool KeyDown(TSelectionKey key, bool shift, bool alt);

  // Dragging a pivot handle: mouse down takes a fresh edit base; each move
  // applies the tilt with the handle's offset from its centred position
  // (pixels) against the plot's extent along it (pixels).
  void BeginPivotDrag();
  void PivotDrag(TPivotHandle handle, bool rowAxis, double offset, double plotExtent);
  // Dragging a selected chart point (its column-axis index): mouse down takes
  // a fresh edit base; each move adds the difference between value and the
  // base cell under the point in the first selected row to the soft
  // selection.
  void BeginPointDrag(std::int32_t columnIndex);
  void PointDrag(double value);

  // The map's selection changed elsewhere (grid, chart): profiles rebuilt.
  void SelectionChanged();
  // Writes one axis' selection into the map and rebuilds its profile.
  void SetSelection(int axis, std::int32_t first, std::int32_t last);

  // --- Undo ---

  // At once: the redo tail dropped, the current cells appended.
  void TakeUndoSnapshot();
  // The window's timer (timUndoSnapshotTimer): takes the pending snapshot
  // once its time has come.
  void ServiceUndoTimer();
  bool UndoTimerEnabled() const { return snapshotPending_; }
  std::int64_t UndoSnapshotDueMs() const { return snapshotDueMs_; }
  void Undo();
  void Redo();
  void ClearUndo();
  bool UndoEnabled() const { return undoEnabled_; }
  bool RedoEnabled() const { return redoEnabled_; }
  std::size_t UndoCount() const { return undo_.size(); }
  std::size_t UndoPosition() const { return undoPosition_; }

  // --- ECU and file ---

  // actApplyExecute: sends the map. The ECU marks go once the ECU has
  // acknowledged the write, from the cells still as sent; a write that fails
  // or is dropped leaves them, and Apply and Read come back (the failure is
  // shown by whoever sends). Sends nothing while a read is pending.
  void ApplyExecute();
  // actReadExecute: the state before the read becomes a snapshot, unless
  // the history has not started yet (the first read, or the first from
  // another unit): it starts here instead. After it nothing differs from the
  // ECU.
  void ReadExecute();
  // Load of a map file (fileName for the messages): the file's cells
  // resampled onto the map within its limits, as an undo step of their own
  // (or the history's start). Returns what the user must be told (another
  // map's file, cells set to the limits), or "". A refused file changes no
  // cell and raises.
  std::string ImportExecute(std::span<const std::uint8_t> bytes, const std::string& fileName);
  // The history holds only cells that a read, an import or edits of them
  // gave.
  bool HistoryStarted() const { return historyStarted_; }
  // ecFileState: when the map was saved (modified flag false) the file marks
  // go.
  void FileStateChanged();
  bool ApplyEnabled() const { return applyEnabled_ && !ecuReadPending_; }
  bool ReadEnabled() const { return readEnabled_; }
  void SetApplyEnabled(bool on) { applyEnabled_ = on; }
  void SetReadEnabled(bool on) { readEnabled_ = on; }

  // --- State ---

  // Marks of map cell (x, y); 0 outside the map.
  TDataPointStatusSet CellStatus(std::int32_t x, std::int32_t y) const;
  // All marks cleared, sized to the current axes (a rebuilt grid).
  void ResetCellStatus();
  bool FileModified() const { return fileModified_; }
  bool EcuModified() const { return ecuModified_; }

  const std::vector<float>& Profile(int axis) const { return profiles_[axis == 0 ? 0 : 1]; }
  // What a profile strip shows: (axis index, weight) for every cell that the
  // untrimmed profile reaches from the selection's centre.
  std::vector<std::pair<std::int32_t, float>> ProfileWeights(int axis) const;
  std::int32_t StepCount() const { return stepCount_; }
  std::int32_t LastOperation() const { return lastOp_; }
  int LastAxis() const { return lastAxis_; }
  const TMapFormattedValues& EditBase() const { return editBase_; }

 private:
  void BuildProfile(int axis);
  TMapRect WholeMap() const;
  void TakeEditBase();
  // For an amount entered or a drag: no key repeat continues from it.
  void TakeOwnEditBase();
  bool CellsMatchAxes() const;
  // Marks, send, actions, redraw, SetModified, undo timer.
  void FinishEdit(const TMapRect& marked, const TMapRect& changed,
                  const std::vector<std::pair<std::int32_t, std::int32_t>>& alsoMarked);
  void MarkCell(std::int32_t x, std::int32_t y, TDataPointStatusSet marks);
  void RestartUndoTimer();
  void RestoreSnapshot(std::size_t index);
  void SelectionMoved(int axis, bool lastCell);
  // What a send of rect hears: the cells as they are now go with it, and
  // the send becomes the latest one of those cells.
  TCommDone SendDone(const TMapRect& rect);
  void SendSettled(const TMapRect& rect, const TMapFormattedValues& sent, std::uint64_t serial,
                   std::exception_ptr error);
  // Apply and Read back after an edit or a failed write.
  void OfferApplyAndRead();
  // The first read or import: what came before it leaves the history.
  void StartHistory();

  TMapObject& map_;
  Clock& clock_;
  IMapEditView* view_;

  bool connected_ = false;
  bool tracking_ = false;
  bool applyAllowed_ = true;
  bool ecuReadPending_ = false;
  double visibleMin_ = 0;
  double visibleMax_ = 0;
  int columnAxis_ = 0;

  TMapFormattedValues editBase_;
  // The edit base is that of a series of BeginEdit, which a repeat may
  // continue; an amount entered or a drag takes a base of its own, and a
  // key after it must step from what it left.
  bool seriesOpen_ = false;
  std::vector<float> profiles_[2];
  std::int32_t stepCount_ = 0;
  std::int32_t lastOp_ = -1;
  int lastAxis_ = -1;
  double scaleAmount_ = 1.2;
  double addAmount_ = 1.0;
  double lastSetValue_ = -1;
  std::int32_t draggedPoint_ = -1;

  // False until the first read or import, and again once the connection is
  // for another unit: the snapshots until then hold cells that neither this
  // ECU nor a file gave.
  bool historyStarted_ = false;
  std::uint64_t unit_ = 0;
  // The unit whose cells the history holds; none before a read.
  std::optional<std::uint64_t> historyUnit_;
  std::vector<TMapFormattedValues> undo_;
  std::size_t undoPosition_ = 0;
  bool snapshotPending_ = false;
  std::int64_t snapshotDueMs_ = 0;
  bool undoEnabled_ = false;
  bool redoEnabled_ = false;
  bool applyEnabled_ = false;
  bool readEnabled_ = false;

  std::vector<std::vector<TDataPointStatusSet>> status_;  // [x][y]
  // [x][y]: the serial of the latest send that carried the cell. Only that
  // send's acknowledgement tells what the ECU ends up holding.
  std::vector<std::vector<std::uint64_t>> lastSend_;
  std::uint64_t sendSerial_ = 0;
  bool fileModified_ = false;
  bool ecuModified_ = false;

  // Sends settle after this core may be gone (the window closed while a
  // write was queued): they hold this weakly.
  std::shared_ptr<TMapEditCore*> self_ = std::make_shared<TMapEditCore*>(this);
};

}  // namespace ruz
