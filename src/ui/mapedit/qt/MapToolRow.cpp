/*
 * Lays out buttons and separators in one horizontal row, as a tool bar does, and moves the items
 * that do not fit into the menu of an extension button at the row's end. TCaptionButton keeps its
 * caption laid out once per text and font, and draws it itself only in the plain idle Fusion case;
 * otherwise QToolButton paints. Add records each item and marks the sizes dirty. UpdateSizes
 * recomputes the hint and minimum from style metrics only when dirty. Relayout runs on resizes and
 * layout requests, places the fitting items, hides the rest and refills the menu with their
 * actions.
 */
#include "ui/mapedit/qt/MapToolRow.h"

#include <QAction>
#include <QEvent>
#include <QMenu>
#include <QPainter>
#include <QProxyStyle>
#include <QStyle>
#include <QStyleOption>
#include <QStylePainter>
#include <QTextLayout>
#include <algorithm>
#include <cmath>

#include "ui/mapedit/qt/MapCellText.h"

namespace ruz {

namespace {

// A tool bar's separator, placed in a horizontal bar.
class TRowSeparator final : public QWidget {
 public:
  explicit TRowSeparator(QWidget* parent) : QWidget(parent) {
    // Minimum both ways: the row may give it more room than the style's separator extent, never
    // less.
    setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);
  }
  QSize sizeHint() const override {
    QStyleOption opt;
    InitOption(opt);
    const int extent =
        style()->pixelMetric(QStyle::PM_ToolBarSeparatorExtent, &opt, parentWidget());
    return QSize(extent, extent);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    QStyleOption opt;
    InitOption(opt);
    style()->drawPrimitive(QStyle::PE_IndicatorToolBarSeparator, &opt, &p, parentWidget());
  }

 private:
  void InitOption(QStyleOption& opt) const {
    opt.initFrom(this);
    // Without State_Horizontal the style would draw the separator as it draws one in a vertical
    // bar.
    opt.state |= QStyle::State_Horizontal;
  }
};

// The button at the end of a cut-off bar, showing the menu of what was cut.
class TRowExtension final : public QToolButton {
 public:
  explicit TRowExtension(QWidget* parent) : QToolButton(parent) {
    // The object name Qt's own tool bar gives its extension button, so styles that address that
    // name treat this one alike.
    setObjectName(QStringLiteral("qt_toolbar_ext_button"));
    setAutoRaise(true);
    setToolButtonStyle(Qt::ToolButtonIconOnly);
    setCheckable(true);
    setFocusPolicy(Qt::NoFocus);
    QStyleOption opt;
    opt.initFrom(this);
    setIcon(style()->standardIcon(QStyle::SP_ToolBarHorizontalExtensionButton, &opt));
    // A click opens the menu at once; there is no separate arrow part.
    setPopupMode(QToolButton::InstantPopup);
    // The bar's icon size: the arrows are drawn from a larger picture.
    const int icon = style()->pixelMetric(QStyle::PM_ToolBarIconSize, nullptr, parent);
    setIconSize(QSize(icon, icon));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QStylePainter p(this);
    QStyleOptionToolButton opt;
    initStyleOption(&opt);
    // One arrow is enough.
    opt.features &= ~QStyleOptionToolButton::HasMenu;
    p.drawComplexControl(QStyle::CC_ToolButton, opt);
  }
};

// Whether the style, under any proxies, is Fusion, whose drawing of a
// caption the tests compare with TCaptionButton's own. (The program's
// proxies change sizes and icons, never how a button is drawn.)
bool FusionBased(const QStyle* s) {
  while (const auto* proxy = qobject_cast<const QProxyStyle*>(s)) s = proxy->baseStyle();
  return s != nullptr && s->name().compare(QLatin1String("fusion"), Qt::CaseInsensitive) == 0;
}

// What a layout gives a widget at least and by preference.
QSize ItemHint(const QWidget* w) {
  // The hint grown to the minimum hint, capped at the maximum, then raised to any explicit
  // minimum. For example, hint 40, minimum hint 30 and maximum 35 give 35.
  return w->sizeHint()
      .expandedTo(w->minimumSizeHint())
      .boundedTo(w->maximumSize())
      .expandedTo(w->minimumSize());
}

QSize ItemMinimum(const QWidget* w) {
  const QSizePolicy policy = w->sizePolicy();
  const QSize hint = w->sizeHint();
  const QSize minHint = w->minimumSizeHint();
  // A direction that may shrink takes the minimum hint; otherwise it takes the larger of hint and
  // minimum hint. For example, a Fixed policy with hint 50 and minimum hint 20 gives 50. An
  // explicit minimum overrides both, even past the maximum.
  QSize s((policy.horizontalPolicy() & QSizePolicy::ShrinkFlag)
              ? minHint.width()
              : std::max(hint.width(), minHint.width()),
          (policy.verticalPolicy() & QSizePolicy::ShrinkFlag)
              ? minHint.height()
              : std::max(hint.height(), minHint.height()));
  s = s.boundedTo(w->maximumSize());
  if (w->minimumWidth() > 0) s.setWidth(w->minimumWidth());
  if (w->minimumHeight() > 0) s.setHeight(w->minimumHeight());
  return s.expandedTo(QSize(0, 0));
}

}  // namespace

TCaptionButton::TCaptionButton(QWidget* parent) : QToolButton(parent) {}
TCaptionButton::~TCaptionButton() = default;

const QTextLayout* TCaptionButton::Caption() const {
  const QString caption = text();
  const QFont f = font();
  // Same text and font: the cached layout is still right.
  if (caption_ && caption == captionText_ && f == captionFont_) return caption_.get();
  caption_.reset();
  hint_ = QSize();
  captionText_ = caption;
  captionFont_ = f;
  // Mnemonic markers, line breaks and tabs are not laid out here. The null result makes sizeHint
  // and paintEvent fall back to QToolButton.
  if (caption.isEmpty() || caption.contains(QLatin1Char('&')) ||
      caption.contains(QLatin1Char('\n')) || caption.contains(QLatin1Char('\t')))
    return nullptr;
  caption_ = LayOutLine(caption, f, layoutDirection());
  return caption_.get();
}

QSize TCaptionButton::sizeHint() const {
  // Polishing first, so the font and style are final before a size is cached.
  ensurePolished();
  const QTextLayout* caption = Caption();
  // The hint stays cached until Caption or changeEvent clears it.
  if (hint_.isValid()) return hint_;
  QStyleOptionToolButton opt;
  initStyleOption(&opt);
  if (!caption || opt.toolButtonStyle != Qt::ToolButtonTextOnly ||
      popupMode() == QToolButton::MenuButtonPopup)
    return QToolButton::sizeHint();
  // As QToolButton: the caption's box and a space either side.
  const QTextLine line = caption->lineAt(0);
  // The caption's width, rounded up, plus one space each side. For example, a natural width of
  // 37.2 with a 4-pixel space gives 38 + 8 = 46.
  const QSize text(static_cast<int>(std::ceil(line.naturalTextWidth())) +
                       2 * fontMetrics().horizontalAdvance(QLatin1Char(' ')),
                   static_cast<int>(std::ceil(line.height())));
  opt.rect.setSize(text);
  // The style adds its own margins and frame around the text box.
  hint_ = style()->sizeFromContents(QStyle::CT_ToolButton, &opt, text, this);
  return hint_;
}

void TCaptionButton::changeEvent(QEvent* event) {
  if (event->type() == QEvent::StyleChange || event->type() == QEvent::FontChange) {
    caption_.reset();
    hint_ = QSize();
  }
  QToolButton::changeEvent(event);
}

void TCaptionButton::paintEvent(QPaintEvent* event) {
  QStyleOptionToolButton opt;
  initStyleOption(&opt);
  const QTextLayout* caption = Caption();
  constexpr QStyle::State kShown =
      QStyle::State_MouseOver | QStyle::State_Sunken | QStyle::State_On | QStyle::State_HasFocus;
  // Only an auto-raised, text-only Fusion button with a laid-out caption qualifies. It must also
  // be neither hovered, pressed, checked nor focused, and have no arrow or menu. Every other case
  // is left to QToolButton.
  if (!caption || !FusionBased(style()) || opt.toolButtonStyle != Qt::ToolButtonTextOnly ||
      !(opt.state & QStyle::State_AutoRaise) || (opt.state & kShown) ||
      (opt.features &
       (QStyleOptionToolButton::Arrow | QStyleOptionToolButton::Menu |
        QStyleOptionToolButton::MenuButtonPopup | QStyleOptionToolButton::HasMenu))) {
    QToolButton::paintEvent(event);
    return;
  }
  // What Fusion draws of such a button, enabled or not: its caption
  // centred, in the palette's button text colour.
  QPainter p(this);
  p.setFont(opt.font);
  p.setPen(QPen(opt.palette.brush(QPalette::ButtonText), p.pen().widthF()));
  DrawLine(p, *caption, rect(), true);
}

TToolRow::TToolRow(QWidget* parent) : QWidget(parent) {
  // Fixed across: the row's height is always its hint's height.
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  setBackgroundRole(QPalette::Button);
}

TCaptionButton* NewToolButton(QWidget* parent, QAction* action) {
  auto* b = new TCaptionButton(parent);
  b->setAutoRaise(true);
  b->setFocusPolicy(Qt::NoFocus);
  const int icon = parent->style()->pixelMetric(QStyle::PM_ToolBarIconSize, nullptr, parent);
  b->setIconSize(QSize(icon, icon));
  b->setDefaultAction(action);
  return b;
}

QToolButton* TToolRow::AddAction(QAction* action) {
  TCaptionButton* b = NewToolButton(this, action);
  actions_.append(action);
  Add(b, action);
  return b;
}

QToolButton* TToolRow::AddButton(QToolButton* button) {
  button->setParent(this);
  button->setAutoRaise(true);
  // No menu action: if this button is cut off, it has no entry in the extension's menu.
  Add(button, nullptr);
  return button;
}

void TToolRow::AddSeparator() {
  auto* separator = new QAction(this);
  separator->setSeparator(true);
  // The separator action puts a separator into the menu when this item is cut off.
  Add(new TRowSeparator(this), separator);
}

void TToolRow::Add(QWidget* widget, QAction* menuAction) {
  items_.push_back({widget, menuAction});
  // The next size query recomputes, and updateGeometry makes the parent's layout ask.
  dirty_ = true;
  updateGeometry();
}

QToolButton* TToolRow::ButtonFor(const QAction* action) const {
  // A separator's widget is no QToolButton, so its action yields null.
  for (const TItem& item : items_)
    if (item.MenuAction == action) return qobject_cast<QToolButton*>(item.Widget);
  return nullptr;
}

void TToolRow::UpdateSizes() const {
  // Const, but it writes the cached metrics and sizes, which stay valid until dirty_ is set again.
  if (!dirty_) return;
  dirty_ = false;
  const QStyle* s = style();
  margin_ = s->pixelMetric(QStyle::PM_ToolBarItemMargin, nullptr, this) +
            s->pixelMetric(QStyle::PM_ToolBarFrameWidth, nullptr, this);
  spacing_ = s->pixelMetric(QStyle::PM_ToolBarItemSpacing, nullptr, this);
  extent_ = s->pixelMetric(QStyle::PM_ToolBarExtensionExtent, nullptr, this);
  const int handle = s->pixelMetric(QStyle::PM_ToolBarHandleExtent, nullptr, this);
  // Along the row: all items for the hint; the first one and the extension
  // for the minimum. Across: the tallest item.
  QSize hint(0, handle);
  QSize minimum(0, handle);
  for (std::size_t i = 0; i < items_.size(); ++i) {
    const QSize h = ItemHint(items_[i].Widget);
    const QSize m = ItemMinimum(items_[i].Widget);
    // Only the first item counts towards the minimum width; the others can go into the menu.
    if (i == 0) minimum.rwidth() += m.width();
    minimum.setHeight(std::max(minimum.height(), m.height()));
    hint.rwidth() += (i == 0 ? 0 : spacing_) + h.width();
    hint.setHeight(std::max(hint.height(), h.height()));
  }
  // For example, a first item of minimum width 24, spacing 4 and extension extent 12 give 40, plus
  // both margins.
  if (items_.size() > 1) minimum.rwidth() += spacing_ + extent_;
  const QSize margins(2 * margin_, 2 * margin_);
  hint_ = hint + margins;
  minimum_ = minimum + margins;
}

QSize TToolRow::sizeHint() const {
  UpdateSizes();
  return hint_;
}

QSize TToolRow::minimumSizeHint() const {
  UpdateSizes();
  return minimum_;
}

bool TToolRow::event(QEvent* event) {
  switch (event->type()) {
    case QEvent::LayoutRequest:
      // An item's size changed.
      dirty_ = true;
      updateGeometry();
      Relayout();
      break;
    case QEvent::StyleChange:
    case QEvent::FontChange:
      dirty_ = true;
      updateGeometry();
      break;
    default:
      break;
  }
  return QWidget::event(event);
}

void TToolRow::resizeEvent(QResizeEvent*) { Relayout(); }

void TToolRow::Relayout() {
  UpdateSizes();
  const int space = width() - 2 * margin_;
  if (space <= 0 || items_.empty()) return;
  // The items that fit, the extension's room kept once one does not.
  std::size_t fit = 0;
  int used = 0;
  bool cut = false;
  for (; fit < items_.size(); ++fit) {
    const int next = used + (fit == 0 ? 0 : spacing_) + ItemMinimum(items_[fit].Widget).width();
    // The first item is always placed, even when it alone is wider than the space.
    if (fit > 0 && next > space) {
      cut = true;
      // Drops the last fitting item when the extension would not fit after it, but keeps at least
      // one. For example, with space 100, spacing 4 and items of minimum 40, two fit (84). If 84 +
      // 4 + extent exceeds 100, only one stays.
      if (fit > 1 && used + spacing_ + extent_ > space) --fit;
      break;
    }
    used = next;
  }
  const int room = space - (cut ? extent_ + spacing_ : 0);
  int total = 0;
  for (std::size_t i = 0; i < fit; ++i)
    total += (i == 0 ? 0 : spacing_) + ItemHint(items_[i].Widget).width();
  // Either every placed item gets its hint width or every one its minimum width; the two are never
  // mixed.
  const bool atHints = total <= room;
  const int height = this->height() - 2 * margin_;
  int x = margin_;
  QList<QWidget*> show, hide;
  for (std::size_t i = 0; i < fit; ++i) {
    QWidget* w = items_[i].Widget;
    const int width = atHints ? ItemHint(w).width() : ItemMinimum(w).width();
    // visualRect mirrors the position for right-to-left layouts.
    w->setGeometry(QStyle::visualRect(layoutDirection(), rect(), QRect(x, margin_, width, height)));
    x += width + spacing_;
    // Showing and hiding wait until every geometry is set.
    if (w->isHidden()) show.append(w);
  }
  bool onlyButtons = true;
  // The menu is rebuilt on each relayout from the items cut off this time.
  if (menu_) menu_->clear();
  for (std::size_t i = fit; i < items_.size(); ++i) {
    if (!items_[i].Widget->isHidden()) hide.append(items_[i].Widget);
    if (items_[i].MenuAction) onlyButtons = false;
  }
  if (cut) {
    // The extension and its menu are made the first time anything is cut off.
    if (!extension_) {
      extension_ = new TRowExtension(this);
      menu_ = new QMenu(extension_);
      extension_->setMenu(menu_);
    }
    for (std::size_t i = fit; i < items_.size(); ++i)
      if (items_[i].MenuAction) menu_->addAction(items_[i].MenuAction);
    // Only buttons of the caller's cut off: nothing to choose, but the
    // extension still shows that something is cut off.
    extension_->setEnabled(!onlyButtons);
    // The extension sits at the far end, inside the margin.
    const QRect r(width() - margin_ - extent_ + 1, margin_, extent_, height);
    extension_->setGeometry(QStyle::visualRect(layoutDirection(), rect(), r));
    extension_->show();
  } else if (extension_) {
    extension_->hide();
  }
  for (QWidget* w : show) w->show();
  for (QWidget* w : hide) w->hide();
}

}  // namespace ruz
