// The pieces the two forms of `bench` share: its flags, where the test file
// for the write tests goes, the run itself (open the disk, create the test
// file, benchmark, remove the file), the USB bottleneck sentence and the wire
// record. The reads run on the raw disk; the writes only ever go to a
// temporary file on one of the disk's mounted volumes, never to the disk.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "api/records.h"
#include "base/context.h"
#include "base/error.h"
#include "bench/bench.h"
#include "cli/app.h"
#include "cli/flags.h"
#include "disk/disk.h"

namespace platterly::cli {

// The flags of both forms.
struct benchOptions {
  std::int64_t* Seconds = nullptr;  // -seconds: seconds per test, 1 to 60 (default 5)
  bool* NoWrite = nullptr;          // -no-write: only the read tests
  // -seconds lies in 1 to 60.
  bool InRange() const { return *Seconds >= 1 && *Seconds <= 60; }
};
benchOptions benchFlags(FlagSet& flags);

// Where the test file of the write tests goes.
struct writePlace {
  disk::Volume Volume;   // the chosen volume
  std::int64_t Size = 0; // bytes of the test-file region, a multiple of 1 MiB
  // When not empty the write tests do not run, and this says why.
  std::string Skipped;
};

// The mounted, non-system visible volume of the disk with the most free
// space (the first of equals); the region is a quarter of its free space,
// at most 1 GiB, cut to whole MiB. Skipped: "not run (-no-write)", "no
// mounted volume on the disk to write a test file to", or "not enough free
// space on “NAME” for a test file" (below 256 MiB free).
writePlace benchPlace(App& a, const base::Context& ctx, const disk::Disk& d, bool no_write);

// What runBench gave: no result when the disk could not be opened or the
// run refused its parameters (Err says why); with a result, Err is the
// failure to remove the test file.
struct benchRun {
  std::optional<bench::Result> Result;
  std::optional<base::Error> Err;
  writePlace Place;  // Skipped set when the test file could not be created
};

// Opens the raw disk (a failure goes through rawAccessErr), creates the
// test file unless the place is skipped, runs the benchmark on the App's
// clock with a PCG seeded from the clock, then removes the test file.
benchRun runBench(App& a, const base::Context& ctx, const disk::Disk& d, std::int64_t seconds,
                  const bench::Progress& progress, writePlace place);

// The USB bottleneck sentence for a USB disk's sequential read; "" for
// other disks and when there is nothing to say.
std::string connection(const disk::Disk& d, const bench::Result& r);

// The wire record of a run.
api::Bench newBench(const disk::Disk& d, const bench::Result& r, const writePlace& place);

}  // namespace platterly::cli
