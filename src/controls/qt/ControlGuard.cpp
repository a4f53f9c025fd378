/*
 * Shows a control's error text in a critical message box titled with the application's display
 * name.
 */
#include "controls/qt/ControlGuard.h"

#include <QApplication>
#include <QMessageBox>
#include <QString>

namespace ruz {

void ShowControlError(QWidget* parent, const std::string& message) {
  QMessageBox::critical(parent, QApplication::applicationDisplayName(),
                        QString::fromStdString(message));
}

}  // namespace ruz
