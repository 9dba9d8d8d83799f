// The fixture of tests that read formatted text: numbers, sizes and dates
// come out as for English in the United States, whatever the machine's
// locale, and the C locale is back after each test.
#pragma once

#include <QLocale>

#include <gtest/gtest.h>

namespace platterly::app::testing_locale {

class EnglishUSTest : public ::testing::Test {
 protected:
  void SetUp() override { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
  void TearDown() override { QLocale::setDefault(QLocale::c()); }
};

}  // namespace platterly::app::testing_locale
