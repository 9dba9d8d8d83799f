// The wire between the desktop app and the privileged helper: one JSON
// object per line over a Unix stream socket, in place of the XPC interfaces
// HelperProtocol (requests of the app) and HelperClientProtocol (messages of
// the helper). Every message type is declared here, and the encoders and
// parsers below are the only code that reads or writes the wire.
//
// Requests, app → helper (the "request" key names the method):
//   {"request":"run","arguments":["test","--json","sdb"]}   run:withReply:
//   {"request":"cancel"}                                     cancel
//   {"request":"version"}                                    versionWithReply:
// Messages, helper → app (the "message" key names the kind):
//   {"message":"run"}                   reply of run: the engine has started
//   {"message":"run","error":"…"}       reply of run: nothing was started
//   {"message":"version","version":"9"} reply of version
//   {"message":"receive","line":"…"}    receive: one engine output line
//   {"message":"finished","status":0}   finished: exit status or signal number
//
// Order on one connection: the run reply comes first; after a reply without
// error, the receive messages in output order and then exactly one finished.
// The helper never closes a connection it has accepted while the caller
// keeps it open, except after a malformed request (a NUL byte, a line over
// kMaxRequestBytes, anything ParseRequest refuses), at the deadlines of
// server.h (a request line that takes too long, a connection without a
// running engine for too long, a caller that reads nothing of what waits
// for it), when a newer connection takes the place of one idle (places.h),
// or, unanswered and at once, a connection beyond the bounds of places.h,
// and one whose caller it cannot tell, after the reply of run with
// kCallerUnknownPrefix and why, whatever the request; the caller closes it.
// A "line" carries the engine's bytes as a JSON string: valid UTF-8 passes
// unchanged, an invalid byte becomes U+FFFD.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"

namespace platterly::helper {

// The protocol version (helperProtocolVersion), answered by the helper and
// expected by the app.
inline constexpr std::string_view helperProtocolVersion = "9";
// The service name: the helper's identity, its log identifier and the name
// of its systemd units.
inline constexpr std::string_view kServiceName = "io.platterly.Platterly.Helper";
// The socket systemd listens on for the helper (io.platterly.Platterly.Helper.socket).
inline constexpr std::string_view kSocketPath = "/run/io.platterly.Platterly.Helper.sock";
// The three kinds of engine runs, each a polkit action of its own
// (io.platterly.Platterly.policy) that the caller must be authorized for, as
// udisks separates reading SMART from opening and from changing a device:
// reading a disk's SMART and read-only checks (info, usb, test, inspect,
// selftest, bench -no-write), allowed to the active local user; copying a
// disk into a file (rescue), which reads every user's files; and changing a
// disk (repair, format, capacity, wipe, and bench with its write tests). The
// last two ask for an administrator by default.
enum class Action { kRead, kCopy, kChange };
inline constexpr std::string_view kReadAction = "io.platterly.Platterly.read-disks";
inline constexpr std::string_view kCopyAction = "io.platterly.Platterly.copy-disks";
inline constexpr std::string_view kChangeAction = "io.platterly.Platterly.change-disks";
constexpr std::string_view ActionID(Action action) {
  switch (action) {
    case Action::kRead:
      return kReadAction;
    case Action::kCopy:
      return kCopyAction;
    case Action::kChange:
      break;
  }
  return kChangeAction;
}
// A request line longer than this (without its line feed) ends the
// connection; the longest valid command line (1000 ranges) is far shorter.
inline constexpr std::size_t kMaxRequestBytes = 256 * 1024;

// The replies of run other than "started", in the order they are tested.
inline constexpr std::string_view kRejectedPrefix = "Rejected: ";
// The design's "The platterly engine in the app is missing or not signed by
// the Platterly team." is not true here (the engine lies beside the helper
// and is checked against its recorded digest): the reply says what is wrong
// and where, so that an administrator can mend it, e.g. "The Platterly
// helper does not run the platterly engine: /usr/local is writable by group
// staff." (OpenCheckedEngine's reason, then a full stop).
inline constexpr std::string_view kEngineRefusedPrefix =
    "The Platterly helper does not run the platterly engine: ";
// A caller the helper cannot tell (e.g. /proc hides its process) is not
// served: this, the reason and a full stop come in place of the answer to
// its first request, and the connection is closed.
inline constexpr std::string_view kCallerUnknownPrefix =
    "The Platterly helper cannot tell who is calling: ";
inline constexpr std::string_view kAnotherCommandRunning = "Another command is still running.";
inline constexpr std::string_view kCouldNotStartPrefix = "The engine could not be started: ";

struct RunRequest {
  std::vector<std::string> arguments;  // engine command line, command word first
  bool operator==(const RunRequest&) const = default;
};
struct CancelRequest {
  bool operator==(const CancelRequest&) const = default;
};
struct VersionRequest {
  bool operator==(const VersionRequest&) const = default;
};
using Request = std::variant<RunRequest, CancelRequest, VersionRequest>;

struct RunReply {
  std::optional<std::string> error;  // absent: the engine has been started
  bool operator==(const RunReply&) const = default;
};
struct VersionReply {
  std::string version;
  bool operator==(const VersionReply&) const = default;
};
struct Receive {
  std::string line;  // without its line feed
  bool operator==(const Receive&) const = default;
};
struct Finished {
  std::int32_t status;  // exit status, or the number of the ending signal
  bool operator==(const Finished&) const = default;
};
using Message = std::variant<RunReply, VersionReply, Receive, Finished>;

// What an error shows of an unknown request's name: its first this many
// characters, quoted, and "…" when there were more.
inline constexpr std::size_t kShownRequestCharacters = 64;

// One line of the wire (without the line feed) as a request. Errors: a NUL
// byte anywhere, not a JSON object, an unknown (kShownRequestCharacters) or
// missing "request", or "arguments" missing or not a list of strings for
// run. Keys that a request does not use are ignored. Needs no socket: any
// byte string will do.
base::Result<Request> ParseRequest(std::string_view line);

// Cuts the bytes a caller sends into request lines and parses them. A line
// longer than kMaxRequestBytes is an error as soon as that many bytes have
// come without a line feed. After the first error the reader gives only
// errors. Needs no socket either.
class RequestReader {
 public:
  void Append(std::string_view bytes);
  // The next request, an error for a malformed or oversized line, or none
  // while no complete line is buffered.
  std::optional<base::Result<Request>> Next();
  // The bytes of a line begun but not yet complete.
  std::size_t Buffered() const { return buffer_.size(); }

 private:
  std::string buffer_;
  std::size_t scanned_ = 0;  // bytes of buffer_ known to hold no line feed
  std::optional<base::Error> failed_;
};
// The wire line of a request or message, ending in a line feed.
std::string EncodeRequest(const Request& request);
std::string EncodeMessage(const Message& message);
// One line of the wire (without the line feed) as a message; errors as
// ParseRequest's. For clients and tests.
base::Result<Message> ParseMessage(std::string_view line);

}  // namespace platterly::helper
