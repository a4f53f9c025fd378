/*
 * Implements the prompts with Qt's static, modal message and input boxes, parented to a window
 * held in a QPointer. A destroyed parent then reads as null instead of dangling.
 */
#include "ui/qt/QtUserPrompts.h"

#include <QApplication>
#include <QInputDialog>
#include <QMessageBox>

#include "ui/qt/ExceptionGuard.h"

namespace ruz {

bool TQtUserPrompts::Confirm(const std::string& text) {
  // No is the default button, so Enter declines; only an explicit Yes returns true.
  return QMessageBox::question(parent_, ApplicationTitle(), QString::fromStdString(text),
                               QMessageBox::Yes | QMessageBox::No,
                               QMessageBox::No) == QMessageBox::Yes;
}

bool TQtUserPrompts::InputQuery(const std::string& caption, const std::string& prompt,
                                std::string& value) {
  bool ok = false;
  // The box opens filled with the caller's current value.
  const QString answer = QInputDialog::getText(parent_, QString::fromStdString(caption),
                                               QString::fromStdString(prompt), QLineEdit::Normal,
                                               QString::fromStdString(value), &ok);
  // On cancel, value keeps the caller's text; it is overwritten only when the user accepts.
  if (!ok) return false;
  value = answer.toStdString();
  return true;
}

void TQtUserPrompts::ShowError(const std::string& text) { ShowErrorText(parent_, text); }

void TQtUserPrompts::ShowMessage(const std::string& text) {
  QMessageBox::information(parent_, ApplicationTitle(), QString::fromStdString(text));
}

}  // namespace ruz
