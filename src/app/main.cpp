#include <QMainWindow>

#include "app/TApplication.h"
#include "comm/CommClasses.h"
#include "ecu/QmvGlobals.h"
#include "ui/qt/ExceptionGuard.h"
#include "ui/qt/QtDispatcher.h"

int main(int argc, char** argv) {
  ruz::TApplication app(argc, argv);
  auto dispatcher = ruz::MakeQtDispatcher();
  dispatcher->setErrorHandler([](std::exception_ptr e) { ruz::ShowException(nullptr, e); });
  ruz::RegisterCommClasses();
  ruz::InitGlobals();
  int rc = 0;
  {
    QMainWindow window;
    window.setWindowTitle(QApplication::applicationDisplayName());
    window.resize(640, 400);
    window.show();
    rc = app.exec();
  }
  // Explicit shutdown order: windows gone, then settings written, then no
  // worker may wait on the GUI thread any longer.
  ruz::FinalizeGlobals();
  dispatcher->shutdown();
  return rc;
}
