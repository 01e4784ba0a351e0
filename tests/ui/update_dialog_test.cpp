// The update check as the user meets it: the offer dialog, its buttons and the reminder they
// leave, the menu's message boxes, the help and support pages; checks against a local HTTPS
// server. Given TESSARO_UPDATE_SHOT=<file.png>, the offer dialog is also saved as a picture
// (and, as <file>-long.png, with a change list too long to show).
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <chrono>
#include <cstdlib>
#include <vector>

#include "platform/registry/registry.h"
#include "support/https_server.h"
#include "support/temp_config.h"
#include "support/wait.h"
#include "ui/texts.h"
#include "ui/update_dialog.h"

namespace tessaro {
namespace {

using namespace std::chrono_literals;
using registry::Store;
using testing::HttpsAnswer;
using testing::TestHttpsServer;

const TProgramVersion kProgram{3, 10, 1, 0};
const QDate kToday(2026, 12, 9);

class UpdateUi : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.Ok());
    TUpdateConfig c;
    c.program = kProgram;
    c.site = server_.Site();
    c.store = Store::CurrentUser();
    c.utcToday = [] { return kToday; };
    c.step = 10ms;
    c.fetch.limit = 3000ms;
    c.fetch.extraTrust = server_.Trust();
    ui_ = std::make_unique<TUpdateUi>(lang_, c);
    ui_->OpenUrl = [this](const QUrl& url) {
      opened_.push_back(url.toString());
      return true;
    };
    ui_->OnWindow = [this](QWidget* w) { windows_.push_back(w); };
  }

  void Serve(const QByteArray& body, int status = 200) {
    server_.Answer = [body, status](const QByteArray&) {
      HttpsAnswer a;
      a.status = status;
      a.body = body;
      return a;
    };
  }

  // Pumps events until the check has ended and its result has been handled.
  void Finish() {
    ASSERT_TRUE(test::WaitFor(
        [&] {
          QApplication::processEvents(QEventLoop::AllEvents, 10);
          return ui_->Checker().Running() == 0;
        },
        test::WallClockLimit(10000ms)));
    QApplication::processEvents();
  }

  std::string Reminder() const {
    const auto v = Store::CurrentUser().GetValue(kMakerKey, kReminderValue);
    return v ? std::string(v->data.begin(), v->data.end()) : std::string("none");
  }

  testing::TempConfigHome home_;
  TestHttpsServer server_;
  TLangDispatcher lang_;
  std::unique_ptr<TUpdateUi> ui_;
  std::vector<QString> opened_;
  std::vector<QPointer<QWidget>> windows_;
};

TEST_F(UpdateUi, OfferDialogButtonsAndTheReminderTheyLeave) {
  struct Case {
    const char* name;
    bool tick;
    int closeWith;  // the dialog's result: 1 download, 2 cancel, 3 close button, 0 Escape
    bool download;
    const char* reminder;
  };
  const Case cases[] = {
      {"download", false, 1, true, "49161"},
      {"cancel, skip ticked", true, 2, false, "3.10.1.0"},
      {"close button", false, 3, false, "49161"},
      {"escape, skip ticked", true, 0, false, "3.10.1.0"},
  };
  Serve("3.11\r\nignored\r\nFaster start\r\nNew skin\r\n\r\nHidden\r\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Store::CurrentUser().DeleteValue(kMakerKey, kReminderValue);
    windows_.clear();
    opened_.clear();
    ui_->CheckNow();
    Finish();
    ASSERT_EQ(windows_.size(), 1u);
    auto* dialog = dynamic_cast<TUpdateDialog*>(windows_[0].data());
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->size(), TUpdateDialog::kSize);
    EXPECT_EQ(dialog->lblTitle->text(), "Обнаружена новая версия программы");
    EXPECT_EQ(dialog->lblVersion->text(), "Версия  3.11");
    EXPECT_EQ(dialog->lstChanges->Shown(), 2);  // the blank line ends the list
    EXPECT_FALSE(dialog->lstChanges->Cut());
    EXPECT_EQ(Reminder(), "none");  // written on close only

    if (c.tick) QTest::mouseClick(dialog->chkSkip, Qt::LeftButton);
    switch (c.closeWith) {
      case 1:
        QTest::mouseClick(dialog->btnDownload, Qt::LeftButton);
        break;
      case 2:
        QTest::mouseClick(dialog->btnCancel, Qt::LeftButton);
        break;
      case 3:
        QTest::mouseClick(dialog->btnClose, Qt::LeftButton);
        break;
      default:
        QTest::keyClick(dialog, Qt::Key_Escape);
        break;
    }
    QApplication::processEvents();
    EXPECT_EQ(Reminder(), c.reminder);
    EXPECT_EQ(opened_, c.download ? std::vector<QString>{server_.Site().toString() + "/download/"}
                                  : std::vector<QString>{});
    // The dialog goes away by itself.
    EXPECT_TRUE(test::WaitFor(
        [&] {
          QApplication::processEvents();
          return windows_[0].isNull();
        },
        test::WallClockLimit(2000ms)));
  }
}

TEST_F(UpdateUi, MenuCheckAlwaysAnswersTheAutomaticOneOnlyWithAnOffer) {
  struct Case {
    const char* name;
    QByteArray body;
    int status;
    const char* text;  // the message box of the menu's check; nullptr: the offer dialog
    bool errorIcon;
  };
  const Case cases[] = {
      {"same version", "3.10.1.0\r\n\r\nSame\r\n", 200, "Новых версий программы не обнаружено!",
       false},
      {"bogus version", "99999999.-1.x\r\n\r\nBogus\r\n", 200,
       "Новых версий программы не обнаружено!", false},
      {"server error", "gone", 404,
       "Не удалось проверить обновление программы\nПроверьте подключение к сети", true},
      {"newer", "3.11\r\n\r\nA\r\n", 200, nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Serve(c.body, c.status);
    for (const bool manual : {true, false}) {
      SCOPED_TRACE(manual ? "manual" : "automatic");
      Store::CurrentUser().DeleteValue(kMakerKey, kReminderValue);
      windows_.clear();
      if (manual)
        ui_->CheckNow();
      else
        EXPECT_TRUE(ui_->CheckAtStart({"tessaro"}));
      Finish();
      if (!manual && c.text) {
        EXPECT_TRUE(windows_.empty());
        continue;
      }
      ASSERT_EQ(windows_.size(), 1u);
      QWidget* w = windows_[0].data();
      EXPECT_TRUE(w->isVisible());
      if (!c.text) {
        EXPECT_NE(dynamic_cast<TUpdateDialog*>(w), nullptr);
      } else {
        auto* box = dynamic_cast<QMessageBox*>(w);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->text(), c.text);
        EXPECT_EQ(box->icon(), c.errorIcon ? QMessageBox::Critical : QMessageBox::NoIcon);
        EXPECT_EQ(box->windowTitle(), c.errorIcon ? "" : " ");
      }
      delete w;
    }
  }
}

TEST_F(UpdateUi, HelpAndSupportPagesOnTheSameSite) {
  EXPECT_TRUE(ui_->OpenHelp());
  EXPECT_TRUE(ui_->OpenSupport());
  const QString site = server_.Site().toString();
  EXPECT_EQ(opened_, (std::vector<QString>{site + "/help/", site + "/support/"}));
}

TEST(UpdateDialog, LongChangeListIsCutToWhatFits) {
  TLangDispatcher lang;
  TUpdateOffer offer;
  offer.version = {3, 11, 0, 0};
  offer.versionLine = "3.11";
  for (int i = 0; i < 10000; ++i) offer.changes << QString("Change number %1").arg(i);
  offer.changes[1] = QString(3000, 'w');  // one endless word
  QElapsedTimer clock;
  clock.start();
  TUpdateDialog dialog(offer, lang);
  dialog.show();
  QApplication::processEvents();
  const QImage shot = dialog.grab().toImage();
  EXPECT_LT(clock.elapsed(), test::LimitMs(2000));
  if (const char* path = std::getenv("TESSARO_UPDATE_SHOT"))
    shot.save(QString(path).replace(".png", "-long.png"));
  EXPECT_TRUE(dialog.lstChanges->Cut());
  EXPECT_GE(dialog.lstChanges->Shown(), 2);
  EXPECT_LT(dialog.lstChanges->Shown(), 20);
  // Nothing is drawn below the list's box, where the skip box and the buttons are.
  const QRect list = dialog.lstChanges->geometry();
  EXPECT_LE(list.bottom(), dialog.chkSkip->geometry().top());

  lang.SetLanguage(TLanguage::English);
  EXPECT_EQ(dialog.lblTitle->text(), "A new version of the program has been found");
  EXPECT_EQ(dialog.btnDownload->text(), "Go to the download page");
}

// The artwork: the header, the strip and the body are told apart by their colours, the texts
// are drawn light on the dark body.
TEST(UpdateDialog, ArtworkAndTexts) {
  TLangDispatcher lang;
  TUpdateOffer offer;
  offer.version = {3, 11, 0, 0};
  offer.versionLine = "3.11";
  offer.changes = {"Faster start on large playlists", "A calmer skin for the equalizer",
                   "Subtitles follow the picture when it is zoomed"};
  TUpdateDialog dialog(offer, lang);
  dialog.show();
  QApplication::processEvents();
  const QImage shot = dialog.grab().toImage();
  if (const char* path = std::getenv("TESSARO_UPDATE_SHOT")) shot.save(path);
  ASSERT_EQ(shot.size(), TUpdateDialog::kSize);

  auto lightest = [&](QRect r) {
    int best = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
      for (int x = r.left(); x <= r.right(); ++x) best = std::max(best, qGray(shot.pixel(x, y)));
    return best;
  };
  // The strip is the accent colour; the body and header are dark.
  const QColor strip = shot.pixelColor(30, 48);
  EXPECT_GT(strip.blue(), 180);
  EXPECT_LT(qGray(shot.pixel(20, 200)), 60);
  EXPECT_LT(qGray(shot.pixel(300, 5)), 80);
  // Light text where the title, the version and the first change are; none in the empty body
  // below the three changes.
  EXPECT_GT(lightest(dialog.lblTitle->geometry()), 170);
  EXPECT_GT(lightest(dialog.lblVersion->geometry()), 130);
  EXPECT_GT(lightest(dialog.lstChanges->geometry().adjusted(0, 0, 0, -120)), 150);
  EXPECT_LT(lightest(QRect(40, 250, 320, 20)), 90);
  EXPECT_EQ(dialog.lstChanges->Shown(), 3);
}

}  // namespace
}  // namespace tessaro

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  tessaro::testing::TestHttpsServer::Prepare();  // forks: before any thread
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
