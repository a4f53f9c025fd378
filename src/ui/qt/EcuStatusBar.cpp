/*
 * Paints a row of panels across the bar, each as wide as its design width or its text, and turns a
 * left click, Enter or Space into OnClick. PanelRect adds up the widths of the panels before the
 * one asked for, so painting, tool tips and sizeHint all walk the panels from the left. Each panel
 * caches its text width in a mutable field. That cache is reset to -1 when the text or the bar's
 * font changes, and it is filled again on the next measure. Focus changes repaint, so the focus
 * frame appears or vanishes.
 */
#include "ui/qt/EcuStatusBar.h"

#include <QFontMetrics>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFocusRect>
#include <QToolTip>
#include <algorithm>

namespace ruz {

namespace {
// Fixed height. sizeHint reports the same value, so the bar's height never follows its font.
constexpr int kBarHeight = 22;
// Margin of the text inside a panel, counted on both sides by PanelWidth.
constexpr int kTextIndent = 3;
}  // namespace

TEcuStatusBar::TEcuStatusBar(QWidget* parent) : QWidget(parent) {
  setFixedHeight(kBarHeight);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // Its click opens the ECU information, which nothing else offers.
  setFocusPolicy(Qt::TabFocus);
}

void TEcuStatusBar::SetPanels(const std::vector<int>& widths) {
  // Every panel is replaced, so texts set earlier are dropped; set texts after this call.
  panels_.clear();
  for (int w : widths) panels_.push_back({w, {}});
  update();
}

void TEcuStatusBar::SetPanelText(int index, const QString& text) {
  // Out-of-range indexes are ignored, as in PanelText and PanelToolTip.
  if (index < 0 || index >= PanelCount()) return;
  auto& p = panels_[static_cast<std::size_t>(index)];
  // The same text again causes no remeasuring and no repaint.
  if (p.Text == text) return;
  p.Text = text;
  // Forces TextWidth to measure the new text on its next call.
  p.TextWidth = -1;
  // A panel that widens moves the ones after it.
  update();
}

int TEcuStatusBar::TextWidth(int index) const {
  // No range check: every caller has already bounded the index below PanelCount.
  const Panel& p = panels_[static_cast<std::size_t>(index)];
  // The cache field is mutable, so this const method can fill it.
  if (p.TextWidth < 0) p.TextWidth = fontMetrics().horizontalAdvance(p.Text);
  return p.TextWidth;
}

int TEcuStatusBar::PanelWidth(int index) const {
  // The design widths assume a narrow font: a text that needs more room
  // widens its panel rather than being cut off.
  const int needed = TextWidth(index) + 2 * kTextIndent + 1;
  // Example: a design width of 60 and a text 70 pixels wide give needed = 70 + 6 + 1 = 77. The
  // panel is then 77 wide, and every later panel shifts right by 17.
  return std::max(panels_[static_cast<std::size_t>(index)].Width, needed);
}

QString TEcuStatusBar::PanelText(int index) const {
  if (index < 0 || index >= PanelCount()) return {};
  return panels_[static_cast<std::size_t>(index)].Text;
}

QRect TEcuStatusBar::PanelRect(int index) const {
  int left = 0;
  // The left edge is the sum of the earlier widths. An index past the end gives a zero-wide rect
  // after the last panel; a negative index gives one at 0.
  for (int i = 0; i < index && i < PanelCount(); ++i) left += PanelWidth(i);
  const int w = index >= 0 && index < PanelCount() ? PanelWidth(index) : 0;
  return QRect(left, 0, w, height());
}

QString TEcuStatusBar::PanelToolTip(int index) const {
  if (index < 0 || index >= PanelCount()) return {};
  // Example: a panel at 300 with text 250 wide, in a bar 500 wide, gives end = 300 + 3 + 250 = 553
  // > 500. The text is cut off, so it becomes the tip.
  const int end = PanelRect(index).left() + kTextIndent + TextWidth(index);
  return end > width() ? panels_[static_cast<std::size_t>(index)].Text : QString();
}

bool TEcuStatusBar::event(QEvent* event) {
  if (event->type() == QEvent::FontChange) {
    // Every cached width is stale in the new font; the event still goes on to QWidget below.
    for (const Panel& p : panels_) p.TextWidth = -1;
  } else if (event->type() == QEvent::ToolTip) {
    const auto* help = static_cast<QHelpEvent*>(event);
    for (int i = 0; i < PanelCount(); ++i) {
      const QRect r = PanelRect(i);
      if (!r.contains(help->pos())) continue;
      // A long text (a permission failure's advice) is read here in full;
      // elsewhere the bar's own hint.
      const QString tip = PanelToolTip(i);
      // A text that fits stops the search, and QWidget::event handles the tool tip event.
      if (tip.isEmpty()) break;
      // Passing the panel's rect keeps the tip up only while the pointer stays inside that panel.
      QToolTip::showText(help->globalPos(), tip, this, r);
      return true;
    }
  }
  return QWidget::event(event);
}

void TEcuStatusBar::SetColour(const QColor& colour) {
  if (colour_ == colour) return;
  colour_ = colour;
  update();
}

QSize TEcuStatusBar::sizeHint() const {
  int w = 0;
  // The width includes panels widened by their text.
  for (int i = 0; i < PanelCount(); ++i) w += PanelWidth(i);
  return {w, kBarHeight};
}

void TEcuStatusBar::paintEvent(QPaintEvent* /*event*/) {
  QPainter p(this);
  p.fillRect(rect(), colour_);
  p.setPen(Qt::black);
  for (int i = 0; i < PanelCount(); ++i) {
    const QRect r = PanelRect(i);
    const QRect text = r.adjusted(kTextIndent, 0, -kTextIndent, 0);
    p.save();
    // save and restore keep this clip from applying to the divider drawn next.
    p.setClipRect(r);
    p.drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
               panels_[static_cast<std::size_t>(i)].Text);
    p.restore();
    // A thin divider at each panel's right edge, as panel bevels would show.
    p.setPen(colour_.darker(140));
    p.drawLine(r.right(), r.top() + 2, r.right(), r.bottom() - 2);
    p.setPen(Qt::black);
  }
  if (hasFocus()) {
    QStyleOptionFocusRect focus;
    focus.initFrom(this);
    // Inset by one pixel so the frame sits inside the bar's edge.
    focus.rect = rect().adjusted(1, 1, -1, -1);
    focus.backgroundColor = colour_;
    style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &p, this);
  }
}

void TEcuStatusBar::keyPressEvent(QKeyEvent* event) {
  const int key = event->key();
  if ((key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) &&
      event->modifiers() == Qt::NoModifier && !event->isAutoRepeat()) {
    if (OnClick) OnClick();
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}

void TEcuStatusBar::focusInEvent(QFocusEvent* event) {
  QWidget::focusInEvent(event);
  update();
}

void TEcuStatusBar::focusOutEvent(QFocusEvent* event) {
  QWidget::focusOutEvent(event);
  update();
}

void TEcuStatusBar::mouseReleaseEvent(QMouseEvent* event) {
  // The release must fall inside the bar, so pressing and then dragging off the bar cancels the
  // click.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) &&
      OnClick) {
    OnClick();
  }
}

void TEcuStatusBar::mouseDoubleClickEvent(QMouseEvent* event) {
  // The first click's release comes before this event, so OnClick has already run when OnDblClick
  // does.
  if (event->button() == Qt::LeftButton && OnDblClick) OnDblClick();
}

}  // namespace ruz
