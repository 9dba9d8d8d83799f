// The helper's log: the system log under the identifier
// "io.platterly.Platterly.Helper", every message in the category "helper".
// Three levels as the helper uses them: info, default and error (syslog's
// LOG_INFO, LOG_NOTICE and LOG_ERR). Control characters are removed from
// messages, which may carry engine output.
//
// Anyone may connect to the helper, and much of what it logs a caller can
// make it log as often as it likes: a malformed request, a connection that
// ends early, a refusal, an engine's error. Those lines are charged to the
// caller's account (LogFor), and the helper's log (BoundedLogger) writes at
// most kLinesPerAccount of one account in each kLinePeriod; the rest are
// counted, and the count goes with the account's next line written. A run
// started and its end are always logged: the record of what ran as root.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace platterly::helper {

enum class LogLevel { kInfo, kDefault, kError };

// Whom a line a caller made the helper write is charged to: the account the
// caller is counted under (Caller::account(): its uid, or for a subordinate
// uid the account owning it), root's callers apart from the account 0 that
// root's subordinate uids count as.
struct LogAccount {
  uid_t account = 0;
  bool root = false;
  auto operator<=>(const LogAccount&) const = default;
};

class Logger {
 public:
  virtual ~Logger() = default;
  virtual void Log(LogLevel level, std::string_view message) = 0;
  // A line that a caller of the account made the helper write. Written as
  // any other here; BoundedLogger bounds them.
  virtual void LogFor(const LogAccount& /*account*/, LogLevel level, std::string_view message) {
    Log(level, message);
  }

  void Info(std::string_view message) { Log(LogLevel::kInfo, message); }
  void Default(std::string_view message) { Log(LogLevel::kDefault, message); }
  void Error(std::string_view message) { Log(LogLevel::kError, message); }
};

// syslog(3) with the helper's identifier; messages read "helper: <text>".
std::unique_ptr<Logger> NewSyslogLogger();
// One line per message on a stream ("helper: <level>: <text>"), for the
// --listen mode, where the helper runs in the foreground.
std::unique_ptr<Logger> NewStreamLogger(std::FILE* stream);

// A log in front of another that writes at most kLinesPerAccount lines of
// one account (LogFor) in a period of kLinePeriod, which begins with the
// account's first line after the last period ended. The lines beyond are
// left out and counted; the account's next line written carries the count
// ("…; 16000 more lines of callers counted as uid 1000 left out before
// it"). Every account has its own lines, so no caller can keep another's
// out; Log passes everything else on as it comes.
class BoundedLogger : public Logger {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr int kLinesPerAccount = 10;
  static constexpr std::chrono::minutes kLinePeriod{1};

  explicit BoundedLogger(std::shared_ptr<Logger> log,
                         std::function<Clock::time_point()> now = Clock::now);
  void Log(LogLevel level, std::string_view message) override;
  void LogFor(const LogAccount& account, LogLevel level, std::string_view message) override;

 private:
  struct Spent {
    Clock::time_point since;  // the period's beginning
    int lines = 0;            // written in it
    std::uint64_t left_out = 0;  // since the last line written
  };
  // Forgets the accounts whose period has ended with nothing left out.
  void Forget(Clock::time_point now);

  const std::shared_ptr<Logger> log_;
  const std::function<Clock::time_point()> now_;
  std::mutex lock_;  // guards accounts_
  std::map<LogAccount, Spent> accounts_;
};

// The first characters of text, at most that many (UTF-8 code points; an
// invalid byte counts one).
std::string_view FirstCharacters(std::string_view text, std::size_t characters);
// What a line shows of text that a caller chose, or that an engine wrote
// (which may quote the caller's arguments): its first characters, at most
// that many, and "…" when there was more. Invalid UTF-8 stays for the
// logger to replace.
std::string CutForLog(std::string_view text, std::size_t characters);

// Keeps every message; for tests.
class MemoryLogger : public Logger {
 public:
  struct Entry {
    LogLevel level;
    std::string message;
  };
  void Log(LogLevel level, std::string_view message) override;
  std::vector<Entry> Entries();
  bool Contains(LogLevel level, std::string_view message);

 private:
  std::mutex lock_;
  std::vector<Entry> entries_;
};

}  // namespace platterly::helper
