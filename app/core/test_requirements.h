// What some app-core tests need of the machine: root, or a program on the
// search path. Without it they skip on a developer's machine and fail under
// CI (CI=true), where a green run must mean they ran.
#pragma once

#include <unistd.h>

#include <QByteArray>
#include <QStandardPaths>
#include <QString>

#include <gtest/gtest.h>

namespace platterly::app::testing_requirements {

inline bool UnderCI() { return qgetenv("CI") == "true"; }

}  // namespace platterly::app::testing_requirements

#define APPCORE_REQUIRE_ROOT()                                                        \
  do {                                                                                \
    if (::geteuid() != 0) {                                                           \
      if (::platterly::app::testing_requirements::UnderCI()) FAIL() << "needs root";  \
      GTEST_SKIP() << "needs root";                                                   \
    }                                                                                 \
  } while (0)

#define APPCORE_REQUIRE_PROGRAM(name)                                                 \
  do {                                                                                \
    if (QStandardPaths::findExecutable(QStringLiteral(name)).isEmpty()) {             \
      if (::platterly::app::testing_requirements::UnderCI()) FAIL() << "needs " name; \
      GTEST_SKIP() << "needs " name;                                                  \
    }                                                                                 \
  } while (0)
