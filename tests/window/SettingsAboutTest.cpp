/*
 * Drives the Settings and About dialogs through the main form's commands. Each modal dialog is
 * answered by a callback registered with answerer->OnDialog before the command runs. The Settings
 * test closes the dialog three ways and checks that every opening shows the same initial values.
 * The About test checks the labels and the link's styling, and catches the link click through
 * TUrlCatcher.
 */
#include <QCheckBox>
#include <QDesktopServices>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QUrl>

#include "AboutD.h"
#include "GuiSupport.h"
#include "SettingsD.h"

namespace ulvane::test {
namespace {

// Registered as the http handler, this object receives the URLs that QDesktopServices routes to
// its Open slot, so the click is recorded instead of opening a browser; the Q_OBJECT macro is why
// the file includes its own moc output.
class TUrlCatcher : public QObject {
  Q_OBJECT
 public:
  QList<QUrl> urls;
 public slots:
  void Open(const QUrl& url) { urls << url; }
};

class SettingsAboutTest : public TGuiTest {};

TEST_F(SettingsAboutTest, SettingsStartFromTheirInitialValuesEachTime) {
  auto form = MakeForm();
  // Drops the box shown while the form started, so the final check sees only boxes raised by the
  // dialogs.
  answerer->boxes.clear();
  EXPECT_FALSE(form->cmSettings->isVisible());
  struct TCase {
    std::function<void(TSettingsDialog*)> close;
    QDialog::DialogCode result;
  };
  const TCase cases[] = {
      {[](TSettingsDialog* d) { d->Button1->click(); }, QDialog::Accepted},
      {[](TSettingsDialog* d) { QTest::keyClick(d, Qt::Key_Escape); }, QDialog::Rejected},
      {[](TSettingsDialog* d) { d->Button2->click(); }, QDialog::Rejected},
  };
  for (const TCase& c : cases) {
    int result = -1;
    answerer->OnDialog([&](QDialog* d) {
      auto* s = qobject_cast<TSettingsDialog*>(d);
      ASSERT_NE(s, nullptr);
      EXPECT_EQ(s->windowTitle(), "Settings");
      EXPECT_EQ(s->cbTurnOffPower->text(), "Turn off power after each operation");
      EXPECT_FALSE(s->cbTurnOffPower->isChecked());
      EXPECT_EQ(s->Label1->text(), "JTAG delay:");
      EXPECT_EQ(s->seJtagDelay->value(), 4);
      EXPECT_EQ(s->seJtagDelay->minimum(), 1);
      EXPECT_EQ(s->seJtagDelay->maximum(), 1000);
      EXPECT_TRUE(s->Button1->isDefault());
      // These edits happen before every close, including OK; the next round still expecting false
      // and 4 shows that nothing carries over.
      s->cbTurnOffPower->setChecked(true);
      s->seJtagDelay->setValue(250);
      c.close(s);
      EXPECT_FALSE(s->isVisible());
      result = s->result();
    });
    form->cmSettingsClick();
    EXPECT_EQ(result, c.result);
  }
  EXPECT_EQ(answerer->dialogsSeen, 3);
  EXPECT_TRUE(answerer->boxes.empty());
}

TEST_F(SettingsAboutTest, AboutShowsNameVersionAndOpensItsAddress) {
  auto form = MakeForm();
  answerer->boxes.clear();
  TUrlCatcher catcher;
  QDesktopServices::setUrlHandler("http", &catcher, "Open");
  for (bool escape : {false, true}) {
    int result = -1;
    answerer->OnDialog([&](QDialog* d) {
      auto* a = qobject_cast<TAboutDialog*>(d);
      ASSERT_NE(a, nullptr);
      EXPECT_EQ(a->windowTitle(), "About");
      EXPECT_EQ(a->Label1->text(), "Ulvane Programmer");
      EXPECT_EQ(a->Label3->text(), "Version 1.0");
      EXPECT_EQ(a->mWww->text(), QLatin1String(kWebAddress));
      EXPECT_TRUE(a->mWww->font().bold());
      EXPECT_EQ(a->mWww->cursor().shape(), Qt::PointingHandCursor);
      // Only the first round clicks the link, so exactly one URL reaches the catcher; the Escape
      // round still ends Accepted.
      if (!escape) {
        QTest::mouseClick(a->mWww, Qt::LeftButton);
        a->Button1->click();
      } else {
        QTest::keyClick(a, Qt::Key_Escape);
      }
      EXPECT_FALSE(a->isVisible());
      result = a->result();
    });
    form->cmHelpAboutClick();
    EXPECT_EQ(result, QDialog::Accepted);
  }
  // Unregistered before the assertions, so a failing ASSERT_EQ, which returns from the test,
  // cannot leave the catcher registered.
  QDesktopServices::unsetUrlHandler("http");
  ASSERT_EQ(catcher.urls.size(), 1);
  EXPECT_EQ(catcher.urls[0], QUrl("http://www.ulvane.example"));
}

}  // namespace
}  // namespace ulvane::test

#include "SettingsAboutTest.moc"
