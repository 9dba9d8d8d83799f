// What a written PDF says, as the peers read it: qpdf checks the file and
// pdftotext gives its text. Without them (a developer's machine) the checks
// are skipped; under CI (CI=true) they must be there.
#pragma once

#include <stdio.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <utility>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace platterly::cli::testing {

inline bool HavePeer(const char* tool) {
  if (std::system(fmt::format("command -v {} >/dev/null 2>&1", tool).c_str()) == 0) return true;
  const char* ci = std::getenv("CI");
  if (ci != nullptr && std::string(ci) == "true") ADD_FAILURE() << tool << " is missing (CI)";
  return false;
}

// A shell command's exit status and standard output.
inline std::pair<int, std::string> Shell(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return {-1, ""};
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int st = pclose(p);
  return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, out};
}

// qpdf --check accepts the file; its text as pdftotext reads it ("" when the
// peers are missing).
inline std::string CheckedText(const std::string& path) {
  if (!HavePeer("qpdf") || !HavePeer("pdftotext")) return "";
  auto [status, out] = Shell("qpdf --check '" + path + "' 2>&1");
  EXPECT_EQ(status, 0) << out;
  EXPECT_THAT(out, ::testing::HasSubstr("No syntax or stream encoding errors found"));
  auto [text_status, text] = Shell("pdftotext -raw -enc UTF-8 '" + path + "' - 2>&1");
  EXPECT_EQ(text_status, 0) << text;
  return text;
}

}  // namespace platterly::cli::testing
