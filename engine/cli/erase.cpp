// The steps capacity and wipe take around their own job: unmount, open for
// writing, run, close, and the exFAT format at the end.
#include <algorithm>

#include <fmt/format.h>

#include "cli/erase.h"
#include "term/term.h"

namespace platterly::cli {

namespace {


}  // namespace

base::Result<void> eraseJob(App& a, const disk::Disk& d, const stepFunc& step,
                            std::string_view job_step,
                            const std::function<void(system::RawWritable&)>& job) {
  step(fmt::format("Unmounting {} …", d.ID));
  if (auto un = a.Sys->Volumes().Unmount(d.ID); !un) {
    return base::Fail(base::Errorf(
        "{} could not be unmounted – quit the apps that use it and try again ({})", d.ID,
        un.error()));
  }
  auto dev = a.Sys->OpenRawWrite(d);
  if (!dev) {
    (void)a.Sys->Volumes().Mount(d.ID);  // best effort: the open error is what counts
    return base::Fail(a.rawAccessErr(dev.error()));
  }
  step(job_step);
  job(**dev);
  (void)(*dev)->Close();  // the results are in; a failing close changes none of them
  return base::Ok();
}

base::Result<void> formatAfterErase(App& a, const disk::Disk& d, std::int64_t end,
                                    const stepFunc& step) {
  disk::FormatSpec request{.FS = disk::kExFAT, .Name = std::string(kUntitled), .Size = 0};
  if (end > 0) {
    step(fmt::format("Formatting the first {} of {} as exFAT …",
                     term::Bytes(static_cast<double>(end)), d.ID));
    // The volume starts behind the partition table, so it is that much
    // shorter than the part it has to stay in.
    request.Size = end - disk::kVolumeStart;
  } else {
    step(fmt::format("Formatting {} as exFAT …", d.ID));
  }
  // Not cancellable: a stop request from here on leaves the format to end.
  return format(a, d, request);
}

std::optional<std::int64_t> capacityVolumeEnd(const capacity::Result& result) {
  constexpr std::int64_t kMiB = std::int64_t{1} << 20;
  const std::int64_t usable = result.Usable();
  if (usable == 0) return std::nullopt;
  if (result.Wrap == 0 && result.FirstBad < 0) return 0;
  // A problem anywhere, even in the last part of a MiB that Usable rounds
  // away, keeps the volume off the whole disk. Below a wrap, Usable is the
  // wrap distance; a sector that could not be read back ends the volume
  // sooner, so that nothing is stored on it.
  std::int64_t end = usable;
  if (result.FirstLost >= 0) end = std::min(end, result.FirstLost / kMiB * kMiB);
  if (end <= disk::kVolumeStart) return std::nullopt;
  return end;
}

}  // namespace platterly::cli
