#include "smartctl/trust.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string_view>

namespace platterly::smartctl {

namespace {

std::string Folder(std::string_view path) {
  auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

base::Result<void> CheckOne(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return base::Fail(base::PathError("stat", path, errno));
  if (st.st_uid != 0) return base::Fail(base::Error(path + " is not owned by root"));
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    return base::Fail(base::Error(path + " is writable by group or others"));
  return base::Ok();
}

}  // namespace

base::Result<void> CheckTrusted(const std::string& path) {
  // Whoever can write the folder that holds the name can swap the file (or
  // the link) for another, so that folder counts as much as the file itself.
  if (auto r = CheckOne(Folder(path)); !r) return r;
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) == nullptr)
    return base::Fail(base::PathError("realpath", path, errno));
  const std::string real = resolved;
  if (auto r = CheckOne(Folder(real)); !r) return r;
  return CheckOne(real);
}

bool AcceptCompanion(const std::string& path) {
  if (::geteuid() != 0) return true;
  return CheckTrusted(path).has_value();
}

std::vector<std::string> AcceptedPaths(const std::vector<std::string>& paths) {
  std::vector<std::string> out;
  for (const std::string& p : paths) {
    if (AcceptCompanion(p)) out.push_back(p);
  }
  return out;
}

}  // namespace platterly::smartctl
