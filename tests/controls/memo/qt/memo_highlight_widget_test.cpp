#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QTest>
#include <array>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/Clock.h"
#include "base/Dispatcher.h"
#include "controls/memo/Highlighter.h"
#include "controls/memo/StyledHighlighter.h"
#include "controls/memo/StyledMemoCore.h"
#include "controls/memo/qt/CollapseHandler.h"
#include "controls/memo/qt/MemoGoesFirst.h"
#include "controls/memo/qt/QtTextMeasurer.h"
#include "controls/memo/qt/StyledMemo.h"
#include "controls/memo/qt/TickingClock.h"

namespace ruz {
namespace {

// Draws a mark at the left of every line that starts inside a region.
class MarkingHandler : public TsmsCollapseHandler {
 public:
  void PaintLine(TStyledMemo&, QPainter& p, const DynInfo& state, std::int32_t lineHeight,
                 std::int32_t) override {
    ++lines;
    if (state.flags & kDynRegion) p.fillRect(0, 0, 3, lineHeight, QColor(0, 0, 255));
  }
  int lines = 0;
};

class MemoHighlightWidget : public ::testing::Test {
 protected:
  MemoHighlightWidget() {
    memo = std::make_unique<TStyledMemo>();
    memo->resize(300, 200);
    memo->OnError = [this](TStyledMemo&, const std::string& e) { errors.push_back(e); };
    memo->OnContext = [this](TStyledMemo&, std::int32_t c, std::int32_t a, std::int32_t b) {
      contexts.push_back({c, a, b});
    };
    // "<" opens a region with context 7 and the hand cursor; ">" ends it.
    memo->StartStopKeys().AddStartStopKey("<", ">", false, 1, -1, static_cast<std::uint16_t>(-21),
                                          7, 0, 0);
    memo->ResetFormat();
    memo->SetAllText("ab <cd> ef\r\nx<\r\ny>");
    memo->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(memo.get()));
  }
  ~MemoHighlightWidget() override { EXPECT_TRUE(errors.empty()) << errors.front(); }

  // A point in the left half of the character at pos (the mouse there
  // stands at pos).
  QPoint PointAt(std::int32_t pos) {
    memo->SetSelStart(pos);
    const TMemoPoint c = memo->CaretPos();
    return {c.x + 1, c.y + memo->LineHeight() / 2};
  }
  void MoveTo(const QPoint& pt) {
    QMouseEvent move(QEvent::MouseMove, pt, memo->viewport()->mapToGlobal(pt), Qt::NoButton,
                     Qt::NoButton, {});
    QApplication::sendEvent(memo->viewport(), &move);
  }

  std::unique_ptr<TStyledMemo> memo;
  std::vector<std::string> errors;
  std::vector<std::array<std::int32_t, 3>> contexts;
};

TEST_F(MemoHighlightWidget, CursorFollowsTheStateUnderTheMouse) {
  MoveTo(PointAt(4));  // "c"
  EXPECT_EQ(memo->viewport()->cursor().shape(), Qt::PointingHandCursor);
  MoveTo(PointAt(0));  // "a"
  EXPECT_EQ(memo->viewport()->cursor().shape(), Qt::IBeamCursor);
  MoveTo(PointAt(13));  // a start key lies outside its region
  EXPECT_EQ(memo->viewport()->cursor().shape(), Qt::IBeamCursor);
  MoveTo(PointAt(16));  // "y"
  EXPECT_EQ(memo->viewport()->cursor().shape(), Qt::PointingHandCursor);
}

TEST_F(MemoHighlightWidget, ClickOnAContextReportsItsSpan) {
  const QPoint in = PointAt(5);
  QTest::mouseClick(memo->viewport(), Qt::LeftButton, {}, in);
  EXPECT_EQ(contexts, (std::vector<std::array<std::int32_t, 3>>{{7, 4, 7}}));
  QTest::mouseClick(memo->viewport(), Qt::RightButton, {}, PointAt(16));
  EXPECT_EQ(contexts.back(), (std::array<std::int32_t, 3>{7, 14, 18}));
  // A drag, or a click outside every context, reports nothing.
  contexts.clear();
  const QPoint after = PointAt(8);
  const QPoint plain = PointAt(1);
  QTest::mousePress(memo->viewport(), Qt::LeftButton, {}, in);
  QTest::mouseRelease(memo->viewport(), Qt::LeftButton, {}, after);
  QTest::mouseClick(memo->viewport(), Qt::LeftButton, {}, plain);
  EXPECT_TRUE(contexts.empty());
}

TEST_F(MemoHighlightWidget, CollapseHandlerDrawsIntoLinesAndLeavesWithTheMemo) {
  MarkingHandler handler;
  memo->SetCollapseHandler(&handler);
  EXPECT_EQ(handler.Memos(), std::vector<TStyledMemo*>{memo.get()});
  const QImage img = memo->viewport()->grab().toImage();
  EXPECT_EQ(handler.lines, 3);
  const int lh = memo->LineHeight();
  // Only the third line starts inside a region.
  EXPECT_NE(img.pixelColor(1, lh / 2), QColor(0, 0, 255));
  EXPECT_NE(img.pixelColor(1, lh + lh / 2), QColor(0, 0, 255));
  EXPECT_EQ(img.pixelColor(1, 2 * lh + lh / 2), QColor(0, 0, 255));

  // Expanding through the handler opens a collapsed region.
  TParagraphsList& L = memo->Core().Model().Paragraphs();
  for (DynInfo& d : L.GetPtr(1).extra->dynInfos) d.regionFlags |= kRegionCollapsed;
  auto own = std::make_shared<DynInfo>(GetStartState(L.GetPtr(2)));
  own->regionFlags |= kRegionCollapsed;
  SetStartState(L.GetPtr(2), own, false);
  L.GetPtr(2).flags |= kParHidden;
  L.visibleLines -= 1;
  EXPECT_TRUE(handler.ExpandRegion(*memo, 14));
  EXPECT_EQ(L.GetPtr(2).flags & kParHidden, 0);
  EXPECT_EQ(L.visibleLines, 3);

  memo.reset();
  EXPECT_TRUE(handler.Memos().empty());
}

TEST(MemoHighlightWidgetLife, HandlerAndHighlighterThatGoLeaveTheMemo) {
  TStyledMemo memo;
  auto handler = std::make_unique<TsmsCollapseHandler>();
  auto hl = std::make_unique<TStyledHighlighter>();
  memo.SetCollapseHandler(handler.get());
  memo.SetHighlighter(hl.get());
  handler.reset();
  hl.reset();
  EXPECT_EQ(memo.CollapseHandler(), nullptr);
  EXPECT_EQ(memo.Highlighter(), nullptr);
  memo.SetAllText("still works");
  EXPECT_EQ(memo.GetText(), "still works");
}

// "(" to ")" a region, "warm" a keyword.
template <class Memo>
void AddKeys(Memo& memo) {
  memo.StartStopKeys().AddStartStopKey("(", ")", false, 1, -1, 0, 7, kStyleItalic, 0);
  memo.Keywords().AddKeyword("warm", 0, kStyleBold, 1, 0, 255, -1);
}

// Every paragraph's start state and records.
std::vector<std::vector<DynInfo>> States(TStyledMemoModel& m) {
  std::vector<std::vector<DynInfo>> out;
  TParagraphsList& L = m.Paragraphs();
  for (std::int32_t p = 0; p < L.Count(); ++p) {
    const ParInfo& par = L.GetPtr(p);
    std::vector<DynInfo> s{GetStartState(par)};
    if (par.extra) s.insert(s.end(), par.extra->dynInfos.begin(), par.extra->dynInfos.end());
    out.push_back(s);
  }
  return out;
}

// The same text highlighted at once, without a window.
std::vector<std::vector<DynInfo>> WholeParse(const std::string& text) {
  TStyledMemoCore core(std::make_shared<TQtTextMeasurer>());
  core.Model().ClientWidth = 300;
  AddKeys(core);
  std::istringstream in(text);
  core.LoadFromStream(in);
  return States(core.Model());
}

// A long text loaded into a shown memo is highlighted in the background
// slices, ahead of formatting: the load returns with only what shows done,
// and edits on either side of the highlighting's frontier end as a whole
// parse of the same text.
TEST(MemoHighlightBackground, ALoadIsHighlightedInTheSlicesAheadOfFormatting) {
  TickingClock clock;
  QueueDispatcher dispatcher;
  auto memo = std::make_unique<TStyledMemo>();
  const MemoGoesFirst memoFirst(memo);
  memo->SetTimeSources(clock, dispatcher);
  memo->resize(300, 200);
  memo->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(memo.get()));
  AddKeys(*memo);
  std::string text;
  for (int i = 0; i < 3000; ++i)
    text += (i == 2      ? "open ( here "
             : i == 2500 ? "close ) here "
                         : "") +
            std::string("line ") + std::to_string(i) + " is warm\r\n";
  memo->SetAllText(text);
  TStyledMemoModel& m = memo->Core().Model();
  TParagraphsList& L = m.Paragraphs();
  EXPECT_LT(L.parseFrontier, 100);
  // What shows is highlighted: the region runs on, the keyword is found.
  const DynInfo inRegion = StateAtPos(m, L.GetPtr(5).start + 1);
  EXPECT_TRUE(inRegion.flags & kDynRegion);
  EXPECT_EQ(inRegion.context, 7);
  // One slice takes a share of the rest.
  const std::int32_t before = L.parseFrontier;
  memo->WakeMemo();
  EXPECT_GT(L.parseFrontier, before);
  EXPECT_LT(L.parseFrontier, L.Count());
  dispatcher.serveWhileWaiting([&] { return L.formatTo < 0; });
  EXPECT_EQ(L.parseFrontier, L.Count());
  EXPECT_TRUE(States(m) == WholeParse(memo->GetText()));

  // Edits while the background is under way: one where highlighting is
  // done (the region closes early), one beyond it (a new region opens).
  memo->SetAllText(text);
  memo->WakeMemo();
  ASSERT_LT(L.parseFrontier, 2000);
  memo->SetSelStart(L.GetPtr(10).start);
  memo->SetSelText(")");
  memo->SetSelStart(L.GetPtr(2800).start);
  memo->SetSelText("(");
  dispatcher.serveWhileWaiting([&] { return L.formatTo < 0; });
  EXPECT_TRUE(States(m) == WholeParse(memo->GetText()));
  memo->Core().CheckIntegrity();
}

// Code edits anywhere while the background is under way, a paste of more
// lines than an edit highlights at once among them: once the background
// has ended, every paragraph's states equal those of the same text
// highlighted at once.
TEST(MemoHighlightBackground, CodeEditsAnywhereEndAsAWholeParse) {
  TickingClock clock;
  QueueDispatcher dispatcher;
  auto memo = std::make_unique<TStyledMemo>();
  const MemoGoesFirst memoFirst(memo);
  memo->SetTimeSources(clock, dispatcher);
  memo->resize(300, 200);
  memo->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(memo.get()));
  AddKeys(*memo);
  TStyledMemoModel& m = memo->Core().Model();
  TParagraphsList& L = m.Paragraphs();
  auto lines = [](int n, const char* word) {
    std::string s;
    for (int i = 0; i < n; ++i) s += std::string(word) + " " + std::to_string(i) + " is warm\r\n";
    return s;
  };
  auto finish = [&] { dispatcher.serveWhileWaiting([&] { return L.formatTo < 0; }); };

  // 1,000 lines highlighted, 400 pasted at the top, then a region opened
  // by code far below.
  memo->SetAllText(lines(1000, "line"));
  finish();
  memo->SetSelStart(0);
  memo->SetSelText(lines(400, "pasted"));
  memo->SetSelStart(L.GetPtr(1200).start);
  memo->SetSelText("( open ");
  finish();
  EXPECT_TRUE(StateAtPos(m, L.GetPtr(1250).start + 1).flags & kDynRegion);
  EXPECT_TRUE(States(m) == WholeParse(memo->GetText()));

  // Random scripts of the same kinds, with slices of the background
  // between them.
  for (std::uint32_t seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    auto pick = [&](std::int32_t lo, std::int32_t hi) {
      return std::uniform_int_distribution<std::int32_t>(lo, hi)(rng);
    };
    memo->SetAllText(lines(1000, "line"));
    if (pick(0, 1)) finish();
    for (int step = 0; step < 12; ++step) {
      const std::int32_t at = L.GetPtr(pick(0, L.Count() - 1)).start;
      memo->SetSelStart(at);
      switch (pick(0, 4)) {
        case 0:
          memo->SetSelText(lines(pick(257, 500), "pasted"));
          break;
        case 1:
          memo->SetSelText("( ");
          break;
        case 2:
          memo->SetSelText(") ");
          break;
        case 3:
          memo->SetSelLength(std::min(pick(1, 3000), memo->CharCount() - at));
          memo->SetSelText("");
          break;
        default:
          memo->SetSelText("warm ");
          break;
      }
      for (int k = pick(0, 2); k > 0; --k) memo->WakeMemo();
    }
    finish();
    ASSERT_TRUE(States(m) == WholeParse(memo->GetText()));
  }
  memo->Core().CheckIntegrity();
}

}  // namespace
}  // namespace ruz
