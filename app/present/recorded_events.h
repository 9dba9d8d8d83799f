// The engine's event lines as recorded in testdata/app/sessions, decoded for
// the tests and the screen gallery that replay them into sessions. Lines
// that do not decode are skipped (the app drops them too).
#pragma once

#include <QByteArray>
#include <QList>

#include <vector>

#include "core/records.h"

namespace platterly::app::present {

inline std::vector<EngineEvent> DecodeEventLines(const QByteArray& bytes) {
  std::vector<EngineEvent> events;
  for (const QByteArray& raw : bytes.split('\n')) {
    const QByteArray line = raw.trimmed();
    if (line.isEmpty()) continue;
    if (auto event = engineDecoder().decode<EngineEvent>(line)) events.push_back(*event);
  }
  return events;
}

}  // namespace platterly::app::present
