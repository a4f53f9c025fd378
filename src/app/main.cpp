#include <fontconfig/fontconfig.h>

#include <QApplication>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "app/TApplication.h"
#include "comm/CommClasses.h"
#include "comm/HIDComm.h"
#include "comm/rcComm.h"
#include "ecu/link/QmvGlobals.h"
#include "firmware/qt/FlashForm.h"
#include "ui/mapedit/qt/MapEditForm.h"
#include "ui/qt/ConfigQVIRENForm.h"
#include "ui/qt/Ecu1Form.h"
#include "ui/qt/EcuInfoForm.h"
#include "ui/qt/ExceptionGuard.h"
#include "ui/qt/Monitor1Form.h"
#include "ui/qt/QtDispatcher.h"

namespace {

// Wayland ignores the positions that windows ask for; the window placement
// in the settings needs X (XWayland where there is no X server of its own).
void PreferX11() {
  const char* session = std::getenv("XDG_SESSION_TYPE");
  if (std::getenv("QT_QPA_PLATFORM") == nullptr && std::getenv("DISPLAY") != nullptr &&
      session != nullptr && std::string_view(session) == "wayland") {
    qputenv("QT_QPA_PLATFORM", "xcb");
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Reading the font configuration is the largest piece of start-up that
  // needs nothing from Qt: read beside the X connection and the making of
  // the window, it is ready when the first text needs it.
  std::jthread fontWarmUp([] { FcInit(); });
  PreferX11();
  ruz::TApplication app(argc, argv);
  auto dispatcher = ruz::MakeQtDispatcher();
  dispatcher->setErrorHandler([](std::exception_ptr e) { ruz::ShowException(nullptr, e); });
  ruz::InitHidPlatform(*dispatcher);
  ruz::RegisterCommClasses();
  ruz::InitGlobals();
  int rc = 0;
  {
    ruz::TMainWindowDeps deps;
    deps.GuiDispatcher = dispatcher.get();
    deps.Globals = &ruz::Globals();
    deps.CreateChannel = [] { return ruz::CreateCommChannel("HID", "USB"); };
    deps.Windows.CreateMonitor = ruz::CreateMonitor1;
    deps.Windows.CreateConfig = [] { return ruz::CreateConfigDialog(ruz::Globals()); };
    deps.Windows.ShowFirmwareUpdate = [](QWidget* parent) {
      ruz::ShowFlashForm(parent, ruz::Globals().Channel, ruz::Globals().SettingsFile,
                         ruz::ShowErrorText);
    };
    deps.Windows.CreateMapEditor = ruz::CreateMapEditor;
    deps.Windows.ShowEcuInfo = ruz::ShowEcuInfo;
    deps.Windows.ShowAbout = ruz::ShowAbout;
    deps.MonitorAfterFirstPaint = true;
    auto window = std::make_unique<ruz::TfrmEcu1>(std::move(deps));
    window->show();
    // Leaves every event loop, a modal box's too, so that no handler is
    // left halfway when the window closes below.
    app.HandleTerminationSignals([] { QCoreApplication::exit(0); });
    // Settings that start from defaults: the user learns why, and where an
    // unreadable file went.
    ruz::ShowStartNotice(window.get(), ruz::Globals().SettingsNotice);
    rc = app.exec();
    // Closing has written the placement; this catches a window that was
    // never closed (the loop ended by a signal). Then what the user queued
    // last goes to the ECU, the wait shown and the user able to end it, and
    // the communication thread ends.
    window->SendQueuedAtClose(std::cerr);
  }
  // Explicit shutdown order: windows gone, then settings written and the
  // device released, then no worker may wait on the GUI thread any longer.
  ruz::FinalizeGlobals();
  // After the last channel is gone, while the GUI queue still serves.
  ruz::ShutdownSharedHidController();
  dispatcher->shutdown();
  return rc;
}
