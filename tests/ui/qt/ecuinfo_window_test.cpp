#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLocale>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/Dispatcher.h"
#include "controls/memo/qt/StyledMemo.h"
#include "ecu/link/QmvGlobals.h"
#include "ecu/link/TController.h"
#include "sim/SimChannel.h"
#include "sim/SimEcu.h"
#include "ui/AboutText.h"
#include "ui/EcuInfo.h"
#include "ui/qt/EcuInfoForm.h"

namespace ruz {
namespace {

std::vector<std::string> Paragraphs(TStyledMemo& memo) {
  std::vector<std::string> out;
  for (std::int32_t i = 0; i < memo.ParagraphCount(); ++i) out.push_back(memo.GetParagraph(i));
  return out;
}

void FlushDeletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

// The modal window of type W once its loop runs, handed to act, which
// closes it; any other modal window is closed so the test cannot hang.
template <typename W>
void OnModal(QPointer<QWidget>& seen, std::function<void(W&)> act) {
  QTimer::singleShot(0, [&seen, act] {
    QWidget* modal = QApplication::activeModalWidget();
    seen = modal;
    if (auto* w = qobject_cast<W*>(modal)) return act(*w);
    ADD_FAILURE() << "no modal window of the expected kind";
    if (modal != nullptr) modal->close();
  });
}

// The controller connected to the simulated ECU, as the communication
// thread's configuration read leaves it.
struct EcuInfoWindowTest : ::testing::Test {
  QueueDispatcher dispatcher;
  FakeClock clock;
  sim::SimEcu ecu{&clock};
  std::shared_ptr<sim::SimChannel> channel = std::make_shared<sim::SimChannel>(ecu, clock);
  TController c{dispatcher, clock};

  void SetUp() override {
    channel->Open();
    c.SetChannel(channel);
    c.SetDateTimeSource([] { return 45000.25; });
    c.SetIdentityLine("QVIREN R3.02");
    c.ReadConfiguration();
    ASSERT_TRUE(c.Connected());
  }
  void TearDown() override { Globals().Controller = nullptr; }
};

TEST_F(EcuInfoWindowTest, ShowsTheSnapshotAndFreesItselfOnClose) {
  c.Burn();
  QPointer<TfrmEcuInfo> window = new TfrmEcuInfo(c);
  const std::vector<std::string> expected = BuildEcuInfoLines(
      EcuInfoSourceOf(c),
      [](const TDateTimeParts& p) { return LocaleDateTimeText(p, QLocale::system()); });
  c.SetBurned(false);  // later changes do not reach the open window
  window->show();
  EXPECT_EQ(window->windowTitle(), "Brintel - Ecu info");
  EXPECT_TRUE(window->windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_EQ(window->OKButton->text(), "Close");
  ASSERT_NE(window->memoInfo, nullptr);
  EXPECT_TRUE(window->memoInfo->ReadOnly());
  EXPECT_EQ(window->memoInfo->BorderStyle(), TBorderStyle::bsNone);
  EXPECT_EQ(window->memoInfo->ScrollBars(), TScrollStyle::ssVertical);
  EXPECT_EQ(window->memoInfo->palette().color(QPalette::Base), QColor(Qt::white));
  // The codes format the text instead of showing as characters.
  EXPECT_TRUE(window->memoInfo->StaticFormat());
  EXPECT_EQ(Paragraphs(*window->memoInfo), expected);
  // The load time in the user's locale.
  EXPECT_EQ(window->memoInfo->GetParagraph(5),
            LocaleDateTimeText({2023, 3, 15, 6, 0, 0, true}, QLocale::system()));

  QTest::mouseClick(window->OKButton, Qt::LeftButton);
  FlushDeletes();
  EXPECT_TRUE(window.isNull());
}

// The load time was written "YYYY-MM-DD hh:mm:ss" whatever the user's
// locale.
TEST(EcuInfoDateTime, ShortDateAndLongTimeOfTheLocaleWithoutTimeZone) {
  const TDateTimeParts morning{2023, 3, 15, 6, 7, 8, true};
  TDateTimeParts midnight = morning;
  midnight.HasTime = false;
  struct Case {
    const char* locale;
    const char* morning;
    const char* midnight;
  };
  const Case cases[] = {
      {"en_US", "3/15/23 6:07:08 AM", "3/15/23"},
      {"de_DE", "15.03.23 06:07:08", "15.03.23"},
      {"en_GB", "15/03/2023 06:07:08", "15/03/2023"},
      {"ja_JP",
       "2023/03/15 6\u6642"
       "07\u5206"
       "08\u79D2",
       "2023/03/15"},
  };
  for (const Case& k : cases) {
    const QLocale locale(QString::fromLatin1(k.locale));
    EXPECT_EQ(LocaleDateTimeText(morning, locale), k.morning) << k.locale;
    EXPECT_EQ(LocaleDateTimeText(midnight, locale), k.midnight) << k.locale;
  }
}

TEST_F(EcuInfoWindowTest, AboutBoxShowsVersionAndHistory) {
  QPointer<TAboutBox> box = new TAboutBox;
  box->show();
  EXPECT_EQ(box->windowTitle(), "Zorvo Brintel - About");
  EXPECT_FALSE(box->windowFlags() & Qt::WindowCloseButtonHint);
  EXPECT_EQ(box->ProductName->text(), "Brintel Jr");
  EXPECT_EQ(box->Version->text(), "Version 1.8");
  EXPECT_TRUE(box->memoHistory->StaticFormat());
  EXPECT_TRUE(box->memoHistory->ReadOnly());
  EXPECT_EQ(box->memoHistory->BorderStyle(), TBorderStyle::bsSingle);
  EXPECT_EQ(box->memoHistory->ScrollBars(), TScrollStyle::ssVertical);
  // Changes too long for the box go on in lines of their own that keep the
  // indent: no paragraph wraps, and joined they are the history again.
  const std::vector<std::string> shown = Paragraphs(*box->memoHistory);
  EXPECT_EQ(box->memoHistory->LineCount(), box->memoHistory->ParagraphCount());
  std::string joined, original;
  for (size_t i = 1; i < shown.size(); ++i) {
    EXPECT_EQ(shown[i].substr(0, 4), "    ") << shown[i];
    joined += shown[i].substr(4) + " ";
  }
  for (const std::string_view change : ReleaseHistory().front().Changes)
    original += std::string(change) + " ";
  EXPECT_EQ(joined, original);
  // The heading of this version carries its date; the panel shows the icon.
  EXPECT_EQ(Paragraphs(*box->memoHistory).front(), "\x02\x01Version 1.8 - 2026-12-12\x01\x02");
  int icons = 0;
  for (const QLabel* l : box->findChildren<QLabel*>()) icons += l->pixmap().isNull() ? 0 : 1;
  EXPECT_EQ(icons, 1);

  // Escape closes it too, and frees it the same way.
  QTest::keyClick(box, Qt::Key_Escape);
  FlushDeletes();
  EXPECT_TRUE(box.isNull());
}

TEST_F(EcuInfoWindowTest, HooksRunModalOnTheProgramController) {
  // Without a controller there is nothing to tell.
  ShowEcuInfo(nullptr);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

  Globals().Controller = &c;
  QPointer<QWidget> seen;
  int shown = 0;
  OnModal<TfrmEcuInfo>(seen, [&shown](TfrmEcuInfo& w) {
    ++shown;
    EXPECT_EQ(w.memoInfo->GetParagraph(0), "QVIREN R3.02 on USB");
    QTest::mouseClick(w.OKButton, Qt::LeftButton);
  });
  ShowEcuInfo(nullptr);
  EXPECT_EQ(shown, 1);
  EXPECT_TRUE(seen.isNull());  // gone when the call returns

  OnModal<TAboutBox>(seen, [&shown](TAboutBox& w) {
    ++shown;
    EXPECT_EQ(w.Version->text(), "Version 1.8");
    QTest::mouseClick(w.OKButton, Qt::LeftButton);
  });
  ShowAbout(nullptr);
  EXPECT_EQ(shown, 2);
  EXPECT_TRUE(seen.isNull());
}

}  // namespace
}  // namespace ruz
