// The two buffers of an engine run: LineBuffer cuts the engine's standard
// output into lines, TailBuffer keeps the last bytes of its standard error.
// Each has its own lock.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace platterly::helper {

class LineBuffer {
 public:
  // Appends a chunk and returns the complete lines found so far, in order,
  // without their line feeds. Empty lines are dropped; a carriage return
  // before the line feed stays part of the line.
  std::vector<std::string> append(std::string_view chunk);
  // The unterminated rest as a list of at most one line (none when empty);
  // the buffer is empty afterwards.
  std::vector<std::string> flush();

 private:
  std::mutex lock_;
  std::string buffer_;
};

class TailBuffer {
 public:
  static constexpr std::size_t limit = 8192;

  // Appends a chunk, then drops bytes from the front until at most limit
  // remain.
  void append(std::string_view chunk);
  // The kept bytes decoded as UTF-8, each invalid byte replaced by U+FFFD.
  std::string text();

 private:
  std::mutex lock_;
  std::string data_;
};

}  // namespace platterly::helper
