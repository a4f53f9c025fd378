/*
 * Drives a TNumSpinEdit through simulated keys, mouse clicks, wheel notches and a fake clock, then
 * checks its value, digit cursor, size and painting. The fixture builds one field and records each
 * value reported through OnChange and each OnError message, so tests compare those vectors with
 * what a user action should have produced. Auto-repeat is driven by hand: a test advances the
 * clock, then fires the field's repeat timer once through FireRepeatTimer. TextLeft finds where
 * the digits start, so clicks and pixel probes can aim at a given digit.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QImage>
#include <QLocale>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QWheelEvent>
#include <string>
#include <vector>

#include "base/Clock.h"
#include "controls/spin/qt/NumSpinEdit.h"

namespace ruz {
namespace {

class NumSpinEditTest : public ::testing::Test {
 protected:
  NumSpinEditTest() {
    // With auto-advance off, time passes only where a test calls advance, so the repeat-delay
    // checks get exact elapsed times.
    clock.setAutoAdvance(false);
    edit = std::make_unique<TNumSpinEdit>(nullptr, &clock);
    edit->OnChange = [this](TNumSpinEdit& sender) {
      // Each notification must name the fixture's own field as its sender.
      EXPECT_EQ(&sender, edit.get());
      changes.push_back(sender.Value());
    };
    edit->OnError = [this](TNumSpinEdit&, const std::string& message) {
      errors.push_back(message);
    };
  }

  // The configuration dialog's cut-off speed field.
  void MakeCutoffField() {
    edit->SetDecimals(0);
    edit->SetIncrement(100);
    edit->SetMinValue(2000);
    edit->SetMaxValue(20000);
    edit->SetValue(10500);
    edit->SetBorderStyle(TNumSpinEdit::TBorderStyle::bsNone);
    // Cleared so that changes caused by the setup above never count among a test's recorded
    // changes.
    changes.clear();
  }

  // Left edge of the text in widget coordinates.
  int TextLeft() const {
    const QFontMetrics fm(edit->font());
    // A '\x01' cell marks a cursor placed one place left of the first digit; it is measured as a
    // '0' so the result matches the painted width.
    std::string shown = edit->DisplayText();
    for (char& c : shown)
      if (c == '\x01') c = '0';
    // The text ends half a digit short of the up arrow. For example, with the arrow at x=120, a
    // '0' 8 px wide and "12.34" 36 px wide, the text starts at 120-4-36 = 80.
    return edit->UpButton()->geometry().left() - fm.horizontalAdvance(QLatin1Char('0')) / 2 -
           fm.horizontalAdvance(QString::fromLatin1(shown.c_str()));
  }

  void FireRepeatTimer() {
    // The first QTimer child is taken, so this relies on the repeat timer being the field's only
    // timer.
    auto* timer = edit->findChild<QTimer*>();
    ASSERT_NE(timer, nullptr);
    ASSERT_TRUE(timer->isActive());
    // The timer is stopped before its timeout is invoked directly, so each call is exactly one
    // tick whatever the interval, and the real event loop adds none.
    timer->stop();
    QMetaObject::invokeMethod(timer, "timeout");
  }

  FakeClock clock;
  std::unique_ptr<TNumSpinEdit> edit;
  std::vector<double> changes;
  std::vector<std::string> errors;
};

TEST_F(NumSpinEditTest, SizesItselfToTheFontAndRange) {
  const QFontMetrics fm(edit->font());
  // Expected height is the font height plus a third, made odd: a 16 px font gives 16+5 = 21, a 15
  // px font gives 20, raised to 21.
  int h = fm.height() + fm.height() / 3;
  if (h % 2 == 0) ++h;
  EXPECT_EQ(edit->height(), h + 2);  // with the single border
  EXPECT_EQ(edit->width(), 8 * fm.height());
  EXPECT_EQ(edit->DisplayText(), "0.00");

  MakeCutoffField();
  EXPECT_EQ(edit->height(), h);
  // When auto-sized, the width is the text of the widest bound plus the field's height.
  EXPECT_EQ(edit->width(), fm.horizontalAdvance("20000") + h);
  EXPECT_EQ(edit->DisplayText(), "10500");
  // DigitPos is the power of ten under the cursor: an increment of 100 puts it at 2.
  EXPECT_EQ(edit->DigitPos(), 2);
  EXPECT_EQ(edit->sizeHint(), edit->size());

  QFont big = edit->font();
  big.setPointSize(big.pointSize() * 2);
  edit->setFont(big);
  const QFontMetrics bigFm(big);
  EXPECT_EQ(edit->width(), bigFm.horizontalAdvance("20000") + edit->height());
  EXPECT_GT(edit->height(), h);

  edit->SetAutoSize(false);
  edit->show();
  edit->resize(300, 40);
  edit->SetMaxValue(99999);
  // With auto-size off, a new range leaves the size the caller set.
  EXPECT_EQ(edit->size(), QSize(300, 40));
  // The arrows sit on the right, one above the other.
  EXPECT_EQ(edit->UpButton()->geometry().top(), 0);
  EXPECT_EQ(edit->DownButton()->geometry().top(), edit->UpButton()->geometry().bottom() + 1);
  EXPECT_GT(edit->UpButton()->geometry().left(), 200);
}

TEST_F(NumSpinEditTest, ArrowKeysStepAndMoveTheDigitCursor) {
  MakeCutoffField();
  std::vector<double> increments;
  edit->OnSetIncrement = [&](TNumSpinEdit& sender) { increments.push_back(sender.Increment()); };
  QTest::keyClick(edit.get(), Qt::Key_Up);
  EXPECT_EQ(edit->Value(), 10600);
  QTest::keyClick(edit.get(), Qt::Key_Left);
  // Moving the cursor one digit left multiplies the increment by ten and reports it once through
  // OnSetIncrement.
  EXPECT_EQ(edit->Increment(), 1000);
  EXPECT_EQ(increments, (std::vector<double>{1000}));
  QTest::keyClick(edit.get(), Qt::Key_Down);
  EXPECT_EQ(edit->Value(), 9600);
  QTest::keyClick(edit.get(), Qt::Key_Right);
  QTest::keyClick(edit.get(), Qt::Key_Right);
  QTest::keyClick(edit.get(), Qt::Key_Right);
  EXPECT_EQ(edit->DigitPos(), 0);
  // Cursor moves report nothing; only the two steps show up as changes.
  EXPECT_EQ(changes, (std::vector<double>{10600, 9600}));
  EXPECT_EQ(edit->AsInteger(), 9600);
  // Up to the bound and no further.
  edit->SetIncrement(10000);
  QTest::keyClick(edit.get(), Qt::Key_Up);
  QTest::keyClick(edit.get(), Qt::Key_Up);
  // 9600+10000 gives 19600, and the next step, which would give 29600, is held at the maximum of
  // 20000.
  EXPECT_EQ(edit->Value(), 20000);
}

TEST_F(NumSpinEditTest, TypedDigitsCtrlZeroAndDoubleClick) {
  edit->SetValue(12.34);
  QTest::keyClicks(edit.get(), "5");
  EXPECT_DOUBLE_EQ(edit->Value(), 15.34);
  // The typed digit replaced the units (12.34 became 15.34) and the cursor moved on to the tenths.
  EXPECT_EQ(edit->DigitPos(), -1);
  QTest::keyClicks(edit.get(), "x 9");  // not a digit, a blank, then a digit
  // Neither the letter nor the blank moved the cursor, so the 9 lands on the tenths: 15.34 becomes
  // 15.94.
  EXPECT_DOUBLE_EQ(edit->Value(), 15.94);
  edit->SetIncrement(1);  // cursor on the units
  QTest::keyClick(edit.get(), Qt::Key_0, Qt::ControlModifier);
  // Ctrl+0 keeps the digit under the cursor and zeroes every digit after it: 15.94 becomes 15.
  EXPECT_DOUBLE_EQ(edit->Value(), 15);
  edit->SetValue(123.45);
  // Double click on the tens digit.
  const QPoint tens(TextLeft() + QFontMetrics(edit->font()).horizontalAdvance("1") + 1,
                    edit->height() / 2);
  QTest::mouseClick(edit.get(), Qt::LeftButton, Qt::NoModifier, tens);
  EXPECT_EQ(edit->DigitPos(), 1);
  QTest::mouseDClick(edit.get(), Qt::LeftButton, Qt::NoModifier, tens);
  // A double click works the same from the tens: 123.45 becomes 120.
  EXPECT_DOUBLE_EQ(edit->Value(), 120);
  edit->SetEditorEnabled(false);
  QTest::keyClicks(edit.get(), "7");
  EXPECT_DOUBLE_EQ(edit->Value(), 120);
  EXPECT_TRUE(errors.empty());
}

TEST_F(NumSpinEditTest, AValueTooLongToShowIsReportedAndKept) {
  edit->SetValue(1);
  edit->SetIncrement(1e18);
  QTest::keyClicks(edit.get(), "5");
  ASSERT_EQ(errors.size(), 1u);
  // The value is kept unchanged, and the error is reported once through OnError.
  EXPECT_EQ(edit->Value(), 1);
  EXPECT_EQ(edit->DisplayText().back(), '0');
}

TEST_F(NumSpinEditTest, ClickPutsTheCursorOnTheDigit) {
  edit->SetValue(12.34);
  const QFontMetrics fm(edit->font());
  const int left = TextLeft();
  struct Case {
    std::string before;
    int p;
  };
  // Each click lands just past the given prefix, on the next digit: "" hits the hundreds-free '1'
  // at 1, and "12." hits the tenths at -1.
  for (const auto& c : std::vector<Case>{{"", 1}, {"1", 0}, {"12.", -1}, {"12.3", -2}}) {
    const int x = left + fm.horizontalAdvance(QString::fromStdString(c.before)) + 1;
    QTest::mouseClick(edit.get(), Qt::LeftButton, Qt::NoModifier, QPoint(x, edit->height() / 2));
    EXPECT_EQ(edit->DigitPos(), c.p) << c.before;
  }
  QTest::mouseClick(edit.get(), Qt::LeftButton, Qt::NoModifier,
                    QPoint(left - 2, edit->height() / 2));
  // A click left of the text puts the cursor one place above the top digit, shown as an extra
  // '\x01' cell.
  EXPECT_EQ(edit->DigitPos(), 2);
  EXPECT_EQ(edit->DisplayText(),
            "\x01"
            "12.34");
}

TEST_F(NumSpinEditTest, HeldButtonRepeatsAfterTheDelay) {
  edit->SetDecimals(0);
  edit->SetTrackSpin(false);
  QTest::mousePress(edit->UpButton(), Qt::LeftButton);
  // Pressing the button steps at once; the first tick before 500 ms does nothing, then each tick
  // steps once: 1+1+8 = 10.
  EXPECT_EQ(edit->Value(), 1);  // the first step at once
  FireRepeatTimer();            // early: nothing
  EXPECT_EQ(edit->Value(), 1);
  clock.advance(500);
  FireRepeatTimer();
  EXPECT_EQ(edit->Value(), 2);
  for (int i = 0; i < 8; ++i) {
    clock.advance(1000);
    FireRepeatTimer();
  }
  EXPECT_EQ(edit->Value(), 10);
  // With tracking off, the held steps are reported only once, on release.
  EXPECT_TRUE(changes.empty());
  QTest::mouseRelease(edit->UpButton(), Qt::LeftButton);
  EXPECT_EQ(changes, (std::vector<double>{10}));
  EXPECT_FALSE(edit->findChild<QTimer*>()->isActive());

  // Tracking: every step tells.
  edit->SetTrackSpin(true);
  QTest::mousePress(edit->DownButton(), Qt::LeftButton);
  clock.advance(500);
  FireRepeatTimer();
  QTest::mouseRelease(edit->DownButton(), Qt::LeftButton);
  // With tracking on, the press reports 9 and the tick reports 8; the release adds nothing.
  EXPECT_EQ(changes, (std::vector<double>{10, 9, 8}));
}

TEST_F(NumSpinEditTest, HeldArrowKeyWithoutTrackingTellsOnceOnRelease) {
  edit->SetTrackSpin(false);
  QTest::keyPress(edit.get(), Qt::Key_Down);
  for (int i = 0; i < 4; ++i) {
    // The last argument marks the events as auto-repeats.
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier, QString(), true);
    QApplication::sendEvent(edit.get(), &repeat);
  }
  // One press and four repeats, each a step down from 0, give -5.
  EXPECT_EQ(edit->Value(), -5);
  EXPECT_TRUE(changes.empty());
  QTest::keyRelease(edit.get(), Qt::Key_Down);
  EXPECT_EQ(changes, (std::vector<double>{-5}));

  // Focus lost while the key is down: the key up goes elsewhere, the
  // change is told at once instead of never.
  QTest::keyPress(edit.get(), Qt::Key_Up);
  QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
  QApplication::sendEvent(edit.get(), &out);
  EXPECT_EQ(changes, (std::vector<double>{-5, -4}));
}

TEST_F(NumSpinEditTest, AFailedStepStopsTheRepeat) {
  edit->SetDecimals(0);
  edit->SetValue(1.8e19);  // near the longest number the text can hold
  edit->SetIncrement(1e18);
  QTest::mousePress(edit->UpButton(), Qt::LeftButton);
  EXPECT_EQ(errors.size(), 1u);
  EXPECT_EQ(edit->Value(), 1.8e19);
  // The failed step also stopped the repeat, so the release reports no second error.
  EXPECT_FALSE(edit->findChild<QTimer*>()->isActive());
  QTest::mouseRelease(edit->UpButton(), Qt::LeftButton);
  EXPECT_EQ(errors.size(), 1u);
  QTest::keyClick(edit.get(), Qt::Key_Down);
  // The keys still step afterwards: 1.8e19-1e18 gives 1.7e19.
  EXPECT_EQ(edit->Value(), 1.7e19);
}

TEST_F(NumSpinEditTest, WheelStepsPerNotchOnlyWithTheFocus) {
  QWidget parent;
  auto* field = new TNumSpinEdit(&parent, &clock);
  field->OnChange = [this](TNumSpinEdit& sender) { changes.push_back(sender.Value()); };
  // Whether the field took the notches (else they go on to the parent).
  auto wheel = [field](int delta) {
    QWheelEvent e(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, delta), Qt::NoButton,
                  Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(field, &e);
    return e.isAccepted();
  };
  parent.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));
  QApplication::setActiveWindow(&parent);
  field->clearFocus();
  ASSERT_FALSE(field->hasFocus());
  // Without the focus the notches scroll on past the field.
  EXPECT_FALSE(wheel(120));
  EXPECT_FALSE(wheel(-240));
  EXPECT_EQ(field->Value(), 0);
  EXPECT_TRUE(changes.empty());

  field->setFocus();
  ASSERT_TRUE(field->hasFocus());
  // A 60-unit delta is half a notch: it is accepted but does not step yet.
  EXPECT_TRUE(wheel(60));
  EXPECT_EQ(field->Value(), 0);
  wheel(60);
  // The second half completes a 120-unit notch and steps once.
  EXPECT_EQ(field->Value(), 1);
  wheel(-240);
  EXPECT_EQ(field->Value(), -1);
  // The -240 delta steps twice, and each step is reported on its own.
  EXPECT_EQ(changes, (std::vector<double>{1, 0, -1}));
}

TEST_F(NumSpinEditTest, PaintsTheCursorCellBlueWhenFocused) {
  edit->SetDecimals(0);
  edit->SetValue(8);
  edit->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(edit.get()));
  QApplication::setActiveWindow(edit.get());
  edit->setFocus();
  ASSERT_TRUE(edit->hasFocus());
  const QImage image = edit->grab().toImage();
  const QFontMetrics fm(edit->font());
  // The probe column runs through the middle of the units cell.
  const int x = TextLeft() + fm.horizontalAdvance(QLatin1Char('0')) / 2;
  int blue = 0;
  for (int y = 0; y < image.height(); ++y)
    if (image.pixelColor(x, y) == QColor(0, 0, 255)) ++blue;
  // At least a third of the font height in that column must be pure blue.
  EXPECT_GT(blue, fm.height() / 3);
  edit->clearFocus();
  const QImage plain = edit->grab().toImage();
  for (int y = 0; y < plain.height(); ++y) EXPECT_NE(plain.pixelColor(x, y), QColor(0, 0, 255));
}

}  // namespace
}  // namespace ruz
