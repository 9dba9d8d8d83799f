// The operation sheet as the shell makes it (OperationSheet, with the main
// window's hooks; the erase options and important-disk sheets too), for the
// tests of the windows around it: the helper is ready as systemd reports
// it, and the runner's streams are the test's to drive (testing_fakes::Runs).
#pragma once

#include <QPointer>

#include "core/testing/operation_fakes.h"
#include "ui/operation_sheet.h"
#include "ui/operation_views.h"
#include "ui/seams.h"

namespace platterly::app::ui::testing_support {

class RealSheets {
 public:
  // clock: the sessions' clock; not owned.
  explicit RealSheets(Scheduler& clock) : clock_(clock) {
    systemctl.Set("is-enabled", "enabled\n");
    systemctl.Set("is-active", "active\n");
    helper.refresh();
  }

  // Makes views.sheet the real sheet's factory.
  void Install(Views& views) {
    views.sheet = [this](const Operation& operation, SheetHooks hooks) -> QWidget* {
      OperationRun::Services services{hooks.store, &helper, hooks.activity, &cue, &clock_,
                                      runs.Factory()};
      auto* made = new OperationSheet(operation, services, hooks.dismiss, hooks.next);
      made->setRunAgain(hooks.runAgain);
      sheet = made;
      return made;
    };
  }
  // The same, and the real erase options and important-disk sheets.
  void InstallWithEraseSheets(Views& views) {
    Install(views);
    InstallEraseSheets(views);
  }

 private:
  Scheduler& clock_;

 public:
  testing_fakes::FakeSystemctl systemctl;
  HelperManager helper{clock_, QString::fromLatin1(kHelperSocketPath), systemctl.System()};
  testing_fakes::Runs runs;
  testing_fakes::FakeCue cue;
  // The sheet made last, while it lives.
  QPointer<OperationSheet> sheet;
};

}  // namespace platterly::app::ui::testing_support
