// The test program of app/ui: GoogleTest under a QApplication on the
// offscreen platform, so that widgets are made, laid out, clicked and grabbed
// without a display (test discovery runs this program at build time too).
// The tests run with a temporary folder of the program's own, which must
// be empty when they end (core/temp_folder_test_support.h).
#include <QApplication>

#include <gtest/gtest.h>

#include "core/temp_folder_test_support.h"
#include "ui/look.h"
#include "ui/motion.h"

int main(int argc, char** argv) {
  const platterly::app::testing::OwnTemporaryFolder folder(argv[0]);
  if (!folder.made()) return 1;
#ifdef PLATTERLY_TEST_SCREENS
  // The screens of the offscreen platform, from a file (its own default is
  // one of 800 × 800).
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" PLATTERLY_TEST_SCREENS);
  }
#endif
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  int result = 0;
  {
    QApplication app(argc, argv);
    platterly::app::ui::UseAppLook();
    // Animations end at once, so that a test sees the state they lead to.
    platterly::app::ui::SetReduceMotion(true);
    ::testing::InitGoogleTest(&argc, argv);
    result = RUN_ALL_TESTS();
  }
  return folder.Checked(result);
}
