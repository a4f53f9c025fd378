// The memo on screen: marks, selection, caret, scrolling and background
// formatting. Pixels are read where a mark must be, never whole images.

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QImage>
#include <QLocale>
#include <QPaintEvent>
#include <QPainter>
#include <QRegion>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QTextLayout>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "base/Clock.h"
#include "base/Dispatcher.h"
#include "controls/memo/qt/MemoGoesFirst.h"
#include "controls/memo/qt/QtTextMeasurer.h"
#include "controls/memo/qt/StyledMemo.h"
#include "controls/memo/qt/TickingClock.h"

namespace ruz {
namespace {

const QColor kWhite(255, 255, 255);
const QColor kBlack(0, 0, 0);
const QColor kRed(255, 0, 0);

class MemoDisplayTest : public ::testing::Test {
 protected:
  MemoDisplayTest() {
    memo = std::make_unique<TStyledMemo>();
    QPalette pal = memo->palette();
    pal.setColor(QPalette::Base, kWhite);
    pal.setColor(QPalette::Text, kBlack);
    memo->setPalette(pal);
    memo->resize(300, 200);
    memo->SetScrollTime(0);
    memo->OnError = [this](TStyledMemo&, const std::string& e) { errors.push_back(e); };
  }
  ~MemoDisplayTest() override { EXPECT_TRUE(errors.empty()) << errors.front(); }

  QImage Grab() { return memo->viewport()->grab().toImage(); }
  QColor At(int x, int y) { return Grab().pixelColor(x, y); }
  int Lh() const { return memo->LineHeight(); }
  int Space() const { return QFontMetrics(memo->font()).horizontalAdvance(' '); }
  int Width(const char* s) const { return QFontMetrics(memo->font()).horizontalAdvance(s); }
  int AreaWidth() const { return memo->viewport()->width(); }
  // Pixels of colour c inside r.
  int Count(const QRect& r, const QColor& c) {
    const QImage img = Grab();
    int n = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
      for (int x = r.left(); x <= r.right(); ++x)
        if (img.pixelColor(x, y) == c) ++n;
    return n;
  }
  void Focus() {
    memo->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(memo.get()));
    memo->activateWindow();
    memo->setFocus();
    QTRY_VERIFY(memo->hasFocus());
  }

  std::unique_ptr<TStyledMemo> memo;
  std::vector<std::string> errors;
};

TEST_F(MemoDisplayTest, EndOfTextMarkAndRightGuideLine) {
  memo->SetAllText("one\r\ntwo");
  memo->show();
  // A red line right under the last line, across the text area.
  EXPECT_EQ(At(AreaWidth() / 2, 2 * Lh()), kRed);
  EXPECT_EQ(At(AreaWidth() / 2, 2 * Lh() + 3), kWhite);
  memo->SetEndOfTextMark(QPen(Qt::NoPen));
  EXPECT_EQ(At(AreaWidth() / 2, 2 * Lh()), kWhite);

  // The guide line: in spaces from the left margin, or in pixels when negative.
  const QColor grey(0x80, 0x80, 0x80);
  const int below = 4 * Lh();
  EXPECT_EQ(Count(QRect(0, below, AreaWidth(), 1), grey), 0);
  memo->SetRightLinePos(10);
  EXPECT_EQ(At(10 * Space() + memo->LeftMargin(), below), grey);
  memo->SetRightLinePos(-50);
  EXPECT_EQ(At(memo->LeftMargin() + 50, below), grey);
  EXPECT_EQ(At(10 * Space() + memo->LeftMargin(), below), kWhite);
}

TEST_F(MemoDisplayTest, AnUnfocusedMemoShowsNoSelection) {
  memo->SetAllText("a        b");
  memo->show();
  // Inside the spaces, above any glyph.
  const QPoint inside(memo->LeftMargin() + Width("a") + 3 * Space(), 1);
  memo->SelectAll();
  ASSERT_FALSE(memo->hasFocus());
  EXPECT_EQ(At(inside.x(), inside.y()), kWhite);
  // Shown when asked for: inverted, or in the selection colours.
  memo->SetHideSelection(false);
  EXPECT_EQ(At(inside.x(), inside.y()), kBlack);
  memo->SetSelBackColor(QColor(0, 0, 255));
  memo->SetOptions(memo->Options() | smoWindowsSelColors);
  EXPECT_EQ(At(inside.x(), inside.y()), QColor(0, 0, 255));
  // Nothing selected, nothing shown.
  memo->SetSelStart(0);
  EXPECT_EQ(At(inside.x(), inside.y()), kWhite);
}

TEST_F(MemoDisplayTest, TheSelectedLineBreakShowsAsABlockOrAFullLine) {
  memo->SetAllText("ab\r\ncd");
  memo->SetHideSelection(false);
  memo->show();
  const int end = memo->LeftMargin() + Width("ab");
  const QPoint mark(end + Space() / 4, Lh() / 2);
  const QPoint far(AreaWidth() - 5, Lh() / 2);
  memo->SetSelStart(0);
  memo->SetSelLength(2);  // "ab" without its break
  EXPECT_EQ(At(mark.x(), mark.y()), kWhite);
  memo->SetSelLength(4);
  EXPECT_EQ(At(mark.x(), mark.y()), kBlack);
  EXPECT_EQ(At(mark.x(), 1), kWhite);  // a third of the line high
  EXPECT_EQ(At(far.x(), far.y()), kWhite);
  memo->SetShowEndParSelected(false);
  EXPECT_EQ(At(mark.x(), mark.y()), kWhite);
  // Full-line selection runs to the window's edge.
  memo->SetOptions(memo->Options() | smoFullLineSelect);
  EXPECT_EQ(At(far.x(), far.y()), kBlack);
  EXPECT_EQ(At(far.x(), Lh() + Lh() / 2), kWhite);  // the next line is not selected
}

TEST_F(MemoDisplayTest, AColumnBlockShowsItsColumnsOnEveryRow) {
  memo->SetWordWrap(false);
  memo->SetHideSelection(false);
  memo->SetOptions(memo->Options() | smoBlockSelection);
  memo->SetAllText("abcdefgh\r\nabcdefgh\r\nabcdefgh\r\nabcdefgh\r\nabc");
  memo->show();
  // Columns 2 to 5 of rows 0 to 2; the top row of a line holds no glyph.
  memo->SetBlockSelection(2, 0, 2, 5);
  ASSERT_TRUE(memo->BlockSelected());
  const int left = memo->LeftMargin() + Width("ab");
  const int right = memo->LeftMargin() + Width("abcde");
  for (int row = 0; row < 4; ++row) {
    SCOPED_TRACE(row);
    const int y = row * Lh();
    const QColor inside = row < 3 ? kBlack : kWhite;
    EXPECT_EQ(At(left + 1, y), inside);
    EXPECT_EQ(At(right - 2, y), inside);
    EXPECT_EQ(At(left - 2, y), kWhite);
    EXPECT_EQ(At(right + 1, y), kWhite);
  }
  // A row shorter than the block shows the block's columns past its end,
  // a space wide each.
  memo->SetBlockSelection(2, 2, 4, 5);
  const int y = 4 * Lh();
  const int end = memo->LeftMargin() + Width("abc");
  EXPECT_EQ(At(left + 1, y), kBlack);
  EXPECT_EQ(At(end + 1, y), kBlack);
  EXPECT_EQ(At(end + 2 * Space() - 2, y), kBlack);
  EXPECT_EQ(At(end + 2 * Space() + 1, y), kWhite);
}

TEST_F(MemoDisplayTest, NonPrintingCharacters) {
  memo->SetAllText("a b\tc");
  memo->show();
  const int spaceX = memo->LeftMargin() + Width("a");
  const QRect space(spaceX, 0, Space(), Lh());
  const int tabX = spaceX + Space() + Width("b");
  const QRect tab(tabX + 2, Lh() / 2 - 1, 8, 3);
  EXPECT_EQ(Count(space, kBlack), 0);
  EXPECT_EQ(Count(tab, kBlack), 0);
  memo->SetShowNonPrintChars(smNPSpace);
  EXPECT_GT(Count(space, kBlack), 0);
  EXPECT_EQ(Count(tab, kBlack), 0);
  memo->SetShowNonPrintChars(smNPTab);
  EXPECT_EQ(Count(space, kBlack), 0);
  EXPECT_GT(Count(tab, kBlack), 0);

  // The paragraph mark after the last character of each paragraph.
  memo->SetAllText("a\r\nb");
  const QRect after(memo->LeftMargin() + Width("a") + 1, 0, Width("W"), Lh());
  EXPECT_EQ(Count(after, kWhite), after.width() * after.height());
  memo->SetShowNonPrintChars(smNPReturn);
  EXPECT_LT(Count(after, kWhite), after.width() * after.height());
  memo->SetShowNonPrintChars(0);
  EXPECT_EQ(Count(after, kWhite), after.width() * after.height());
}

TEST_F(MemoDisplayTest, BackgroundPictureAndParagraphColours) {
  QPixmap green(10, 10);
  green.fill(QColor(0, 255, 0));
  memo->SetAllText("");
  memo->SetEndOfTextMark(QPen(Qt::NoPen));
  memo->SetBackgroundBmp(green);
  memo->show();
  // Tiled over the whole area.
  EXPECT_EQ(At(5, 5), QColor(0, 255, 0));
  EXPECT_EQ(At(150, 120), QColor(0, 255, 0));
  // Fixed: copied once at the window's corner, the colour elsewhere.
  memo->SetOptions(memo->Options() | smoFixedBackground);
  EXPECT_EQ(At(5, 5), QColor(0, 255, 0));
  EXPECT_EQ(At(150, 120), kWhite);
  memo->SetBackgroundBmp(QPixmap());

  // A paragraph's own background; colours are 0x00BBGGRR.
  memo->SetAllText("one\r\ntwo");
  memo->SetParColors(1, -1, 0xFF0000);
  EXPECT_EQ(At(AreaWidth() - 5, Lh() + 1), QColor(0, 0, 255));
  EXPECT_EQ(At(AreaWidth() - 5, 1), kWhite);
  memo->SetParColors(1, 0x0000FF, -1);
  EXPECT_EQ(At(AreaWidth() - 5, Lh() + 1), kWhite);
  EXPECT_GT(Count(QRect(memo->LeftMargin(), Lh(), Width("two"), Lh()), kRed), 0);
  EXPECT_EQ(Count(QRect(memo->LeftMargin(), 0, Width("one"), Lh()), kRed), 0);
}

TEST_F(MemoDisplayTest, KeywordStylesAndColours) {
  memo->SetStaticFormat(true);
  memo->SetAllText("zz warn zz");
  memo->show();
  const QRect word(memo->LeftMargin() + Width("zz "), 0, Width("warn"), Lh());
  const QColor blue(0, 0, 255);
  // Bits 3 and 4 together: the wavy underline in the SpecUnderline pen.
  memo->Keywords().AddKeyword("warn", 0, 0x18, 1, 0, -1, -1);
  memo->ResetFormat();
  EXPECT_GT(Count(word, kRed), 0);
  memo->SetSpecUnderline(QPen(blue));
  EXPECT_EQ(Count(word, kRed), 0);
  EXPECT_GT(Count(word, blue), 0);

  // A keyword's colour wins over the highlight's inside it.
  memo->Keywords().Clear();
  memo->Keywords().AddKeyword("warn", 0, 0, 1, 0, 0xFF0000, -1);
  memo->SetAllText("zz \x03warn\x03 zz");
  memo->ResetFormat();
  EXPECT_GT(Count(word, blue), 0);
  EXPECT_EQ(Count(word, kRed), 0);
  // Outside keywords the highlight shows.
  memo->SetAllText("zz \x03warm\x03 zz");
  EXPECT_GT(Count(word, kRed), 0);
}

TEST_F(MemoDisplayTest, NothingIsPaintedInsideAnUpdate) {
  memo->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(memo.get()));
  memo->SetUpdateMode(TUpdateMode::umOnNeed);
  // A paint of the viewport into a green page: what stays green was not
  // painted.
  const QColor green(0, 255, 0);
  auto paint = [&] {
    QImage page(memo->viewport()->size(), QImage::Format_RGB32);
    page.fill(green);
    memo->viewport()->render(&page, QPoint(), QRegion(), QWidget::DrawChildren);
    return page;
  };
  ASSERT_EQ(paint().pixelColor(AreaWidth() / 2, Lh() / 2), kWhite);  // a paint shows
  memo->BeginUpdate();
  memo->SetAllText("one\r\ntwo\r\nthree");
  const QImage inside = paint();
  TParagraphsList& L = memo->Core().Model().Paragraphs();
  EXPECT_FALSE(L.GetPtr(2).flags & kParFormatted);
  for (const QPoint& at : {QPoint(1, 1), QPoint(AreaWidth() / 2, 3 * Lh()),
                           QPoint(AreaWidth() - 1, memo->viewport()->height() - 1)})
    EXPECT_EQ(inside.pixelColor(at), green) << at.x() << "," << at.y();
  memo->EndUpdate();
  const QImage after = paint();
  EXPECT_TRUE(L.GetPtr(2).flags & kParFormatted);
  EXPECT_EQ(after.pixelColor(AreaWidth() / 2, 3 * Lh()), kRed);
  EXPECT_EQ(after.pixelColor(1, 1), kWhite);
}

// What the screen shows after each change equals a fresh paint of the whole
// view: every change repaints all that it alters, and only a part of the
// view when only a part changed.
TEST_F(MemoDisplayTest, AChangeRepaintsAllThatItAlters) {
  const int flash = QApplication::cursorFlashTime();
  QApplication::setCursorFlashTime(0);  // the caret stays on
  memo->StartStopKeys().AddStartStopKey("(", ")", false, 0xFF0000, -1, 0, 7, kStyleItalic, 0);
  std::string text;
  for (int i = 0; i < 60; ++i)
    text +=
        "paragraph " + std::to_string(i) + (i % 3 ? " wraps in this narrow window" : "") + "\r\n";
  memo->SetAllText(text);
  Focus();
  const QPoint at = memo->viewport()->mapTo(memo.get(), QPoint(0, 0));
  auto check = [&](const char* what) {
    SCOPED_TRACE(what);
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
    const QImage shown = memo->screen()
                             ->grabWindow(memo->winId())
                             .toImage()
                             .copy(QRect(at, memo->viewport()->size()))
                             .convertToFormat(QImage::Format_RGB32);
    const QImage fresh = Grab().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(shown.size(), fresh.size());
    int differ = 0;
    for (int y = 0; y < fresh.height(); ++y)
      for (int x = 0; x < fresh.width(); ++x)
        if (shown.pixel(x, y) != fresh.pixel(x, y)) ++differ;
    EXPECT_EQ(differ, 0);
  };
  check("shown");
  memo->SetSelStart(memo->Core().Model().Paragraphs().GetPtr(2).start + 4);
  QTest::keyClicks(memo.get(), "xyz");
  check("typing inside a line");
  QTest::keyClick(memo.get(), Qt::Key_Return);
  check("a line break");
  QTest::keyClick(memo.get(), Qt::Key_Backspace);
  check("a line break taken back");
  memo->SetSelStart(0);
  QTest::keyClick(memo.get(), Qt::Key_ParenLeft);
  check("a region opened over what follows");
  QTest::keyClick(memo.get(), Qt::Key_Backspace);
  check("and closed again");
  QTest::keyClick(memo.get(), Qt::Key_Right, Qt::ShiftModifier);
  QTest::keyClick(memo.get(), Qt::Key_Right, Qt::ShiftModifier);
  check("a selection");
  QTest::keyClicks(memo.get(), "Q");
  check("the selection typed over");
  memo->Undo();
  check("undone");
  memo->SetSelStart(memo->CharCount());
  memo->ScrollInView();
  check("at the end");
  memo->SetSelStart(memo->Core().Model().Paragraphs().GetPtr(1).start);
  memo->SetSelText("above the view\r\nand more\r\n");
  check("lines inserted above the view");
  QApplication::setCursorFlashTime(flash);
}

// Typing repaints only the line it changes; at a device pixel ratio of 1.5
// that strip shows what a full repaint shows, also where the next line's
// stacked accents reach up into it. The repaint is replayed into a page of
// that ratio: first the whole view, then the region the memo asked for.
TEST_F(MemoDisplayTest, ARepaintedStripKeepsWhatItsNeighboursDrawIntoIt) {
  const int flash = QApplication::cursorFlashTime();
  QApplication::setCursorFlashTime(0);  // the caret stays on
  // A under six combining marks (UTF-8) stacked above it.
  const std::string stacked = "A\xCC\x82\xCC\x81\xCC\x83\xCC\x88\xCC\x8A\xCC\x84 stacked";
  memo->SetAllText("first line\r\n" + stacked + "\r\nthird line\r\n" + stacked);
  Focus();
  struct PaintRegions : QObject {
    QRegion region;
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::Paint) region += static_cast<QPaintEvent*>(e)->region();
      return false;
    }
  } painted;
  memo->viewport()->installEventFilter(&painted);
  const qreal ratio = 1.5;
  auto page = [&] {
    QImage img(memo->viewport()->size() * ratio, QImage::Format_RGB32);
    img.setDevicePixelRatio(ratio);
    img.fill(QColor(0, 255, 0));
    return img;
  };
  // The region's corner lands at the offset given.
  auto paint = [&](QImage& img, const QRegion& region) {
    memo->viewport()->render(&img, region.boundingRect().topLeft(), region, QWidget::DrawChildren);
  };
  for (const int line : {0, 2}) {
    SCOPED_TRACE(line);
    TParagraphsList& L = memo->Core().Model().Paragraphs();
    memo->SetSelStart(L.GetPtr(line).start + 5);
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
    QImage shown = page();
    paint(shown, QRegion());
    painted.region = QRegion();
    QTest::keyClicks(memo.get(), "x");
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
    const QRegion region = painted.region;
    ASSERT_FALSE(region.isEmpty());
    ASSERT_LT(region.boundingRect().height(), 3 * Lh());  // a strip, not the view
    paint(shown, region);
    QImage fresh = page();
    paint(fresh, QRegion());
    int differ = 0;
    for (int y = 0; y < fresh.height(); ++y)
      for (int x = 0; x < fresh.width(); ++x)
        if (shown.pixel(x, y) != fresh.pixel(x, y)) ++differ;
    EXPECT_EQ(differ, 0);
  }
  memo->viewport()->removeEventFilter(&painted);
  QApplication::setCursorFlashTime(flash);
}

// Lowest row of line 0 with ink left of x.
int InkBottom(const QImage& img, int x, int lh) {
  for (int y = lh - 1; y >= 0; --y)
    for (int i = 0; i < x; ++i)
      if (img.pixelColor(i, y) != kWhite) return y;
  return -1;
}

TEST_F(MemoDisplayTest, TextSitsOnTheBaselineTheFontMetricsGive) {
  memo->SetEndOfTextMark(QPen(Qt::NoPen));
  memo->SetAllText("HH");
  memo->show();
  const QFontMetrics fm(memo->font());
  const int inkRight = memo->LeftMargin() + fm.horizontalAdvance("HH");
  // Automatic height: the font's ascent, and the letters stand on it.
  ASSERT_EQ(Lh(), fm.height() + 1);
  EXPECT_EQ(memo->Baseline(), fm.ascent());
  EXPECT_NEAR(InkBottom(Grab(), inkRight, Lh()), memo->Baseline() - 1, 1);

  // A high line centres the text.
  memo->SetLineHeight(3 * fm.height());
  const int above = memo->Baseline() - fm.ascent();
  const int below = Lh() - memo->Baseline() - fm.descent();
  EXPECT_LE(std::abs(above - below), 1) << above << " " << below;
  EXPECT_NEAR(InkBottom(Grab(), inkRight, Lh()), memo->Baseline() - 1, 1);

  // A line lower than the letters' bodies: they stand on its bottom.
  memo->SetLineHeight(fm.height() / 3);
  EXPECT_EQ(memo->Baseline(), Lh());
  EXPECT_GE(InkBottom(Grab(), inkRight, Lh()), Lh() - 2);
}

TEST_F(MemoDisplayTest, AVeryLongRunIsDrawnToItsEnd) {
  // Blanks of one and two bytes, far wider than one output piece, then a
  // letter: it must end where the run's measured width says (the selected
  // spaces after it show where that is), and no piece may break a
  // character into visible garbage.
  memo->SetEndOfTextMark(QPen(Qt::NoPen));
  memo->SetWordWrap(false);
  memo->SetHideSelection(false);
  std::string text = " ";
  for (int i = 0; i < 30000; ++i) text += "\xC2\xA0 ";
  const int h = static_cast<int>(text.size());
  // Text after it, so that the view can scroll the letter to its middle.
  text += "H  " + std::string(60, 'x');
  memo->SetAllText(text);
  memo->show();
  EXPECT_LT(memo->ChunkLength(), h / 10);
  memo->SetSelStart(h + 1);
  memo->SetSelLength(2);
  // The run's width as it is measured: the exact advances of the pieces it
  // is drawn in, rounded once.
  const QFontMetricsF fm(memo->font());
  const std::string_view run = std::string_view(text).substr(0, static_cast<size_t>(h + 1));
  qreal advance = 0;
  for (size_t i = 0; i < run.size();) {
    const size_t n = NextChunk(run.substr(i), memo->ChunkLength());
    advance += fm.horizontalAdvance(QString::fromUtf8(run.data() + i, static_cast<qsizetype>(n)));
    i += n;
  }
  const int width = qRound(advance);
  memo->SetLeftOrigin(memo->LeftMargin() + width - AreaWidth() / 2);
  const QImage img = Grab();
  // The selection is inverted over the whole line height; the letter
  // leaves the line's top row blank.
  int block = -1;
  for (int c = 0; c < AreaWidth() && block < 0; ++c)
    if (img.pixelColor(c, 0) == kBlack) block = c;
  ASSERT_EQ(block, AreaWidth() / 2);
  int left = -1, right = -1;
  for (int c = 0; c < block; ++c)
    for (int y = 0; y < Lh(); ++y)
      if (img.pixelColor(c, y) != kWhite) {
        if (left < 0) left = c;
        right = c;
      }
  EXPECT_GE(left, block - Width("H"));
  EXPECT_GE(right, block - Width("H") / 2);
}

TEST_F(MemoDisplayTest, TheCaretIsAThinBarOfCaretWidth) {
  memo->SetAllText("");
  Focus();
  const int x = memo->LeftMargin();
  const int y = Lh() / 2;
  EXPECT_EQ(memo->CaretWidth(), 1);
  EXPECT_EQ(At(x, y), kBlack);
  EXPECT_EQ(At(x + 1, y), kWhite);
  memo->SetCaretWidth(3);
  EXPECT_EQ(At(x + 2, y), kBlack);
  EXPECT_EQ(At(x + 3, y), kWhite);
  // Automatic: a fourteenth of the line height.
  memo->SetCaretWidth(0);
  EXPECT_EQ(At(x + Lh() / 14, y), kBlack);
  EXPECT_EQ(At(x + Lh() / 14 + 1, y), kWhite);
  // Beyond the window's edge after trailing spaces, the caret stays inside.
  memo->SetCaretWidth(1);
  memo->SetAllText("a" + std::string(300, ' '));
  memo->SetSelStart(memo->CharCount());
  ASSERT_GT(memo->Core().Caret().GetXY().x, AreaWidth());
  EXPECT_EQ(memo->CaretPos().x, AreaWidth() - 1);
  EXPECT_EQ(At(AreaWidth() - 1, y), kBlack);
  memo->SetDisplayOnly(true);
  EXPECT_EQ(At(AreaWidth() - 1, y), kWhite);
}

TEST_F(MemoDisplayTest, TheCaretBlinksAndTypingShowsItAgain) {
  memo->SetAllText("");
  Focus();
  const int x = memo->LeftMargin();
  const int y = Lh() / 2;
  const int flash = QApplication::cursorFlashTime();
  EXPECT_EQ(memo->CaretBlinkInterval(), flash > 0 ? flash / 2 : 0);
  ASSERT_EQ(At(x, y), kBlack);
  memo->BlinkCaret();
  EXPECT_EQ(At(x, y), kWhite);
  memo->BlinkCaret();
  EXPECT_EQ(At(x, y), kBlack);
  // Hidden by the blink, then a key: the caret shows at once, after the
  // letter.
  memo->BlinkCaret();
  QTest::keyClick(memo.get(), Qt::Key_A);
  const int after = x + Width("a");
  EXPECT_EQ(At(after, y), kBlack);
  // Placed again, it shows at once; a display-only memo has none.
  memo->BlinkCaret();
  memo->UpdateCaret(false);
  EXPECT_EQ(At(after, y), kBlack);
  memo->SetDisplayOnly(true);
  EXPECT_EQ(memo->CaretBlinkInterval(), 0);
  EXPECT_EQ(At(after, y), kWhite);
  memo->SetDisplayOnly(false);
  EXPECT_EQ(memo->CaretBlinkInterval(), flash > 0 ? flash / 2 : 0);
  // Without focus it stops blinking, and a move does not start it.
  memo->clearFocus();
  QTRY_COMPARE(memo->CaretBlinkInterval(), 0);
  memo->UpdateCaret(false);
  EXPECT_EQ(memo->CaretBlinkInterval(), 0);
}

// ---------------------------------------------------------------------------
// Scrolling

// Records the vertical origin at each repaint of the memo.
class PaintLog : public QObject {
 public:
  explicit PaintLog(TStyledMemo& m) : memo_(m) { m.viewport()->installEventFilter(this); }
  std::vector<std::int32_t> tops;
  std::vector<std::int32_t> lefts;

 protected:
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) {
      tops.push_back(memo_.TopOrigin());
      lefts.push_back(memo_.LeftOrigin());
    }
    return false;
  }

 private:
  TStyledMemo& memo_;
};

std::string Numbered(int n) {
  std::string text;
  for (int i = 0; i < n; ++i) text += "line " + std::to_string(i) + "\r\n";
  return text;
}

// Where a line's glyphs are drawn against where the caret, the selection and
// a click place them. Glyphs advance by fractions of a pixel: a line measured
// in whole pixels per character drifts away from its own text.
class MemoGlyphEdgeTest : public MemoDisplayTest {
 protected:
  static constexpr QColor kBlue{0, 0, 255};
  struct Edges {
    int caret = -1;    // the caret bar after the last character
    int selLeft = -1;  // the selection of the last character
    int selRight = -1;
    int inkLeft = -1;  // the last character's glyph
    int inkRight = -1;
  };
  void SetUp() override {
    memo->resize(800, 200);
    memo->SetEndOfTextMark(QPen(Qt::NoPen));
    memo->SetHideSelection(false);
    memo->SetSelBackColor(kBlue);
    memo->SetSelTextColor(kBlack);
    memo->SetOptions(memo->Options() | smoWindowsSelColors);
    Focus();
  }
  // The edges of the character before offset end on display line `line`;
  // the top row of a line holds no glyph, only the caret and selection.
  Edges Measure(int end, int line = 0) {
    Edges e;
    const int top = line * Lh();
    memo->SetSelStart(end);
    QImage img = Grab();
    for (int x = 0; x < AreaWidth(); ++x)
      if (img.pixelColor(x, top) == kBlack) e.caret = x;
    memo->SetSelStart(end - 1);
    memo->SetSelLength(1);
    img = Grab();
    for (int x = 0; x < AreaWidth(); ++x)
      if (img.pixelColor(x, top) == kBlue) {
        if (e.selLeft < 0) e.selLeft = x;
        e.selRight = x + 1;
      }
    // The glyph: neither background nor selection, near the selection.
    for (int x = std::max(e.selLeft - 2, 0); x < std::min(e.selRight + 2, AreaWidth()); ++x)
      for (int y = top + 1; y < top + Lh(); ++y) {
        const QColor c = img.pixelColor(x, y);
        if (c != kWhite && c != kBlue) {
          if (e.inkLeft < 0) e.inkLeft = x;
          e.inkRight = x;
        }
      }
    return e;
  }
  int CharCountOf(const std::string& s) { return static_cast<int>(s.size()); }
};

TEST(MemoMeasurerTest, CharactersStandWhereQtLaysTheRunOut) {
  // Runs far longer than the measurer's cached parts, with kerning inside
  // words and against spaces (the second font kerns "A" and "T" with a
  // space), a ligature candidate and characters of two and three bytes.
  std::string text;
  for (int i = 0; i < 6; ++i) text += "AVATAR To Ty \"A\" 'T' LT  fi ffi caf\xC3\xA9 \xE2\x82\xAC ";
  for (const QFont& font : {QApplication::font(), QFont("Arial", 11)}) {
    SCOPED_TRACE(font.family().toStdString());
    TQtTextMeasurer meas;
    meas.SetFonts(font, font);
    std::vector<std::int64_t> at;
    meas.RunPositions(text, 0, at);
    const QString q = QString::fromStdString(text);
    QTextLayout layout(q, font);
    layout.beginLayout();
    const QTextLine line = layout.createLine();
    layout.endLayout();
    // Byte offset -> UTF-16 index, one character at a time.
    int u = 0;
    for (size_t b = 0; b < text.size(); ++u) {
      // Inside a ligature any place is as good as another.
      if (b == 0 || text[b - 1] != 'f') {
        ASSERT_NEAR(at[b], line.cursorToX(u) * kSubPixels, 2) << "at byte " << b;
      }
      const auto lead = static_cast<std::uint8_t>(text[b]);
      b += lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    }
    EXPECT_NEAR(at.back(), QFontMetricsF(font).horizontalAdvance(q) * kSubPixels, 2);
    EXPECT_EQ(meas.RunAdvance(text, 0), at.back());
    // Numbers, times and dates, summed from their characters: as wide as
    // Qt shapes them.
    for (const char* number :
         {"12:34:56.789", "2026-12-12", "1111", "0.5/3", "-1,000.25", "7777777", "41/11"}) {
      SCOPED_TRACE(number);
      EXPECT_EQ(meas.RunAdvance(number, 0),
                std::llround(QFontMetricsF(font).horizontalAdvance(number) * kSubPixels));
    }
  }
  // Broken UTF-8: long runs of stray continuation bytes, a lead byte cut
  // short. Positions only grow, and the end is the run's advance.
  TQtTextMeasurer meas;
  meas.SetFonts(QApplication::font(), QApplication::font());
  const std::string broken =
      std::string(40, '\x80') + "ab\xE2\x82" + std::string(30, '\xBF') + " c\xF0 d";
  std::vector<std::int64_t> at;
  meas.RunPositions(broken, 0, at);
  ASSERT_EQ(at.size(), broken.size() + 1);
  for (size_t i = 1; i < at.size(); ++i) EXPECT_GE(at[i], at[i - 1]) << i;
  EXPECT_EQ(at.back(), meas.RunAdvance(broken, 0));
}

TEST_F(MemoGlyphEdgeTest, CaretSelectionAndClicksMeetTheGlyphsAtTheEndOfLongLines) {
  memo->SetStaticFormat(true);
  for (const QFont& font : {QApplication::font(), QFont("Arial", 11)}) {
    memo->setFont(font);
    SCOPED_TRACE(font.family().toStdString());
    // The letter alone: how its glyph sits between the caret positions.
    memo->SetAllText("W");
    const Edges ref = Measure(1);
    ASSERT_GE(ref.caret, 0);
    ASSERT_GE(ref.inkLeft, 0);
    std::string styled;
    for (int i = 0; i < 14; ++i)
      styled +=
          "ab \x02"
          "cd \x02 ";
    const struct {
      const char* name;
      std::string text;
    } cases[] = {
        {"spaces", std::string(101, ' ') + "W"},
        {"a tab, then spaces", "ab\t" + std::string(100, ' ') + "W"},
        {"bold and regular runs", styled + "W"},
        {"words", "The quick brown fox jumps over the lazy dog; then it runs on and on W"},
        {"kerned pairs", "AVATAR To Ty \"A\" 'T' LT A T Y AVATAR To Ty \"A\" 'T' LT A T Y W"},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      memo->SetAllText(c.text);
      ASSERT_EQ(memo->LineCount(), 1);
      const int n = CharCountOf(c.text);
      const Edges e = Measure(n);
      ASSERT_GT(e.inkLeft, AreaWidth() / 3);
      // Each edge stands off the glyph as it does at the line's start.
      EXPECT_NEAR(e.inkLeft - e.selLeft, ref.inkLeft - ref.selLeft, 1);
      EXPECT_NEAR(e.caret - e.inkRight, ref.caret - ref.inkRight, 1);
      EXPECT_EQ(e.selRight, e.caret);
      // A click on the glyph's left part puts the caret before it, on its
      // right part after it.
      QTest::mouseClick(memo->viewport(), Qt::LeftButton, {}, QPoint(e.inkLeft + 2, Lh() / 2));
      EXPECT_EQ(memo->SelStart(), n - 1);
      QTest::mouseClick(memo->viewport(), Qt::LeftButton, {}, QPoint(e.inkRight - 1, Lh() / 2));
      EXPECT_EQ(memo->SelStart(), n);
    }
  }
}

TEST_F(MemoGlyphEdgeTest, WrappingDecidesByTheWidthsTheGlyphsAreDrawnWith) {
  memo->resize(300, 200);
  const QFontMetricsF fm(memo->font());
  const qreal wrap = AreaWidth() - memo->LeftMargin() - memo->RightMargin();
  // The most spaces between two letters that still fit on one line.
  int spaces = 0;
  while (fm.horizontalAdvance(QString("a") + QString(spaces + 1, ' ') + "W") <= wrap) ++spaces;
  const std::string fits = "a" + std::string(static_cast<size_t>(spaces), ' ') + "W";
  memo->SetAllText(fits);
  EXPECT_EQ(memo->LineCount(), 1);
  const Edges ref = [&] {
    memo->SetAllText("W");
    return Measure(1);
  }();
  memo->SetAllText(fits);
  const Edges e = Measure(CharCountOf(fits));
  EXPECT_NEAR(e.caret - e.inkRight, ref.caret - ref.inkRight, 1);
  EXPECT_LE(e.inkRight, AreaWidth() - memo->RightMargin());
  memo->SetAllText("a" + std::string(static_cast<size_t>(spaces + 1), ' ') + "W");
  EXPECT_EQ(memo->LineCount(), 2);
  EXPECT_EQ(memo->GetLine(1), "W");

  // A paragraph of words: each line holds as many as its drawn width allows,
  // and its last letter's edges sit where the glyph is.
  std::string words;
  for (int i = 0; i < 40; ++i) words += (i % 3 ? "waW " : "flW  ");
  memo->SetAllText(words);
  ASSERT_GT(memo->LineCount(), 2);
  const QString first = QString::fromStdString(memo->GetLine(0));
  const QString kept = first.trimmed();
  const QString next = QString::fromStdString(memo->GetLine(1)).section(' ', 0, 0);
  EXPECT_LE(fm.horizontalAdvance(kept), wrap);
  EXPECT_GT(fm.horizontalAdvance(first + next), wrap);
  const Edges w = Measure(static_cast<int>(kept.size()));
  EXPECT_NEAR(w.inkLeft - w.selLeft, ref.inkLeft - ref.selLeft, 1);
  EXPECT_NEAR(w.caret - w.inkRight, ref.caret - ref.inkRight, 1);
}

class MemoScrollTest : public MemoDisplayTest {
 protected:
  MemoScrollTest() { memo->SetTimeSources(clock, dispatcher); }
  // The memo's format thread posts to the dispatcher: the memo goes first.
  ~MemoScrollTest() override { memo.reset(); }
  FakeClock clock;
  QueueDispatcher dispatcher;
};

TEST_F(MemoScrollTest, ScrollTimeAnimatesEasedOrLinear) {
  memo->SetAllText(Numbered(200));
  memo->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(memo.get()));
  int vscrolls = 0;
  memo->OnVScroll = [&](TStyledMemo&) { ++vscrolls; };
  const std::int32_t target = 100 * Lh();

  struct Case {
    std::int32_t time;
  };
  for (const std::int32_t time : {300, -300}) {
    SCOPED_TRACE(time);
    memo->ScrollTo(0, 0, 0);
    vscrolls = 0;
    PaintLog log(*memo);
    const std::int64_t start = clock.nowMs();
    memo->ScrollTo(target, 0, time);
    EXPECT_EQ(memo->TopOrigin(), target);
    EXPECT_EQ(memo->verticalScrollBar()->value(), target);
    EXPECT_EQ(vscrolls, 1);  // once, when it is over
    // About the time asked for, never longer.
    EXPECT_LE(clock.nowMs() - start, 300 + 10);
    EXPECT_GE(clock.nowMs() - start, 100);
    ASSERT_GE(log.tops.size(), 10u);
    std::vector<std::int32_t> steps;
    for (size_t i = 1; i < log.tops.size(); ++i) {
      EXPECT_GE(log.tops[i], log.tops[i - 1]);
      steps.push_back(log.tops[i] - log.tops[i - 1]);
    }
    if (time > 0) {
      // Eased: slows down before the end.
      const std::int32_t biggest = *std::max_element(steps.begin(), steps.end());
      EXPECT_LT(steps[steps.size() - 2], biggest);
    } else {
      // Linear: every tick moves as far as the others.
      for (size_t i = 1; i + 2 < steps.size(); ++i) EXPECT_NEAR(steps[i], steps[0], 1);
    }
  }
  // 0: at once.
  const std::int64_t before = clock.nowMs();
  memo->ScrollTo(0, 0, 0);
  EXPECT_EQ(memo->TopOrigin(), 0);
  EXPECT_EQ(clock.nowMs(), before);
}

TEST_F(MemoScrollTest, TypingScrollsQuicklyAfterTheFirstAnimation) {
  memo->SetAllText(Numbered(100));
  memo->SetScrollTime(300);
  Focus();
  const int visible = memo->viewport()->height() / Lh();
  memo->SetSelLine(visible - 1);
  QApplication::processEvents();
  // The first key that scrolls animates; the next ones soon after do not.
  std::int64_t start = clock.nowMs();
  QTest::keyClick(memo.get(), Qt::Key_Down);
  EXPECT_GT(memo->TopOrigin(), 0);
  EXPECT_GT(clock.nowMs(), start);
  start = clock.nowMs();
  const std::int32_t top = memo->TopOrigin();
  QTest::keyClick(memo.get(), Qt::Key_Down);
  QTest::keyClick(memo.get(), Qt::Key_Down);
  EXPECT_GT(memo->TopOrigin(), top);
  EXPECT_EQ(clock.nowMs(), start);
  const std::int32_t y = memo->CaretPos().y;
  EXPECT_LE(y + Lh(), memo->viewport()->height());
}

TEST_F(MemoScrollTest, ALogWithRoomKeepsItsFirstLineShown) {
  // As the firmware window logs a run: appended at the caret, each step
  // brought into view, the window a little lower while the run shows its
  // progress bar.
  memo->SetReadOnly(true);
  memo->SetDisplayOnly(true);
  memo->SetScrollTime(300);
  memo->show();
  memo->Clear();
  const char* steps[] = {"Connecting to ZVK BootLoader...",
                         " Done\r",
                         "Programming...",
                         " Done\r",
                         "Verifying...",
                         " Done\r",
                         "\rSuccessfully programmed unit with file \"a.hex\"",
                         "\rSwitching to user application...",
                         " Done\r"};
  int i = 0;
  for (const char* step : steps) {
    memo->SetSelText(step);
    memo->ScrollInView();
    if (++i == 3) memo->resize(300, 180);
    EXPECT_EQ(memo->TopOrigin(), 0) << step;
  }
  memo->resize(300, 200);
  EXPECT_EQ(memo->TopOrigin(), 0);
  EXPECT_EQ(memo->GetLine(0), "Connecting to ZVK BootLoader... Done");
}

TEST_F(MemoScrollTest, HorizontalOriginAndBar) {
  const std::string longLine(200, 'x');
  memo->SetAllText(longLine);
  memo->SetScrollBars(TScrollStyle::ssBoth);
  memo->show();
  QScrollBar* bar = memo->horizontalScrollBar();
  // Wrapped to the window: nothing to scroll sideways.
  EXPECT_EQ(bar->maximum(), 0);
  memo->SetWordWrap(false);
  const int widest = Width(longLine.c_str());
  EXPECT_EQ(bar->maximum(), widest + memo->LeftMargin() + memo->RightMargin() - AreaWidth());

  int hscrolls = 0, vscrolls = 0;
  memo->OnHScroll = [&](TStyledMemo&) { ++hscrolls; };
  memo->OnVScroll = [&](TStyledMemo&) { ++vscrolls; };
  // The caret one character right of the window: five spaces to the left.
  std::int32_t pos = 0;
  while (memo->CaretPos().x < AreaWidth()) memo->SetSelStart(++pos);
  const std::int32_t x = memo->CaretPos().x;
  memo->ScrollInView();
  EXPECT_EQ(memo->LeftOrigin(), 5 * Space());
  EXPECT_EQ(bar->value(), 5 * Space());
  EXPECT_EQ(hscrolls, 1);
  EXPECT_EQ(vscrolls, 0);
  // The text moved with the origin.
  EXPECT_EQ(memo->CaretPos().x, x - 5 * Space());
  // Back to the start.
  memo->SetSelStart(0);
  memo->ScrollInView();
  EXPECT_EQ(memo->LeftOrigin(), 0);
  // Right-aligned text does not scroll sideways.
  memo->SetAlignment(TAlignment::taRightJustify);
  EXPECT_EQ(bar->maximum(), 0);
}

TEST_F(MemoScrollTest, TheScrollBarsStepInTheMemosOwnUnits) {
  memo->SetAllText(std::string(300, 'x') + "\r\n" + Numbered(100));
  memo->SetWordWrap(false);
  memo->SetScrollBars(TScrollStyle::ssBoth);
  memo->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(memo.get()));
  QScrollBar* vbar = memo->verticalScrollBar();
  const int lh = Lh();
  const int height = memo->viewport()->height();
  // A line up goes to the top line's boundary first, then a line at a time.
  memo->SetTopOrigin(3 * lh + 5);
  vbar->triggerAction(QAbstractSlider::SliderSingleStepSub);
  EXPECT_EQ(memo->TopOrigin(), 3 * lh);
  vbar->triggerAction(QAbstractSlider::SliderSingleStepSub);
  EXPECT_EQ(memo->TopOrigin(), 2 * lh);
  EXPECT_EQ(vbar->value(), 2 * lh);
  vbar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
  EXPECT_EQ(memo->TopOrigin(), 3 * lh);
  // A page of whole lines, keeping one line of the last page.
  memo->SetTopOrigin(0);
  vbar->triggerAction(QAbstractSlider::SliderPageStepAdd);
  EXPECT_EQ(memo->TopOrigin(), height / lh * lh);
  // Back a page keeps one line more: the one that was at the top.
  vbar->triggerAction(QAbstractSlider::SliderPageStepSub);
  EXPECT_EQ(memo->TopOrigin(), lh);
  // The thumb follows the mouse; without fine scrolling by whole lines.
  vbar->setSliderPosition(7 * lh + lh / 2 + 1);
  EXPECT_EQ(memo->TopOrigin(), 7 * lh + lh / 2 + 1);
  memo->SetOptions(memo->Options() | smoNoFineScroll);
  vbar->setSliderPosition(5 * lh + lh / 2 + 1);
  EXPECT_EQ(memo->TopOrigin(), 6 * lh);
  EXPECT_EQ(vbar->value(), 6 * lh);
  vbar->setSliderPosition(5 * lh + 1);
  EXPECT_EQ(memo->TopOrigin(), 5 * lh);

  // Sideways: a twentieth of the width and one pixel; a page less that.
  QScrollBar* hbar = memo->horizontalScrollBar();
  const int width = AreaWidth();
  hbar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
  EXPECT_EQ(memo->LeftOrigin(), width / 20 + 1);
  hbar->triggerAction(QAbstractSlider::SliderPageStepAdd);
  EXPECT_EQ(memo->LeftOrigin(), width / 20 + 1 + width - width / 20);
  hbar->triggerAction(QAbstractSlider::SliderSingleStepSub);
  EXPECT_EQ(memo->LeftOrigin(), width - width / 20);
  EXPECT_EQ(hbar->value(), memo->LeftOrigin());

  // With a scroll time the steps animate on the clock; the thumb never.
  memo->SetScrollTime(300);
  memo->SetTopOrigin(0);
  const std::int64_t start = clock.nowMs();
  vbar->triggerAction(QAbstractSlider::SliderPageStepAdd);
  EXPECT_EQ(memo->TopOrigin(), height / lh * lh);
  EXPECT_GT(clock.nowMs() - start, 100);
  const std::int64_t dragged = clock.nowMs() + 1000;
  clock.sleepMs(1000);
  vbar->setSliderPosition(20 * lh);
  EXPECT_EQ(memo->TopOrigin(), 20 * lh);
  EXPECT_EQ(clock.nowMs(), dragged);
}

TEST_F(MemoScrollTest, AlignmentJustificationAndFontStartTheViewAfresh) {
  memo->SetAllText(std::string(300, 'x') + "\r\n" + Numbered(100));
  memo->SetWordWrap(false);
  memo->SetScrollBars(TScrollStyle::ssBoth);
  memo->show();
  int hscrolls = 0, vscrolls = 0;
  memo->OnHScroll = [&](TStyledMemo&) { ++hscrolls; };
  memo->OnVScroll = [&](TStyledMemo&) { ++vscrolls; };
  // A new alignment or justification puts the text's left edge back in view,
  // the bar with it.
  memo->SetLeftOrigin(40);
  hscrolls = 0;
  memo->SetAlignment(TAlignment::taCenter);
  EXPECT_EQ(memo->LeftOrigin(), 0);
  EXPECT_EQ(memo->horizontalScrollBar()->value(), 0);
  EXPECT_EQ(hscrolls, 1);
  memo->SetAlignment(TAlignment::taLeftJustify);
  memo->SetLeftOrigin(40);
  memo->SetJustified(true);
  EXPECT_EQ(memo->LeftOrigin(), 0);
  EXPECT_EQ(memo->horizontalScrollBar()->value(), 0);

  // The memo's own font is Arial whatever the window's; a new font starts
  // at the top left and says so.
  EXPECT_EQ(memo->font().family(), QStringLiteral("Arial"));
  memo->SetTopOrigin(10 * Lh());
  memo->SetLeftOrigin(30);
  vscrolls = 0;
  QFont big = memo->font();
  big.setPixelSize(20);
  memo->setFont(big);
  EXPECT_EQ(memo->LineHeight(), QFontMetrics(big).height() + 1);
  EXPECT_EQ(memo->TopOrigin(), 0);
  EXPECT_EQ(memo->LeftOrigin(), 0);
  EXPECT_EQ(memo->verticalScrollBar()->value(), 0);
  EXPECT_EQ(vscrolls, 1);
}

TEST_F(MemoScrollTest, TallLinesTimesManyLinesStayWithin31Bits) {
  // 65535 pixels a line: 32768 lines would already overflow a 32-bit pixel
  // position. The height gives way so that every line has a place.
  memo->SetUpdateMode(TUpdateMode::umImmediate);
  memo->SetLineHeight(65535);
  EXPECT_EQ(memo->LineHeight(), 65535);
  memo->SetAllText(Numbered(40000));
  memo->show();
  const std::int64_t lines = memo->LineCount();
  ASSERT_GT(lines, 40000);
  EXPECT_LE(std::int64_t{memo->LineHeight()} * (lines + 1),
            std::numeric_limits<std::int32_t>::max());
  EXPECT_GT(memo->LineHeight(), 40000);
  // The last line can be reached and shows where it is.
  memo->SetSelStart(memo->CharCount());
  memo->ScrollInView();
  EXPECT_EQ(memo->CaretPos().y, (lines - 1) * memo->LineHeight() - memo->TopOrigin());
  EXPECT_GE(memo->CaretPos().y, 0);
  EXPECT_LT(memo->CaretPos().y, memo->viewport()->height());
  (void)Grab();
}

TEST_F(MemoScrollTest, ScrollInViewKeepsTheCaretLineShown) {
  memo->SetAllText(Numbered(100));
  memo->show();
  const int h = memo->viewport()->height();
  memo->SetSelLine(50);
  memo->ScrollInView();
  // Fine: the caret's line just inside the bottom.
  EXPECT_EQ(memo->TopOrigin(), Lh() * 51 + 1 - h);
  memo->SetSelLine(0);
  memo->ScrollInView();
  EXPECT_EQ(memo->TopOrigin(), 0);
  // Whole lines only.
  memo->SetOptions(memo->Options() | smoNoFineScroll);
  memo->SetSelLine(50);
  memo->ScrollInView();
  EXPECT_EQ(memo->TopOrigin() % Lh(), 0);
  const std::int32_t y = memo->CaretPos().y;
  EXPECT_GE(y, 0);
  EXPECT_LE(y + Lh(), h);
  // A fixed line height scrolls by it.
  memo->SetLineHeight(30);
  memo->SetSelLine(80);
  memo->ScrollInView();
  EXPECT_EQ(memo->TopOrigin() % 30, 0);
  EXPECT_LE(memo->CaretPos().y + 30, h);
}

// A jump far into a text still pending: only what comes into view is
// formatted on the GUI thread, the view and the caret are exactly where
// they were asked to be, and the background formats the rest without
// moving them.
class MemoJumpTest : public MemoScrollTest {
 protected:
  MemoJumpTest() {
    for (int i = 0; i < 5000; ++i)
      text += "paragraph " + std::to_string(i) +
              " is long enough to wrap in this window, and then some\r\n";
    text += "the end";
    memo->SetScrollTime(0);
    Focus();
    memo->SetAllText(text);
    full.setFont(memo->font());
    full.resize(memo->size());
    full.SetUpdateMode(TUpdateMode::umImmediate);
    full.show();
    full.SetAllText(text);
  }
  TParagraphsList& Pars() { return memo->Core().Model().Paragraphs(); }
  int Formatted() {
    int n = 0;
    for (std::int32_t p = 0; p < Pars().Count(); ++p)
      if (Pars().GetPtr(p).flags & kParFormatted) ++n;
    return n;
  }
  int Visible() const { return memo->viewport()->height() / Lh() + 1; }
  bool CaretShown() {
    const std::int32_t y = memo->CaretPos().y;
    return y >= 0 && y + Lh() <= memo->viewport()->height();
  }
  // The texts of the lines the window shows, from the line numbered `from`
  // in `m`, read without formatting anything.
  std::vector<std::string> Shown(TStyledMemo& m) {
    std::vector<std::string> out;
    TStyledNavigator nav(&m.Core().Model());
    const std::int32_t first = m.TopOrigin() / Lh();
    const std::int32_t last = std::min((m.TopOrigin() + m.viewport()->height() - 1) / Lh(),
                                       m.Core().Model().Paragraphs().visibleLines - 1);
    for (std::int32_t line = first; line <= last; ++line) {
      nav.SetVisibleLine(line);
      out.push_back(nav.GetLineText());
    }
    return out;
  }
  // The texts of the text's last n lines, from the memo formatted at once.
  std::vector<std::string> LastLines(size_t n) {
    std::vector<std::string> out;
    for (std::int32_t line = full.LineCount() - static_cast<std::int32_t>(n);
         line < full.LineCount(); ++line)
      out.push_back(full.GetLine(line));
    return out;
  }

  std::string text;
  TStyledMemo full;
};

TEST_F(MemoJumpTest, CtrlEndShowsTheEndAtOnceAndKeepsItWhileTheRestIsFormatted) {
  ASSERT_GT(full.LineCount(), 9000);
  QTest::keyClick(memo.get(), Qt::Key_End, Qt::ControlModifier);
  memo->viewport()->repaint();
  EXPECT_EQ(memo->SelStart(), memo->CharCount());
  // A few windows' worth of paragraphs, not the 5000 above.
  EXPECT_LE(Formatted(), 3 * Visible());
  EXPECT_FALSE(Pars().GetPtr(2500).flags & kParFormatted);
  // The caret's line at the bottom, and above it the text's last lines.
  EXPECT_TRUE(CaretShown());
  EXPECT_EQ(memo->TopOrigin(), memo->verticalScrollBar()->maximum());
  const std::vector<std::string> shown = Shown(*memo);
  ASSERT_GE(shown.size(), 3u);
  EXPECT_EQ(shown, LastLines(shown.size()));

  // Up a page: again only the lines moved over.
  QTest::keyClick(memo.get(), Qt::Key_PageUp);
  memo->viewport()->repaint();
  EXPECT_LE(Formatted(), 4 * Visible());
  EXPECT_TRUE(CaretShown());
  const std::vector<std::string> paged = Shown(*memo);
  const std::vector<std::string> tail = LastLines(paged.size() + Visible());
  EXPECT_TRUE(std::search(tail.begin(), tail.end(), paged.begin(), paged.end()) != tail.end());

  // The background formats what lies above: the window keeps its text and
  // the caret, and the bar follows.
  const std::vector<std::string> before = Shown(*memo);
  const std::int32_t caret = memo->SelStart();
  dispatcher.serveWhileWaiting([&] { return Pars().formatTo < 0; });
  EXPECT_EQ(memo->LineCount(), full.LineCount());
  EXPECT_EQ(Shown(*memo), before);
  EXPECT_EQ(memo->SelStart(), caret);
  EXPECT_TRUE(CaretShown());
  EXPECT_EQ(memo->verticalScrollBar()->value(), memo->TopOrigin());
  EXPECT_EQ(memo->verticalScrollBar()->maximum(),
            memo->LineCount() * Lh() - memo->viewport()->height());
  memo->Core().CheckIntegrity();
}

TEST_F(MemoJumpTest, EditingKeysFormatOnlyTheCaretsParagraph) {
  // Right after the load, at the top: keys that work on the caret's line
  // leave the text below the window pending, and do what they should.
  const std::string line0 = full.GetLine(0);
  ASSERT_LT(line0.size(), memo->GetParagraph(0).size());  // the paragraph wraps
  // A click in the margin selects the display line under it.
  QTest::mouseClick(memo->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(2, Lh() / 2));
  EXPECT_EQ(memo->SelText(), line0);
  memo->SetSelStart(0);
  QTest::keyClick(memo.get(), Qt::Key_End);
  EXPECT_EQ(memo->SelStart(), static_cast<std::int32_t>(line0.size()) - 1);  // before the wrap
  QTest::keyClick(memo.get(), Qt::Key_Down);
  QTest::keyClick(memo.get(), Qt::Key_End);
  const std::string par0 = memo->GetParagraph(0);
  EXPECT_EQ(memo->SelStart(), static_cast<std::int32_t>(par0.size()));
  QTest::keyClick(memo.get(), Qt::Key_Backspace);
  QTest::keyClick(memo.get(), Qt::Key_Return);
  QTest::keyClick(memo.get(), Qt::Key_Up);
  QTest::keyClick(memo.get(), Qt::Key_Home);
  QTest::keyClick(memo.get(), Qt::Key_Delete, Qt::ControlModifier);
  // Ctrl+Delete took the caret's display line: the wrapped paragraph's last.
  EXPECT_EQ(memo->GetParagraph(0), line0);
  EXPECT_EQ(memo->GetParagraph(1), "");
  EXPECT_EQ(memo->GetParagraph(2),
            "paragraph 1 is long enough to wrap in this window, and then some");
  QTest::keyClick(memo.get(), Qt::Key_PageDown);
  memo->viewport()->repaint();
  EXPECT_LE(Formatted(), 3 * Visible());
  EXPECT_FALSE(Pars().GetPtr(2500).flags & kParFormatted);
  memo->Core().CheckIntegrity();
}

TEST_F(MemoJumpTest, TheBarDraggedToTheEndShowsTheLastLines) {
  QScrollBar* bar = memo->verticalScrollBar();
  bar->setValue(bar->maximum());
  memo->viewport()->repaint();
  EXPECT_LE(Formatted(), 3 * Visible());
  EXPECT_FALSE(Pars().GetPtr(2500).flags & kParFormatted);
  EXPECT_EQ(memo->TopOrigin(), bar->maximum());
  EXPECT_EQ(bar->value(), bar->maximum());
  const std::vector<std::string> shown = Shown(*memo);
  ASSERT_GE(shown.size(), 3u);
  EXPECT_EQ(shown, LastLines(shown.size()));
  // Halfway: the paragraphs at that estimate, formatted where they show.
  bar->setValue(bar->maximum() / 2);
  memo->viewport()->repaint();
  EXPECT_LE(Formatted(), 5 * Visible());
  TStyledNavigator top(&memo->Core().Model());
  top.SetVisibleLine(memo->TopLine());
  EXPECT_TRUE(Pars().GetPtr(top.GetParIndex()).flags & kParFormatted);
  EXPECT_NEAR(top.GetParIndex(), 2500, 10);
  memo->Core().CheckIntegrity();
}

// ---------------------------------------------------------------------------
// Background formatting

TEST_F(MemoDisplayTest, BackgroundFormattingRunsInSlicesOnTheGuiThread) {
  TickingClock clock;
  QueueDispatcher dispatcher;
  const MemoGoesFirst memoFirst(memo);
  memo->SetTimeSources(clock, dispatcher);
  memo->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(memo.get()));
  memo->SetProgressInterval(0);
  int progress = 0;
  memo->OnProgress = [&](TStyledMemo&) { ++progress; };
  std::string text;
  for (int i = 0; i < 1000; ++i)
    text += "a paragraph long enough to wrap in this window, in any of the usual fonts\r\n";
  memo->SetAllText(text);
  TParagraphsList& L = memo->Core().Model().Paragraphs();
  // Only what shows was formatted before the load returned.
  EXPECT_TRUE(L.GetPtr(0).flags & kParFormatted);
  EXPECT_FALSE(L.GetPtr(999).flags & kParFormatted);
  progress = 0;
  dispatcher.serveWhileWaiting([&] { return L.formatTo < 0; });
  EXPECT_TRUE(L.GetPtr(999).flags & kParFormatted);
  // Slices of about 25 ms: many of them, each reporting progress.
  EXPECT_GE(progress, 30);
  memo->Core().CheckIntegrity();
  const std::int32_t lines = memo->LineCount();
  EXPECT_GT(lines, 1001);
  EXPECT_EQ(memo->verticalScrollBar()->maximum(), lines * Lh() - memo->viewport()->height());
  // The same lines as formatting all at once.
  TStyledMemo other;
  other.setFont(memo->font());
  other.resize(memo->size());
  other.show();
  other.SetUpdateMode(TUpdateMode::umImmediate);
  other.SetAllText(text);
  EXPECT_EQ(other.LineCount(), lines);

  // Formatting the lines above the window keeps the text it shows in place.
  memo->SetScrollTime(0);
  memo->SetAllText(text);
  memo->SetSelStart(memo->CharCount() - 200);
  memo->ScrollInView();
  ASSERT_FALSE(L.GetPtr(500).flags & kParFormatted);
  TStyledNavigator top(&memo->Core().Model());
  top.SetVisibleLine(memo->TopLine());
  const std::int32_t shown = top.GetPos();
  const std::int32_t topBefore = memo->TopOrigin();
  dispatcher.serveWhileWaiting([&] { return L.formatTo < 0; });
  EXPECT_GT(memo->TopOrigin(), topBefore);
  top.SetVisibleLine(memo->TopLine());
  EXPECT_EQ(top.GetPos(), shown);
  EXPECT_EQ(memo->verticalScrollBar()->value(), memo->TopOrigin());

  // Inside an update a slice does nothing; on need nothing runs by itself.
  memo->SetUpdateMode(TUpdateMode::umOnNeed);
  memo->SetAllText(text);
  memo->BeginUpdate();
  memo->WakeMemo();
  EXPECT_FALSE(L.GetPtr(999).flags & kParFormatted);
  memo->EndUpdate();
  dispatcher.processPending();
  EXPECT_FALSE(L.GetPtr(999).flags & kParFormatted);
  EXPECT_GE(L.formatTo, 0);
  // Scrolling to the end formats what comes into view.
  memo->SetSelStart(memo->CharCount());
  memo->ScrollInView();
  memo->viewport()->repaint();
  EXPECT_TRUE(L.GetPtr(999).flags & kParFormatted);

  // Back to the background: its thread starts even with nothing pending,
  // and stops in any other mode.
  memo->SetUpdateMode(TUpdateMode::umImmediate);
  ASSERT_LT(L.formatTo, 0);
  EXPECT_FALSE(memo->FormatThreadRunning());
  memo->SetUpdateMode(TUpdateMode::umBackground);
  EXPECT_TRUE(memo->FormatThreadRunning());
  memo->SetUpdateMode(TUpdateMode::umOnNeed);
  EXPECT_FALSE(memo->FormatThreadRunning());
}

}  // namespace
}  // namespace ruz
