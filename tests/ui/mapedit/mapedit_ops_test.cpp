/*
 * Tests the map editor core without a window: the matrix routines and the falloff profile first,
 * then TMapEditCore operations on small generated maps, and last the keys, buttons, dialogs and
 * drags that lead to those operations. Each test builds an Editor from a Setup, which fills a
 * TMapObject and writes its X and Y selections before the core is constructed with a FakeClock.
 * Advancing that clock decides whether a repeated trigger continues the open series, stepping from
 * one saved base, or starts a new series from the current cells. As the fills and checks here use
 * it, Rows()[i][j] is X index i and Y index j.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "MapEditFixture.h"
#include "base/Clock.h"
#include "base/Exception.h"
#include "ui/mapedit/MapEditCore.h"

namespace ruz {
namespace {

using test::MakeMap;
using test::RowAlongX;
using test::Select;

// Non-finite inputs: given these, operations and drags must refuse and leave the cells alone, and
// the amount dialog must throw.
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// What an editor test starts from: nx by ny cells (10 i + j unless fill
// gives them), the selection along X and along Y (hard edges, 0..0 unless
// given), and the view the core reports to.
struct Setup {
  // Cell counts along X and Y; zero on both gives the empty map case.
  int nx = 1;
  int ny = 1;
  // Called as fill(i, j) with i the X index and j the Y index; the default lets a value show its
  // cell, e.g. cell (2, 1) holds 21.
  std::function<float(int, int)> fill = [](int i, int j) { return static_cast<float>(10 * i + j); };
  // X selection; a soft of 0 is a hard edge, a negative soft is read as hard too, and ranges past
  // the axis are allowed.
  int first = 0;
  int last = 0;
  int soft = 0;
  // Y selection, with the same rules as the X fields.
  int yFirst = 0;
  int yLast = 0;
  int ySoft = 0;
  // Left null unless a test checks what the core reports; a RecordingView then collects the
  // selection axes and cell rectangles.
  IMapEditView* view = nullptr;
};

// Gives every cell v, so an operation's effect reads directly as an offset from v.
std::function<float(int, int)> Flat(float v) {
  return [v](int, int) { return v; };
}

struct SetupMap {
  // The selections are written here in the base class, so they already exist when Editor's
  // members, the core included, are constructed.
  explicit SetupMap(const Setup& s) {
    MakeMap(map, s.nx, s.ny, s.fill);
    Select(map, 0, s.first, s.last, s.soft);
    Select(map, 1, s.yFirst, s.yLast, s.ySoft);
  }
  TMapObject map;
};

// The map as set up and an editor core on it, without a window; the core is
// made once the map holds its selections, as the editor finds them.
struct Editor : SetupMap {
  // clock is declared before core, so it is built before the core's constructor receives it;
  // swapping the two declarations would hand the core an unconstructed clock.
  explicit Editor(const Setup& s) : SetupMap(s), core(map, clock, s.view) {}
  FakeClock clock;
  TMapEditCore core;
};

// A size mismatch fails and returns from this helper only, with no element checks; elements
// compare within 1e-4 because profile weights are written to six digits.
void ExpectRow(const std::vector<float>& got, const std::vector<float>& want, const char* what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (std::size_t i = 0; i < want.size(); ++i)
    EXPECT_NEAR(got[i], want[i], 1e-4) << what << " x" << i;
}

// --- Matrix routines ---

TEST(MapMatrix, SetMapCellWritesOnlyInsideTheArray) {
  // SetMapCell takes (matrix, row, column, value); a write lands only when the row exists and the
  // column lies within that row's own length.
  TMapFormattedValues m{{1, 2, 3}, {4, 5}};  // a short second row
  SetMapCell(m, 1, 1, 9);
  SetMapCell(m, 1, 2, 9);  // inside row 0's width, past row 1's end
  SetMapCell(m, -1, 0, 9);
  SetMapCell(m, 2, 0, 9);
  SetMapCell(m, 0, 3, 9);
  // Only (1, 1) took effect; the negative, past-the-rows, past-the-width and ragged-row writes
  // were dropped without an error.
  EXPECT_EQ(m, (TMapFormattedValues{{1, 2, 3}, {4, 9}}));
  TMapFormattedValues empty;
  SetMapCell(empty, 0, 0, 1);
  EXPECT_TRUE(empty.empty());
}

TEST(MapMatrix, InterpolateAndExtrapolate) {
  TMapObject map;
  MakeMap(map, 3, 3);  // rows[i][j] = 10 i + j
  const auto& m = map.Rows();
  // Bilinear between neighbours: (0.5, 0.5) averages 0, 1, 10 and 11 to 5.5, and (1.25, 0) lies a
  // quarter of the way from 10 to 20, giving 12.5. Indices outside the array clamp to the nearest
  // edge cell.
  struct Case {
    double fi, fj, want;
  } interp[] = {
      {0.5, 0.5, 5.5}, {2, 2, 22},     {1.25, 0, 12.5},
      {0, 1.5, 1.5},   {2.5, 2.5, 22},  // beyond the last cell: the edge cell, nothing read past it
      {-1, -1, 0},
  };
  for (const auto& c : interp)
    EXPECT_DOUBLE_EQ(InterpolateMap(m, c.fi, c.fj), c.want) << c.fi << "," << c.fj;

  // Extrapolation continues each axis' edge slope: (-1, 0) steps 10 below cell 0 to -10, (0, -2)
  // gives -2, and (-1, -1) adds both steps to -11; in-range indices such as (1, 2) return the cell
  // itself.
  struct ECase {
    int i, j;
    double want;
  } extra[] = {{1, 2, 12}, {-1, 0, -10}, {3, 1, 31}, {0, -2, -2}, {2, 4, 24}, {-1, -1, -11}};
  for (const auto& c : extra)
    EXPECT_DOUBLE_EQ(ExtrapolateMap(m, c.i, c.j), c.want) << c.i << "," << c.j;

  // One cell has no slope to continue; an empty array gives 0.
  const TMapFormattedValues one{{7}};
  EXPECT_DOUBLE_EQ(ExtrapolateMap(one, -3, 5), 7);
  EXPECT_DOUBLE_EQ(InterpolateMap(one, 0.5, 0.5), 7);
  EXPECT_DOUBLE_EQ(ExtrapolateMap({}, 0, 0), 0);
  EXPECT_DOUBLE_EQ(InterpolateMap({}, 0, 0), 0);
}

// --- Falloff profile ---

TEST(FalloffProfile, HardAndSoftEdges) {
  // Weights are listed by distance from the selection's centre: 1 across the half-width h, then
  // falling to 0 over the tail.
  struct Case {
    int first, last, soft;
    std::vector<float> want;
  } cases[] = {
      {0, 2, 0, {1, 1, 0, 0}},  // 3 cells: h = 1
      {3, 6, 0, {1, 1, 0, 0}},  // 4 cells: h = 1, centred on the middle pair
      {5, 5, 0, {1, 0, 0}},     // 1 cell
      {5, 5, -4, {1, 0, 0}},    // a negative softness from a file is a hard edge
      {2, 2, 2, {0.358357f, 0.225472f, 0.072372f, 0.017757f, 0.004051f}},  // 2 + round(3)
      {2, 2, 1, {0.635149f, 0.171439f, 0.010434f, 0.000525f}},             // round(1.5) = 2
      {2,
       2,
       3,
       {0.244919f, 0.195115f, 0.106567f, 0.046546f, 0.018325f, 0.006917f}},  // round(4.5) = 4
      {0, 2, 1, {0.978026f, 0.817022f, 0.182398f, 0.010986f, 0.000553f}},
  };
  for (const auto& c : cases) {
    const auto p = BuildFalloffProfile(c.first, c.last, c.soft);
    // The label is a temporary string that lives to the end of the full expression, which covers
    // the whole ExpectRow call.
    ExpectRow(p, c.want,
              ("profile " + std::to_string(c.first) + ".." + std::to_string(c.last) + " soft " +
               std::to_string(c.soft))
                  .c_str());
  }
  // The largest softness a file can hold stays finite and bounded.
  const auto wide = BuildFalloffProfile(0, 0, INT16_MAX);
  // The length is pinned exactly, so any change to how softness widens the profile shows up here.
  EXPECT_EQ(wide.size(), 2u + 49150u);
  for (float w : wide) EXPECT_TRUE(std::isfinite(w));
}

TEST(FalloffProfile, StripWeightsCoverTheUntrimmedProfile) {
  // A hard one-cell X selection at 3 on eight columns; Y covers both rows, 0..1.
  Editor ed({.nx = 8, .ny = 2, .first = 3, .last = 3, .yLast = 1});
  using W = std::vector<std::pair<std::int32_t, float>>;
  // Pairs are (cell, weight): the profile {1, 0, 0} is mirrored around cell 3, and the zero-weight
  // tail cells are still listed.
  EXPECT_EQ(ed.core.ProfileWeights(0), (W{{1, 0}, {2, 0}, {3, 1}, {4, 0}, {5, 0}}));
  EXPECT_EQ(ed.core.ProfileWeights(1), (W{{0, 1}, {1, 1}}));  // cut at the axis' end
  // The map's selection is changed directly and SelectionChanged is called before reading again;
  // the new range 0..1 keeps only its right tail, cells 2 and 3.
  Select(ed.map, 0, 0, 1);
  ed.core.SelectionChanged();
  EXPECT_EQ(ed.core.ProfileWeights(0), (W{{0, 1}, {1, 1}, {2, 0}, {3, 0}}));
}

// --- Operations along X on a one-row selection ---

struct OpCase {
  const char* name;
  std::vector<float> row;  // Y index 0; rows 1 and 2 hold row + 100
  // X selection; Y stays at the default hard 0..0, so only Y index 0 may change.
  int first, last, soft;
  TMapEditOp op;
  // The operation's parameter: an amount, a factor, a slope or a fraction, depending on op.
  double p;
  std::vector<float> want;
};

TEST(MapEditOperation, TableAlongX) {
  const std::vector<float> tens(8, 10);
  const std::vector<float> zeros(8, 0);
  // Worked cases: tilt centre with P = 2 on the even range 1..4 centres at 2.5, so offsets are 2
  // (i - 2.5): -3, -1, 1, 3. Join by line keeps the ends 50 and 20 and steps -7.5 per cell between
  // them. Results past 1000 or -1000, 1e300 included, come back as 1000 and -1000.
  const OpCase cases[] = {
      {"add", {0, 1, 2, 3, 4, 5, 6, 7}, 1, 3, 0, meAdd, 2, {0, 3, 4, 5, 4, 5, 6, 7}},
      {"scale", {1, 2, 3, 4, 5, 6, 7, 8}, 2, 4, 0, meScale, 1.5, {1, 2, 4.5, 6, 7.5, 6, 7, 8}},
      {"tilt centre", tens, 1, 3, 0, meTiltCentre, 1, {10, 9, 10, 11, 10, 10, 10, 10}},
      {"tilt centre, even selection",
       tens,
       1,
       4,
       0,
       meTiltCentre,
       2,
       {10, 7, 9, 11, 13, 10, 10, 10}},
      {"tilt around last",
       tens,
       1,
       3,
       0,
       meTiltAroundLast,
       1,
       {10, 8.5, 9.5, 10.5, 10, 10, 10, 10}},
      {"tilt around first",
       tens,
       1,
       3,
       0,
       meTiltAroundFirst,
       1,
       {10, 10.5, 9.5, 8.5, 10, 10, 10, 10}},
      // centre 2, weighted mean slope ((4-2)/-1 + (10-2)/1) / 2 = 3: line -1, 2, 5
      {"straighten half way",
       {0, 4, 2, 10, 0, 0, 0, 0},
       1,
       3,
       0,
       meStraighten,
       0.5,
       {0, 1.5, 2, 7.5, 0, 0, 0, 0}},
      {"join by line",
       {1, 2, 50, 7, 9, 3, 20, 4},
       2,
       6,
       0,
       meJoinByLine,
       1,
       {1, 2, 50, 42.5, 35, 27.5, 20, 4}},
      {"set value", {1, 2, 3, 4, 5, 6, 7, 8}, 2, 4, 0, meSetValue, 20, {1, 2, 20, 20, 20, 6, 7, 8}},
      {"above the maximum", tens, 0, 1, 0, meAdd, 5000, {1000, 1000, 10, 10, 10, 10, 10, 10}},
      {"below the minimum", tens, 6, 7, 0, meScale, -500, {10, 10, 10, 10, 10, 10, -1000, -1000}},
      {"beyond float's range", tens, 3, 3, 0, meAdd, 1e300, {10, 10, 10, 1000, 10, 10, 10, 10}},
      // soft edge: 10 times the profile 0.358, 0.225, 0.072, 0.018, 0.004
      {"soft add",
       zeros,
       2,
       2,
       2,
       meAdd,
       10,
       {0.72372f, 2.25472f, 3.58357f, 2.25472f, 0.72372f, 0.17757f, 0.04051f, 0}},
      {"soft add at the last cell",
       zeros,
       7,
       7,
       2,
       meAdd,
       10,
       {0, 0, 0, 0.04051f, 0.17757f, 0.72372f, 2.25472f, 3.58357f}},
      // A soft edge blends towards the value like every other operation
      // instead of setting the whole widened range to it.
      {"soft set value",
       zeros,
       2,
       4,
       1,
       meSetValue,
       10,
       {0.10986f, 1.82398f, 8.17022f, 9.78026f, 8.17022f, 1.82398f, 0.10986f, 0.00553f}},
  };
  for (const auto& c : cases) {
    Editor ed(
        {.nx = 8,
         .ny = 3,
         .fill = [&](int i,
                     int j) { return c.row[static_cast<std::size_t>(i)] + (j == 0 ? 0 : 100); },
         .first = c.first,
         .last = c.last,
         .soft = c.soft});
    // BeginEdit with the same operation and axis comes before the apply.
    ed.core.BeginEdit(c.op, 0);
    EXPECT_TRUE(ed.core.ApplyEditOperation(0, c.op, c.p)) << c.name;
    ExpectRow(RowAlongX(ed.map, 0), c.want, c.name);
    // Y index 1 must still hold the source row plus 100, so a write leaking past the Y selection
    // fails here.
    std::vector<float> other(c.row);
    for (float& v : other) v += 100;
    ExpectRow(RowAlongX(ed.map, 1), other, c.name);
  }
}

TEST(MapEditOperation, AlongTheYAxisWritesTheTransposedCells) {
  // Y 1..3 on the single X cell 1: tilting along axis 1 changes Rows()[1] at Y 1..3 by -1, 0 and
  // +1 and leaves X columns 0 and 2 at 10.
  Editor ed({.nx = 3, .ny = 6, .fill = Flat(10), .first = 1, .last = 1, .yFirst = 1, .yLast = 3});
  ed.core.BeginEdit(meTiltCentre, 1);
  ASSERT_TRUE(ed.core.ApplyEditOperation(1, meTiltCentre, 1));
  EXPECT_EQ(ed.map.Rows()[1], (std::vector<float>{10, 9, 10, 11, 10, 10}));
  EXPECT_EQ(ed.map.Rows()[0], std::vector<float>(6, 10));
  EXPECT_EQ(ed.map.Rows()[2], std::vector<float>(6, 10));
}

TEST(MapEditOperation, SoftnessOnTheOtherAxisWeighsEachRow) {
  // Along Y the profile 0.635, 0.171, 0.010, 0.0005.
  Editor ed({.nx = 3,
             .ny = 5,
             .fill = Flat(0),
             .first = 1,
             .last = 1,
             .yFirst = 2,
             .yLast = 2,
             .ySoft = 1});
  // X has the hard profile {1, 0, 0}, so columns 0 and 2 get weight 0; at X 1, Y cell 2 gets 100
  // times 0.635149 = 63.5149 and each neighbour 17.14386.
  ed.core.BeginEdit(meAdd, 0);
  ASSERT_TRUE(ed.core.ApplyEditOperation(0, meAdd, 100));
  ExpectRow(ed.map.Rows()[1], {1.04342f, 17.14386f, 63.51490f, 17.14386f, 1.04342f}, "soft Y");
  EXPECT_EQ(ed.map.Rows()[0], std::vector<float>(5, 0));
}

TEST(MapEditOperation, OperationsThatCannotWorkChangeNothing) {
  struct Case {
    const char* name;
    int nx, ny, first, last;
    TMapEditOp op;
    double p;
  } cases[] = {
      {"straighten one hard cell", 5, 1, 2, 2, meStraighten, 0.5},
      {"join one cell", 5, 1, 2, 2, meJoinByLine, 1},
      {"NaN", 5, 1, 1, 3, meAdd, kNan},
      {"infinity", 5, 1, 1, 3, meSetValue, kInf},
      {"empty map", 0, 0, 0, 0, meAdd, 1},
  };
  for (const auto& c : cases) {
    Editor ed({.nx = c.nx, .ny = c.ny, .first = c.first, .last = c.last});
    const TMapFormattedValues before = ed.map.Rows();
    ed.core.BeginEdit(c.op, 0);
    // A refusal must also leave the file-modified flag and the undo timer off: a refused step
    // opens no undo series.
    EXPECT_FALSE(ed.core.ApplyEditOperation(0, c.op, c.p)) << c.name;
    EXPECT_EQ(ed.map.Rows(), before) << c.name;
    EXPECT_FALSE(ed.core.FileModified()) << c.name;
    EXPECT_FALSE(ed.core.UndoTimerEnabled()) << c.name;
  }
}

TEST(MapEditOperation, OneCellMapAndSelectionsPastTheAxes) {
  // Factory selections may point past the axis.
  Editor ed({.fill = Flat(5), .first = 3, .last = 9, .yFirst = -2, .yLast = 4});
  EXPECT_EQ(ed.core.ColumnAxis(), 1);  // X has one point
  // Set value and add still work on the single cell, though both selections reach past the axes.
  ed.core.SetValueExecute(7);
  EXPECT_EQ(ed.map.Rows()[0][0], 7);
  ed.core.AddExecute();
  EXPECT_FLOAT_EQ(ed.map.Rows()[0][0], 7.5f);  // 0.5 % of the chart's 100
  // One cell has no line to straighten towards, so the value stays.
  ed.core.StraightenExecute(0);
  EXPECT_FLOAT_EQ(ed.map.Rows()[0][0], 7.5f);
}

TEST(MapEditOperation, CellsThatDoNotMatchTheAxesAreLeftAlone) {
  Editor ed({.nx = 4, .ny = 2});
  ed.map.Rows().pop_back();  // a layout change the editor has not seen yet
  const TMapFormattedValues before = ed.map.Rows();
  // With four X points and only three rows stored, the apply returns false and writes nothing.
  EXPECT_FALSE(ed.core.ApplyEditOperation(0, meAdd, 1));
  EXPECT_EQ(ed.map.Rows(), before);
}

// --- Triggers ---

TEST(MapEditTriggers, RepeatsWithinTheUndoDelayStepFromOneBase) {
  // Cell (1, 0) starts at 10; with the chart's default range of 100, one add step is 0.5.
  Editor ed({.nx = 5, .fill = Flat(10), .first = 1, .last = 1});
  for (int n = 0; n < 3; ++n) {
    ed.core.AddExecute();
    // Each press comes 1000 ms after the one before, inside the undo delay, so the series
    // continues and its step count rises.
    ed.clock.advance(1000);
  }
  EXPECT_EQ(ed.core.StepCount(), 3);
  EXPECT_FLOAT_EQ(ed.map.Rows()[1][0], 11.5f);  // 1.5 % of 0..100 once
  // Another 2000 ms ends the series; the next add is step 1 from the current 11.5, giving 12.
  ed.clock.advance(2000);
  ed.core.AddExecute();  // a new series from the current cells
  EXPECT_EQ(ed.core.StepCount(), 1);
  EXPECT_FLOAT_EQ(ed.map.Rows()[1][0], 12.0f);
  // Narrowing the visible range to 0..20 makes one step 0.5 % of 20 = 0.1.
  ed.core.SetVisibleValueRange(0, 20);
  // Add and subtract share one count and one base: the count goes from 1 to 0, then to -1.
  ed.core.SubstractExecute();
  ed.core.SubstractExecute();  // step -1 from the same base: 11.5 - 0.1
  EXPECT_FLOAT_EQ(ed.map.Rows()[1][0], 11.4f);

  Editor scaled({.nx = 3, .fill = Flat(100)});
  // Scale steps are factors of 1.02 counted from one base: three up and one down net two steps,
  // 100 times 1.02 squared; three more down net -1, 100 / 1.02.
  scaled.core.ScaleUpExecute();
  scaled.core.ScaleUpExecute();
  scaled.core.ScaleUpExecute();
  scaled.core.ScaleDownExecute();
  EXPECT_NEAR(scaled.map.Rows()[0][0], 100 * 1.02 * 1.02, 1e-4);
  scaled.core.ScaleDownExecute();
  scaled.core.ScaleDownExecute();
  scaled.core.ScaleDownExecute();
  EXPECT_NEAR(scaled.map.Rows()[0][0], 100 / 1.02, 1e-4);
}

TEST(MapEditTriggers, StraightenButtonHalvesAndKeyQuarters) {
  // The same cells and selection, first by button and then by key.
  for (const bool key : {false, true}) {
    Editor ed({.nx = 5,
               .fill =
                   [](int i, int) {
                     return std::vector<float>{0, 4, 2, 10, 0}[static_cast<std::size_t>(i)];
                   },
               .first = 1,
               .last = 3});
    // One key press lands where two button presses land, 0.75 of the way to the line: 4 + 0.75 (-1
    // - 4) = 0.25 and 10 + 0.75 (5 - 10) = 6.25.
    if (key)
      ed.core.KeyPress('s');
    else
      ed.core.StraightenExecute(0);
    // line -1, 2, 5 through the centre
    if (key)
      ExpectRow(RowAlongX(ed.map, 0), {0, 0.25f, 2, 6.25f, 0}, "key s");
    else
      ExpectRow(RowAlongX(ed.map, 0), {0, 1.5f, 2, 7.5f, 0}, "button");
    if (!key) {
      ed.core.StraightenExecute(0);  // 0.75 of the way, from the same base
      ExpectRow(RowAlongX(ed.map, 0), {0, 0.25f, 2, 6.25f, 0}, "button twice");
    }
  }
}

TEST(MapEditTriggers, AmountDialogsAndSetValue) {
  // Kinds 1 to 4 scale up, scale down, add and subtract: 12 times 1.2 = 14.4, 14.4 / 1.2 = 12, 12
  // + 5 = 17, 17 - 2 = 15. Each dialog builds on the last one's result.
  Editor ed({.nx = 4, .fill = Flat(12), .first = 1, .last = 2});
  ed.core.ChangeAmountExecute(1, 1.2);
  EXPECT_FLOAT_EQ(ed.map.Rows()[1][0], 14.4f);
  EXPECT_DOUBLE_EQ(ed.core.ScaleAmount(), 1.2);
  ed.core.ChangeAmountExecute(2, 1.2);  // from the fresh base 14.4
  EXPECT_FLOAT_EQ(ed.map.Rows()[1][0], 12.0f);
  ed.core.ChangeAmountExecute(3, 5);
  EXPECT_FLOAT_EQ(ed.map.Rows()[2][0], 17.0f);
  EXPECT_DOUBLE_EQ(ed.core.AddAmount(), 5);
  ed.core.ChangeAmountExecute(4, 2);
  EXPECT_FLOAT_EQ(ed.map.Rows()[2][0], 15.0f);
  EXPECT_FLOAT_EQ(ed.map.Rows()[0][0], 12.0f);

  // Scaling down by 0 has no finite result: refused, nothing stored.
  EXPECT_THROW(
      {
        try {
          ed.core.ChangeAmountExecute(2, 0);
        } catch (const Exception& e) {
          // The message is checked inside the catch and the exception rethrown, so EXPECT_THROW
          // still sees an Exception leave the block.
          EXPECT_STREQ(e.what(), "Invalid amount");
          throw;
        }
      },
      Exception);
  // A refused amount is not stored, and the NaN add that follows leaves the cell at 15.
  EXPECT_DOUBLE_EQ(ed.core.ScaleAmount(), 1.2);
  EXPECT_THROW(ed.core.ChangeAmountExecute(3, kNan), Exception);
  EXPECT_FLOAT_EQ(ed.map.Rows()[2][0], 15.0f);

  // LastSetValue stays negative until a value has been set.
  EXPECT_LT(ed.core.LastSetValue(), 0);
  ed.core.SetValueExecute(20);
  EXPECT_DOUBLE_EQ(ed.core.LastSetValue(), 20);
  ExpectRow(RowAlongX(ed.map, 0), {12, 20, 20, 12}, "set value");
}

TEST(MapEditTriggers, ParseEditNumber) {
  struct Good {
    const char* text;
    double want;
  } good[] = {{"1.2", 1.2}, {" 1,5 ", 1.5}, {"+3", 3}, {"-0.25", -0.25}, {"1e2", 100}};
  // Accepted: surrounding spaces, a comma as the decimal mark, an explicit sign and an exponent.
  for (const auto& g : good) EXPECT_DOUBLE_EQ(ParseEditNumber(g.text), g.want) << g.text;
  // Rejected: empty text, letters, trailing text, NaN and infinity spellings, an exponent past
  // double's range, a second point and hex.
  for (const char* bad : {"", "abc", "1.2x", "nan", "inf", "-inf", "1e999", "1.2.3", "0x10"}) {
    // Each bad text must throw EConvertError quoting it; a normal return counts as a failure.
    try {
      ParseEditNumber(bad);
      ADD_FAILURE() << bad;
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message(), std::string("'") + bad + "' is not a valid floating point value");
    }
  }
}

TEST(MapEditTriggers, TiltKeysAndAxesByCase) {
  Editor ed({.nx = 5, .ny = 5, .fill = Flat(10), .first = 1, .last = 3, .yFirst = 1, .yLast = 3});
  // Each 'r' press adds 1/20 of tilt; two presses from one base give P = 0.1, so at Y 2 the X
  // cells 1 and 3 become 9.9 and 10.1.
  EXPECT_TRUE(ed.core.KeyPress('r'));
  EXPECT_TRUE(ed.core.KeyPress('r'));  // P = 2 / 20 from the same base
  EXPECT_FLOAT_EQ(ed.map.Rows()[1][2], 9.9f);
  EXPECT_FLOAT_EQ(ed.map.Rows()[3][2], 10.1f);
  EXPECT_TRUE(ed.core.KeyPress('t'));  // the same operation: step 1
  EXPECT_FLOAT_EQ(ed.map.Rows()[3][2], 10.05f);
  ed.clock.advance(2000);
  // After 2000 ms a new series starts; X 2 was the centre of the X tilt and still reads 10, so the
  // Y tilt of plus and minus 0.05 reads plainly.
  EXPECT_TRUE(ed.core.KeyPress('T'));  // row axis: along Y
  EXPECT_FLOAT_EQ(ed.map.Rows()[2][1], 10.05f);
  EXPECT_FLOAT_EQ(ed.map.Rows()[2][3], 9.95f);
  // A key with no action returns false.
  EXPECT_FALSE(ed.core.KeyPress('x'));
}

TEST(MapEditTriggers, SoftnessKeysStayWithinTheSelection) {
  test::RecordingView view;
  Editor ed({.nx = 6, .ny = 4, .first = 1, .last = 3, .view = &view});
  // Softness grows by one per press up to last - first = 2, so two of the four presses change
  // nothing.
  for (int n = 0; n < 4; ++n) ed.core.KeyPress('a');
  EXPECT_EQ(ed.map.Info().Selection[0].Soft, 2);  // last - first
  EXPECT_EQ(ed.core.Profile(0).size(), 1u + 2 + 3);
  ed.core.KeyPress('A');  // row axis: one cell, cannot grow
  EXPECT_EQ(ed.map.Info().Selection[1].Soft, 0);
  for (int n = 0; n < 4; ++n) ed.core.KeyPress('h');
  EXPECT_EQ(ed.map.Info().Selection[0].Soft, 0);
  EXPECT_EQ(ed.core.Profile(0), (std::vector<float>{1, 1, 0, 0}));
  // Four reports on axis 0, two going up and two going down: presses that hit a limit, and the
  // refused 'A', report nothing.
  EXPECT_EQ(view.selections, (std::vector<int>{0, 0, 0, 0}));
}

TEST(MapEditTriggers, ArrowKeysMoveTheSelectionWithinTheAxes) {
  // With nx = 6 and ny = 4 the last points are 5 and 3. Without shift, Left and Right move the
  // first cell and push the last one along; with shift they move the last cell and push the first.
  // Up and Down work only with shift, and alt sends Right to Y.
  struct Case {
    const char* name;
    TSelectionKey key;
    bool shift, alt;
    int axis;  // axis whose selection is checked
    int first, last;
    bool changed;
    int wantFirst, wantLast;
  } cases[] = {
      {"left", TSelectionKey::Left, false, false, 0, 2, 4, true, 1, 4},
      {"left at 0", TSelectionKey::Left, false, false, 0, 0, 4, false, 0, 4},
      {"right pushes the last cell", TSelectionKey::Right, false, false, 0, 3, 3, true, 4, 4},
      {"right at the last point", TSelectionKey::Right, false, false, 0, 5, 5, false, 5, 5},
      {"shift right", TSelectionKey::Right, true, false, 0, 1, 4, true, 1, 5},
      {"shift right stays on the axis", TSelectionKey::Right, true, false, 0, 1, 5, false, 1, 5},
      {"shift left", TSelectionKey::Left, true, false, 0, 1, 4, true, 1, 3},
      {"shift left stops at 1", TSelectionKey::Left, true, false, 0, 0, 1, false, 0, 1},
      {"shift left pushes the first cell", TSelectionKey::Left, true, false, 0, 3, 3, true, 2, 2},
      {"alt shift right: row axis", TSelectionKey::Right, true, true, 1, 0, 1, true, 0, 2},
      {"shift up", TSelectionKey::Up, true, false, 1, 0, 1, true, 0, 2},
      {"shift up stays on the axis", TSelectionKey::Up, true, false, 1, 0, 3, false, 0, 3},
      {"shift down", TSelectionKey::Down, true, false, 1, 0, 3, true, 0, 2},
      {"up without shift", TSelectionKey::Up, false, false, 1, 0, 1, false, 0, 1},
  };
  for (const auto& c : cases) {
    test::RecordingView view;
    // The axis under test gets the case's range; the other axis keeps 0..0.
    const bool x = c.axis == 0;
    Editor ed({.nx = 6,
               .ny = 4,
               .first = x ? c.first : 0,
               .last = x ? c.last : 0,
               .yFirst = x ? 0 : c.first,
               .yLast = x ? 0 : c.last,
               .view = &view});
    EXPECT_EQ(ed.core.KeyDown(c.key, c.shift, c.alt), c.changed) << c.name;
    const auto& s = ed.map.Info().Selection[static_cast<std::size_t>(c.axis)];
    EXPECT_EQ(s.Start, c.wantFirst) << c.name;
    EXPECT_EQ(s.End, c.wantLast) << c.name;
    // A changed selection is reported once for its axis, and its profile is rebuilt hard.
    if (c.changed) {
      EXPECT_EQ(view.selections, std::vector<int>{c.axis}) << c.name;
      const auto want = BuildFalloffProfile(c.wantFirst, c.wantLast, 0);
      EXPECT_EQ(ed.core.Profile(c.axis), want) << c.name;
    }
  }
}

TEST(MapEditTriggers, MovingTheFirstCellEndsTheOpenOperation) {
  Editor ed({.nx = 6, .fill = Flat(0), .first = 2, .last = 3});
  ed.core.AddExecute();
  EXPECT_TRUE(ed.core.UndoTimerEnabled());
  // Moving the first cell from 2 to 1 closes the series, so the next add cannot step from the old
  // base.
  ed.core.KeyDown(TSelectionKey::Left, false, false);
  EXPECT_FALSE(ed.core.UndoTimerEnabled());
  ed.core.AddExecute();  // a new series: step 1 again, from the current cells
  // Cells 2 and 3 hold 0.5 from the first add plus 0.5 now; cell 1 gets only this one.
  ExpectRow(RowAlongX(ed.map, 0), {0, 0.5f, 1, 1, 0, 0}, "after move");
}

TEST(MapEditTriggers, MoveLeftCopiesTheFirstSelectedColumn) {
  test::RecordingView view;
  // X 2..3 and Y 0..1; cells start at 10 i + j, so column 2 reads 20, 21, 22.
  Editor ed({.nx = 4, .ny = 3, .first = 2, .last = 3, .yLast = 1, .view = &view});
  // Column 2 at Y 0..1 is copied into column 1, and Y 2 keeps 12. The copy counts as a set-value
  // operation, marks only the written cells as modified and reports one rectangle over columns 1
  // and 2.
  ed.core.MoveLeftExecute();
  EXPECT_EQ(ed.map.Rows()[1], (std::vector<float>{20, 21, 12}));
  EXPECT_EQ(ed.map.Rows()[2], (std::vector<float>{20, 21, 22}));
  EXPECT_EQ(ed.core.LastOperation(), meSetValue);
  EXPECT_EQ(ed.core.CellStatus(1, 0), dpsFileModified);
  EXPECT_EQ(ed.core.CellStatus(2, 0), 0);  // the source column is not changed
  EXPECT_EQ(ed.core.CellStatus(1, 2), 0);
  ASSERT_EQ(view.cells.size(), 1u);
  EXPECT_EQ(view.cells[0].Left, 1);
  EXPECT_EQ(view.cells[0].Right, 2);

  // With the first selected column at 0 there is no column to its left, so nothing moves.
  Select(ed.map, 0, 0, 3);
  const TMapFormattedValues before = ed.map.Rows();
  ed.core.MoveLeftExecute();  // nothing left of column 0
  EXPECT_EQ(ed.map.Rows(), before);
}

TEST(MapEditTriggers, PivotAndPointDrags) {
  // X 1..3 at Y 1 on cells of 10; Y 0 must stay untouched throughout.
  Editor ed({.nx = 5, .ny = 2, .fill = Flat(10), .first = 1, .last = 3, .yFirst = 1, .yLast = 1});
  // BeginPivotDrag fixes the base, and each PivotDrag works out its result from that base again,
  // so the drag to 20 gives P = 2 rather than 1 + 2.
  ed.core.BeginPivotDrag();
  ed.core.PivotDrag(TPivotHandle::Left, false, 10, 30);  // P = 1 around the last cell
  ExpectRow(RowAlongX(ed.map, 1), {10, 8.5f, 9.5f, 10.5f, 10}, "left handle");
  ed.core.PivotDrag(TPivotHandle::Left, false, 20, 30);  // P = 2 from the same base
  ExpectRow(RowAlongX(ed.map, 1), {10, 7, 9, 11, 10}, "left handle further");
  ed.core.PivotDrag(TPivotHandle::Centre, false, 5, 0);  // no plot: nothing
  ExpectRow(RowAlongX(ed.map, 1), {10, 7, 9, 11, 10}, "no plot");

  ed.core.BeginPointDrag(2);  // base cell at (2, 1) is 9
  // The whole selection moves by the dragged cell's change, 12 - 9 = 3: 7, 9 and 11 become 10, 12
  // and 14.
  ed.core.PointDrag(12);
  ExpectRow(RowAlongX(ed.map, 1), {10, 10, 12, 14, 10}, "point drag");
  // A NaN target is ignored, and the last drag's result stays.
  ed.core.PointDrag(kNan);
  ExpectRow(RowAlongX(ed.map, 1), {10, 10, 12, 14, 10}, "NaN drag");
  EXPECT_EQ(RowAlongX(ed.map, 0), std::vector<float>(5, 10));
}

// An amount entered, a point or a handle dragged each start from the cells
// of their own; a key of the same operation pressed right after adds its
// step to what they left, it does not step from the cells before them.
TEST(MapEditTriggers, AKeyAfterADialogOrADragStepsFromItsResult) {
  struct Case {
    const char* name;
    // The action under test, run on a fresh map of five 10s with X 1..3.
    std::function<void(TMapEditCore&)> first;
    char key;
    std::vector<float> afterFirst;
    std::vector<float> afterKey;
  } cases[] = {
      {"amount added, then +",
       [](TMapEditCore& c) { c.ChangeAmountExecute(3, 5); },
       '+',
       {10, 15, 15, 15, 10},
       {10, 15.5f, 15.5f, 15.5f, 10}},
      {"amount scaled, then *",
       [](TMapEditCore& c) { c.ChangeAmountExecute(1, 2); },
       '*',
       {10, 20, 20, 20, 10},
       {10, 20.4f, 20.4f, 20.4f, 10}},
      {"point dragged, then +",
       [](TMapEditCore& c) {
         c.BeginPointDrag(2);
         // Dragging cell 2 from 10 to 14 lifts all three selected cells by 4.
         c.PointDrag(14);
       },
       '+',
       {10, 14, 14, 14, 10},
       {10, 14.5f, 14.5f, 14.5f, 10}},
      {"centre handle dragged, then r",
       [](TMapEditCore& c) {
         c.BeginPivotDrag();
         c.PivotDrag(TPivotHandle::Centre, false, 3, 30);  // P = 0.3
       },
       'r',
       {10, 9.7f, 10, 10.3f, 10},
       {10, 9.65f, 10, 10.35f, 10}},
  };
  for (const auto& c : cases) {
    Editor ed({.nx = 5, .fill = Flat(10), .first = 1, .last = 3});
    c.first(ed.core);
    ExpectRow(RowAlongX(ed.map, 0), c.afterFirst, c.name);
    // At 500 ms the key comes well inside the 1000 ms gap that kept earlier series open.
    ed.clock.advance(500);
    // E.g. adding 5 gives 15, then '+' adds one 0.5 step to reach 15.5; scaling by 2 gives 20,
    // then '*' multiplies by 1.02 to reach 20.4; after P = 0.3, 'r' adds 0.05 more.
    ed.core.KeyPress(c.key);
    ExpectRow(RowAlongX(ed.map, 0), c.afterKey, c.name);
    // One undo step for both, back to the cells before them.
    ed.core.Undo();
    ExpectRow(RowAlongX(ed.map, 0), {10, 10, 10, 10, 10}, c.name);
  }
}

}  // namespace
}  // namespace ruz
