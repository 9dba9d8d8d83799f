// libFuzzer entry over the app's drive-history files: any bytes as a file's
// content. A history that is read writes back to content that reads the
// same, and writing that again gives the same bytes; every snapshot of the
// file's list is either kept or reported as left out, and what is written
// back has nothing left to leave out. Built only with -DPLATTERLY_FUZZ=ON
// (clang). A broken invariant traps.
#include <cstddef>
#include <cstdint>

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include "core/history.h"
#include "testing/fuzz/check.h"

using platterly::fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using platterly::app::HistoryStore;
  const QByteArrayView bytes(data, static_cast<qsizetype>(size));
  QStringList problems;
  const auto first = HistoryStore::Decode(bytes, &problems);
  if (!first) {
    Check(problems.size() == 1);  // why it is no history
    return 0;
  }
  // The list the file holds, counted by another reader: what was not kept
  // was reported, one line each.
  const auto doc = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
  Check(doc.is_object() && doc.contains("snapshots") && doc["snapshots"].is_array());
  Check(first->snapshots.size() + static_cast<std::size_t>(problems.size()) == doc["snapshots"].size());

  const QByteArray written = HistoryStore::Encode(*first);
  const auto second = HistoryStore::Decode(written, &problems);
  Check(second.has_value());
  Check(problems.isEmpty());
  Check(second->snapshots == first->snapshots);
  Check(HistoryStore::Encode(*second) == written);
  for (const auto& snapshot : second->snapshots) {
    const QString date = HistoryStore::FormatDate(snapshot.date);
    const auto again = HistoryStore::ParseDate(date);
    Check(again.has_value() && *again == snapshot.date);
  }
  return 0;
}
