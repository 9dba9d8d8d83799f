// Writing the wire records: documents through Write, event lines through
// Emit of a Stream.
#pragma once

#include <mutex>
#include <ostream>
#include <string>

#include "api/records.h"
#include "base/error.h"
#include "base/json.h"

namespace platterly::api {

// An event writer over one byte writer (standard output in the engine). A
// command makes one stream for its run and shares it between its own thread
// and any progress callbacks; Emit locks per line.
class Stream {
 public:
  explicit Stream(std::ostream* w) : w(w) {}
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  // Writes one event as one compact line, handed to the writer whole and
  // flushed. An event that cannot be encoded (a number that is not finite)
  // is written again without bytes_per_second, percent and eta_seconds; when
  // that fails too (inside a carried result record) the line is the newline
  // alone. Write errors are ignored. Safe from any thread.
  void Emit(const Event& event);

 private:
  std::mutex mu;
  std::ostream* w;
};

// A stream over w (`Stream s = NewStream(&out);`: the stream is neither
// copied nor moved).
Stream NewStream(std::ostream* w);

// The compact line of an event without its newline, after the re-encoding
// rule of Emit ("" when even that fails).
std::string EncodeEvent(const Event& event);

// Writes one document: two blanks of indentation per level, no prefix, one
// final newline. Returns the encoding error (nothing is written then) or the
// writer's error.
base::Result<void> Write(std::ostream& w, const base::json::Value& record);

template <typename T>
requires requires(const T& r) { ToJSON(r); }
base::Result<void> Write(std::ostream& w, const T& record) { return Write(w, ToJSON(record)); }

}  // namespace platterly::api
