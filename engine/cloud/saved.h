// Reading a saved report back: the upload payload (payload.h) that a report
// carries as its `capture` text, written to a file by the app, becomes again
// what a live check produced — the disk, the SMART record, the read-test
// summary and the moment of capture. The record is decoded anew from the
// stored raw sectors (or the stored smartctl JSON) by the decoders that read
// drives, so a saved report renders and judges exactly like a fresh one; the
// decoded tables of the file are not trusted.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/error.h"
#include "cloud/payload.h"
#include "disk/disk.h"
#include "drivedb/drivedb.h"
#include "smart/data.h"

namespace platterly::cloud {

// "not a platterly report file": every refusal of ParseCapture is it or
// wraps it (the erasure certificate reader refuses with it too).
extern const base::Error ErrNotReport;

// A saved report, as far as the file tells.
struct Capture {
  // ID empty (no attached disk), Model and Size from the payload's disk
  // object, BlockSize 512, Protocol and Internal from its transport,
  // SolidState from its rotation rate, USB vendor, product and their IDs
  // from its usb object.
  disk::Disk Disk;
  // Decoded again from the raw sectors or the smartctl JSON; Source is the
  // payload's source.
  smart::Data Data;
  // The payload's read_test as stored; absent when the file has none.
  std::optional<cloud::ReadTest> ReadTest;
  // The payload's captured_at; absent when missing or not an RFC 3339 time.
  std::optional<std::chrono::system_clock::time_point> Captured;
};

// Reads a payload document back. The caller reads the file, enforces its
// size limit and puts the path in front of errors. Errors:
//  - not JSON, or JSON of the wrong shape (a wrong type, an integer beyond
//    64 bits): "not a platterly report file: <reason>";
//  - schema not 1, model or serial empty or blank: ErrNotReport itself;
//  - a raw sector that is not Base64: "not a platterly report file: sector
//    <name>: <reason>";
//  - stored smartctl JSON that does not decode: "not a platterly report
//    file: smartctl data: <reason>";
//  - no ATA identify, no NVMe identify, no smartctl JSON: "not a platterly
//    report file: it holds no drive data";
//  - the ATA or NVMe decoder's own error, unchanged (not ErrNotReport).
base::Result<Capture> ParseCapture(std::string_view bytes, const drivedb::DB& db);

// The first up to four hexadecimal digits (either case) after any leading
// blanks, as a number; 0 when the text does not start with one. Never fails.
std::uint16_t hex16(std::string_view text);

// Standard Base64 with padding (RFC 4648 section 4), decoded as Go's
// base64.StdEncoding does: line breaks are skipped; anything else out of
// place fails with "illegal base64 data at input byte N".
base::Result<smart::Bytes> DecodeBase64(std::string_view text);

// An RFC 3339 time ("2006-01-02T15:04:05Z", an optional fraction, "Z" or a
// numeric offset); absent when the text is not one.
std::optional<std::chrono::system_clock::time_point> ParseRFC3339(std::string_view text);

}  // namespace platterly::cloud
