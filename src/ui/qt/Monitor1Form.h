#pragma once

#include <QDialog>
#include <array>
#include <functional>
#include <memory>
#include <string>

#include "ecu/link/QmvGlobals.h"
#include "ui/LowLevelCore.h"
#include "ui/UserPrompts.h"

class QCheckBox;
class QFrame;
class QGroupBox;
class QLabel;
class QPushButton;
class QToolButton;

namespace ruz {

class Clock;
class TController;
class TNumSpinEdit;

struct TMonitor1Deps {
  TController* Controller = nullptr;   // required; must outlive the window
  TProgramGlobals* Globals = nullptr;  // required: the settings file
  IUserPromptsPtr Prompts;             // nothing: Qt message boxes
  // A plain message (the register dump, a refused pulse); nothing: a box.
  std::function<void(const std::string& text)> ShowInfo;
  Clock* SpinClock = nullptr;  // the number fields' auto-repeat; nothing: the system's
};

// The low-level controls: manual timing advance, test pulses, the trigger
// chain gain, the TDC reference and raw diagnostics. Modeless; it frees
// itself when closed, and closes itself when another ECU model appears.
// GUI thread only.
class TfrmMonitor1 : public QDialog, public ILowLevelView {
 public:
  explicit TfrmMonitor1(TMonitor1Deps deps, QWidget* parent = nullptr);
  ~TfrmMonitor1() override;

  TLowLevelCore& Core() { return *core_; }

  // Handlers, named as the events that run them.
  void FormMouseDown(QMouseEvent* event);
  void panExtraMouseDown();
  void btnTrackIgnitionClick();
  void btnControlledIgnitionClick();
  void btnIgnitionPulseClick();

  // ILowLevelView.
  double Advance() const override;
  double TDCAngle() const override;
  double GainValue() const override;
  bool ControlGain() const override;
  bool TrackDown() const override;
  bool ControlledDown() const override;
  void SetControlledDown(bool down) override;
  void SetAdvance(double value) override;
  void SetTDCAngle(double value) override;
  void SetNotConnectedVisible(bool visible) override;
  void ShowLabels(const TLowLevelLabels& labels) override;
  void ShowMessage(const std::string& text) override;
  void CloseWindow() override;

  // Components, for tests and the screenshot tool.
  QGroupBox* GroupBox2 = nullptr;
  TNumSpinEdit* edIgnitionAdvance = nullptr;
  QToolButton* btnTrackIgnition = nullptr;
  QToolButton* btnControlledIgnition = nullptr;
  QToolButton* btnIgnitionPulse = nullptr;
  QFrame* panExtra = nullptr;
  TNumSpinEdit* edTDCAngle = nullptr;
  TNumSpinEdit* edGain = nullptr;
  QCheckBox* cbControlGain = nullptr;
  QLabel* lblCurrentGain = nullptr;
  QLabel* lblPeaks = nullptr;
  std::array<QLabel*, 5> lblADC{};
  QLabel* lblNAnalogNeg = nullptr;
  QLabel* lblNAnalogPos = nullptr;
  QLabel* lblNAutoAGC = nullptr;
  QLabel* lblRTB = nullptr;
  QLabel* lblConnected = nullptr;
  QPushButton* btnClose = nullptr;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  void BuildForm();
  void PlaceWindow();
  void FormClose();

  TMonitor1Deps deps_;
  IUserPromptsPtr prompts_;
  std::unique_ptr<TLowLevelCore> core_;
  bool closed_ = false;
};

// The window for the main window's hook, on the program-wide controller and
// settings.
QWidget* CreateMonitor1();

}  // namespace ruz
