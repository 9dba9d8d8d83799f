// libFuzzer entry over the map file reader: the first line of the input is
// the disk size (decimal), the rest the map file text. A map that is read
// must keep the map's invariants, survive a write and read back unchanged
// (the drive its "# Source" lines name too), and keep them through Set,
// which keeps a tally equal to the count. The input's bytes are also taken
// as a drive's model, serial and USB identity, as a device might report
// them: the map of that drive reads back naming it, and the drive of the
// map is no other drive than it. Built only with -DPLATTERLY_FUZZ=ON
// (clang). A broken invariant traps.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/text.h"
#include "rescue/map.h"
#include "testing/fuzz/check.h"

namespace {

using platterly::rescue::Drive;
using platterly::rescue::Map;

using platterly::fuzz::Check;

void CheckInvariants(const Map& m) {
  std::int64_t at = 0;
  for (std::size_t i = 0; i < m.Areas.size(); ++i) {
    const auto& a = m.Areas[i];
    Check(a.Pos == at && a.Size >= 1 && a.Status.valid());
    if (i > 0) Check(char(m.Areas[i - 1].Status) != char(a.Status));
    at = a.End();
  }
  Check(at == m.Size);
  Check(m.Total({'?', '*', '/', '-', '+'}) == m.Size);
}

}  // namespace

// The input's thirds as a device's texts, kept as the rescue keeps them.
void CheckDeviceText(std::string_view in) {
  using platterly::rescue::IdentityText;
  const std::size_t third = in.size() / 3;
  const Drive kept{4096, IdentityText(in.substr(0, third)), IdentityText(in.substr(third, third)),
                   IdentityText(in.substr(2 * third))};
  Map m = platterly::rescue::NewMap(4096);
  m.Source = kept;
  auto back = platterly::rescue::ReadMap(m.Text("v0"), 4096);
  Check(back.has_value() && back->Source == kept);
  Check(back.has_value() && !platterly::rescue::OtherDrive(back->Source, kept));
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  CheckDeviceText(in);
  const std::size_t nl = in.find('\n');
  if (nl == std::string_view::npos) return 0;
  auto disk = platterly::base::ParseInt(in.substr(0, nl));
  if (!disk) return 0;
  auto m = platterly::rescue::ReadMap(in.substr(nl + 1), *disk);
  if (!m) return 0;
  CheckInvariants(*m);
  Check(m->Overview(320).size() == 320);

  auto back = platterly::rescue::ReadMap(m->Text("v0"), m->Size);
  Check(back.has_value() && back->Areas == m->Areas && back->Pos == m->Pos && back->Source == m->Source);

  platterly::rescue::Tally tally = m->Count();
  m->Set(m->Size / 3, m->Size / 5 + 1, '-', &tally);
  m->Set(-5, m->Size / 7 + 6, '+', &tally);
  m->Set(m->Size - m->Size / 11 - 1, INT64_MAX, '*', &tally);
  CheckInvariants(*m);
  Check(tally == m->Count());
  return 0;
}
