// Opens the program's windows on a simulated ECU and saves a PNG of each, so
// that anyone can look at them without a device:
//
//   QT_QPA_PLATFORM=offscreen ./ui_gallery out/
//   xvfb-run -a -s "-screen 0 1280x1024x24" ./ui_gallery out/
//
// Under an X server the whole screen is saved as well (screen.png).

#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPixmap>
#include <QScreen>
#include <QTest>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>

#include "base/Clock.h"
#include "base/Dispatcher.h"
#include "ecu/QmvGlobals.h"
#include "ecu/TController.h"
#include "sim/SimChannel.h"
#include "sim/SimEcu.h"
#include "ui/qt/Ecu1Form.h"

namespace {

using namespace ruz;

class Counter final : public IEcuListener {
 public:
  void EcuChanged(TController&, TEcuChanges changes) override {
    if (changes & ecLiveData) ++Live;
  }
  int Live = 0;
};

// The GUI thread's share until pred holds (or a generous limit passes).
bool Serve(QueueDispatcher& d, const std::function<bool()>& pred) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  bool ok = false;
  d.serveWhileWaiting([&] {
    QCoreApplication::processEvents();
    if (pred()) {
      ok = true;
      return true;
    }
    return std::chrono::steady_clock::now() > end;
  });
  QCoreApplication::processEvents();
  return ok;
}

struct Gallery {
  QDir out;
  int failures = 0;

  void Save(QWidget& w, const QString& name) {
    w.repaint();
    QCoreApplication::processEvents();
    const QString path = out.filePath(name + QStringLiteral(".png"));
    if (!w.grab().save(path)) {
      std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
      ++failures;
      return;
    }
    std::printf("%s\n", qPrintable(path));
  }
};

// The main window: without a port, on a running engine, in advanced mode.
void MainWindowShots(Gallery& g) {
  // An engine idling a little fast: about 3000 rpm, 12 degrees of advance,
  // 13.8 V on the battery, the throttle a fifth open.
  sim::SimEcu ecu;
  ecu.SetRunState(4);
  ecu.SetMemoryWord(6, 2097);  // speed count
  ecu.SetMemoryWord(2, 620);   // supply readings A and B of the pickup
  ecu.SetMemoryWord(4, 560);
  const std::uint8_t gain[] = {128};
  ecu.SetMemory(12, gain);
  ecu.SetMemoryWord(0x1E, 501);  // cam count
  ecu.SetInput(2, 471);          // battery
  ecu.SetInput(4, 205);          // throttle
  FakeClock clock;
  QueueDispatcher dispatcher;
  TProgramGlobals globals;
  auto channel = std::make_shared<sim::SimChannel>(ecu, clock);

  auto open = [&](bool withChannel) {
    TMainWindowDeps deps;
    deps.GuiDispatcher = &dispatcher;
    deps.CommClock = &clock;
    deps.Globals = &globals;
    if (withChannel) deps.CreateChannel = [channel] { return channel; };
    auto w = std::make_unique<TfrmEcu1>(std::move(deps));
    w->show();
    return w;
  };

  {
    auto w = open(false);
    g.Save(*w, QStringLiteral("main_no_port"));
  }
  auto w = open(true);
  g.Save(*w, QStringLiteral("main_no_ecu"));
  Counter live;
  w->Controller()->AddListener(&live);
  if (!Serve(dispatcher, [&] { return w->Controller()->Connected() && live.Live >= 2; })) {
    std::fprintf(stderr, "the simulated ECU did not connect\n");
    ++g.failures;
  }
  g.Save(*w, QStringLiteral("main_running"));
  QTest::mouseClick(w->panTools, Qt::RightButton, Qt::ControlModifier | Qt::AltModifier,
                    QPoint(20, 20));
  w->resize(1000, 420);
  Serve(dispatcher, [&] { return live.Live >= 4; });
  g.Save(*w, QStringLiteral("main_advanced"));
  if (QGuiApplication::platformName() == QStringLiteral("xcb")) {
    const QString path = g.out.filePath(QStringLiteral("screen.png"));
    if (QGuiApplication::primaryScreen()->grabWindow(0).save(path))
      std::printf("%s\n", qPrintable(path));
  }
  w->Controller()->RemoveListener(&live);
  w->close();
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: ui_gallery OUTPUT_DIR\n");
    return 2;
  }
  Gallery g;
  g.out = QDir(QString::fromLocal8Bit(argv[1]));
  if (!g.out.exists() && !QDir().mkpath(g.out.path())) {
    std::fprintf(stderr, "cannot create %s\n", argv[1]);
    return 1;
  }
  MainWindowShots(g);
  return g.failures == 0 ? 0 : 1;
}
