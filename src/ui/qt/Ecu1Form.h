#pragma once

#include <QFrame>
#include <QMainWindow>
#include <QPointer>
#include <array>
#include <functional>
#include <iosfwd>
#include <memory>
#include <vector>

#include "base/Clock.h"
#include "base/Dispatcher.h"
#include "comm/ICommChannel.h"
#include "ecu/link/EcuCommThread.h"
#include "ecu/link/QmvGlobals.h"
#include "ecu/link/TController.h"
#include "ecu/model/ECUTypes.h"
#include "ui/MainWindowCore.h"
#include "ui/UserPrompts.h"

class QAction;
class QProgressDialog;
class QLabel;
class QMenu;
class QToolButton;

namespace ruz {

class TEcuStatusBar;
class TQueueWaitDialog;

// The windows that the main window opens. Each one is supplied by the code
// that builds it; an empty entry leaves its action disabled.
struct TMainWindowHooks {
  // Modeless, created once and kept (owner: the application).
  std::function<QWidget*()> CreateConfig;
  // Modeless, one at a time; the main window closes it when it closes.
  std::function<QWidget*()> CreateMonitor;
  // One editor per map; closing it only hides it.
  std::function<QWidget*(TController& controller, std::uint8_t mapId)> CreateMapEditor;
  // Modal.
  std::function<void(QWidget* parent)> ShowEcuInfo;
  std::function<void(QWidget* parent)> ShowAbout;
  // Modal, run while the communication thread is paused.
  std::function<void(QWidget* parent)> ShowFirmwareUpdate;
};

// What the main window is given instead of reaching for process-wide state,
// so that tests can hand it a simulated device and scripted prompts.
struct TMainWindowDeps {
  Dispatcher* GuiDispatcher = nullptr;  // required: the controller's hand-off to this thread
  Clock* CommClock = &systemClock();
  TProgramGlobals* Globals = nullptr;  // required: settings, channel and controller variables
  // Makes the channel at start; nothing means "No communication port defined".
  std::function<ICommChannelPtr()> CreateChannel;
  IUserPromptsPtr Prompts;  // nothing: Qt message boxes
  TCommTimings Timings;
  TMainWindowHooks Windows;
  // Monitoring is switched on only once the window's first paint is on the
  // screen: opening the device (loading its library, the first look for it)
  // then never holds the window back. A window that is not painted (started
  // minimized, hidden behind others) starts it after MonitorFallbackMs.
  bool MonitorAfterFirstPaint = false;
  std::int32_t MonitorFallbackMs = 1000;
};

// A panel that lays out its children itself whenever it is resized.
class TLayoutPanel : public QFrame {
 public:
  using QFrame::QFrame;
  std::function<void()> OnResize;
  std::function<void(QMouseEvent*)> OnMouseDown;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
};

// The main window: owns the one TController, creates the channel, shows the
// engine's run state and the connection, and opens every other window.
class TfrmEcu1 : public QMainWindow, public IEcuListener {
 public:
  explicit TfrmEcu1(TMainWindowDeps deps, QWidget* parent = nullptr);
  ~TfrmEcu1() override;

  TController* Controller() const { return controller_.get(); }
  const TEcuPanel& RunStateTable() const { return runStateTable_; }

  // IEcuListener (GUI thread).
  void EcuChanged(TController& sender, TEcuChanges changes) override;

  void BuildRunStateTable();
  void UpdateState();
  void panRunStateResize();
  void OpenMapEditor(std::uint8_t mapId);
  // Writes the settings, unregisters and frees the editors. Runs once. The
  // controller stays for SendQueuedAtClose; nothing may reach it any more.
  void FormClose();
  // The shutdown's step once the window closed: what is still queued for
  // the ECU goes out, in order, a wait past a second shown in a progress the
  // user may end; then the controller and its thread end. What was dropped
  // instead is said on errors and to the user.
  TNotSent SendQueuedAtClose(std::ostream& errors);
  // The progress of a wait for the queue (tests).
  QProgressDialog* QueueWaitDialog() const;

  // Handlers, named as the actions and events that run them.
  void actConfigClick();
  void actIgnitionMapExecute();
  void actMapInjExecute();
  void actMonitor1Execute();
  void actStopExecute();
  void actBurnExecute();
  void actInitializeExecute();
  void actEcuInfoExecute();
  void actFirmwareUpdateExecute();
  void AboutTrevalin1Click();
  void Configuration01Click();
  void panToolsMouseDown(QMouseEvent* event);
  void StatusBar1Click();
  void StatusBar1DblClick();
  void mnuExitClick();

  // Components, for tests and the screenshot tool.
  QAction* actConfig = nullptr;
  QAction* actIgnitionMap = nullptr;
  QAction* actFuelMap = nullptr;
  QAction* actMonitor1 = nullptr;
  QAction* actStop = nullptr;
  QAction* actBurn = nullptr;
  QAction* actInitialize = nullptr;
  QAction* actEcuInfo = nullptr;
  QAction* actFirmwareUpdate = nullptr;
  QAction* actOnLine = nullptr;
  QAction* actSelectComm = nullptr;
  QAction* actOpen = nullptr;
  QAction* actSaveAs = nullptr;
  QAction* actAbout = nullptr;
  QAction* actConfiguration0 = nullptr;
  QMenu* mnuTools = nullptr;
  TLayoutPanel* panTools = nullptr;
  TLayoutPanel* panRunState = nullptr;
  QFrame* panDataLog = nullptr;
  QWidget* shpRun = nullptr;
  TEcuStatusBar* StatusBar1 = nullptr;

  // The run-state labels, [group][item]; separators [group][0..items].
  std::vector<std::vector<QLabel*>> NameLabels;
  std::vector<std::vector<QLabel*>> ValueLabels;
  std::vector<std::vector<QLabel*>> SeparatorLabels;
  std::vector<QLabel*> GroupBars;
  // Whether each value label shows a defined channel (grey when not).
  std::vector<std::vector<bool>> ValueDefined;
  // The item each value label's text belongs to.
  std::vector<std::vector<TEcuPanelItem>> ValueItems;

  QWidget* MapEditor(std::size_t slot) const;
  bool StopRequested() const { return stop_.Requested(); }

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void StartPendingMonitoring();
  // Stops waiting for the first paint; whether it was waited for.
  bool EndMonitorWait();
  void BuildForm();
  void BuildActions();
  void BuildMenus();
  void FormCreate();
  // The stored placement against the screens alone, when the window is
  // made; against the screens less the frame at the first showing
  // (withFrame), when the platform window exists.
  void ApplyPlacement(bool withFrame);
  void SetLamp(bool on);
  void SetValueLabel(QLabel* label, bool defined);
  void FreeMapEditors(bool now);
  std::string SafeChannelText(std::uint8_t channel, std::uint8_t unit);
  float RunState();

  TMainWindowDeps deps_;
  TProgramGlobals& globals_;
  IUserPromptsPtr prompts_;
  // A pause's wait for the queue, then the closing step's.
  std::unique_ptr<TQueueWaitDialog> queueWait_;
  std::unique_ptr<TController> controller_;
  TEcuPanel runStateTable_;
  TStopControl stop_;
  bool inConnection_ = false;
  bool lampOn_ = false;
  bool closed_ = false;
  bool shownOnce_ = false;
  int designHeight_ = 0;         // with the menu bar, as the placement reads it
  bool monitorPending_ = false;  // waits for the first paint or the fallback
  std::array<QPointer<QWidget>, kMapIdCount> mapEditors_{};
  QPointer<QWidget> config_;
  QPointer<QWidget> monitor_;
  QToolButton* btnAdjust = nullptr;
  QToolButton* btnMapIgnition = nullptr;
  QToolButton* btnMapInj = nullptr;
  QToolButton* SpeedButton2 = nullptr;
};

}  // namespace ruz
