// Shell command lines for the tests that run the built engine and the
// system's tools as a person would, mostly inside the QEMU test guest.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace platterly::cli::testing {

struct Ran {
  int status = -1;  // the exit status; -1 when the line did not run or a signal ended it
  std::string out;  // standard output
};

// Runs the command line (several lines allowed) with /bin/sh, without
// standard input; standard error goes where the test's goes.
inline Ran Shell(const std::string& command) {
  Ran r;
  FILE* p = ::popen(("(\n" + command + "\n) </dev/null").c_str(), "r");
  if (p == nullptr) return r;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  const int st = ::pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

// A word for the shell, in single quotes.
inline std::string ShellWord(const std::string& word) {
  std::string out = "'";
  for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace platterly::cli::testing
