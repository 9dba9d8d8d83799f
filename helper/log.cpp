#include "helper/log.h"

#include <syslog.h>

#include <fmt/format.h>

#include "base/text.h"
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

void MemoryLogger::Log(LogLevel level, std::string_view message) {
  std::lock_guard guard(lock_);
  entries_.push_back({level, std::string(message)});
}

std::vector<MemoryLogger::Entry> MemoryLogger::Entries() {
  std::lock_guard guard(lock_);
  return entries_;
}

bool MemoryLogger::Contains(LogLevel level, std::string_view message) {
  std::lock_guard guard(lock_);
  for (const auto& e : entries_) {
    if (e.level == level && e.message == message) return true;
  }
  return false;
}

}  // namespace platterly::helper
