/*
 * Builds errors as shared immutable records and searches them. Copying an Error shares its record,
 * and causes form a tree that Is() and FindCode() walk depth-first, the error itself before its
 * causes. The system error helpers build on one another: PathError calls SystemError, which adds
 * ErrnoText and stores the code.
 */
#include "base/error.h"

#include <cctype>
#include <cstring>

namespace platterly::base {

Error::Error(std::string message)
    : rep_(std::make_shared<const Rep>(Rep{std::move(message), {}, {}, nullptr})) {}

Error::Error(std::string message, std::vector<Error> causes)
    : rep_(std::make_shared<const Rep>(
          Rep{std::move(message), std::move(causes), {}, nullptr})) {}

Error Error::Sentinel(std::string message) {
  auto rep = std::make_shared<Rep>(Rep{std::move(message), {}, {}, nullptr});
  // The record's own address serves as identity, so two sentinels with the same text remain
  // distinct. It is set before the record becomes const.
  rep->identity = rep.get();
  return Error(std::shared_ptr<const Rep>(std::move(rep)));
}

Error Error::WithCode(std::string message, std::error_code code,
                      std::vector<Error> causes) {
  return Error(std::make_shared<const Rep>(
      Rep{std::move(message), std::move(causes), code, nullptr}));
}

bool Error::Is(const Error& target) const {
  if (rep_ == target.rep_) return true;
  // Without the null check, any two plain errors would match, as both have a null identity.
  if (target.rep_->identity != nullptr && rep_->identity == target.rep_->identity)
    return true;
  for (const Error& c : rep_->causes)
    if (c.Is(target)) return true;
  return false;
}

bool Error::Is(std::error_code code) const {
  // An empty code means no system error and never matches, even when the code searched for is
  // empty too.
  if (rep_->code && rep_->code == code) return true;
  for (const Error& c : rep_->causes)
    if (c.Is(code)) return true;
  return false;
}

bool Error::Is(std::errc code) const {
  return Is(std::make_error_code(code));
}

std::error_code Error::FindCode() const {
  if (rep_->code) return rep_->code;
  for (const Error& c : rep_->causes)
    if (auto code = c.FindCode()) return code;
  return {};
}

Error Join(std::vector<Error> errs) {
  std::string msg;
  // The text must be complete before errs is moved into the result below.
  for (const Error& e : errs) {
    if (!msg.empty()) msg += '\n';
    msg += e.Message();
  }
  return Error(std::move(msg), std::move(errs));
}

std::string ErrnoText(int errnum) {
  char buf[256];
  // GNU strerror_r returns the text, which may or may not be in buf.
  std::string text = strerror_r(errnum, buf, sizeof buf);
  if (!text.empty())
    text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

Error SystemError(int errnum, std::string_view context) {
  std::string msg(context);
  if (!msg.empty()) msg += ": ";
  msg += ErrnoText(errnum);
  // The generic category makes the code comparable with std::errc values, so EACCES matches
  // std::errc::permission_denied.
  return Error::WithCode(std::move(msg), std::error_code(errnum, std::generic_category()));
}

Error PathError(std::string_view op, std::string_view path, int errnum) {
  return SystemError(errnum, fmt::format("{} {}", op, path));
}

}  // namespace platterly::base
