#pragma once

#include <QDialog>
#include <QLabel>
#include <functional>
#include <string>

#include "base/IniFile.h"
#include "comm/ICommChannel.h"
#include "firmware/FirmwareUpdater.h"

class QCheckBox;
class QProgressBar;
class QPushButton;
class QTimer;
class QToolButton;

namespace ruz {

class TStyledMemo;

// A label that reports a left click.
class TClickLabel final : public QLabel {
 public:
  using QLabel::QLabel;
  std::function<void()> OnClick;

 protected:
  void mousePressEvent(QMouseEvent* event) override;
};

// The firmware update window: shows what TFirmwareUpdater decides and
// passes the user's actions on. Modal; the ECU communication thread is
// paused while it is open. GUI thread only.
class TfrmFlash final : public QDialog, private IFlashView {
  Q_OBJECT

 public:
  // settings must outlive the window; "Flash"/"File" is read now and
  // written when the window closes.
  TfrmFlash(ICommChannelPtr port, IniFile& settings, QWidget* parent = nullptr);
  ~TfrmFlash() override;

  TFirmwareUpdater& Core() { return core_; }

  // The open dialog; returns the chosen path, empty when cancelled.
  std::function<QString(QWidget* parent)> ChooseFile;
  // Where messages and errors go; empty: a message box.
  std::function<void(const std::string& text)> OnMessage;
  std::function<void(const std::string& text)> OnError;

  QToolButton* btnConnect = nullptr;
  QLabel* lblConnectId = nullptr;
  QLabel* lblConnectedFlash = nullptr;
  QToolButton* btnProgramFlash = nullptr;
  QLabel* lblFileName = nullptr;
  QToolButton* btnUserBoot = nullptr;
  QLabel* lblProgramProgress = nullptr;
  TClickLabel* lblID = nullptr;
  QToolButton* btnSelectFile = nullptr;
  QCheckBox* cbConnectStartup = nullptr;
  QProgressBar* pbProgress = nullptr;
  TStyledMemo* memoLog = nullptr;
  QPushButton* BitBtn1 = nullptr;
  QCheckBox* cbNewBootCommand = nullptr;
  QPushButton* btnDiags = nullptr;
  QTimer* timConnect = nullptr;

  // Closing waits for a run to end.
  void done(int result) override;

 private:
  void LogClear() override;
  void LogAppend(std::string_view text) override;
  void LogScrollInView() override;
  void ShowControls(const TFlashControls& controls) override;
  void Repaint() override;
  void ProcessMessages() override;
  bool WindowEnabled() const override;
  void ShowMessage(const std::string& text) override;

  void Guard(const std::function<void()>& fn);
  void btnSelectFileClick();
  void btnProgramFlashClick();

  IniFile& settings_;
  TFirmwareUpdater core_;
  bool busyCursor_ = false;
  bool closePending_ = false;
  bool closed_ = false;
};

// The open dialog's filter in Qt's form: "HEX files (*.hex);;All files (*)".
QString FlashOpenDialogFilter();

// Shows the window modally over parent; showError (when given) takes the
// errors of its handlers instead of the window's own message box.
void ShowFlashForm(
    QWidget* parent, ICommChannelPtr port, IniFile& settings,
    const std::function<void(QWidget* parent, const std::string& text)>& showError = {});

}  // namespace ruz
