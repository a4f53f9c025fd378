// Opens the program's windows on a simulated ECU and saves a PNG of each, so
// that anyone can look at them without a device:
//
//   QT_QPA_PLATFORM=offscreen ./ui_gallery out/
//   xvfb-run -a -s "-screen 0 1280x1024x24" ./ui_gallery out/
//
// Under an X server the whole screen is saved as well (screen.png). It ends
// with a failure when a window cannot be built, paints nothing, or shows an
// error on the simulators; CTest runs it so.

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPixmap>
#include <QProgressBar>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>

#include "base/Clock.h"
#include "base/Dispatcher.h"
#include "controls/memo/qt/StyledMemo.h"
#include "ecu/link/QmvGlobals.h"
#include "ecu/link/TController.h"
#include "ecu/maps/DefaultMaps.h"
#include "firmware/ProgramRun.h"
#include "firmware/qt/FlashForm.h"
#include "sim/LoopbackChannel.h"
#include "sim/SimBootLoader.h"
#include "sim/SimChannel.h"
#include "sim/SimEcu.h"
#include "sim/SimEcuTables.h"
#include "ui/UserPrompts.h"
#include "ui/mapedit/qt/MapEditForm.h"
#include "ui/qt/ConfigQVIRENForm.h"
#include "ui/qt/Ecu1Form.h"
#include "ui/qt/EcuInfoForm.h"
#include "ui/qt/Monitor1Form.h"
#include "ui/qt/ProgramIcon.h"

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
    const QImage image = w.grab().toImage();
    // A window that painted nothing is one colour all over.
    bool painted = false;
    const QRgb first = image.isNull() ? 0 : image.pixel(0, 0);
    for (int y = 0; y < image.height() && !painted; y += 3)
      for (int x = 0; x < image.width() && !painted; x += 3) painted = image.pixel(x, y) != first;
    if (!painted) {
      std::fprintf(stderr, "%s painted nothing\n", qPrintable(name));
      ++failures;
    }
    if (!image.save(path)) {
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
    // The other windows exist, as in the program: their actions are offered
    // (nothing here opens them).
    deps.Windows.CreateConfig = [] { return nullptr; };
    deps.Windows.CreateMonitor = [] { return nullptr; };
    deps.Windows.CreateMapEditor = [](TController&, std::uint8_t) { return nullptr; };
    deps.Windows.ShowEcuInfo = [](QWidget*) {};
    deps.Windows.ShowAbout = [](QWidget*) {};
    deps.Windows.ShowFirmwareUpdate = [](QWidget*) {};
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

// Answers nothing and counts what would have been shown: a gallery window
// must not stop on a message box.
class SilentPrompts final : public IUserPrompts {
 public:
  explicit SilentPrompts(Gallery& g) : g_(g) {}
  bool Confirm(const std::string&) override { return false; }
  bool InputQuery(const std::string&, const std::string&, std::string&) override { return false; }
  void ShowError(const std::string& text) override {
    std::fprintf(stderr, "error shown: %s\n", text.c_str());
    ++g_.failures;
  }

 private:
  Gallery& g_;
};

// A model-8 ECU on a controller without a communication thread (every
// command goes out at once), holding an advance curve in its ignition table
// and, for the 16-row map, a throttle-mapped main ignition map.
struct EcuBench {
  explicit EcuBench(bool tpsMapped) {
    clock.setAutoAdvance(true);
    channel->Open();
    c.SetChannel(channel);
    c.SetAdvancedMapSource([tpsMapped] { return tpsMapped; });
    globals.Controller = &c;
    ecu.SetParams({637, static_cast<std::uint16_t>(tpsMapped ? 0x0005 : 0x0001), 7340, 7690, 0, 0});
    c.SetIdentityLine("QVIREN R3.02");
    c.ReadConfiguration();
    c.ReadParamWords();
    // What a tuned engine would carry: more advance with speed, less with
    // throttle.
    if (auto map = c.GetMap(miMainIgnitionMap)) {
      auto& rows = map->Rows();
      for (std::size_t i = 0; i < rows.size(); ++i)
        for (std::size_t j = 0; j < rows[i].size(); ++j)
          rows[i][j] = static_cast<float>(std::min(6.5 + 1.0 * static_cast<double>(i), 34.0) -
                                          0.6 * static_cast<double>(j));
      map->SendToEcu();
      for (auto& r : rows) std::fill(r.begin(), r.end(), 0.0f);
    }
  }

  FakeClock clock;
  QueueDispatcher dispatcher;
  sim::SimEcu ecu{&clock};
  sim::SimEcuTables tables{ecu};
  std::shared_ptr<sim::SimChannel> channel = std::make_shared<sim::SimChannel>(ecu, clock);
  TController c{dispatcher, clock};
  TProgramGlobals globals;
};

void MapEditorShots(Gallery& g) {
  for (const bool tps : {false, true}) {
    EcuBench bench(tps);
    TMapEditDeps deps;
    deps.Controller = &bench.c;
    deps.Globals = &bench.globals;
    deps.MapId = miMainIgnitionMap;
    deps.Prompts = std::make_shared<SilentPrompts>(g);
    deps.UndoClock = &bench.clock;
    auto w = std::make_unique<TfrmMapEdit>(std::move(deps));
    w->show();
    QCoreApplication::processEvents();  // the map is read from the ECU
    g.Save(*w, tps ? QStringLiteral("mapedit_16_rows") : QStringLiteral("mapedit_1_row"));
    if (!tps) continue;
    w->actSwitchXZ->trigger();
    g.Save(*w, QStringLiteral("mapedit_16_rows_switched"));
    w->actSwitchXZ->trigger();
    w->act3D->trigger();
    g.Save(*w, QStringLiteral("mapedit_3d"));
    w->act3D->trigger();
    // As small as the window goes: chart, legend and grid still readable.
    w->resize(1, 1);
    QCoreApplication::processEvents();
    g.Save(*w, QStringLiteral("mapedit_16_rows_smallest"));
  }
}

void DialogShots(Gallery& g) {
  EcuBench bench(true);
  {
    TConfigDialogDeps deps;
    deps.Controller = &bench.c;
    deps.Advanced = true;
    deps.Prompts = std::make_shared<SilentPrompts>(g);
    deps.SpinClock = &bench.clock;
    TfrmConfig dialog(std::move(deps));
    dialog.show();
    g.Save(dialog, QStringLiteral("config"));
  }
  {
    TMonitor1Deps deps;
    deps.Controller = &bench.c;
    deps.Globals = &bench.globals;
    deps.Prompts = std::make_shared<SilentPrompts>(g);
    deps.ShowInfo = [](const std::string&) {};
    deps.SpinClock = &bench.clock;
    auto* w = new TfrmMonitor1(std::move(deps));
    w->show();
    QTest::mouseClick(w, Qt::RightButton, Qt::ControlModifier | Qt::AltModifier, QPoint(5, 5));
    // One poll cycle of an engine at rest: trigger peaks either side of
    // the middle, the gain and its counters, the time-base word and the
    // raw inputs.
    std::array<std::uint8_t, 24> image{};
    const std::uint8_t head[] = {0, 0, 0x2C, 0x01, 0x28, 0x02, 0, 0, 0, 0, 3, 5, 128, 1};
    std::copy(std::begin(head), std::end(head), image.begin());
    image[22] = 0x10;
    image[23] = 0x27;
    const std::uint8_t inputs[] = {0x0B, 0x02, 0xD7, 0x01, 0x00, 0x02, 0xCD, 0x00, 0x40, 0x01};
    bench.c.SetLiveImage(image, inputs);
    bench.c.UpdateLiveData();
    g.Save(*w, QStringLiteral("lowlevel_expert"));
    delete w;
  }
  {
    TfrmEcuInfo info(bench.c);
    info.show();
    g.Save(info, QStringLiteral("ecu_info"));
  }
  {
    TAboutBox about;
    about.show();
    g.Save(about, QStringLiteral("about"));
  }
}

void FirmwareShots(Gallery& g) {
  FakeClock clock;
  sim::SimBootLoader boot;
  boot.SetMode(sim::SimBootLoader::Mode::BootLoader);
  boot.SetIdentity("AQC2");
  auto port = std::make_shared<sim::LoopbackChannel>(
      [&boot](std::span<const std::uint8_t> p) { return boot.Feed(p); }, clock);
  const std::string path = g.out.filePath(QStringLiteral("gallery.hex")).toStdString();
  {
    std::ofstream out(path);
    std::vector<std::uint32_t> rows;
    for (std::uint32_t r = 0; r < 64; ++r) rows.push_back(r);
    for (const std::string& line : test::ImageLines(rows)) out << line << "\r\n";
  }
  IniFile settings;
  settings.WriteString("Flash", "File", path);
  TfrmFlash form(port, settings);
  form.OnMessage = [](const std::string&) {};
  form.OnError = [&g](const std::string& text) {
    std::fprintf(stderr, "firmware error: %s\n", text.c_str());
    ++g.failures;
  };
  form.timConnect->stop();
  form.show();
  form.Core().timConnectTimer();
  g.Save(form, QStringLiteral("firmware_idle"));
  bool saved = false;
  // Taken between two rows of the run.
  // Taken about a third into the run.
  std::function<void()> look = [&] {
    if (form.pbProgress->value() * 3 < form.pbProgress->maximum()) {
      QTimer::singleShot(0, &form, look);
      return;
    }
    g.Save(form, QStringLiteral("firmware_running"));
    saved = true;
  };
  QTimer::singleShot(0, &form, look);
  form.btnProgramFlash->click();
  if (!saved) {
    std::fprintf(stderr, "the firmware run ended before its picture\n");
    ++g.failures;
  }
  g.Save(form, QStringLiteral("firmware_done"));
  // A run that the unit stops halfway: the log says what is left in it.
  boot.SetMode(sim::SimBootLoader::Mode::BootLoader);
  boot.AddFault(
      {.command = 0x03, .kind = sim::SimBootLoader::FaultKind::WrongEcho, .address = 20 << 7});
  form.Core().timConnectTimer();
  form.btnProgramFlash->click();
  g.Save(form, QStringLiteral("firmware_failed"));
  std::remove(path.c_str());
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
  {
    // The program's icon, as the desktop entry's file is made from.
    const QString path = g.out.filePath(QStringLiteral("icon.png"));
    if (ProgramIconPixmap(128).save(path))
      std::printf("%s\n", qPrintable(path));
    else
      ++g.failures;
  }
  MainWindowShots(g);
  MapEditorShots(g);
  DialogShots(g);
  FirmwareShots(g);
  return g.failures == 0 ? 0 : 1;
}
