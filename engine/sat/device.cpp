// The Bulk-Only Transport exchange (USB Mass Storage Class Bulk-Only
// Transport rev. 1.0): 5.1 CBW, 5.2 CSW, 5.3 data transfer conditions, 5.3.4
// reset recovery, 6.6 host error handling.
#include "sat/device.h"

#include <array>

#include "sat/cdb.h"

namespace platterly::sat {

const base::Error ErrStalled = base::Error::Sentinel("usb: endpoint stalled");
const base::Error ErrShortTransfer =
    base::Error::Sentinel("adapter returned less data than requested");
const base::Error ErrRejected = base::Error::Sentinel("command rejected by the drive/adapter");

namespace {

// Bulk-Only Mass Storage Reset (BOT 3.1): class request to the interface.
constexpr std::uint8_t kResetRequestType = 0x21;
constexpr std::uint8_t kResetRequest = 0xFF;

constexpr std::uint8_t kStatusPassed = 0;
constexpr std::uint8_t kStatusFailed = 1;

bool Stalled(const Transfer& t) { return t.err && base::Is(*t.err, ErrStalled); }

}  // namespace

base::Result<void> Device::Command(std::span<const std::uint8_t> cdb, std::span<std::uint8_t> data,
                                   Duration timeout) {
  if (cdb.empty() || cdb.size() > 16) {
    return base::Fail(base::Errorf("sat: invalid CDB length {}", cdb.size()));
  }
  if (static_cast<std::int64_t>(data.size()) > kMaxTransfer) {
    return base::Fail(base::Errorf("sat: transfer of {} bytes exceeds {}", data.size(), kMaxTransfer));
  }
  if (Exec) return Exec(cdb, data, timeout);
  if (T == nullptr) return base::Fail(base::Error("sat: no USB transport"));

  ++tag;
  auto cbw = EncodeCBW(tag, static_cast<std::uint32_t>(data.size()), cdb);
  if (auto sent = T->Bulk(Iface.Out, cbw, kCBWTimeout); !sent.ok()) {
    ResetRecovery();
    return base::Fail(*sent.err);
  }

  int received = 0;
  if (!data.empty()) {
    auto in = T->Bulk(Iface.In, data, timeout);
    received = in.n;
    if (Stalled(in)) {
      // The device ended the data phase early (BOT 6.7.2): clear the halt
      // and take the status it has for the command.
      (void)T->ClearHalt(Iface.In);
    } else if (!in.ok()) {
      ResetRecovery();
      return base::Fail(*in.err);
    }
  }

  std::array<std::uint8_t, kCSWLength> csw_bytes{};
  auto status = T->Bulk(Iface.In, csw_bytes, timeout);
  if (Stalled(status)) {
    // A stall in place of the status wrapper: clear it and read once more
    // (BOT 6.7.2, "the host shall ... attempt to receive the CSW again").
    (void)T->ClearHalt(Iface.In);
    csw_bytes.fill(0);
    status = T->Bulk(Iface.In, csw_bytes, timeout);
  }
  if (!status.ok()) {
    ResetRecovery();
    return base::Fail(*status.err);
  }

  const auto n = static_cast<std::size_t>(std::max(status.n, 0));
  auto csw = DecodeCSW(std::span<const std::uint8_t>(csw_bytes).first(std::min(n, kCSWLength)));
  if (!csw || csw->tag != tag) {
    ResetRecovery();
    return base::Fail(base::Error("invalid response from the USB adapter (CSW)"));
  }
  switch (csw->status) {
    case kStatusPassed:
      if (static_cast<std::size_t>(received) < data.size()) {
        return base::Fail(base::Errorf("{}: {} of {} bytes", ErrShortTransfer, received, data.size()));
      }
      return base::Ok();
    case kStatusFailed:
      return base::Fail(ErrRejected);
    default:
      ResetRecovery();
      return base::Fail(base::Error("USB protocol phase error"));
  }
}

void Device::ResetRecovery() {
  if (T == nullptr) return;
  (void)T->Control(kResetRequestType, kResetRequest, 0, static_cast<std::uint16_t>(Iface.Number),
                   {}, kResetTimeout);
  (void)T->ClearHalt(Iface.In);
  (void)T->ClearHalt(Iface.Out);
}

std::string Device::Sense() {
  std::array<std::uint8_t, kSenseLength> sense{};
  if (!Command(kRequestSense, sense, kResetTimeout)) return "";
  return FormatSense(sense);
}

base::Error Device::withSense(base::Error err) {
  if (!base::Is(err, ErrRejected) || Exec) return err;
  auto sense = Sense();
  if (sense.empty()) return err;
  return base::Errorf("{} ({})", err, sense);
}

std::string FormatSense(std::span<const std::uint8_t> sense) {
  if (sense.size() < 4) return "";
  unsigned key = 0, code = 0, qualifier = 0;
  switch (sense[0] & 0x7F) {
    case 0x70:
    case 0x71:  // fixed format (SPC-5 4.4.3)
      if (sense.size() < 14) return "";
      key = sense[2] & 0x0F;
      code = sense[12];
      qualifier = sense[13];
      break;
    case 0x72:
    case 0x73:  // descriptor format (SPC-5 4.4.2)
      key = sense[1] & 0x0F;
      code = sense[2];
      qualifier = sense[3];
      break;
    default:
      return "";
  }
  return fmt::format("Sense {:X}/{:02X}/{:02X}", key, code, qualifier);
}

}  // namespace platterly::sat
