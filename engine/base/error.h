// Error values: a complete user-readable message, the causes it wraps, an
// optional identity (package error values such as ErrNotReport) and an
// optional system error code. Identity and codes are found through any depth
// of wrapping, so callers decide what to do next with Is().
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace platterly::base {

class Error {
 public:
  // A plain error with a complete message.
  explicit Error(std::string message);
  // An error with its own complete message that wraps the given causes.
  Error(std::string message, std::vector<Error> causes);

  // A package error value: every copy shares one identity, and an error that
  // wraps it (at any depth) tests Is() against it.
  static Error Sentinel(std::string message);
  // A system error: message is the complete text (usually made by
  // SystemError/PathError below); code is tested by Is(std::errc).
  static Error WithCode(std::string message, std::error_code code,
                        std::vector<Error> causes = {});

  const std::string& Message() const { return rep_->message; }
  const std::vector<Error>& Causes() const { return rep_->causes; }
  std::error_code Code() const { return rep_->code; }

  // True when this error or any error it wraps has target's identity (for a
  // sentinel) or is target itself.
  bool Is(const Error& target) const;
  // True when this error or any wrapped error carries that system code.
  bool Is(std::errc code) const;
  bool Is(std::error_code code) const;

  // The first error in the chain (this one first, then causes depth-first)
  // that carries a system code; empty code when none does.
  std::error_code FindCode() const;

 private:
  struct Rep {
    std::string message;
    std::vector<Error> causes;
    std::error_code code;
    const void* identity = nullptr;  // non-null only for sentinels
  };
  explicit Error(std::shared_ptr<const Rep> rep) : rep_(std::move(rep)) {}
  std::shared_ptr<const Rep> rep_;
};

inline bool Is(const Error& err, const Error& target) { return err.Is(target); }
inline bool Is(const Error& err, std::errc code) { return err.Is(code); }
inline bool Is(const std::optional<Error>& err, const Error& target) {
  return err && err->Is(target);
}
inline bool Is(const std::optional<Error>& err, std::errc code) {
  return err && err->Is(code);
}

template <typename T>
using Result = std::expected<T, Error>;

// Result<void> success value.
inline Result<void> Ok() { return {}; }

// std::unexpected shorthand: `return base::Fail(err);`
inline std::unexpected<Error> Fail(Error err) {
  return std::unexpected<Error>(std::move(err));
}

namespace internal {
inline void CollectCauses(std::vector<Error>&) {}
template <typename A, typename... Rest>
void CollectCauses(std::vector<Error>& out, const A& a, const Rest&... rest) {
  if constexpr (std::is_same_v<std::remove_cvref_t<A>, Error>) out.push_back(a);
  CollectCauses(out, rest...);
}
}  // namespace internal

// Like Go's fmt.Errorf with %w: the message is formatted with fmt (an Error
// argument prints its message), and every Error argument becomes a cause.
//   base::Errorf("disk {}: {}", id, err)
template <typename... Args>
Error Errorf(fmt::format_string<Args...> format, Args&&... args) {
  std::vector<Error> causes;
  internal::CollectCauses(causes, args...);
  return Error(fmt::format(format, std::forward<Args>(args)...),
               std::move(causes));
}

// Several errors at once: messages joined by newlines, all of them causes.
Error Join(std::vector<Error> errs);

// The text of a system error number as Go prints it: lower case
// ("permission denied", "no such file or directory").
std::string ErrnoText(int errnum);
// "<context>: <errno text>" carrying the code.
Error SystemError(int errnum, std::string_view context);
// "<op> <path>: <errno text>" like Go's *os.PathError ("open /dev/sdb:
// permission denied"); carries the code.
Error PathError(std::string_view op, std::string_view path, int errnum);

}  // namespace platterly::base

template <>
struct fmt::formatter<platterly::base::Error> : fmt::formatter<std::string_view> {
  auto format(const platterly::base::Error& e, format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.Message(), ctx);
  }
};
