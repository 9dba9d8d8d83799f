// The helper's log: the system log under the identifier
// "io.platterly.Platterly.Helper", every message in the category "helper".
// Three levels as the helper uses them: info, default and error (syslog's
// LOG_INFO, LOG_NOTICE and LOG_ERR). Control characters are removed from
// messages, which may carry engine output.
#pragma once

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace platterly::helper {

enum class LogLevel { kInfo, kDefault, kError };

class Logger {
 public:
  virtual ~Logger() = default;
  virtual void Log(LogLevel level, std::string_view message) = 0;

  void Info(std::string_view message) { Log(LogLevel::kInfo, message); }
  void Default(std::string_view message) { Log(LogLevel::kDefault, message); }
  void Error(std::string_view message) { Log(LogLevel::kError, message); }
};

// syslog(3) with the helper's identifier; messages read "helper: <text>".
std::unique_ptr<Logger> NewSyslogLogger();
// One line per message on a stream ("helper: <level>: <text>"), for the
// --listen mode, where the helper runs in the foreground.
std::unique_ptr<Logger> NewStreamLogger(std::FILE* stream);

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
