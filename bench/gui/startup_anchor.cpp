// The anchors of the start-up figure: `startup_anchor bare` shows an empty
// QMainWindow, `startup_anchor label` a window that draws one label, both of
// the main window's size.
#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <cstring>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QMainWindow w;
  if (argc > 1 && std::strcmp(argv[1], "label") == 0)
    w.setCentralWidget(new QLabel(QStringLiteral("RuzavedAz 1.8"), &w));
  w.resize(752, 340);
  w.show();
  return QApplication::exec();
}
