// Finding the mass-storage interface of a USB adapter that speaks Bulk-Only
// Transport, in the bytes of its configuration descriptor (USB 2.0 9.6.3,
// 9.6.5, 9.6.6; Mass Storage Class Overview 2 and 3 for the class codes).
#pragma once

#include <cstdint>
#include <span>

#include "base/error.h"

namespace platterly::sat {

// "adapter only supports UAS, not Bulk-Only – not supported yet"
extern const base::Error ErrUASOnly;
// "no USB mass-storage (Bulk-Only) interface found"
extern const base::Error ErrNoBulkOnly;

// The interface the session claims.
struct Interface {
  int Number = 0;
  std::uint8_t In = 0;   // bulk-in endpoint address (bit 7 set)
  std::uint8_t Out = 0;  // bulk-out endpoint address
  bool UAS = false;      // the same interface also has a UAS alternate setting
  bool operator==(const Interface&) const = default;
};

// The first mass-storage interface (class 8, SCSI transparent subclass 6)
// whose alternate setting 0 speaks Bulk-Only (protocol 50h) and has a bulk-in
// and a bulk-out endpoint. The walk stops at a descriptor shorter than 2
// bytes or running past the end of the data. Errors: ErrUASOnly when only a
// UAS interface (protocol 62h) was seen, else ErrNoBulkOnly.
base::Result<Interface> FindBOTInterface(std::span<const std::uint8_t> config);

}  // namespace platterly::sat
