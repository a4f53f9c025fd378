#pragma once

#include <QList>
#include <QToolButton>
#include <QWidget>
#include <vector>

class QAction;
class QMenu;

namespace ruz {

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
