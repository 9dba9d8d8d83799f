// Shared pieces of the live screens' tests: the engine event streams recorded
// in the test guest (testdata/app/sessions), one event line decoded, and a
// session fed with a stream the way the operation sheet feeds it.
#pragma once

#include <QFile>

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "core/records.h"
#include "core/session.h"

namespace platterly::app::testing_streams {

inline const Time kT0 = Time{} + std::chrono::seconds(1000);

// One event line; a line that does not decode fails the test.
inline EngineEvent Event(const char* line) {
  auto e = engineDecoder().decode<EngineEvent>(QByteArray(line));
  EXPECT_TRUE(e.has_value()) << line;
  return e.value_or(EngineEvent{});
}

// A value made by setting some of its fields: the records have members
// without defaults, which designated initializers must not leave out.
template <class T, class F>
T With(F&& set) {
  T value{};
  set(value);
  return value;
}

// Every event of a recorded stream, in order.
inline std::vector<EngineEvent> Recorded(const char* name) {
  QFile file(QStringLiteral(PLATTERLY_TESTDATA "/app/sessions/") + QLatin1String(name));
  if (!file.open(QIODevice::ReadOnly)) {
    ADD_FAILURE() << "cannot open " << name;
    return {};
  }
  std::vector<EngineEvent> events;
  while (!file.atEnd()) {
    const QByteArray line = file.readLine().trimmed();
    if (line.isEmpty()) continue;
    auto event = engineDecoder().decode<EngineEvent>(line);
    EXPECT_TRUE(event.has_value()) << name << ": " << line.left(120).toStdString();
    if (event) events.push_back(*event);
  }
  EXPECT_FALSE(events.empty()) << name;
  return events;
}

// Starts nothing: feeds events [from, to) of a stream, one every 250 ms
// after kT0 (by their index), and returns the time of the last.
template <class S>
Time Feed(S& session, const std::vector<EngineEvent>& events, std::size_t from = 0,
          std::size_t to = static_cast<std::size_t>(-1)) {
  Time t = kT0;
  for (std::size_t k = from; k < events.size() && k < to; ++k) {
    t = kT0 + std::chrono::milliseconds(250 * (k + 1));
    session.handle(events[k], t);
  }
  return t;
}

}  // namespace platterly::app::testing_streams
