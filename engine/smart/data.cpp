/*
 * Derives answers from a filled SMART record: how many bytes the host moved, whether there is
 * SMART content, whether a self-test runs and which log table counts. Both byte totals go through
 * HostIO, which picks one source and multiplies with saturation. The free functions at the end
 * give a fixed answer for a null record.
 */
#include "smart/data.h"

#include <limits>
#include <string>

namespace platterly::smart {

namespace {
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// Takes the first source present: NVMe log, then the named attribute, then device statistics. An
// attribute with another name falls through to the statistics.
std::int64_t HostIO(const Data* d, std::int64_t attr_id, const char* attr_name,
                    std::int64_t NvmeHealth::*nvme_field,
                    std::optional<std::int64_t> DevStats::*stat_field) {
  if (d == nullptr) return -1;
  if (d->NvmeLog) return SatMul((*d->NvmeLog).*nvme_field, 512000);
  // IDs 241/242 carry vendor meanings in some drive-database entries; only the
  // standard name is a counter of 512-byte units (whatever the sector size).
  if (const smart::Attr* a = d->Attr(attr_id); a && a->Name == attr_name)
    return SatMul(a->Raw.Value, 512);
  // Statistics count logical sectors, so here the drive's block size applies: 10 sectors of 4096
  // bytes give 40960.
  if (d->DevStats && ((*d->DevStats).*stat_field))
    return SatMul(*((*d->DevStats).*stat_field), d->BlockSize());
  return -1;
}
}  // namespace

std::string RawDevStatKey(int page) {
  return "ata_devstat_page_" + std::to_string(page);
}

std::int64_t SatMul(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  // A product with a zero factor cannot overflow, so comparing signs is enough to choose the
  // limit.
  if (__builtin_mul_overflow(a, b, &r)) return ((a < 0) != (b < 0)) ? kMin : kMax;
  return r;
}

std::int64_t SatAdd(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  // Addition overflows only when both operands have the same sign, so the sign of a decides.
  if (__builtin_add_overflow(a, b, &r)) return a < 0 ? kMin : kMax;
  return r;
}

std::int64_t SatFromU64(std::uint64_t v) {
  return v > static_cast<std::uint64_t>(kMax) ? kMax : static_cast<std::int64_t>(v);
}

std::int64_t Data::BlockSize() const {
  return LogicalBlockSize > 0 ? LogicalBlockSize : 512;
}

std::int64_t Data::BytesRead() const {
  return HostIO(this, 242, "Total_LBAs_Read", &NvmeHealth::DataUnitsRead,
                &DevStats::LogicalSectorsRead);
}

std::int64_t Data::BytesWritten() const {
  return HostIO(this, 241, "Total_LBAs_Written", &NvmeHealth::DataUnitsWritten,
                &DevStats::LogicalSectorsWritten);
}

const smart::Attr* Data::Attr(std::int64_t id) const {
  for (const smart::Attr& a : AtaSmartAttributes.Table)
    if (a.ID == id) return &a;
  return nullptr;
}

std::int64_t Data::ErrorLogCount() const {
  if (AtaSmartErrorLog.Extended.Count > 0) return AtaSmartErrorLog.Extended.Count;
  return AtaSmartErrorLog.Summary.Count;
}

bool Data::HasSMART() const {
  return NvmeLog.has_value() || !AtaSmartAttributes.Table.empty() ||
         SmartStatus.has_value();
}

std::pair<std::int64_t, bool> Data::SelfTestRunning() const {
  if (!AtaSmartData) return {0, false};
  const SelfTestExecStatus& s = AtaSmartData->SelfTest.Status;
  // 249 >> 4 is 15, so a test is running; 0 >> 4 is 0, so none is.
  if ((s.Value >> 4) != 15) return {0, false};
  return {s.RemainingPercent.value_or(0), true};
}

// The reference points into this record and must not outlive it.
const std::vector<SelfTest>& Data::SelfTests() const {
  if (!AtaSmartSelfTestLog.Extended.Table.empty())
    return AtaSmartSelfTestLog.Extended.Table;
  return AtaSmartSelfTestLog.Standard.Table;
}

std::int64_t BlockSize(const Data* d) { return d ? d->BlockSize() : 512; }
std::int64_t BytesRead(const Data* d) { return d ? d->BytesRead() : -1; }
std::int64_t BytesWritten(const Data* d) { return d ? d->BytesWritten() : -1; }
bool HasSMART(const Data* d) { return d && d->HasSMART(); }
// Returns a copy, since a null record has no table to refer to.
std::vector<SelfTest> SelfTests(const Data* d) {
  return d ? d->SelfTests() : std::vector<SelfTest>{};
}

}  // namespace platterly::smart
