#pragma once

#include <QFont>
#include <QList>
#include <QString>
#include <QToolButton>
#include <QWidget>
#include <memory>
#include <vector>

class QAction;
class QMenu;
class QTextLayout;

namespace ruz {

// A tool button with a caption and no icon, sized and painted as
// QToolButton sizes and paints it, whose caption is shaped once: QToolButton
// measures the caption for its size and shapes it again at every paint.
// While it only shows its caption (raised automatically, not under the
// mouse, not down, not checked, without focus) under the Fusion style it
// draws the caption itself; in every other state or style QToolButton
// paints it.
class TCaptionButton final : public QToolButton {
 public:
  explicit TCaptionButton(QWidget* parent);
  ~TCaptionButton() override;

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  // The caption shaped in the button's font; null for a caption that
  // QToolButton treats its own way (an ampersand, several lines).
  const QTextLayout* Caption() const;

  mutable std::shared_ptr<QTextLayout> caption_;
  mutable QString captionText_;
  mutable QFont captionFont_;
  mutable QSize hint_;  // for captionText_ and captionFont_
};

// A caption button for action, as a tool bar makes its buttons: raised
// automatically, no focus, the tool bar's icon size.
TCaptionButton* NewToolButton(QWidget* parent, QAction* action);

// A row of tool buttons laid out, painted and cut short as a horizontal
// QToolBar outside a main window lays out, paints and cuts short its own
// (margins, spacing, separators, button looks; the items that do not fit
// hidden behind an extension button whose menu holds their actions), made
// without the tool bar's machinery, which costs more to build than its
// buttons. GUI thread only.
class TToolRow final : public QWidget {
 public:
  explicit TToolRow(QWidget* parent);

  // A button for the action, as QToolBar::addAction makes it.
  QToolButton* AddAction(QAction* action);
  // A button of the caller's, as QToolBar::addWidget takes it: when cut
  // off, it is not in the extension's menu.
  QToolButton* AddButton(QToolButton* button);
  void AddSeparator();

  // The actions given to AddAction, in order, and their buttons.
  const QList<QAction*>& RowActions() const { return actions_; }
  QToolButton* ButtonFor(const QAction* action) const;
  // Shown only while items are cut off.
  QToolButton* Extension() const { return extension_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  bool event(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  struct TItem {
    QWidget* Widget = nullptr;
    QAction* MenuAction = nullptr;  // nothing: a button of the caller's
  };
  void Add(QWidget* widget, QAction* menuAction);
  void UpdateSizes() const;
  void Relayout();

  std::vector<TItem> items_;
  QList<QAction*> actions_;
  QToolButton* extension_ = nullptr;  // made when first needed
  QMenu* menu_ = nullptr;
  // The style's metrics and the sizes, worked out again after a change.
  mutable int margin_ = 0;
  mutable int spacing_ = 0;
  mutable int extent_ = 0;  // the extension button's width
  mutable bool dirty_ = true;
  mutable QSize hint_;
  mutable QSize minimum_;
};

}  // namespace ruz
