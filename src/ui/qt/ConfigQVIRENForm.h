#pragma once

#include <QDialog>
#include <functional>
#include <memory>
#include <string>

#include "ecu/link/QmvGlobals.h"
#include "ui/ConfigDialogCore.h"
#include "ui/UserPrompts.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QTabWidget;

namespace ruz {

class Clock;
class TController;
class TNumSpinEdit;

struct TConfigDialogDeps {
  TController* Controller = nullptr;  // required; must outlive the dialog
  bool Advanced = false;              // offers the 3-D main ignition map
  IUserPromptsPtr Prompts;            // nothing: Qt message boxes
  Clock* SpinClock = nullptr;         // the number fields' auto-repeat; nothing: the system's
};

// The configuration dialog of the QVIREN unit: cut-off speeds, sidestand
// and hot-wiring protection, the 3-D main map and the alternate cut-off.
// Every change goes to the controller, and to the ECU while one is
// connected, at once. Created once and kept; closing only hides it.
// GUI thread only.
class TfrmConfig : public QDialog, public IConfigView {
 public:
  explicit TfrmConfig(TConfigDialogDeps deps, QWidget* parent = nullptr);
  ~TfrmConfig() override;

  TConfigDialogCore& Core() { return *core_; }

  // OnChange of the number fields, toggles of the check boxes. An error
  // ends in one message. Changes that come in while a write and its burn
  // hold the window (a held key's repeats, wheel notches, clicks) go out
  // together in one more write, of what the fields show once they are in.
  void Modified();
  // Hides the dialog.
  void BitBtn1Click();

  // IConfigView.
  TConfigFields ReadFields() const override;
  void ShowFields(const TConfigFields& fields) override;
  void SetAltCutoffChecked(bool checked) override;
  void SetAltPanelVisible(bool visible) override;
  void SetTPSMappedVisible(bool visible) override;
  void SetNotConnectedVisible(bool visible) override;
  void SetParamsUnreadVisible(bool visible) override;
  void ShowMessage(const std::string& text) override;

  // Components, for tests and the screenshot tool.
  QTabWidget* PageControl1 = nullptr;
  TNumSpinEdit* edSoftCutoff = nullptr;
  TNumSpinEdit* edHardCutoffInc = nullptr;
  QCheckBox* cbSafety = nullptr;
  QCheckBox* cbHotwireStart = nullptr;
  QCheckBox* cbTPSMapped = nullptr;
  QCheckBox* cbAltCutoff = nullptr;
  QWidget* panAltCutoff = nullptr;
  TNumSpinEdit* edAltCutoff = nullptr;
  QLabel* lblConnected = nullptr;
  QPushButton* BitBtn1 = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void BuildForm();
  // Writes what the fields show, then lets the input that queued behind
  // the write in (Settle).
  void Store();
  void Settle();
  // lblConnected says which of the two it is; the page takes no changes
  // while the parameters are unread.
  void ShowEcuState();

  TConfigDialogDeps deps_;
  IUserPromptsPtr prompts_;
  std::unique_ptr<TConfigDialogCore> core_;
  bool placed_ = false;
  // From a write until the input queued behind it is in; changes meanwhile
  // are only marked.
  bool settling_ = false;
  bool changedMeanwhile_ = false;
  bool notConnected_ = true;
  bool paramsUnread_ = false;
};

// The dialog on the program-wide controller, in the program's advanced mode
// as it is now (owner: the application).
TfrmConfig* CreateConfigDialog(const TProgramGlobals& globals);

}  // namespace ruz
