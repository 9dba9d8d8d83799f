#include "linux/discovery.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <filesystem>

#include "base/text.h"
#include "linux/mounts.h"
#include "system/texts.h"

namespace platterly::linux {

namespace fs = std::filesystem;

namespace {

std::string Trimmed(const std::optional<std::string>& s) {
  return s ? std::string(base::TrimSpace(*s)) : std::string();
}

// Device text without control characters, trimmed.
std::string Cleaned(std::string_view s) {
  const std::string stripped = base::StripControl(s);
  return std::string(base::TrimSpace(stripped));
}

base::Error VirtualDisk(const std::string& name) {
  return base::Error(fmt::format(
      "{} is a virtual disk (e.g. a loop device, device-mapper or RAID volume) – please "
      "choose the physical disk, see `platterly list`",
      name));
}

// Folder names on the way from the sysfs root to the device.
std::vector<std::string> Components(const Paths& paths, const Block& b) {
  std::error_code ec;
  fs::path root = fs::canonical(paths.sys, ec);
  if (ec) root = paths.sys;
  std::vector<std::string> out;
  for (const fs::path& part : b.dir.lexically_relative(root)) out.push_back(part.string());
  return out;
}

bool AllDigits(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

bool NumberedAs(std::string_view component, std::string_view prefix) {
  return component.starts_with(prefix) && AllDigits(component.substr(prefix.size()));
}

std::string Transport(const Paths& paths, const Block& b, bool usb, bool& sd_card) {
  sd_card = false;
  if (usb) return "USB";
  auto parts = Components(paths, b);
  for (const std::string& c : parts) {
    if (c == "nvme") return "NVMe";
    if (NumberedAs(c, "ata")) return "SATA";
    if (c == "mmc_host") {
      std::string type = Trimmed(ReadAttr(b.dir / "device" / "type"));
      sd_card = type == "SD";
      return type.empty() ? "MMC" : type;
    }
    if (NumberedAs(c, "virtio")) return "Virtio";
  }
  for (const std::string& c : parts)
    if (NumberedAs(c, "host")) return "SCSI";
  return "";
}

// True when a device folder above b says it can be unplugged (PCI devices
// behind Thunderbolt or hot-plug bridges, USB ports).
bool HotPluggable(const Paths& paths, const Block& b) {
  std::error_code ec;
  fs::path root = fs::canonical(paths.sys, ec);
  for (fs::path dir = b.dir.parent_path(); dir.has_relative_path() && dir != root;
       dir = dir.parent_path()) {
    if (Trimmed(ReadAttr(dir / "removable")) == "removable") return true;
    if (dir == dir.parent_path()) break;
  }
  return false;
}

std::uint16_t HexID(const std::optional<std::string>& text) {
  if (!text) return 0;
  auto v = base::ParseUint(fmt::format("0x{}", base::TrimSpace(*text)));
  if (!v || *v > 0xFFFF) return 0;
  return static_cast<std::uint16_t>(*v);
}

// The data of a SCSI VPD page the kernel kept from the device, when the
// page has the code asked for. SPC-4's VPD page header: the page code in
// byte 1, the page length in bytes 2-3 (big-endian), the data from byte 4;
// a length beyond what the kernel kept is cut to it.
std::optional<std::string> VPDPage(const Block& whole, std::string_view attr, unsigned char code) {
  auto page = ReadAttr(whole.dir / "device" / attr);
  if (!page || page->size() < 4) return std::nullopt;
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>((*page)[i]); };
  if (byte(1) != code) return std::nullopt;
  const std::size_t length = std::min<std::size_t>(page->size() - 4, (byte(2) << 8) | byte(3));
  return page->substr(4, length);
}

// Whether the device itself says its medium is solid state (true) or
// rotating (false): the MEDIUM ROTATION RATE of its Block Device
// Characteristics VPD page B1h (SBC-4: bytes 4-5 of the page, coded as ATA
// IDENTIFY word 217: 0001h non-rotating, 0401h-FFFEh rpm, 0000h not
// reported, the rest reserved), which the kernel reads where the device and
// its driver let it (UAS bridges do; usb-storage reads no VPD pages).
// Nothing when it does not say.
std::optional<bool> SaysSolidState(const Block& whole) {
  auto page = VPDPage(whole, "vpd_pgb1", 0xB1);
  if (!page || page->size() < 2) return std::nullopt;
  const unsigned rate = (static_cast<unsigned char>((*page)[0]) << 8) |
                        static_cast<unsigned char>((*page)[1]);
  if (rate == 1) return true;
  if (rate >= 0x0401 && rate <= 0xFFFE) return false;
  return std::nullopt;
}

int SmallInt(const std::optional<std::string>& text) {
  if (!text) return 0;
  auto v = base::ParseInt(base::TrimSpace(*text));
  if (!v || *v < 0 || *v > 1'000'000) return 0;
  return static_cast<int>(*v);
}

}  // namespace

int SpeedCode(std::string_view sysfs_speed) {
  static constexpr std::string_view kSpeeds[] = {"1.5", "12", "480", "5000", "10000", "20000"};
  sysfs_speed = base::TrimSpace(sysfs_speed);
  for (int i = 0; i < 6; ++i)
    if (sysfs_speed == kSpeeds[i]) return i;
  return -1;
}

std::string DriveSerial(const Block& whole) {
  // SPC-4 table 643: the serial number is the data of page 80h, padded
  // with blanks or NULs.
  if (auto serial = VPDPage(whole, "vpd_pg80", 0x80)) {
    std::replace(serial->begin(), serial->end(), '\0', ' ');
    if (std::string s = Cleaned(*serial); !s.empty()) return s;
  }
  for (const fs::path& attr : {whole.dir / "device" / "serial", whole.dir / "serial"}) {
    if (auto text = ReadAttr(attr)) {
      if (std::string s = Cleaned(*text); !s.empty()) return s;
    }
  }
  return "";
}

std::optional<USBDevice> FindUSBDevice(const Paths& paths, const Block& whole) {
  std::error_code ec;
  fs::path root = fs::canonical(paths.sys, ec);
  for (fs::path dir = whole.dir.parent_path(); dir.has_relative_path() && dir != root;
       dir = dir.parent_path()) {
    if (!fs::exists(dir / "idVendor", ec) || !fs::exists(dir / "busnum", ec)) continue;
    USBDevice d;
    d.usb.Vendor = Trimmed(ReadAttr(dir / "manufacturer"));
    d.usb.Product = Trimmed(ReadAttr(dir / "product"));
    d.usb.Serial = Trimmed(ReadAttr(dir / "serial"));
    d.usb.VendorID = HexID(ReadAttr(dir / "idVendor"));
    d.usb.ProductID = HexID(ReadAttr(dir / "idProduct"));
    d.usb.Speed = SpeedCode(Trimmed(ReadAttr(dir / "speed")));
    d.bus = SmallInt(ReadAttr(dir / "busnum"));
    d.address = SmallInt(ReadAttr(dir / "devnum"));
    d.sys_path = dir.string();
    return d;
  }
  return std::nullopt;
}

base::Result<disk::Disk> ReadDisk(const Paths& paths, const Block& b) {
  disk::Disk d;
  d.ID = b.name;
  d.Model = Trimmed(ReadAttr(b.dir / "device" / "model"));
  if (d.Model.empty()) d.Model = Trimmed(ReadAttr(b.dir / "device" / "name"));  // MMC/SD
  auto usb = FindUSBDevice(paths, b);
  bool sd_card = false;
  d.Protocol = Transport(paths, b, usb.has_value(), sd_card);
  d.Size = BlockBytes(b);
  auto block_size = base::ParseInt(Trimmed(ReadAttr(b.dir / "queue" / "logical_block_size")));
  d.BlockSize = block_size && *block_size >= 512 ? *block_size : 512;
  // The kernel marks every disk rotating unless it learns otherwise, and
  // behind usb-storage it learns nothing: a stick or a card reader reads 1
  // like a hard disk. On USB that 1 is therefore no answer, and the disk is
  // rotating only where it says so itself. A 0 is always the kernel's
  // finding (from the device's own page, or mmc and NVMe by their kind).
  std::string rotational = Trimmed(ReadAttr(b.dir / "queue" / "rotational"));
  if (rotational == "0") d.SolidState = true;
  if (rotational == "1") d.SolidState = usb ? SaysSolidState(b) : std::optional<bool>(false);
  bool removable = Trimmed(ReadAttr(b.dir / "removable")) == "1";
  d.Internal = !(removable || usb || sd_card || HotPluggable(paths, b));
  if (usb) d.USB = usb->usb;
  // What proves later that a device opened under this name is this disk.
  d.Instance = disk::Instance{.Device = b.number, .Serial = DriveSerial(b)};
  std::uint64_t seq = 0;
  const std::string seq_text = Trimmed(ReadAttr(b.dir / "diskseq"));
  if (auto [end, ec] = std::from_chars(seq_text.data(), seq_text.data() + seq_text.size(), seq);
      !seq_text.empty() && ec == std::errc() && end == seq_text.data() + seq_text.size())
    d.Instance->Sequence = seq;
  return d;
}

base::Result<std::vector<disk::Disk>> ListDisks(const Paths& paths) {
  auto blocks = AllBlocks(paths);
  if (!blocks) return base::Fail(blocks.error());
  std::vector<disk::Disk> disks;
  for (const Block& b : *blocks) {
    if (b.partition || !disk::IsID(b.name) || IsVirtual(paths, b)) continue;
    if (Trimmed(ReadAttr(b.dir / "hidden")) == "1") continue;
    auto d = ReadDisk(paths, b);
    if (!d) return base::Fail(base::Errorf("disk {}: {}", b.name, d.error()));
    disks.push_back(std::move(*d));
  }
  return disks;
}

base::Result<disk::Disk> GetDisk(const Paths& paths, const std::string& text) {
  auto id = disk::NormalizeLinuxID(text, system::LinuxTexts.ExampleDisk);
  if (!id) {
    // Kernel names that are no disk identifiers (loop0, dm-1, md127, zram0,
    // /dev/mapper/x): when they name a virtual device, say so.
    std::string name = text.starts_with("/dev/") ? DevNodeName(paths, text) : text;
    if (auto b = FindBlock(paths, name)) {
      auto whole = WholeBlock(paths, *b);
      if (whole && IsVirtual(paths, *whole)) return base::Fail(VirtualDisk(whole->name));
    }
    return base::Fail(id.error());
  }
  auto b = FindBlock(paths, *id);
  if (!b) {
    if (b.error().Is(std::errc::no_such_file_or_directory))
      return base::Fail(base::Error(fmt::format("disk {} not found", *id)));
    return base::Fail(base::Errorf("disk {} not found: {}", *id, b.error()));
  }
  auto whole = WholeBlock(paths, *b);
  if (!whole) return base::Fail(base::Errorf("disk {}: {}", *id, whole.error()));
  if (IsVirtual(paths, *whole)) return base::Fail(VirtualDisk(whole->name));
  if (!disk::IsID(whole->name))
    return base::Fail(base::Error(fmt::format("disk {}: sysfs gives an invalid parent disk {}", *id,
                                              base::Quote(whole->name))));
  auto d = ReadDisk(paths, *whole);
  if (!d) return base::Fail(base::Errorf("disk {}: {}", whole->name, d.error()));
  return d;
}

}  // namespace platterly::linux
