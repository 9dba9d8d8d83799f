// The test program of app/core: GoogleTest under a QCoreApplication, so that
// engine runs deliver their outcomes through the event loop as in the app.
// The tests run with a temporary folder of the program's own, which must
// be empty when they end (temp_folder_test_support.h).
#include <QCoreApplication>

#include <gtest/gtest.h>

#include "core/temp_folder_test_support.h"

int main(int argc, char** argv) {
  const platterly::app::testing::OwnTemporaryFolder folder(argv[0]);
  if (!folder.made()) return 1;
  // Test discovery runs this program at build time, without a display.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  int result = 0;
  {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    result = RUN_ALL_TESTS();
  }
  return folder.Checked(result);
}
