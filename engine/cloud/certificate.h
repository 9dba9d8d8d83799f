// The erasure certificate: one compact JSON document that states what a zero
// wipe wrote and what the drive returned when it was read back. It is built
// once from the wipe's result and its bytes are never re-encoded: they are
// saved, travel as a wipe result's `certificate` and are uploaded byte for
// byte, so the cloud service's checksum matches them. Reading it back
// (ParseErasure) gives the record that the terminal text, the PDF and the
// wire record are made from.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <optional>
#include <vector>

#include "base/error.h"
#include "disk/disk.h"
#include "wipe/wipe.h"

namespace platterly::cloud {

// The fixed texts of the document.
inline constexpr std::string_view kErasureKind = "erasure";
inline constexpr std::string_view kErasureMethod = "overwrite-zeros-1";
inline constexpr std::string_view kErasureMethodText = "Overwritten once with zeros, then read back";
inline constexpr std::string_view kErasureNoteDocumented =
    "Documented by Platterly: this certificate states what Platterly wrote and what the drive "
    "returned when it was read back. It is not an independent guarantee.";
inline constexpr std::string_view kErasureNoteHDD =
    "For hard disks, overwriting every sector once is NIST SP 800-88 “Clear”.";
inline constexpr std::string_view kErasureNoteSpare =
    "SSDs, USB sticks and memory cards keep spare cells their controller hides; overwriting "
    "cannot reach them. Data there may survive – for these media this is not a NIST SP 800-88 "
    "“Purge”.";

// `client`: who made the certificate.
struct ErasureClient {
  std::string Name;     // name: "platterly"
  std::string Version;  // version: the engine's version
  std::string OS;       // os: the operating-system text of the system information
  std::string Arch;     // arch: "amd64"
};

// `disk.usb`: the USB identity of a USB disk.
struct ErasureUSB {
  std::string VendorID;   // vendor_id: four lower-case hexadecimal digits
  std::string ProductID;  // product_id: four lower-case hexadecimal digits
  std::string Vendor;     // vendor
  std::string Product;    // product
};

// `disk`: the erased drive.
struct ErasureDisk {
  std::string Model;                   // model: never blank in a certificate
  std::string Serial;                  // serial: left out when empty
  std::string Firmware;                // firmware: left out when empty
  std::int64_t CapacityBytes = 0;      // capacity_bytes: size of the wiped area
  std::string Transport;               // transport: the bus protocol; left out when empty
  std::string Media;                   // media: "hdd", "ssd", "flash" or "unknown"
  std::string Identity;                // identity: "SMART", "USB" or "OS"
  std::optional<ErasureUSB> USB;       // usb: USB disks only
};

// `verification`: the read-back check.
struct Verification {
  std::string Mode;               // mode: "sample" or "full"
  std::int64_t Spots = 0;         // spots: places read back
  std::int64_t CheckedBytes = 0;  // checked_bytes: bytes read back
  std::int64_t NotZero = 0;       // not_zero: places that did not read back as zeros
  std::int64_t Unreadable = 0;    // unreadable: places that could not be read
  std::uint64_t Seed = 0;         // seed: left out when 0 (always in "full" mode)
  std::string SHA256;             // sha256: digest of the data read back
};

// The certificate, keys in document order.
struct Erasure {
  std::int64_t Schema = 0;              // schema: 1
  std::string Kind;                     // kind: "erasure"
  ErasureClient Client;                 // client
  ErasureDisk Disk;                     // disk
  std::string Method;                   // method
  std::string MethodText;               // method_text
  std::int64_t WrittenBytes = 0;        // written_bytes
  std::int64_t WriteFailures = 0;       // write_failures
  cloud::Verification Verification;     // verification
  std::string StartedAt;                // started_at: RFC 3339, UTC, whole seconds, "Z"
  std::string FinishedAt;               // finished_at: started_at plus the elapsed time
  double DurationSeconds = 0;           // duration_seconds: elapsed time, with fraction
  std::string Result;                   // result: "clean", "stopped" or "problems"
  std::string Formatted;                // formatted: left out when the disk was not formatted
  std::vector<std::string> Notes;       // notes: the two notes

  // The result as one sentence:
  //   clean:    "Erased: all <size> overwritten with zeros; <N spots|every
  //             sector> read back – all zeros."
  //   stopped:  "All <size> overwritten with zeros; the check was
  //             stopped." when every byte was written without a
  //             failure and the check found nothing wrong before the stop;
  //             else "Stopped before the end – the drive was not completely
  //             erased."
  //   anything else: "Problems: %d write failures, %d spots not zero, %d
  //             unreadable – the drive may not be completely erased."
  std::string ResultText() const;
};

// The media word of a disk: "hdd" when it is known to be rotational, "ssd"
// when it is known to be solid-state, otherwise "flash" for a USB disk and
// "unknown" for any other.
std::string MediaOf(const disk::Disk& d);

// The certificate's bytes (compact JSON, no final newline) for a wipe of d.
// model, serial and firmware are the identity the caller determined, source
// where it came from ("SMART", "USB" or "OS"); a blank model falls back to
// the model the system lists. formatted is left out when empty. The result
// is "stopped" for a wipe that was interrupted or whose disk went away,
// else "problems" or "clean". Errors: "no
// wipe result" when result is null; an encoding error (not expected: every
// number is finite unless the elapsed time is absurd).
base::Result<std::string> BuildErasure(const disk::Disk& d, std::string_view model,
                                       std::string_view serial, std::string_view firmware,
                                       std::string_view identity, const wipe::Result* result,
                                       std::string_view formatted, std::string_view version,
                                       std::string_view os, std::string_view arch);

// True when bytes are a JSON object whose `kind` is exactly "erasure"; false
// for anything else, including text that is not JSON. Never fails.
bool IsErasure(std::string_view bytes);

// Reads a certificate back. Errors: text that is not JSON or of the wrong
// shape: "not a platterly report file: <reason>" (wraps ErrNotReport); schema
// other than 1, kind other than "erasure" or a blank disk model: ErrNotReport
// itself.
base::Result<Erasure> ParseErasure(std::string_view bytes);

}  // namespace platterly::cloud
