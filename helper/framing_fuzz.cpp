// libFuzzer entry over the framing of the helper's socket: the bytes a
// caller sends, fed to RequestReader in pieces whose sizes the input
// chooses, must give what the lines give one by one (ParseRequest of each
// line up to its line feed), stop at the first malformed or oversized line
// and give only errors after it, whatever the pieces. The first byte picks
// the piece sizes; with its high bit set, the second byte makes a run of
// kMaxRequestBytes - 128 + that byte filler bytes ("x"), which takes the
// place of the first "*" of the rest, or goes in front when there is none.
// So a short input reaches the size limit with malformed lines and with
// valid requests (an argument of filler bytes) just under, at and just over
// it, and lines after them. Built only with -DPLATTERLY_FUZZ=ON (clang). A
// broken invariant traps.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "helper/protocol.h"
#include "testing/fuzz/check.h"

namespace {

namespace helper = platterly::helper;
using platterly::fuzz::Check;

// One result of the reader: a request, or the error that ended the reading.
struct Read {
  std::optional<helper::Request> request;
  bool operator==(const Read&) const = default;
};

// What the lines give one by one.
std::vector<Read> Expected(std::string_view bytes, std::size_t* left) {
  std::vector<Read> out;
  while (true) {
    std::size_t nl = bytes.find('\n');
    if (nl == std::string_view::npos) {
      *left = bytes.size();
      if (bytes.size() > helper::kMaxRequestBytes) out.push_back({});
      return out;
    }
    if (nl > helper::kMaxRequestBytes) {
      out.push_back({});
      return out;
    }
    auto request = helper::ParseRequest(bytes.substr(0, nl));
    out.push_back({request ? std::optional(*request) : std::nullopt});
    if (!request) return out;
    bytes.remove_prefix(nl + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t mode = data[0];
  std::string bytes;
  if ((mode & 0x80) != 0 && size > 1) {
    const std::string_view rest(reinterpret_cast<const char*>(data) + 2, size - 2);
    const std::size_t star = rest.find('*');
    const std::size_t at = star == std::string_view::npos ? 0 : star;
    bytes.append(rest.substr(0, at));
    bytes.append(helper::kMaxRequestBytes - 128 + data[1], 'x');
    bytes.append(rest.substr(star == std::string_view::npos ? 0 : star + 1));
  } else {
    bytes.assign(reinterpret_cast<const char*>(data) + 1, size - 1);
  }

  std::size_t left = 0;
  const std::vector<Read> want = Expected(bytes, &left);
  const bool failed = !want.empty() && !want.back().request;

  helper::RequestReader reader;
  std::vector<Read> got;
  bool ended = false;
  // Pieces of 1 to 2^(mode & 15) bytes, in a sequence the first byte seeds.
  std::uint32_t state = mode * 2654435761u + 1;
  std::size_t at = 0;
  while (at < bytes.size()) {
    state = state * 1103515245u + 12345u;
    std::size_t piece = 1 + (state >> 8) % (std::size_t{1} << (mode & 15));
    piece = std::min(piece, bytes.size() - at);
    reader.Append(std::string_view(bytes).substr(at, piece));
    at += piece;
    while (auto next = reader.Next()) {
      if (ended) {
        Check(!next->has_value());  // after the first error, only errors
        break;
      }
      if (next->has_value()) {
        for (const auto& a : std::get_if<helper::RunRequest>(&**next)
                                 ? std::get<helper::RunRequest>(**next).arguments
                                 : std::vector<std::string>{}) {
          Check(a.find('\0') == std::string::npos);
        }
        got.push_back({**next});
      } else {
        got.push_back({});
        ended = true;
      }
    }
  }
  Check(got == want);
  if (!failed) Check(reader.Buffered() == left);
  return 0;
}
