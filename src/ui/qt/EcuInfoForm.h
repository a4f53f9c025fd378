#pragma once

#include <QDialog>
#include <string>

class QLabel;
class QLocale;
class QPushButton;

namespace ruz {

class TController;
class TStyledMemo;
struct TDateTimeParts;

// A date and time as locale writes them: its short date, then its long
// time without the time zone (the ECU's clock keeps none); the date alone
// at midnight.
std::string LocaleDateTimeText(const TDateTimeParts& parts, const QLocale& locale);

// Tells which ECU is online, whether its configuration is the current
// file's, when it was last loaded and whether it is burned: a snapshot taken
// when the window is made. Frees itself when closed. GUI thread only.
class TfrmEcuInfo : public QDialog {
  Q_OBJECT

 public:
  explicit TfrmEcuInfo(const TController& controller, QWidget* parent = nullptr);

  TStyledMemo* memoInfo = nullptr;
  QPushButton* OKButton = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void FormCreate(const TController& controller);
  bool placed_ = false;
};

// Shows the program's version and its version history. Frees itself when
// closed. GUI thread only.
class TAboutBox : public QDialog {
  Q_OBJECT

 public:
  explicit TAboutBox(QWidget* parent = nullptr);

  QLabel* ProductName = nullptr;
  QLabel* Version = nullptr;
  TStyledMemo* memoHistory = nullptr;
  QPushButton* OKButton = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void FormShow();
  void WrapHistory();
  bool placed_ = false;
  int wrappedWidth_ = -1;  // pixels the history was last wrapped to
};

// The main window's hooks: modal, on the program-wide controller. Nothing
// happens without a controller.
void ShowEcuInfo(QWidget* parent);
void ShowAbout(QWidget* parent);

}  // namespace ruz
