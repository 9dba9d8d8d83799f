// The test program of app/core: GoogleTest under a QCoreApplication, so that
// engine runs deliver their outcomes through the event loop as in the app.
#include <QCoreApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  // Test discovery runs this program at build time, without a display.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
