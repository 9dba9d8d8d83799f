// The test program of app/ui: GoogleTest under a QApplication on the
// offscreen platform, so that widgets are made, laid out, clicked and grabbed
// without a display (test discovery runs this program at build time too).
#include <QApplication>

#include <gtest/gtest.h>

#include "ui/look.h"
#include "ui/motion.h"

int main(int argc, char** argv) {
#ifdef PLATTERLY_TEST_SCREENS
  // The screens of the offscreen platform, from a file (its own default is
  // one of 800 × 800).
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" PLATTERLY_TEST_SCREENS);
  }
#endif
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  platterly::app::ui::UseAppLook();
  // Animations end at once, so that a test sees the state they lead to.
  platterly::app::ui::SetReduceMotion(true);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
