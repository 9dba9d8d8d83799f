#include "api/stream.h"

#include <utility>

namespace platterly::api {

Stream NewStream(std::ostream* w) { return Stream(w); }

std::string EncodeEvent(const Event& event) {
  if (auto line = base::json::Marshal(ToJSON(event))) return std::move(*line);
  // A speed or estimate computed from a zero interval is the usual culprit:
  // the event is still worth sending without the three derived numbers.
  Event retry = event;
  retry.BytesPerSecond = 0;
  retry.Percent = 0;
  retry.EtaSeconds = 0;
  if (auto line = base::json::Marshal(ToJSON(retry))) return std::move(*line);
  return "";
}

void Stream::Emit(const Event& event) {
  std::string line = EncodeEvent(event);
  line += '\n';
  std::lock_guard<std::mutex> lock(mu);
  // One write per line: callers on other threads never see half a line.
  w->write(line.data(), static_cast<std::streamsize>(line.size()));
  w->flush();
  w->clear();  // write errors are ignored, also for the next line
}

base::Result<void> Write(std::ostream& w, const base::json::Value& record) {
  auto text = base::json::MarshalIndent(record);
  if (!text) return base::Fail(text.error());
  *text += '\n';
  w.write(text->data(), static_cast<std::streamsize>(text->size()));
  w.flush();
  if (!w) {
    w.clear();
    return base::Fail(base::Error("write: output error"));
  }
  return base::Ok();
}

}  // namespace platterly::api
