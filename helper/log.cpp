/*
 * Writes log lines to syslog, to a stream or into memory, and can put a limit per account in front
 * of another logger. The syslog and stream loggers strip control characters themselves, so the
 * limiter passes text on as it came. The limiter decides under its own lock but writes after
 * releasing it, so the logger behind it must cope with concurrent calls. The functions that cut
 * text share no state with the loggers.
 */
#include "helper/log.h"

#include <syslog.h>

#include <utility>

#include <fmt/format.h>

#include "base/text.h"
#include "base/utf8.h"
#include "helper/protocol.h"

namespace platterly::helper {
namespace {

class SyslogLogger : public Logger {
 public:
  SyslogLogger() : ident_(kServiceName) { ::openlog(ident_.c_str(), LOG_PID, LOG_DAEMON); }
  ~SyslogLogger() override { ::closelog(); }

  void Log(LogLevel level, std::string_view message) override {
    int priority = level == LogLevel::kInfo      ? LOG_INFO
                   : level == LogLevel::kDefault ? LOG_NOTICE
                                                 : LOG_ERR;
    // The copy also gives syslog the terminating NUL that a string_view lacks.
    std::string text = base::StripControl(message);
    ::syslog(priority, "helper: %s", text.c_str());
  }

 private:
  std::string ident_;  // openlog keeps the pointer
};

class StreamLogger : public Logger {
 public:
  explicit StreamLogger(std::FILE* stream) : stream_(stream) {}

  void Log(LogLevel level, std::string_view message) override {
    std::string_view name = level == LogLevel::kInfo      ? "info"
                            : level == LogLevel::kDefault ? "default"
                                                          : "error";
    std::string line = fmt::format("helper: {}: {}\n", name, base::StripControl(message));
    // Keeps one thread's write and flush together; the line is built before the lock is taken.
    std::lock_guard guard(lock_);
    std::fputs(line.c_str(), stream_);
    std::fflush(stream_);
  }

 private:
  std::mutex lock_;
  std::FILE* stream_;
};

}  // namespace

std::unique_ptr<Logger> NewSyslogLogger() { return std::make_unique<SyslogLogger>(); }

std::unique_ptr<Logger> NewStreamLogger(std::FILE* stream) {
  return std::make_unique<StreamLogger>(stream);
}

BoundedLogger::BoundedLogger(std::shared_ptr<Logger> log, std::function<Clock::time_point()> now)
    : log_(std::move(log)), now_(std::move(now)) {}

void BoundedLogger::Log(LogLevel level, std::string_view message) { log_->Log(level, message); }

void BoundedLogger::LogFor(const LogAccount& account, LogLevel level, std::string_view message) {
  std::uint64_t left_out = 0;
  {
    std::lock_guard guard(lock_);
    // Read under the lock, so that threads update a period in the order of their times.
    const auto now = now_();
    auto [it, added] = accounts_.try_emplace(account);
    Spent& spent = it->second;
    // A new entry's since is the clock's zero, not now, hence the test of added. left_out is not
    // reset here: the count has to outlive the period it arose in.
    if (added || now - spent.since >= kLinePeriod) {
      spent.since = now;
      spent.lines = 0;
    }
    if (spent.lines >= kLinesPerAccount) {
      ++spent.left_out;
      return;
    }
    ++spent.lines;
    // Taken and zeroed in one locked step, so that of several threads only one reports the count.
    left_out = std::exchange(spent.left_out, 0);
    // Accounts are as many as the machine's users and the owners of
    // subordinate uids; those that are done with are not kept.
    if (added && accounts_.size() > 1024) Forget(now);
  }
  // Written outside the lock: a log that blocks holds up this caller only.
  if (left_out == 0) return log_->Log(level, message);
  log_->Log(level, fmt::format("{}; {} more {} of {} left out before it", message, left_out,
                               left_out == 1 ? "line" : "lines",
                               account.root ? std::string("root's callers")
                                            : fmt::format("callers counted as uid {}",
                                                          account.account)));
}

// Called with lock_ held. An entry dropped here would have begun a new period at its next line
// anyway, so its account gains no extra lines.
void BoundedLogger::Forget(Clock::time_point now) {
  std::erase_if(accounts_, [&](const auto& entry) {
    return entry.second.left_out == 0 && now - entry.second.since >= kLinePeriod;
  });
}

std::string_view FirstCharacters(std::string_view text, std::size_t characters) {
  std::size_t end = 0;
  // Steps by whole characters: for "ééééé" and 4, end goes 2, 4, 6, 8, and 8 of the 10 bytes are
  // returned. The result points into text.
  for (std::size_t n = 0; n < characters && end < text.size(); ++n) {
    end += base::utf8::Decode(text.substr(end)).width;
  }
  return text.substr(0, end);
}

std::string CutForLog(std::string_view text, std::size_t characters) {
  std::string_view first = FirstCharacters(text, characters);
  return first.size() == text.size() ? std::string(text) : std::string(first) + "…";
}

void MemoryLogger::Log(LogLevel level, std::string_view message) {
  std::lock_guard guard(lock_);
  entries_.push_back({level, std::string(message)});
}

// Returns a copy, which stays valid while other threads go on logging.
std::vector<MemoryLogger::Entry> MemoryLogger::Entries() {
  std::lock_guard guard(lock_);
  return entries_;
}

// Matches the whole message, not a part of it.
bool MemoryLogger::Contains(LogLevel level, std::string_view message) {
  std::lock_guard guard(lock_);
  for (const auto& e : entries_) {
    if (e.level == level && e.message == message) return true;
  }
  return false;
}

}  // namespace platterly::helper
