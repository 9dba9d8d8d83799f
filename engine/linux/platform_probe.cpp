// platform_probe: prints what the Linux platform layer finds, as plain text,
// so that tests on real kernels (the QEMU guest) can compare it with the
// kernel's own view. Not part of the engine.
//
//   platform_probe list                    every disk, one block each
//   platform_probe get ID                  the disk behind an identifier
//   platform_probe volumes ID              the volumes of a disk
//   platform_probe location PATH           the disks behind a path
//   platform_probe read ID OFFSET LENGTH   raw bytes of the disk to stdout
//   platform_probe smart ID                the disk's SMART record, in brief
//   platform_probe smart-as-nobody ID      the same after giving up root
//
// Exit status 0, or 1 with "error: ..." on standard error.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/text.h"
#include "linux/discovery.h"
#include "linux/system.h"

namespace {

using platterly::base::Quote;
namespace pl = platterly::linux;

int Fail(const std::string& message) {
  std::fprintf(stderr, "error: %s\n", message.c_str());
  return 1;
}

void PrintDisk(const platterly::disk::Disk& d) {
  fmt::print("disk {} model={} protocol={} size={} block={} location={} kind={}\n", d.ID,
             Quote(d.Model), Quote(d.Protocol), d.Size, d.BlockSize, d.Location(), d.Kind());
  if (d.USB) {
    int bus = 0, address = 0;
    if (auto b = pl::FindBlock(pl::Paths{}, d.ID))
      if (auto u = pl::FindUSBDevice(pl::Paths{}, *b)) {
        bus = u->bus;
        address = u->address;
      }
    fmt::print("  usb vendor={} product={} serial={} id={:04x}:{:04x} speed={} bus={} address={}\n",
               Quote(d.USB->Vendor), Quote(d.USB->Product), Quote(d.USB->Serial), d.USB->VendorID,
               d.USB->ProductID, Quote(d.USB->SpeedString()), bus, address);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  pl::System sys;
  platterly::base::Context ctx;
  if (args.size() == 1 && args[0] == "list") {
    auto disks = sys.ListDisks(ctx);
    if (!disks) return Fail(disks.error().Message());
    for (const auto& d : *disks) PrintDisk(d);
    return 0;
  }
  if (args.size() == 2 && args[0] == "get") {
    auto d = sys.GetDisk(ctx, args[1]);
    if (!d) return Fail(d.error().Message());
    PrintDisk(*d);
    return 0;
  }
  if (args.size() == 2 && args[0] == "volumes") {
    auto vs = sys.DiskVolumes(ctx, args[1]);
    if (!vs) return Fail(vs.error().Message());
    for (const auto& v : *vs)
      fmt::print("volume {} name={} mount={} bytes={} system={}\n", v.ID, Quote(v.Name),
                 Quote(v.MountPoint), v.Bytes, v.System());
    return 0;
  }
  if (args.size() == 2 && args[0] == "location") {
    auto loc = sys.Location(ctx, args[1]);
    if (!loc) return Fail(loc.error().Message());
    std::string disks;
    for (const auto& id : loc->Disks) disks += (disks.empty() ? "" : ",") + id;
    fmt::print("location disks={} free={}\n", disks, loc->Free);
    return 0;
  }
  if (args.size() == 4 && args[0] == "read") {
    auto d = sys.GetDisk(ctx, args[1]);
    if (!d) return Fail(d.error().Message());
    auto offset = platterly::base::ParseInt(args[2]);
    auto length = platterly::base::ParseInt(args[3]);
    if (!offset || !length || *length < 0 || *length > (1 << 30)) return Fail("bad offset or length");
    auto dev = sys.OpenRaw(*d);
    if (!dev) return Fail(dev.error().Message());
    std::vector<std::uint8_t> buf(static_cast<std::size_t>(*length));
    auto r = (*dev)->ReadAt(buf, *offset);
    if (r.n > 0 && std::fwrite(buf.data(), 1, static_cast<std::size_t>(r.n), stdout) != static_cast<std::size_t>(r.n))
      return Fail("write to standard output failed");
    std::fflush(stdout);
    (void)(*dev)->Close();
    if (r.err) return Fail(fmt::format("read {} of {} bytes: {}", r.n, *length, r.err->Message()));
    return 0;
  }
  if (args.size() == 2 && (args[0] == "smart" || args[0] == "smart-as-nobody")) {
    auto d = sys.GetDisk(ctx, args[1]);
    if (!d) return Fail(d.error().Message());
    if (args[0] == "smart-as-nobody" && (setgid(65534) != 0 || setuid(65534) != 0))
      return Fail("cannot give up root");
    auto data = sys.ReadSMART(ctx, *d);
    if (!data) return Fail(data.error().Message());
    fmt::print("smart source={} model={} serial={} has_smart={} passed={} attributes={}\n",
               Quote(data->Source), Quote(data->ModelName), Quote(data->SerialNumber),
               data->HasSMART(), data->SmartStatus ? (data->SmartStatus->Passed ? "yes" : "no") : "unknown",
               data->AtaSmartAttributes.Table.size());
    return 0;
  }
  std::fprintf(stderr,
               "usage: platform_probe list | get ID | volumes ID | location PATH | read ID OFFSET LENGTH"
               " | smart ID | smart-as-nobody ID\n");
  return 2;
}
