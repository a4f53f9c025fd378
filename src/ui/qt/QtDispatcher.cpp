#include "ui/qt/QtDispatcher.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <atomic>

namespace ruz {

std::shared_ptr<QueueDispatcher> MakeQtDispatcher() {
  auto dispatcher = std::make_shared<QueueDispatcher>();
  auto scheduled = std::make_shared<std::atomic<bool>>(false);
  std::weak_ptr<QueueDispatcher> weak = dispatcher;
  dispatcher->setWakeHook([weak, scheduled] {
    // One queued drain at a time is enough: it runs everything queued by then.
    if (scheduled->exchange(true)) return;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [weak, scheduled] {
          scheduled->store(false);
          if (auto d = weak.lock()) {
            // Work queued while draining gets its own wake-up through the hook.
            while (d->processPending() > 0) {
            }
          }
        },
        Qt::QueuedConnection);
  });
  return dispatcher;
}

}  // namespace ruz
