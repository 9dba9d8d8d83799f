// libFuzzer entry over the app's decoder of the engine's JSON: any bytes as
// a document or an event line, decoded as every record the app reads, and
// the numbers of a decoded event and read test shown with the app's
// formatters. Built only with -DPLATTERLY_FUZZ=ON (clang).
#include <cstddef>
#include <cstdint>

#include <QByteArrayView>

#include "core/formatters.h"
#include "core/records.h"

namespace {

using namespace platterly::app;

template <class T>
void Decode(QByteArrayView bytes) {
  (void)engineDecoder().decode<T>(bytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const QByteArrayView bytes(data, static_cast<qsizetype>(size));
  Decode<DiskList>(bytes);
  Decode<ReportList>(bytes);
  Decode<Report>(bytes);
  Decode<RescueResult>(bytes);
  Decode<RepairResult>(bytes);
  Decode<CapacityResult>(bytes);
  Decode<FormatResult>(bytes);
  Decode<WipeResult>(bytes);
  Decode<Inspection>(bytes);
  Decode<BenchResult>(bytes);
  Decode<UploadResult>(bytes);
  Decode<EngineFailure>(bytes);
  if (auto event = engineDecoder().decode<EngineEvent>(bytes)) {
    if (event->done) (void)FormatByteCount(*event->done);
    if (event->total) (void)formatCount(*event->total);
    if (event->bytesPerSecond) (void)formatSpeed(*event->bytesPerSecond);
    if (event->etaSeconds) (void)formatDuration(*event->etaSeconds);
  }
  if (auto test = engineDecoder().decode<ReadTest>(bytes)) {
    (void)FormatByteCount(test->bytesRead);
    (void)FormatByteCount(test->diskBytes);
    (void)formatSpeed(test->avgBytesPerSecond);
    (void)formatDuration(test->durationSeconds);
    for (const auto& r : test->rates) (void)formatSpeed(r.bytesPerSecond);
  }
  return 0;
}
