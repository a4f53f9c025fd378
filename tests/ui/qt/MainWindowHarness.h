#pragma once

// The main window on a simulated device: the real controller and its
// communication thread, the GUI thread's hand-offs served by the test.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/Clock.h"
#include "base/Dispatcher.h"
#include "ecu/link/QmvGlobals.h"
#include "ecu/link/TController.h"
#include "ui/UserPrompts.h"
#include "ui/mapedit/qt/MapEditForm.h"
#include "ui/qt/Ecu1Form.h"
#include "ui/qt/EcuStatusBar.h"
#include "ui/qt/Monitor1Form.h"

namespace ruz::test {

// Answers given in advance; a question nobody expected fails the test.
class ScriptedPrompts final : public IUserPrompts {
 public:
  std::deque<bool> ConfirmAnswers;
  std::deque<std::optional<std::string>> InputAnswers;  // nothing: Cancel
  std::vector<std::string> Confirms;
  std::vector<std::string> Inputs;
  std::vector<std::string> Errors;

  bool Confirm(const std::string& text) override {
    Confirms.push_back(text);
    if (ConfirmAnswers.empty()) {
      ADD_FAILURE() << "unexpected confirmation: " << text;
      return false;
    }
    const bool yes = ConfirmAnswers.front();
    ConfirmAnswers.pop_front();
    return yes;
  }
  bool InputQuery(const std::string& caption, const std::string& prompt,
                  std::string& value) override {
    Inputs.push_back(caption + ": " + prompt);
    if (InputAnswers.empty()) {
      ADD_FAILURE() << "unexpected input box: " << prompt;
      return false;
    }
    const std::optional<std::string> answer = InputAnswers.front();
    InputAnswers.pop_front();
    if (!answer) return false;
    value = *answer;
    return true;
  }
  void ShowError(const std::string& text) override { Errors.push_back(text); }
  std::vector<std::string> Messages;
  void ShowMessage(const std::string& text) override { Messages.push_back(text); }
};

// Counts the listener notices that carry given bits.
class ChangeCounter final : public IEcuListener {
 public:
  explicit ChangeCounter(TEcuChanges bits) : bits_(bits) {}
  void EcuChanged(TController&, TEcuChanges changes) override {
    if (changes & bits_) ++Count;
  }
  int Count = 0;

 private:
  TEcuChanges bits_;
};

// Runs the GUI thread's share (the dispatcher and posted Qt events) until
// pred holds, checking it after every batch of work: a worker that keeps
// the queue busy (a device that never opens) cannot starve the check. The
// limit only stops a broken test from hanging; nothing waits for time to
// pass.
inline bool ServeUntil(QueueDispatcher& dispatcher, const std::function<bool()>& pred,
                       int limitMs = 20000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  for (;;) {
    const std::size_t ran = dispatcher.processPending();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    if (pred()) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    if (ran == 0) std::this_thread::yield();
  }
}

// The main window as the program starts it; a fixture supplies the channel
// and the clock of the communication thread.
class MainWindowFixture : public ::testing::Test {
 protected:
  void Show(TMainWindowDeps deps, Clock& commClock, bool shown = true) {
    deps.GuiDispatcher = &dispatcher;
    deps.CommClock = &commClock;
    deps.Globals = &globals;
    deps.Prompts = prompts;
    window = std::make_unique<TfrmEcu1>(std::move(deps));
    if (shown) window->show();
  }

  // What a window opened from this one is given.
  TMapEditDeps MapEditDeps(TController& c, std::uint8_t id, Clock& undoClock) {
    TMapEditDeps d;
    d.Controller = &c;
    d.Globals = &globals;
    d.MapId = id;
    d.Prompts = prompts;
    d.UndoClock = &undoClock;
    return d;
  }
  TMonitor1Deps MonitorDeps(Clock& spinClock) {
    TMonitor1Deps m;
    m.Controller = globals.Controller;
    m.Globals = &globals;
    m.Prompts = prompts;
    m.SpinClock = &spinClock;
    return m;
  }

  TController& C() { return *window->Controller(); }
  bool Serve(const std::function<bool()>& pred) { return ServeUntil(dispatcher, pred); }
  QString Panel0() const { return window->StatusBar1->PanelText(0); }
  // Waits for n further live-data notices.
  bool ServeLiveUpdates(int n) {
    ChangeCounter live(ecLiveData);
    C().AddListener(&live);
    const bool ok = Serve([&] { return live.Count >= n; });
    C().RemoveListener(&live);
    return ok;
  }

  QueueDispatcher dispatcher;
  TProgramGlobals globals;
  std::shared_ptr<ScriptedPrompts> prompts = std::make_shared<ScriptedPrompts>();
  std::unique_ptr<TfrmEcu1> window;
};

}  // namespace ruz::test
