/*
 * Tests TMapEditCore's cell marks, enabled actions and undo history against a TMapObject. A
 * RecordingOwner records sent regions, writes, modified notices and queued writes. A RecordingView
 * records repainted rectangles, and a FakeClock only moves when a test advances it. Each test
 * builds a fresh map with MakeMap, selects cells with Select, and sets the core's connected,
 * tracking, Apply and read-pending state before the edit that depends on it. It then checks marks
 * via CellStatus and what reached the owner. Undo steps are separated by advancing the clock past
 * kUndoSnapshotDelayMs or by calling TakeUndoSnapshot.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "MapEditFixture.h"
#include "base/Clock.h"
#include "base/Exception.h"
#include "ui/mapedit/MapEditCore.h"

namespace ruz {
namespace {

using test::MakeMap;
using test::RecordingOwner;
using test::RecordingView;
using test::RowAlongX;
using test::Select;

// Both marks together: the cell differs from the saved file and from the ECU. Connected, untracked
// edits leave this, and so do failed or dropped writes.
constexpr TDataPointStatusSet kBoth = dpsFileModified | dpsEcuModified;

// Compares the four edges of two map rectangles, for checking recorded regions and repainted
// rectangles.
bool SameRect(const TMapRect& a, const TMapRect& b) {
  return a.Left == b.Left && a.Top == b.Top && a.Right == b.Right && a.Bottom == b.Bottom;
}

// --- Marks, sending and the actions after an edit ---

TEST(MapEditBookkeeping, MarksFollowConnectionTrackingAndOptions) {
  // One row per state: connected, tracking and Apply allowed, then the expected marks on the
  // selected cells, the ECU-modified flag, Apply and Read enabled, regions sent and modified
  // notices. With "tracking", one region goes out, so only the file mark stays. With "Apply not
  // allowed", the owner hears of no modification.
  struct Case {
    const char* name;
    bool connected, tracking, allowed;
    TDataPointStatusSet marks;
    bool ecuModified, apply, read;
    std::size_t regions;
    int modified;
  } cases[] = {
      {"disconnected", false, false, true, dpsFileModified, false, true, false, 0, 1},
      {"connected", true, false, true, kBoth, true, true, true, 0, 1},
      {"tracking", true, true, true, dpsFileModified, false, false, false, 1, 1},
      {"Apply not allowed", true, false, false, kBoth, true, false, true, 0, 0},
  };
  for (const auto& c : cases) {
    TMapObject map;
    RecordingOwner owner;
    map.SetOwner(&owner);
    MakeMap(map, 5, 3);
    // Axis 0 from 1 to 2 and axis 1 at 1: the edit covers cells (1,1) and (2,1), as the expected
    // rectangle {1, 1, 2, 1} shows.
    Select(map, 0, 1, 2);
    Select(map, 1, 1, 1);
    FakeClock clock;
    RecordingView view;
    TMapEditCore core(map, clock, &view);
    // The three setters run before AddExecute because the edit reads them when it marks and sends
    // its cells.
    core.SetConnected(c.connected);
    core.SetTracking(c.tracking);
    core.SetApplyAllowed(c.allowed);
    core.AddExecute();
    for (int x = 0; x < 5; ++x)
      for (int y = 0; y < 3; ++y) {
        const bool selected = x >= 1 && x <= 2 && y == 1;
        // Every cell outside the selection must stay unmarked in every case.
        EXPECT_EQ(core.CellStatus(x, y), selected ? c.marks : 0) << c.name << " " << x << "," << y;
      }
    EXPECT_TRUE(core.FileModified()) << c.name;
    EXPECT_EQ(core.EcuModified(), c.ecuModified) << c.name;
    EXPECT_EQ(core.ApplyEnabled(), c.apply) << c.name;
    EXPECT_EQ(core.ReadEnabled(), c.read) << c.name;
    ASSERT_EQ(owner.regions.size(), c.regions) << c.name;
    if (c.regions) {
      EXPECT_TRUE(SameRect(owner.regions[0], {1, 1, 2, 1})) << c.name;
    }
    // Without Apply allowed, FileModified still turns on, yet neither the owner nor the map's
    // modified flag hears of the edit.
    EXPECT_EQ(owner.modified, c.modified) << c.name;
    EXPECT_EQ(map.IsModified(), c.modified > 0) << c.name;
    // The view gets exactly one repaint, for the selected rectangle, whatever the connection
    // state.
    ASSERT_EQ(view.cells.size(), 1u) << c.name;
    EXPECT_TRUE(SameRect(view.cells[0], {1, 1, 2, 1})) << c.name;
    EXPECT_TRUE(core.UndoEnabled()) << c.name;
    EXPECT_FALSE(core.RedoEnabled()) << c.name;
    // An edit only starts the undo timer; the snapshot itself comes later.
    EXPECT_TRUE(core.UndoTimerEnabled()) << c.name;
  }
}

TEST(MapEditBookkeeping, MoveLeftFollowsTheSameRules) {
  TMapObject map;
  RecordingOwner owner;
  map.SetOwner(&owner);
  MakeMap(map, 3, 1);
  Select(map, 0, 1, 2);
  FakeClock clock;
  TMapEditCore core(map, clock, nullptr);
  // First move with Apply not allowed: the cells change and undo is offered, but no modified
  // notice reaches the owner.
  core.SetApplyAllowed(false);
  core.MoveLeftExecute();
  EXPECT_EQ(map.Rows()[0][0], 10.0f);
  EXPECT_FALSE(core.ApplyEnabled());
  EXPECT_EQ(owner.modified, 0);
  EXPECT_TRUE(core.UndoEnabled());

  // Second move connected and tracking: one region covering x 0..1 of row 0 is sent and one
  // modified notice follows.
  core.SetApplyAllowed(true);
  core.SetConnected(true);
  core.SetTracking(true);
  core.MoveLeftExecute();
  ASSERT_EQ(owner.regions.size(), 1u);
  EXPECT_TRUE(SameRect(owner.regions[0], {0, 0, 1, 0}));
  EXPECT_EQ(owner.modified, 1);
}

TEST(MapEditBookkeeping, SoftEdgeCellsThatChangedAreMarkedAndSent) {
  TMapObject map;
  RecordingOwner owner;
  map.SetOwner(&owner);
  MakeMap(map, 8, 1, [](int, int) { return 0.0f; });
  Select(map, 0, 3, 3, 1);  // widened to 0..6
  FakeClock clock;
  TMapEditCore core(map, clock, nullptr);
  core.SetConnected(true);
  core.SetTracking(true);
  // Each cell of the widened range changed, not only cell 3. So all of x 0..6 take the file mark
  // (the ECU already got them) and one region covering them is sent. Cell 7 is outside and stays
  // unmarked.
  core.ChangeAmountExecute(3, 10);
  for (int x = 0; x <= 6; ++x) EXPECT_EQ(core.CellStatus(x, 0), dpsFileModified) << x;
  EXPECT_EQ(core.CellStatus(7, 0), 0);
  ASSERT_EQ(owner.regions.size(), 1u);
  EXPECT_TRUE(SameRect(owner.regions[0], {0, 0, 6, 0}));
}

TEST(MapEditBookkeeping, AFailedTrackingSendLeavesTheEditMarkedAndUndoable) {
  TMapObject map;
  RecordingOwner owner;
  // failSend makes the owner's send throw.
  owner.failSend = true;
  map.SetOwner(&owner);
  MakeMap(map, 4, 1, [](int, int) { return 1.0f; });
  Select(map, 0, 1, 1);
  FakeClock clock;
  TMapEditCore core(map, clock, nullptr);
  core.SetConnected(true);
  core.SetTracking(true);
  // The send throws after the cell changed from 1 to 3. The value stays, both marks stay because
  // the ECU never got it, and Apply, Read and Undo stay offered.
  EXPECT_THROW(core.ChangeAmountExecute(3, 2), Exception);
  EXPECT_FLOAT_EQ(map.Rows()[1][0], 3.0f);
  EXPECT_EQ(core.CellStatus(1, 0), kBoth);
  EXPECT_TRUE(core.EcuModified());
  EXPECT_TRUE(core.ApplyEnabled());
  EXPECT_TRUE(core.ReadEnabled());
  EXPECT_TRUE(core.UndoEnabled());
  EXPECT_TRUE(core.UndoTimerEnabled());
  EXPECT_EQ(owner.modified, 1);
}

// Until the map was read from the ECU (or imported), nothing the editor holds
// may reach it: neither Apply nor a tracked edit.
TEST(MapEditBookkeeping, NothingIsWrittenWhileTheEcusMapIsUnread) {
  TMapObject map;
  RecordingOwner owner;
  map.SetOwner(&owner);
  MakeMap(map, 3, 1, [](int, int) { return 0.0f; });
  Select(map, 0, 1, 1);
  FakeClock clock;
  TMapEditCore core(map, clock, nullptr);
  core.SetConnected(true);
  // Marks the ECU's map as unread: Track turns off, and Apply stays off even when asked for.
  core.SetEcuReadPending(true);
  EXPECT_FALSE(core.TrackEnabled());
  core.SetApplyEnabled(true);
  EXPECT_FALSE(core.ApplyEnabled());
  core.ApplyExecute();
  core.SetTracking(true);  // cannot happen through the window; still safe
  core.AddExecute();
  // Neither ApplyExecute nor the tracked AddExecute reached the owner.
  EXPECT_EQ(owner.writes, 0);
  EXPECT_TRUE(owner.regions.empty());
  EXPECT_EQ(core.CellStatus(1, 0), kBoth);  // not sent: differs from the ECU
  EXPECT_FALSE(core.ApplyEnabled());

  // The read supplies cells 6, 7 and 8. Once it lands, the pending flag clears and Track and Apply
  // work again.
  const TMapFormattedValues ecu{{6}, {7}, {8}};
  owner.readCells = &ecu;
  core.SetTracking(false);
  core.ReadExecute();
  EXPECT_FALSE(core.EcuReadPending());
  EXPECT_TRUE(core.TrackEnabled());
  core.AddExecute();
  EXPECT_TRUE(core.ApplyEnabled());
  core.ApplyExecute();
  EXPECT_EQ(owner.writes, 1);
  // The second Add raised cell 1 above its read value of 7; cell 0 is outside the selection and
  // keeps the 6 it read.
  EXPECT_GT(map.Rows()[1][0], 7.0f);
  EXPECT_EQ(map.Rows()[0][0], 6.0f);
}

TEST(MapEditBookkeeping, ApplyAndSaveClearTheirMarks) {
  TMapObject map;
  RecordingOwner owner;
  map.SetOwner(&owner);
  MakeMap(map, 3, 1);
  Select(map, 0, 0, 1);
  FakeClock clock;
  RecordingView view;
  TMapEditCore core(map, clock, &view);
  core.SetConnected(true);
  core.AddExecute();

  owner.failSend = true;
  // A failed Apply keeps both marks and keeps Apply on, so it can be retried.
  EXPECT_THROW(core.ApplyExecute(), Exception);
  EXPECT_EQ(core.CellStatus(0, 0), kBoth);
  EXPECT_TRUE(core.ApplyEnabled());

  owner.failSend = false;
  // A successful Apply removes only the ECU mark and turns Apply and Read off. The file mark waits
  // for the map to be saved.
  core.ApplyExecute();
  EXPECT_EQ(owner.writes, 1);
  EXPECT_TRUE(map.IsSent());
  EXPECT_EQ(core.CellStatus(0, 0), dpsFileModified);
  EXPECT_EQ(core.CellStatus(1, 0), dpsFileModified);
  EXPECT_FALSE(core.EcuModified());
  EXPECT_FALSE(core.ApplyEnabled());
  EXPECT_FALSE(core.ReadEnabled());

  core.FileStateChanged();  // the map is still modified: not saved yet
  EXPECT_EQ(core.CellStatus(0, 0), dpsFileModified);
  // Clearing the modified flag stands for a save; FileStateChanged then drops the file marks.
  map.SetModified(false);
  core.FileStateChanged();
  EXPECT_EQ(core.CellStatus(0, 0), 0);
  EXPECT_FALSE(core.FileModified());
}

// Apply and tracked edits go through the queue: the ECU marks go only once
// the ECU acknowledged the write, and only from cells still as they were
// sent; a failed or dropped write leaves the cells marked and offers Apply
// and Read again.
TEST(MapEditBookkeeping, TheEcuMarksGoOnlyOnceTheEcuAcknowledged) {
  TMapObject map;
  RecordingOwner owner;
  // holdWrites keeps writes in owner.pending until Settle, so the ECU marks wait for the
  // acknowledgement.
  owner.holdWrites = true;
  map.SetOwner(&owner);
  MakeMap(map, 3, 1);
  FakeClock clock;
  RecordingView view;
  // Held by pointer so the core can be destroyed while a write is still queued.
  auto core = std::make_unique<TMapEditCore>(map, clock, &view);
  core->SetConnected(true);
  Select(map, 0, 0, 1);
  core->AddExecute();
  // While the write waits, the cells keep both marks and Apply stays off.
  core->ApplyExecute();
  EXPECT_EQ(core->CellStatus(0, 0), kBoth);
  EXPECT_FALSE(core->ApplyEnabled());

  // Cell 1 edited again while the write waits in the queue.
  Select(map, 0, 1, 1);
  core->AddExecute();
  // Settle with no message acknowledges the write. Cell 0, unchanged since it was sent, loses its
  // ECU mark. Cell 1, edited while queued, keeps it. The view gets one settled notice.
  owner.Settle();
  EXPECT_EQ(view.settled, 1);
  EXPECT_EQ(core->CellStatus(0, 0), dpsFileModified);
  EXPECT_EQ(core->CellStatus(1, 0), kBoth);
  EXPECT_TRUE(core->EcuModified());

  core->ApplyExecute();
  // Settle with a message fails the write: both sent cells get their ECU mark back, and Apply and
  // Read are offered again.
  owner.Settle("Time out on USB");
  for (int x : {0, 1}) EXPECT_EQ(core->CellStatus(x, 0), kBoth) << x;
  EXPECT_EQ(core->CellStatus(2, 0), dpsEcuModified);  // the ECU's cell is unknown now
  EXPECT_TRUE(core->ApplyEnabled());
  EXPECT_TRUE(core->ReadEnabled());

  // A tracked edit whose write is dropped.
  core->ReadExecute();
  core->SetTracking(true);
  // A tracked edit shows only the file mark while its write waits; when the write is dropped, the
  // ECU mark comes back.
  core->AddExecute();
  EXPECT_EQ(core->CellStatus(1, 0), dpsFileModified);
  owner.Settle("No device connected");
  EXPECT_EQ(core->CellStatus(1, 0), kBoth);
  EXPECT_TRUE(core->ApplyEnabled());

  // A write that settles after its editor closed.
  core->SetTracking(false);
  core->ApplyExecute();
  // Destroys the core with a write still queued. Settling it afterwards must empty the queue
  // without reaching the core.
  core.reset();
  owner.Settle();
  EXPECT_TRUE(owner.pending.empty());
}

// Two writes of one cell in the queue, and the cell taken back to what the
// first one carries without being sent again: once both have landed the ECU
// holds the second one's value, so the cell must still show that it differs.
TEST(MapEditBookkeeping, AnEarlierWriteDoesNotClearACellALaterWriteChanges) {
  struct Case {
    const char* name;
    bool tracking;
    // In the first case the writes come from Apply and Undo runs untracked; in the second they
    // come from tracked edits and Undo's own send throws.
    bool failUndoSend;
  } cases[] = {
      {"applied, undone untracked", false, false},
      {"tracked, undo send refused", true, true},
  };
  for (const auto& c : cases) {
    TMapObject map;
    RecordingOwner owner;
    owner.holdWrites = true;
    map.SetOwner(&owner);
    MakeMap(map, 3, 1, [](int, int) { return 1.0f; });
    Select(map, 0, 1, 1);
    FakeClock clock;
    TMapEditCore core(map, clock, nullptr);
    core.SetConnected(true);
    core.SetTracking(c.tracking);
    core.ChangeAmountExecute(3, 1);  // 2
    if (!c.tracking) core.ApplyExecute();
    // Advancing by the delay makes the second change its own undo step.
    clock.advance(TMapEditCore::kUndoSnapshotDelayMs);
    core.ChangeAmountExecute(3, 1);  // 3
    if (!c.tracking) core.ApplyExecute();
    // Both writes are still queued, the first carrying 2 and the second 3.
    ASSERT_EQ(owner.pending.size(), 2u) << c.name;
    core.SetTracking(false);
    owner.failSend = c.failUndoSend;
    // Tracking goes back on with failSend set, so Undo tries to send and throws. The restored
    // value and marks must hold anyway.
    if (c.failUndoSend) core.SetTracking(true);
    try {
      core.Undo();
    } catch (const Exception&) {
      EXPECT_TRUE(c.failUndoSend) << c.name;
    }
    // Undo brings back 2, the same value the first queued write carries.
    ASSERT_FLOAT_EQ(map.Rows()[1][0], 2.0f) << c.name;
    ASSERT_EQ(core.CellStatus(1, 0), kBoth) << c.name;
    owner.Settle();  // the ECU holds 2
    owner.Settle();  // the ECU holds 3
    // Once both writes have landed the ECU holds 3, so the acknowledgement of the write carrying 2
    // must not clear the cell now showing 2.
    EXPECT_EQ(core.CellStatus(1, 0), kBoth) << c.name;
    EXPECT_TRUE(core.EcuModified()) << c.name;
    EXPECT_TRUE(core.ApplyEnabled()) << c.name;
  }
}

TEST(MapEditBookkeeping, MarksStayOnTheirCellsWhenTheAxesSwap) {
  TMapObject map;
  MakeMap(map, 4, 3);
  Select(map, 0, 2, 2);
  Select(map, 1, 0, 0);
  FakeClock clock;
  TMapEditCore core(map, clock, nullptr);
  core.AddExecute();
  // After the swap, CellStatus still takes map X then Y: the edited cell (2,0) keeps its mark and
  // (0,2) has none.
  core.SetColumnAxis(1);
  EXPECT_EQ(core.RowAxis(), 0);
  EXPECT_EQ(core.CellStatus(2, 0), dpsFileModified);
  EXPECT_EQ(core.CellStatus(0, 2), 0);
}

// --- Undo and redo ---

TEST(MapEditUndo, EditsWithinTheDelayAreOneStep) {
  TMapObject map;
  MakeMap(map, 3, 1, [](int, int) { return 10.0f; });
  FakeClock clock;
  TMapEditCore core(map, clock, nullptr);
  // A fresh core already holds one entry, the starting cells, with nothing to undo.
  EXPECT_EQ(core.UndoCount(), 1u);
  EXPECT_FALSE(core.UndoEnabled());
  core.AddExecute();
  // ServiceUndoTimer is never called between these edits, so no snapshot separates them.
  clock.advance(1000);
  core.ScaleUpExecute();  // another operation: a fresh base, same undo step
  clock.advance(1000);
  core.AddExecute();
  const float edited = map.Rows()[0][0];
  EXPECT_NE(edited, 10.0f);
  EXPECT_EQ(core.UndoCount(), 1u);
  EXPECT_TRUE(core.UndoEnabled());

  core.Undo();  // takes the pending snapshot first
  EXPECT_EQ(map.Rows()[0][0], 10.0f);
  // The pending snapshot made a second entry and Undo moved back to the first. So Undo is off,
  // Redo is on and the timer stops.
  EXPECT_EQ(core.UndoCount(), 2u);
  EXPECT_EQ(core.UndoPosition(), 1u);
  EXPECT_FALSE(core.UndoEnabled());
  EXPECT_TRUE(core.RedoEnabled());
  EXPECT_FALSE(core.UndoTimerEnabled());

  core.Redo();
  EXPECT_EQ(map.Rows()[0][0], edited);
  EXPECT_TRUE(core.UndoEnabled());
  EXPECT_FALSE(core.RedoEnabled());
  core.Redo();  // nothing more to redo
  EXPECT_EQ(map.Rows()[0][0], edited);
}

TEST(MapEditUndo, TheTimerTakesTheSnapshotWhenItsTimeHasCome) {
  TMapObject map;
  MakeMap(map, 3, 1);
  // The clock starts at 5000, so a snapshot due at 6500 is 1500 ms after the edit.
  FakeClock clock(5000);
  TMapEditCore core(map, clock, nullptr);
  core.AddExecute();
  EXPECT_EQ(core.UndoSnapshotDueMs(), 6500);
  // One millisecond short, servicing does nothing; at exactly the due time it snapshots, giving
  // two entries and stopping the timer.
  clock.advance(1499);
  core.ServiceUndoTimer();
  EXPECT_TRUE(core.UndoTimerEnabled());
  clock.advance(1);
  core.ServiceUndoTimer();
  EXPECT_FALSE(core.UndoTimerEnabled());
  EXPECT_EQ(core.UndoCount(), 2u);
  EXPECT_EQ(core.StepCount(), 0);
}

TEST(MapEditUndo, AnEditAfterUndoDropsTheRedoTail) {
  TMapObject map;
  MakeMap(map, 2, 1, [](int, int) { return 0.0f; });
  FakeClock clock;
  TMapEditCore core(map, clock, nullptr);
  // Two explicit snapshots put entries for 1 and 2 after the starting 0.
  core.SetValueExecute(1);
  core.TakeUndoSnapshot();
  core.SetValueExecute(2);
  core.TakeUndoSnapshot();
  core.Undo();
  EXPECT_EQ(map.Rows()[0][0], 1.0f);
  EXPECT_TRUE(core.RedoEnabled());
  // An edit after an Undo drops the redo entry holding 2.
  core.SetValueExecute(3);
  EXPECT_FALSE(core.RedoEnabled());
  core.Redo();  // the edit is kept, not replaced by the dropped tail
  EXPECT_EQ(map.Rows()[0][0], 3.0f);
  // The list now holds 0, 1 and 3.
  EXPECT_EQ(core.UndoCount(), 3u);
  core.Undo();
  EXPECT_EQ(map.Rows()[0][0], 1.0f);
  core.Undo();
  EXPECT_EQ(map.Rows()[0][0], 0.0f);
  EXPECT_FALSE(core.UndoEnabled());
  core.Undo();  // at the start
  EXPECT_EQ(map.Rows()[0][0], 0.0f);
}

TEST(MapEditUndo, RestoredCellsShowAndTrackThatTheyDifferFromTheEcu) {
  TMapObject map;
  RecordingOwner owner;
  map.SetOwner(&owner);
  MakeMap(map, 4, 2, [](int, int) { return 5.0f; });
  Select(map, 0, 1, 2);
  FakeClock clock;
  RecordingView view;
  TMapEditCore core(map, clock, &view);
  core.SetConnected(true);
  core.AddExecute();
  core.ApplyExecute();  // the ECU holds the edit
  ASSERT_EQ(core.CellStatus(1, 0), dpsFileModified);
  // Undo brings back 5 while the ECU holds the edit, so the restored cells get both marks. Cell 0
  // was never selected and stays unmarked.
  core.Undo();
  EXPECT_EQ(map.Rows()[1][0], 5.0f);
  EXPECT_EQ(core.CellStatus(1, 0), kBoth);
  EXPECT_EQ(core.CellStatus(0, 0), 0);
  EXPECT_TRUE(core.EcuModified());
  EXPECT_TRUE(core.ApplyEnabled());
  EXPECT_EQ(owner.modified, 1);  // undo leaves the modified flag alone

  // Redo while tracking sends the selected region, x 1..2 of row 0.
  core.SetTracking(true);
  core.Redo();
  ASSERT_EQ(owner.regions.size(), 1u);
  EXPECT_TRUE(SameRect(owner.regions[0], {1, 0, 2, 0}));

  // Apply is turned off first. The failing tracked Undo throws after restoring the cell and turns
  // Apply back on.
  owner.failSend = true;
  core.SetApplyEnabled(false);
  EXPECT_THROW(core.Undo(), Exception);
  EXPECT_EQ(map.Rows()[1][0], 5.0f);
  EXPECT_TRUE(core.ApplyEnabled());
}

TEST(MapEditUndo, SnapshotsThatNoLongerFitTheAxesAreDropped) {
  TMapObject map;
  MakeMap(map, 3, 2);
  FakeClock clock;
  TMapEditCore core(map, clock, nullptr);
  core.AddExecute();
  core.TakeUndoSnapshot();
  MakeMap(map, 4, 2);  // a layout change
  // Clears the marks for the new layout.
  core.ResetCellStatus();
  const TMapFormattedValues cells = map.Rows();
  // The snapshot no longer fits 4 by 2, so Undo drops it, leaves the cells alone and keeps one
  // entry.
  core.Undo();
  EXPECT_EQ(map.Rows(), cells);
  EXPECT_EQ(core.UndoCount(), 1u);
  EXPECT_FALSE(core.UndoEnabled());
  core.AddExecute();  // the edit base follows the new axes
  EXPECT_FLOAT_EQ(map.Rows()[0][0], 0.5f);
}

TEST(MapEditUndo, AReadInTheSessionIsItsOwnUndoStep) {
  TMapObject map;
  RecordingOwner owner;
  map.SetOwner(&owner);
  MakeMap(map, 2, 1, [](int, int) { return 0.0f; });
  FakeClock clock;
  TMapEditCore core(map, clock, nullptr);
  core.SetConnected(true);
  const TMapFormattedValues first{{1}, {1}};
  owner.readCells = &first;
  // The first read, {1, 1}, starts the history.
  core.ReadExecute();
  core.SetValueExecute(4);
  // Editing to 4 marks both, since the ECU holds 1.
  ASSERT_EQ(core.CellStatus(0, 0), kBoth);
  const TMapFormattedValues ecu{{7}, {8}};
  owner.readCells = &ecu;
  // The second read replaces the cells with the ECU's. The ECU mark goes and Apply and Read turn
  // off, while the file mark stays until a save.
  core.ReadExecute();
  EXPECT_EQ(map.Rows(), ecu);
  EXPECT_EQ(core.CellStatus(0, 0), dpsFileModified);
  EXPECT_FALSE(core.EcuModified());
  EXPECT_FALSE(core.ApplyEnabled());
  EXPECT_FALSE(core.ReadEnabled());
  // Two Undos step back through the edit (4, 1) to the first read (1, 1); no further step exists.
  core.Undo();
  EXPECT_EQ(RowAlongX(map, 0), (std::vector<float>{4, 1}));
  core.Undo();
  EXPECT_EQ(RowAlongX(map, 0), (std::vector<float>{1, 1}));
  EXPECT_FALSE(core.UndoEnabled());
}

// A session on unit 1: its cells read, then one of them edited.
void EditAnotherUnit(TMapEditCore& core, RecordingOwner& owner) {
  // Static, so the pointer left in owner.readCells stays valid after the function returns.
  static const TMapFormattedValues other{{1}, {2}, {3}};
  core.SetUnit(1);
  owner.readCells = &other;
  core.ReadExecute();
  core.SetValueExecute(3);
}

// The cells before the first read or import were given by neither the ECU
// nor a file (all zero in a fresh program): no way into the history may
// bring them back, or Undo, tracked or applied, writes them over the ECU's
// map.
TEST(MapEditUndo, TheHistoryStartsAtTheFirstReadOrImport) {
  const TMapFormattedValues ecu{{7}, {8}, {9}};
  TMapObject fileMap;
  MakeMap(fileMap, 3, 1, [](int, int) { return 5.0f; });
  const std::vector<std::uint8_t> file = fileMap.SaveToBytes();
  // before runs whatever precedes the first successful read or import; import chooses
  // ImportExecute over ReadExecute; source is what the map must then hold.
  struct Case {
    const char* name;
    std::function<void(TMapEditCore&, RecordingOwner&)> before;
    bool import;
    TMapFormattedValues source;
  } cases[] = {
      {"read at opening", [](TMapEditCore&, RecordingOwner&) {}, false, ecu},
      {"offline edits, then a read",
       [](TMapEditCore& core, RecordingOwner&) {
         core.SetConnected(false);
         core.SetValueExecute(3);
         core.TakeUndoSnapshot();
         core.SetValueExecute(4);
         core.SetConnected(true);
       },
       false, ecu},
      {"an undo's redo tail, then a read",
       [](TMapEditCore& core, RecordingOwner&) {
         core.SetValueExecute(3);
         core.Undo();
         ASSERT_TRUE(core.RedoEnabled());
       },
       false, ecu},
      {"a failed read, an edit, then a read",
       [](TMapEditCore& core, RecordingOwner& owner) {
         // With no cells and failRead set, the read throws.
         owner.readCells = nullptr;
         owner.failRead = true;
         EXPECT_THROW(core.ReadExecute(), Exception);
         owner.failRead = false;
         core.SetValueExecute(3);
       },
       false, ecu},
      {"a session on another unit, then a read",
       [](TMapEditCore& core, RecordingOwner& owner) {
         EditAnotherUnit(core, owner);
         core.TakeUndoSnapshot();
         core.SetValueExecute(4);
         // Switching to unit 2 leaves the history built on unit 1.
         core.SetUnit(2);
       },
       false, ecu},
      {"a session on another unit, its read failed, then an import",
       [](TMapEditCore& core, RecordingOwner& owner) {
         EditAnotherUnit(core, owner);
         core.SetUnit(2);
         // Unit 2's map is marked unread again before its read fails.
         core.SetEcuReadPending(true);
         owner.failRead = true;
         EXPECT_THROW(core.ReadExecute(), Exception);
         owner.failRead = false;
       },
       true, fileMap.Rows()},
      {"an edit, then an import",
       [](TMapEditCore& core, RecordingOwner&) { core.SetValueExecute(3); }, true, fileMap.Rows()},
      {"a refused import, then an import",
       [&](TMapEditCore& core, RecordingOwner&) {
         core.SetValueExecute(3);
         // A one-byte file is refused with an exception.
         EXPECT_THROW(core.ImportExecute(std::vector<std::uint8_t>{0}, "bad.map"), Exception);
       },
       true, fileMap.Rows()},
  };
  for (const auto& c : cases) {
    TMapObject map;
    RecordingOwner owner;
    map.SetOwner(&owner);
    MakeMap(map, 3, 1, [](int, int) { return 0.0f; });
    map.SetMapId(fileMap.GetMapId());
    Select(map, 0, 0, 2);
    FakeClock clock;
    TMapEditCore core(map, clock, nullptr);
    core.SetConnected(true);
    // Every case starts connected with the ECU's map unread.
    core.SetEcuReadPending(true);
    c.before(core, owner);
    // Nothing in any before sequence may start the history.
    EXPECT_FALSE(core.HistoryStarted()) << c.name;
    owner.readCells = &ecu;
    if (c.import)
      core.ImportExecute(file, "a.map");
    else
      core.ReadExecute();
    ASSERT_EQ(map.Rows(), c.source) << c.name;
    EXPECT_TRUE(core.HistoryStarted()) << c.name;
    EXPECT_FALSE(core.UndoEnabled()) << c.name;
    EXPECT_FALSE(core.RedoEnabled()) << c.name;
    // At the start of the history, a tracked Undo and Redo change nothing and send nothing.
    core.SetTracking(true);
    core.Undo();
    core.Redo();
    EXPECT_EQ(map.Rows(), c.source) << c.name;
    EXPECT_TRUE(owner.regions.empty()) << c.name;
    // Edits undone to their start end at the source's cells.
    core.SetTracking(false);
    // Two edits a delay apart make two steps. Undoing all of them, and one Undo more, ends at the
    // source's cells.
    core.SetValueExecute(11);
    clock.advance(TMapEditCore::kUndoSnapshotDelayMs);
    core.SetValueExecute(12);
    while (core.UndoEnabled()) core.Undo();
    EXPECT_EQ(map.Rows(), c.source) << c.name;
    core.Undo();
    EXPECT_EQ(map.Rows(), c.source) << c.name;
  }
}

// The same unit connected again: its cells, and the edits of them, stay in
// the history, and its read is an undo step. So do a file's cells loaded
// before any unit was read: they came from no other ECU.
TEST(MapEditUndo, TheSameUnitAgainKeepsTheHistory) {
  TMapObject map;
  RecordingOwner owner;
  map.SetOwner(&owner);
  MakeMap(map, 2, 1, [](int, int) { return 0.0f; });
  FakeClock clock;
  TMapEditCore core(map, clock, nullptr);
  core.SetConnected(true);
  core.SetUnit(1);
  const TMapFormattedValues first{{1}, {1}};
  owner.readCells = &first;
  core.ReadExecute();
  core.SetValueExecute(4);
  // Disconnecting and reconnecting to the same unit 1 keeps the history, so Undo is still offered.
  core.SetConnected(false);
  core.SetConnected(true);
  core.SetUnit(1);
  EXPECT_TRUE(core.UndoEnabled());
  const TMapFormattedValues again{{4}, {1}};
  owner.readCells = &again;
  // The read of {4, 1} is a step of its own. Two Undos pass it and the edit, ending at the first
  // read, where the history starts.
  core.ReadExecute();
  core.Undo();
  core.Undo();
  EXPECT_EQ(map.Rows(), first);
  EXPECT_FALSE(core.UndoEnabled());

  TMapObject fileMap;
  MakeMap(fileMap, 2, 1, [](int, int) { return 5.0f; });
  TMapObject offline;
  offline.SetOwner(&owner);
  MakeMap(offline, 2, 1, [](int, int) { return 0.0f; });
  // A core that is never connected: the import starts its history. After unit 2's read, two Undos
  // still reach the file's cells, because no unit was read before them.
  TMapEditCore fresh(offline, clock, nullptr);
  fresh.ImportExecute(fileMap.SaveToBytes(), "a.map");
  fresh.SetValueExecute(6);
  fresh.SetConnected(true);
  fresh.SetUnit(2);
  owner.readCells = &first;
  fresh.ReadExecute();
  fresh.Undo();
  fresh.Undo();
  EXPECT_EQ(offline.Rows(), fileMap.Rows());
}

TEST(MapEditUndo, AnImportSaysWhenItTookAnotherMapOrHeldValuesToTheLimits) {
  // Builds the bytes of a 2 by 1 map file with the given id, name and cell value.
  const auto fileOf = [](std::uint8_t id, const char* name, float cell) {
    TMapObject m;
    MakeMap(m, 2, 1, [cell](int, int) { return cell; });
    m.SetMapId(id);
    m.SetName(name);
    return m.SaveToBytes();
  };
  struct Case {
    std::vector<std::uint8_t> file;
    const char* said;
  } cases[] = {
      {fileOf(9, "Main", 50), ""},
      {fileOf(5, "Idle", 50), "The file \"i.map\" holds the map \"Idle\", not \"Main\"."},
      {fileOf(5, "", 50), "The file \"i.map\" holds another map, not \"Main\"."},
      {fileOf(5, "Idle", 800),
       "The file \"i.map\" holds the map \"Idle\", not \"Main\". 3 values were beyond the "
       "limits -40 to 120.5 and were set to the nearest limit."},
      {fileOf(9, "Main", -41),
       "3 values of the file \"i.map\" were beyond the limits -40 to 120.5 and were set to the "
       "nearest limit."},
  };
  for (const auto& c : cases) {
    TMapObject map;
    MakeMap(map, 3, 1);
    map.SetMapId(9);
    map.SetName("Main");
    map.Info().ValueMin = -40;
    map.Info().ValueMax = 120.5f;
    FakeClock clock;
    RecordingView view;
    TMapEditCore core(map, clock, &view);
    EXPECT_EQ(core.ImportExecute(c.file, "i.map"), c.said);
    // Every import repaints cells on the view.
    ASSERT_FALSE(view.cells.empty());
  }
  // One value held to a limit.
  TMapObject map;
  MakeMap(map, 1, 1);
  map.SetMapId(9);
  map.Info().ValueMax = 120;
  FakeClock clock;
  TMapEditCore core(map, clock, nullptr);
  // One clamped value uses the singular wording, and the 800 lands on the limit 120.
  EXPECT_EQ(core.ImportExecute(fileOf(9, "", 800), "i.map"),
            "1 value of the file \"i.map\" was beyond the limits -1000 to 120 and was set to the "
            "nearest limit.");
  EXPECT_EQ(map.Rows()[0][0], 120);
}

TEST(MapEditUndo, ClearUndoEmptiesTheList) {
  TMapObject map;
  MakeMap(map, 2, 2);
  FakeClock clock;
  TMapEditCore core(map, clock, nullptr);
  core.AddExecute();
  core.TakeUndoSnapshot();
  // ClearUndo leaves no entries at all, so Undo and Redo afterwards change nothing.
  core.ClearUndo();
  EXPECT_EQ(core.UndoCount(), 0u);
  EXPECT_EQ(core.UndoPosition(), 0u);
  EXPECT_FALSE(core.UndoEnabled());
  EXPECT_FALSE(core.RedoEnabled());
  const TMapFormattedValues cells = map.Rows();
  core.Undo();
  core.Redo();
  EXPECT_EQ(map.Rows(), cells);
}

}  // namespace
}  // namespace ruz
