/*
 * Checks the two platform text tables against each other's facts. One test turns a table into name
 * and text pairs and scans them for empty entries and, on the Linux side, for macOS words. The
 * other checks that the example disk, device and partition of a table belong together.
 */
#include "system/texts.h"

#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace platterly::system {
namespace {

// Pairs each listed text with its field name, so that a failure in a loop says which field is
// wrong. The list is kept by hand: a field is scanned only once it is added here.
std::vector<std::pair<std::string_view, std::string_view>> Fields(const Texts& t) {
  return {
      {"GOOS", t.GOOS},
      {"OSName", t.OSName},
      {"ExampleDisk", t.ExampleDisk},
      {"ExampleDevice", t.ExampleDevice},
      {"ExamplePartition", t.ExamplePartition},
      {"SMARTNote", t.SMARTNote},
      {"NativeSource", t.NativeSource},
      {"NativeComponent", t.NativeComponent},
      {"NativeComponentDetail", t.NativeComponentDetail},
      {"NativeOpenStage", t.NativeOpenStage},
      {"RawAccessHint", t.RawAccessHint},
      {"DriverDetached", t.DriverDetached},
      {"DetachingDriver", t.DetachingDriver},
      {"HandingDiskBack", t.HandingDiskBack},
      {"NVMeSelfTestRefusal", t.NVMeSelfTestRefusal},
      {"ImportantHelp", t.ImportantHelp},
      {"DiskTool", t.DiskTool},
      {"PackageManager", t.PackageManager},
  };
}

// A text copied from the macOS table and not reworded would tell Linux users
// about facilities they do not have.
TEST(Texts, LinuxTableStatesNoMacOSFact) {
  for (const auto& [name, text] : Fields(LinuxTexts)) {
    EXPECT_FALSE(text.empty()) << name;
    // The search is case-sensitive and matches parts of words, so "disk4" also catches
    // "/dev/disk4" and "disk4s2".
    for (std::string_view mac : {"macOS", "IOKit", "Homebrew", "Disk Utility", "Full Disk Access",
                                 "disk4", "darwin", "plug-in", "a Mac"})
      EXPECT_EQ(text.find(mac), std::string_view::npos) << name << " mentions " << mac;
  }
  for (const auto& [name, text] : Fields(MacOSTexts)) EXPECT_FALSE(text.empty()) << name;
}

TEST(Texts, ExampleIdentifiersAgree) {
  for (const Texts* t : {&MacOSTexts, &LinuxTexts}) {
    // The conversion to std::string is needed because "/dev/" cannot be added to a string_view.
    EXPECT_EQ(t->ExampleDevice, "/dev/" + std::string(t->ExampleDisk));
    EXPECT_TRUE(t->ExamplePartition.starts_with(t->ExampleDisk)) << t->ExamplePartition;
  }
}

}  // namespace
}  // namespace platterly::system
