// The two general-purpose logs hard disks keep outside the attribute table:
// the device-statistics log (log address 04h) and Seagate's FARM log (A6h).
// They are collected into the extra-logs map (key -> raw sector, the same keys
// as smart::Data::Raw) and decoded into smart::DevStats and smart::Farm.
// Nothing here reports an error: unreadable or unusable data only leaves
// keys out of the map or fields absent.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "ata/bytes.h"
#include "base/error.h"
#include "smart/data.h"

namespace platterly::ata {

// Text key -> raw bytes, as stored in smart::Data::Raw.
using ExtraLogs = std::map<std::string, smart::Bytes>;

// Reads count sectors of page `page` of general-purpose log `log` (READ LOG
// EXT); returns the bytes or an error.
using LogReader =
    std::function<base::Result<smart::Bytes>(std::uint8_t log, std::uint16_t page, int count)>;

// The device-statistics pages decoded, in reading order.
inline constexpr std::array<int, 5> extraLogPages = {1, 3, 4, 5, 7};

// Reads the log directory (00h), the supported wanted device-statistics pages
// and, on Seagate drives with a FARM log of at least six pages, the FARM
// header and drive-information sectors into logs. Failed reads are skipped.
void CollectExtraLogs(const LogReader& read, std::string_view model, std::string_view family,
                      ExtraLogs& logs);

// True when family begins with "Seagate" or model looks like a Seagate model
// number (ST, 3-5 digits, two capitals, 3-5 capitals or digits, optional
// "-" suffix).
bool IsSeagate(std::string_view model, std::string_view family);

// Splits a whole device-statistics log into its 512-byte pages: sector i is
// stored as page i when it has revision 1 and page number i.
void SplitSMARTDevStats(Span log, ExtraLogs& logs);

// Decodes the device-statistics pages and FARM sectors stored in logs.
std::pair<std::optional<smart::DevStats>, std::optional<smart::Farm>> ParseExtraLogs(
    const ExtraLogs& logs);

// Decodes usable device-statistics pages (page number -> page bytes); absent
// when no statistic at all is supported and valid.
std::optional<smart::DevStats> ParseDevStats(const std::map<int, Span>& pages);

// Decodes the FARM header and drive-information sectors; absent without the
// "FARMER" signature or when the drive-information page number is not 1.
std::optional<smart::Farm> ParseFarm(Span header, Span drive_info);

// The eight bytes of v from the most significant down, printable ASCII only.
std::string farmASCII(std::uint64_t v);

// Swaps the 16-bit halves within each 32-bit half of v (FARM serial order).
std::uint64_t FarmSwap(std::uint64_t v);

// True for a page of at least 512 bytes with revision 1 whose page-number
// byte equals page.
bool validDevStatPage(Span data, int page);

// The value of the 8-byte statistic at offset (its low `width` bytes), when its
// flags byte says supported and valid; absent otherwise or beyond the end.
std::optional<std::uint64_t> devstatValue(Span page, std::size_t offset, std::size_t width);

// The FARM entry k (8 bytes at 8k): its low 56 bits when byte 7 is C0h, else 0
// (also beyond the end of the sector).
std::uint64_t farmField(Span sector, std::size_t k);

}  // namespace platterly::ata
