/*
 * Walks the descriptors of a USB configuration once, front to back, stepping by their length
 * bytes, and settles on one Bulk-Only interface. An interface descriptor closes the candidate
 * before it and may open a new one, which the bulk endpoints behind it fill in. Interface numbers
 * with a UAS setting are collected on the side. The UAS flag and the choice between the two errors
 * wait until the walk is over, so the order of the settings does not matter.
 */
#include "sat/interface.h"

#include <optional>
#include <set>

namespace platterly::sat {

const base::Error ErrUASOnly =
    base::Error::Sentinel("adapter only supports UAS, not Bulk-Only – not supported yet");
const base::Error ErrNoBulkOnly =
    base::Error::Sentinel("no USB mass-storage (Bulk-Only) interface found");

namespace {

constexpr std::uint8_t kTypeInterface = 4;
constexpr std::uint8_t kTypeEndpoint = 5;
constexpr std::uint8_t kClassMassStorage = 0x08;
constexpr std::uint8_t kSubclassSCSI = 0x06;
constexpr std::uint8_t kProtocolBulkOnly = 0x50;
constexpr std::uint8_t kProtocolUAS = 0x62;
constexpr std::uint8_t kTransferBulk = 2;

// The Bulk-Only interface being walked and the bulk endpoints seen so far
// (-1: none yet).
struct Candidate {
  bool active = false;
  int number = 0;
  int in = -1;
  int out = -1;
  bool complete() const { return active && in >= 0 && out >= 0; }
};

}  // namespace

base::Result<Interface> FindBOTInterface(std::span<const std::uint8_t> config) {
  std::optional<Interface> chosen;
  Candidate candidate;
  std::set<int> uas_numbers;

  // Runs when the next interface begins and once more at the end. The test on chosen keeps the
  // first complete interface.
  auto choose_complete = [&] {
    if (candidate.complete() && !chosen) {
      chosen = Interface{.Number = candidate.number,
                         .In = static_cast<std::uint8_t>(candidate.in),
                         .Out = static_cast<std::uint8_t>(candidate.out)};
    }
  };

  std::size_t at = 0;
  while (at + 2 <= config.size()) {
    const std::size_t length = config[at];
    // A length below 2 could stall the walk or cut off the type byte. The loop condition keeps at
    // below the size, so the subtraction cannot wrap.
    if (length < 2 || length > config.size() - at) break;
    const auto d = config.subspan(at, length);
    at += length;

    if (d[1] == kTypeInterface) {
      choose_complete();
      // Every interface descriptor starts afresh: only alternate setting 0
      // of a Bulk-Only interface becomes the new candidate.
      candidate = Candidate{};
      if (length >= 9 && d[5] == kClassMassStorage && d[6] == kSubclassSCSI) {
        if (d[7] == kProtocolBulkOnly && d[3] == 0) {
          candidate = Candidate{.active = true, .number = d[2]};
        } else if (d[7] == kProtocolUAS) {
          uas_numbers.insert(d[2]);
        }
      }
    } else if (d[1] == kTypeEndpoint && candidate.active) {
      if (length >= 7 && (d[3] & 0x03) == kTransferBulk) {
        // Bit 7 of the address is the direction: 81h goes to in, 02h to out.
        if (d[2] & 0x80) {
          candidate.in = d[2];
        } else {
          candidate.out = d[2];
        }
      }
    }
  }
  // No interface descriptor follows the last interface, so it is closed here.
  choose_complete();

  if (!chosen) return base::Fail(uas_numbers.empty() ? ErrNoBulkOnly : ErrUASOnly);
  chosen->UAS = uas_numbers.contains(chosen->Number);
  return *chosen;
}

}  // namespace platterly::sat
