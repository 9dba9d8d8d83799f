// libFuzzer entry over the app's drive-history files: any bytes as a file's
// content. A history that is read writes back to content that reads the
// same, and writing that again gives the same bytes. Built only with
// -DPLATTERLY_FUZZ=ON (clang). A broken invariant traps.
#include <cstddef>
#include <cstdint>

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include "core/history.h"
#include "testing/fuzz/check.h"

using platterly::fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using platterly::app::HistoryStore;
  const QByteArrayView bytes(data, static_cast<qsizetype>(size));
  const auto first = HistoryStore::Decode(bytes);
  if (!first) return 0;
  const QByteArray written = HistoryStore::Encode(*first);
  const auto second = HistoryStore::Decode(written);
  Check(second.has_value());
  Check(HistoryStore::Encode(*second) == written);
  for (const auto& snapshot : second->snapshots) {
    const QString date = HistoryStore::FormatDate(snapshot.date);
    const auto again = HistoryStore::ParseDate(date);
    Check(again.has_value() && *again == snapshot.date);
  }
  return 0;
}
