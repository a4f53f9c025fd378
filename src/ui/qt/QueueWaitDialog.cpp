#include "ui/qt/QueueWaitDialog.h"

#include <QCoreApplication>
#include <algorithm>
#include <climits>

#include "ui/QueueWaitText.h"
#include "ui/qt/QtHelpers.h"

namespace ruz {

TQueueWaitDialog::TQueueWaitDialog(QWidget* parent, QString caption)
    : parent_(parent), caption_(std::move(caption)) {}

TQueueWaitDialog::~TQueueWaitDialog() { delete dialog_.data(); }

TQueueWaitView TQueueWaitDialog::View() {
  return [this](const TQueueWaitState& state) { return Told(state); };
}

bool TQueueWaitDialog::Told(const TQueueWaitState& state) {
  if (state.Over) {
    most_ = 0;
    ended_ = false;
    if (dialog_) {
      dialog_->hide();
      dialog_->deleteLater();
      dialog_ = nullptr;
    }
    return true;
  }
  if (!dialog_) {
    most_ = state.Left;
    dialog_ = new QProgressDialog(parent_);
    dialog_->setWindowTitle(caption_);
    dialog_->setCancelButtonText(ToQString(QueueWaitTexts::End));
    dialog_->setWindowModality(Qt::ApplicationModal);
    dialog_->setAutoClose(false);
    dialog_->setAutoReset(false);
    dialog_->setMinimumDuration(0);
  }
  // The queue may grow while waiting (a listener's write): the bar follows.
  most_ = std::max(most_, state.Left);
  const int most = static_cast<int>(std::min<std::size_t>(most_, INT_MAX));
  const int left = static_cast<int>(std::min<std::size_t>(state.Left, INT_MAX));
  dialog_->setRange(0, most);
  dialog_->setValue(most - left);
  if (dialog_->wasCanceled()) {
    // Ended: what is on the wire still has to finish; nothing more to end.
    if (!ended_) {
      ended_ = true;
      dialog_->setCancelButton(nullptr);
    }
    dialog_->setLabelText(ToQString(QueueWaitEndingText(state)));
  } else {
    dialog_->setLabelText(ToQString(QueueWaitText(state)));
  }
  if (!dialog_->isVisible()) dialog_->show();
  // A wait started by what runs here only shows its words in this dialog.
  if (!inside_) {
    inside_ = true;
    QCoreApplication::processEvents();
    inside_ = false;
  }
  return !dialog_ || !dialog_->wasCanceled();
}

}  // namespace ruz
