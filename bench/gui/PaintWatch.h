#pragma once

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

// Notes the first paint of a watched window: the paint of a window and of
// all its children is one event, so once it is seen the window is painted.
class PaintWatch : public QObject {
 public:
  bool Painted = false;

 protected:
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() == QEvent::Paint) Painted = true;
    return QObject::eventFilter(o, e);
  }
};

// Runs the event loop until pred holds.
template <class Pred>
void LoopUntil(Pred pred) {
  while (!pred()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
}
