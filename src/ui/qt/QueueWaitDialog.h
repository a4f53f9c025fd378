#pragma once

#include <QPointer>
#include <QProgressDialog>
#include <QString>

#include "ecu/link/EcuCommand.h"

namespace ruz {

// The modal progress a window shows while the GUI thread waits for what is
// queued for the ECU on a slow link: what goes out, how much is left, and a
// button that ends the wait. Shown from the view's first word on, closed by
// its last; the window paints and the button is heard at every word.
class TQueueWaitDialog {
 public:
  TQueueWaitDialog(QWidget* parent, QString caption);
  ~TQueueWaitDialog();
  TQueueWaitDialog(const TQueueWaitDialog&) = delete;
  TQueueWaitDialog& operator=(const TQueueWaitDialog&) = delete;

  // For TController::SetQueueWaitView and the closing step; valid while this
  // object lives.
  TQueueWaitView View();
  // The dialog while it is shown; null otherwise (tests).
  QProgressDialog* Dialog() const { return dialog_.data(); }

 private:
  bool Told(const TQueueWaitState& state);

  QPointer<QWidget> parent_;
  QString caption_;
  QPointer<QProgressDialog> dialog_;
  std::size_t most_ = 0;  // requests left at the first word: the bar's range
  bool ended_ = false;    // the user ended this wait
  bool inside_ = false;   // the events run below may start another wait
};

}  // namespace ruz
