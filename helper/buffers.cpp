/*
 * Turns chunks cut at arbitrary points into whole lines or a bounded tail, with state kept from
 * call to call. LineBuffer carries an unfinished line over to the next append, so flush belongs
 * after the last one, or a line comes out in two pieces. TailBuffer cuts by bytes and decodes only
 * in text.
 */
#include "helper/buffers.h"

#include "base/utf8.h"

namespace platterly::helper {

std::vector<std::string> LineBuffer::append(std::string_view chunk) {
  std::lock_guard guard(lock_);
  // The bytes already in the buffer hold no line feed: search only the new
  // ones, so a long unterminated line costs linear time.
  std::size_t from = buffer_.size();
  buffer_.append(chunk);
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t nl = buffer_.find('\n', from); nl != std::string::npos;
       nl = buffer_.find('\n', start)) {
    if (nl > start) lines.emplace_back(buffer_, start, nl - start);
    start = nl + 1;
  }
  buffer_.erase(0, start);
  return lines;
}

std::vector<std::string> LineBuffer::flush() {
  std::lock_guard guard(lock_);
  std::vector<std::string> rest;
  if (!buffer_.empty()) rest.push_back(std::move(buffer_));
  // A moved-from string has unspecified content, hence the explicit clear.
  buffer_.clear();
  return rest;
}

void TailBuffer::append(std::string_view chunk) {
  std::lock_guard guard(lock_);
  if (chunk.size() >= limit) {
    data_.assign(chunk.substr(chunk.size() - limit));
    return;
  }
  data_.append(chunk);
  if (data_.size() > limit) data_.erase(0, data_.size() - limit);
}

std::string TailBuffer::text() {
  std::lock_guard guard(lock_);
  std::string out;
  out.reserve(data_.size());
  std::string_view rest = data_;
  while (!rest.empty()) {
    auto d = base::utf8::Decode(rest);
    base::utf8::Append(out, d.rune);
    rest.remove_prefix(d.width);
  }
  return out;
}

}  // namespace platterly::helper
