// libFuzzer entry over the ATA decoders: the input is cut into the sectors
// Decode takes (identify, SMART data, thresholds, self-test log, error log,
// device-statistics pages, FARM sectors), each piece's length taken from
// the input itself, and also served to CollectExtraLogs as log pages.
// Built only with -DPLATTERLY_FUZZ=ON (clang). A broken invariant traps.
#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "ata/decode.h"
#include "ata/extra_logs.h"
#include "ata/identify.h"
#include "drivedb/drivedb.h"
#include "smart/data.h"
#include "testing/fuzz/check.h"

namespace {

using platterly::ata::Span;

// Cuts the next piece: two length bytes (modulo 1025, so 0 to 1024 bytes),
// then that many bytes or what is left.
Span Next(Span& in) {
  if (in.size() < 2) {
    Span rest = in;
    in = {};
    return rest;
  }
  std::size_t n = (std::size_t{in[0]} | std::size_t{in[1]} << 8) % 1025;
  in = in.subspan(2);
  n = std::min(n, in.size());
  Span piece = in.first(n);
  in = in.subspan(n);
  return piece;
}

using platterly::fuzz::Check;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace ata = platterly::ata;
  namespace smart = platterly::smart;
  static const platterly::drivedb::DB db = platterly::drivedb::New(
      R"db({ { "DEFAULT", "-", "", "", "-v 9,raw48 -v 194,tempminmax -v 250,hex48" }, })db");

  const Span whole(data, size);
  Span in = whole;
  const Span identify = Next(in), smart_data = Next(in), thresholds = Next(in),
             selftest = Next(in), errors = Next(in);
  ata::ExtraLogs extra;
  for (int page : ata::extraLogPages) {
    const Span p = Next(in);
    extra[smart::RawDevStatKey(page)] = smart::Bytes(p.begin(), p.end());
  }
  const Span farm0 = Next(in), farm1 = Next(in);
  extra[smart::kRawFarmPage0] = smart::Bytes(farm0.begin(), farm0.end());
  extra[smart::kRawFarmPage1] = smart::Bytes(farm1.begin(), farm1.end());

  auto d = ata::Decode(db, identify, smart_data, thresholds, selftest, errors, extra);
  if (d) {
    Check(d->UserCapacity.Bytes >= 0);
    Check(d->AtaSmartAttributes.Table.size() <= 30);
    Check(d->AtaSmartSelfTestLog.Standard.Table.size() <= 21);
    if (d->Temperature) Check(d->Temperature->Current >= 1 && d->Temperature->Current <= 99);
  }
  (void)ata::ParseIdentify(whole);
  (void)ata::parseSelfTestLog(whole);
  (void)ata::SelfTestState(whole);
  (void)ata::ParseFarm(whole, farm1);
  ata::ExtraLogs split;
  ata::SplitSMARTDevStats(whole, split);

  // The whole input as every log page the collector asks for.
  ata::ExtraLogs collected;
  int reads = 0;
  ata::CollectExtraLogs(
      [&](std::uint8_t, std::uint16_t page, int) -> platterly::base::Result<smart::Bytes> {
        ++reads;
        const std::size_t at = std::min<std::size_t>(std::size_t{page} * 512, size);
        return smart::Bytes(whole.begin() + static_cast<std::ptrdiff_t>(at), whole.end());
      },
      "ST4000DM004-2CV104", "", collected);
  Check(reads <= 1 + 1 + 5 + 2);
  return 0;
}
