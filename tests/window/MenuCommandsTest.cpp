// The menu items reach their dialogs.
#include <QAction>
#include <QFileDialog>

#include "AboutD.h"
#include "GuiSupport.h"
#include "Protocol.h"
#include "ShadowEditorD.h"
#include "SimProcess.h"
#include "StatD.h"

namespace ulvane::test {
namespace {

class MenuCommandsTest : public TGuiTest {};

TEST_F(MenuCommandsTest, EachItemOpensItsDialog) {
  TSimProcess sim;
  // The simulator's link is saved as port 2 before the form is made, so the form opens it on
  // start, as the next assertion checks.
  SavePort(2, sim.Link());
  auto form = MakeForm();
  ASSERT_TRUE(form->Port().IsOpen());
  ASSERT_TRUE(answerer->boxes.empty());
  // A buffer and read and shadow region flags are set up first, because the loop requires each
  // item to be enabled before it triggers it.
  ASSERT_TRUE(form->Buffer().Allocate(0x4000));
  form->SetRegionFlags(capRead | capShadow);

  struct TCase {
    QAction* item;
    const char* className;
  };
  const TCase cases[] = {
      {form->cmShadowEditor, TShadowEditorDialog::staticMetaObject.className()},
      {form->cmFirmwareUpdate, QFileDialog::staticMetaObject.className()},
      {form->cmHelpStats, TStatDialog::staticMetaObject.className()},
      {form->cmHelpAbout, TAboutDialog::staticMetaObject.className()},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.item->objectName().toStdString());
    ASSERT_TRUE(c.item->isEnabled());
    QString seen;
    // Each dialog is recorded by its meta-object class name and rejected at once, so trigger
    // returns and the next item runs.
    answerer->OnDialog([&](QDialog* d) {
      seen = QLatin1String(d->metaObject()->className());
      d->reject();
    });
    c.item->trigger();
    EXPECT_EQ(seen, QLatin1String(c.className));
  }
  // Opening and rejecting every dialog must raise no message box.
  EXPECT_TRUE(answerer->boxes.empty());
}

}  // namespace
}  // namespace ulvane::test
