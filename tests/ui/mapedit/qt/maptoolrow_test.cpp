/*
 * Checks that a TToolRow lays out, paints and cuts off its items exactly as a QToolBar holding the
 * same items does, and that a TCaptionButton matches a plain QToolButton. Pair builds both sides
 * in step, and each helper records the new widget of each side at the same index. That way
 * barItems[i] and rowItems[i] always name the same item. The tests resize both windows together,
 * then compare geometry, visibility, the extension button and its menu, and grabbed images.
 */
#include "ui/mapedit/qt/MapToolRow.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QImage>
#include <QMenu>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <functional>
#include <vector>

namespace ruz {
namespace {

// The same items in a QToolBar and in a row, each in a window of its own
// with the map editor's font.
struct Pair {
  QWidget barWindow;
  QWidget rowWindow;
  QToolBar* bar = new QToolBar(&barWindow);
  TToolRow* row = new TToolRow(&rowWindow);
  std::vector<QAction*> actions;
  // The items in order on each side.
  std::vector<QWidget*> barItems;
  std::vector<QWidget*> rowItems;

  Pair() {
    for (QWidget* w : {&barWindow, &rowWindow}) {
      QFont f = w->font();
      f.setPixelSize(13);
      w->setFont(f);
      auto* column = new QVBoxLayout(w);
      column->setContentsMargins(0, 0, 0, 0);
      // The static_cast gives both branches of the conditional the common type QWidget*.
      column->addWidget(w == &barWindow ? static_cast<QWidget*>(bar) : row);
      column->addStretch(1);
    }
    Action("Main window");
    Button("Load");
    // One disabled action, so that the disabled painting is compared too.
    Action("Copy")->setEnabled(false);
    for (const char* caption : {"Sharpen", "Smoothen", "Straighten", "Join"}) Action(caption);
    // "*" and "+" go in as ready-made QToolButtons with a default action: on the bar through
    // addWidget, on the row through AddButton.
    for (const char* caption : {"*", "+"}) {
      QAction* a = new QAction(QString::fromLatin1(caption), &barWindow);
      actions.push_back(a);
      auto* b = new QToolButton(bar);
      b->setDefaultAction(a);
      bar->addWidget(b);
      barItems.push_back(b);
      auto* c = new QToolButton(row);
      c->setDefaultAction(a);
      rowItems.push_back(row->AddButton(c));
    }
    bar->addSeparator();
    // The bar's separator widget is reached through the action that addSeparator appended last.
    barItems.push_back(bar->widgetForAction(bar->actions().back()));
    row->AddSeparator();
    // This placeholder at index size()-2 is filled by the loop below, after "3-D view" has been
    // pushed behind it; the first test asserts it is no longer null.
    rowItems.push_back(nullptr);  // found below
    Action("3-D view");
    // Takes the row child that is a widget but neither a tool button nor a menu as the row's
    // separator.
    for (QObject* o : row->children())
      if (auto* w = qobject_cast<QWidget*>(o);
          w && !qobject_cast<QToolButton*>(w) && !qobject_cast<QMenu*>(w))
        rowItems[rowItems.size() - 2] = w;
    barWindow.show();
    rowWindow.show();
  }
  QAction* Action(const char* caption) {
    QAction* a = new QAction(QString::fromLatin1(caption), &barWindow);
    actions.push_back(a);
    bar->addAction(a);
    barItems.push_back(bar->widgetForAction(a));
    rowItems.push_back(row->AddAction(a));
    return a;
  }
  void Button(const char* caption) {
    auto* b = new QToolButton(bar);
    b->setText(QString::fromLatin1(caption));
    bar->addWidget(b);
    barItems.push_back(b);
    auto* c = new QToolButton(row);
    c->setText(QString::fromLatin1(caption));
    rowItems.push_back(row->AddButton(c));
  }
  void Resize(int width) {
    barWindow.resize(width, 60);
    rowWindow.resize(width, 60);
    // The layouts run on events, so they are processed before any geometry is read.
    QCoreApplication::processEvents();
  }
  QToolButton* BarExtension() const {
    // The bar's extension button is found by its Qt object name.
    return bar->findChild<QToolButton*>(QStringLiteral("qt_toolbar_ext_button"));
  }
};

TEST(MapToolRow, LaysOutPaintsAndCutsShortAsAToolBar) {
  Pair p;
  ASSERT_NE(p.rowItems[p.rowItems.size() - 2], nullptr);
  EXPECT_EQ(p.row->sizeHint(), p.bar->sizeHint());
  EXPECT_EQ(p.row->minimumSizeHint(), p.bar->minimumSizeHint());
  const int hint = p.bar->sizeHint().width();
  const int least = p.bar->minimumSizeHint().width();
  int cut = 0;
  // Walks from 30 px above the size hint down to the minimum in 7 px steps. For example, hint 400
  // gives widths 430, 423, and so on. Each narrower width may cut off more items.
  for (int width = hint + 30; width >= least; width -= 7) {
    SCOPED_TRACE(width);
    p.Resize(width);
    ASSERT_EQ(p.row->geometry(), p.bar->geometry());
    for (std::size_t i = 0; i < p.barItems.size(); ++i) {
      SCOPED_TRACE(i);
      ASSERT_EQ(p.rowItems[i]->isVisible(), p.barItems[i]->isVisible());
      if (p.barItems[i]->isVisible()) {
        EXPECT_EQ(p.rowItems[i]->geometry(), p.barItems[i]->geometry());
      }
    }
    QToolButton* ext = p.BarExtension();
    ASSERT_NE(ext, nullptr);
    // The row's Extension() may be null, and null counts as hidden.
    ASSERT_EQ(p.row->Extension() != nullptr && p.row->Extension()->isVisible(), ext->isVisible());
    if (ext->isVisible()) {
      ++cut;
      EXPECT_EQ(p.row->Extension()->geometry(), ext->geometry());
      EXPECT_EQ(p.row->Extension()->isEnabled(), ext->isEnabled());
      ASSERT_NE(p.row->Extension()->menu(), nullptr);
      EXPECT_EQ(p.row->Extension()->menu()->actions().size(), ext->menu()->actions().size());
      // Separator entries are checked only through the count above; every other entry must be the
      // very same QAction.
      for (QAction* a : ext->menu()->actions()) {
        if (!a->isSeparator()) {
          EXPECT_TRUE(p.row->Extension()->menu()->actions().contains(a));
        }
      }
    }
    EXPECT_EQ(p.row->grab().toImage(), p.bar->grab().toImage());
  }
  // More than three widths must have needed the extension, so the cut-off path is really
  // exercised.
  EXPECT_GT(cut, 3);
}

// What is cut off stays at hand in the extension's menu.
TEST(MapToolRow, TheExtensionsMenuTriggersTheActionsCutOff) {
  Pair p;
  // At the minimum width the extension must appear.
  p.Resize(p.bar->minimumSizeHint().width());
  ASSERT_NE(p.row->Extension(), nullptr);
  ASSERT_TRUE(p.row->Extension()->isVisible());
  ASSERT_TRUE(p.row->Extension()->isEnabled());
  QMenu* menu = p.row->Extension()->menu();
  int triggered = 0;
  // Index 5 counts actions only: Main window, Copy, Sharpen, Smoothen, Straighten, Join. Load is a
  // button, not an action.
  QAction* join = p.actions[5];
  ASSERT_EQ(join->text(), QStringLiteral("Join"));
  QObject::connect(join, &QAction::triggered, [&] { ++triggered; });
  ASSERT_TRUE(menu->actions().contains(join));
  EXPECT_FALSE(p.row->ButtonFor(join)->isVisible());
  // Fired through the menu's own entry, as a user would.
  menu->actions()[menu->actions().indexOf(join)]->trigger();
  EXPECT_EQ(triggered, 1);
  // Wide again, the button is back and the extension gone.
  p.Resize(p.bar->sizeHint().width());
  EXPECT_TRUE(p.row->ButtonFor(join)->isVisible());
  EXPECT_FALSE(p.row->Extension()->isVisible());
}

// A caption button must size and look as a QToolButton with the same
// caption, in the states it paints itself (plain, disabled, in its own
// colour) and in one it leaves to Qt (checked).
TEST(MapToolRow, CaptionButtonsSizeAndLookAsToolButtons) {
  QWidget window;
  QFont f = window.font();
  f.setPixelSize(13);
  window.setFont(f);
  window.resize(400, 100);
  window.show();
  for (const char* caption : {"Main window", "X<->Z", "*", "Show sel.", "<-", "3-D view", "Read"})
    for (int state = 0; state < 4; ++state) {
      SCOPED_TRACE(testing::Message() << caption << " " << state);
      QAction action(QString::fromLatin1(caption));
      action.setCheckable(true);
      QToolButton plain(&window);
      TCaptionButton ours(&window);
      // The cast gives the initializer list a single element type.
      for (QToolButton* b : {&plain, static_cast<QToolButton*>(&ours)}) {
        b->setAutoRaise(true);
        b->setFocusPolicy(Qt::NoFocus);
        b->setDefaultAction(&action);
        if (state == 3) {
          QPalette pal = b->palette();
          pal.setColor(QPalette::Active, QPalette::ButtonText, Qt::red);
          pal.setColor(QPalette::Inactive, QPalette::ButtonText, Qt::red);
          b->setPalette(pal);
        }
      }
      action.setEnabled(state != 1);
      action.setChecked(state == 2);
      ASSERT_EQ(ours.sizeHint(), plain.sizeHint());
      // The width grows by the state number, so sizes beyond the hint are compared as well; the
      // plain button gets the same size.
      ours.resize(ours.sizeHint() + QSize(state, 0));
      plain.resize(ours.size());
      EXPECT_EQ(ours.grab().toImage(), plain.grab().toImage());
    }
}

}  // namespace
}  // namespace ruz
