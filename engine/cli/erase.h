// The three commands that erase a disk: format (one fresh volume through the
// platform's disk tool), capacity (the capacity test, then a format of the
// part that really exists) and wipe (zero overwrite, read-back, format and
// an erasure certificate). Their terminal and machine forms are methods of
// App; this header holds the pieces they share with each other, with the
// pdf command (the certificate's text and PDF) and with their tests.
//
// All three pass the erase gate (safeguards.h) before they touch a disk. A
// format, once started, is never cancelled: System::Format takes no
// cancellation, so a stop request that arrives meanwhile leaves it to run to
// its end, and the run then counts as complete.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "api/records.h"
#include "base/context.h"
#include "base/error.h"
#include "capacity/capacity.h"
#include "cli/app.h"
#include "cli/flags.h"
#include "cloud/certificate.h"
#include "disk/disk.h"
#include "system/system.h"
#include "wipe/wipe.h"

namespace platterly::cli {

// The maker's texts of a PDF the engine writes (certificates here, disk
// reports in the pdf command): the footer's notice and the document's
// author.
inline constexpr std::string_view kPDFNotice =
    "Copyright © 2026 Norvale. Platterly documents what the drive reported; it gives no warranty.";
inline constexpr std::string_view kPDFAuthor = "Norvale";

// A command's flag set with its parse function: the flags are parsed as
// parseInterspersed does, so flags may stand before or after the disk.
class parsedFlags {
 public:
  explicit parsedFlags(FlagSet flags) : flags_(std::make_shared<FlagSet>(std::move(flags))) {}
  Interspersed operator()(const std::vector<std::string>& args) const {
    return parseInterspersed(*flags_, args);
  }
  FlagSet& set() const { return *flags_; }

 private:
  std::shared_ptr<FlagSet> flags_;
};

// --- format -------------------------------------------------------------------

// The parsed values of format's flags; they live as long as the parse
// function they came with.
struct formatFlags {
  std::string* fs = nullptr;       // -fs, default "exfat"
  std::string* name = nullptr;     // -name, default "Untitled"
  std::string* confirm = nullptr;  // -confirm, default ""
  bool* important = nullptr;       // -important
};

// format's flag set: with json, the machine-mode set (jsonFlags, "-json"
// included) instead of the terminal one.
std::pair<formatFlags, parsedFlags> formatFlagSet(App& a, bool json);

// The request for a file-system word (letter case ignored) and a volume
// name: the error of ParseFileSystem, a refusal of a file system the
// platform cannot make (Texts.FileSystems), or the error of CheckName; the
// size is 0 (the whole disk).
base::Result<disk::FormatSpec> formatSpec(const system::Texts& t, std::string_view fs,
                                          std::string_view name);

// "exFAT “Untitled” (MBR)": label, volume name and partition scheme.
std::string formatDescription(const disk::FormatSpec& request);

// Format of the platform, for a caller that holds the disk (holdConfirmed,
// safeguards.h); a failure reads "ID could not be formatted: <cause>". Not
// cancellable.
base::Result<void> format(App& a, const disk::Disk& d, const disk::FormatSpec& request);

// --- the road capacity and wipe share ---------------------------------------

// The name of the volume capacity and wipe leave behind.
inline constexpr std::string_view kUntitled = "Untitled";

// Called with one line of text per stage of a run.
using stepFunc = std::function<void(std::string_view)>;

// For a caller that holds the disk (holdConfirmed, safeguards.h):
// unmounts the disk ("Unmounting ID …"), opens it for writing, announces
// the job with job_step, runs job on the device and closes it again. A disk
// that cannot be unmounted fails with "ID could not be unmounted – quit the
// apps that use it and try again (<cause>)"; one that cannot be opened is
// mounted again and fails with the cause under the raw-access rule. Either
// way job has not run and nothing was written.
base::Result<void> eraseJob(App& a, const disk::Disk& d, const stepFunc& step,
                            std::string_view job_step,
                            const std::function<void(system::RawWritable&)>& job);

// The closing exFAT "Untitled" format of capacity and wipe. end 0: the
// whole disk ("Formatting ID as exFAT …"); end above 0: a volume that ends
// at or before byte end, the rest left free ("Formatting the first SIZE of
// ID as exFAT …"). The error is format's. Not cancellable.
base::Result<void> formatAfterErase(App& a, const disk::Disk& d, std::int64_t end,
                                    const stepFunc& step);

// --- capacity -----------------------------------------------------------------

// What capacity formats after a completed test: 0 for the whole disk when
// everything was read back; otherwise the end of a volume that stays inside
// Usable (so before the first problem, or inside what a wrapping medium
// really stores); none when that leaves no room for a volume.
std::optional<std::int64_t> capacityVolumeEnd(const capacity::Result& result);

// What runCapacity did.
struct capacityRun {
  std::optional<capacity::Result> result;  // none: nothing was tested, or the
                                           // disk went away during the test
  bool formatted = false;                  // the usable part was formatted
  std::int64_t volumeBytes = 0;  // formatted: the part of the disk, from its
                                 // start, that the volume lies in
  std::optional<base::Error> formatErr;    // the format failed
  std::optional<base::Error> err;  // no result: why; with a result: the
                                   // cancellation that ended the test
};

// Holds the disk (holdConfirmed: a disk that is no longer the one confirmed
// gives no result and that refusal) for eraseJob with the capacity test
// over the disk's size and, when the test completed and format is set,
// formatAfterErase up to capacityVolumeEnd (nothing when there is no
// room). step gets one line per stage; progress the test's events. A disk that goes away during the test leaves no result
// and the error "ID went away during the capacity test – reconnect it and
// run the test again" (wrapping system::ErrGone).
capacityRun runCapacity(App& a, const base::Context& ctx, const disk::Disk& d, bool format,
                        const std::function<void(std::string_view)>& step,
                        const capacity::Progress& progress);

// The wire record of a capacity run; volume_bytes is capacityRun's
// volumeBytes (0 when nothing was formatted).
api::Capacity newCapacity(const capacity::Result& result, bool formatted, std::int64_t volume_bytes,
                          const std::optional<base::Error>& format_error);

// --- wipe ---------------------------------------------------------------------

// The parsed values of wipe's flags.
struct wipeFlags {
  std::string* confirm = nullptr;  // -confirm
  std::string* verify = nullptr;   // -verify, "sample" or "full"
  std::string* out = nullptr;      // -o, the certificate PDF
  std::string* save = nullptr;     // -save, the certificate JSON
  bool* important = nullptr;       // -important
  bool* noFormat = nullptr;        // -no-format
};

std::pair<wipeFlags, parsedFlags> wipeFlagSet(App& a, bool json);

// Who the certificate names: from SMART when it gives a model and a serial,
// else from the USB identity when it has a serial, else the system's model.
// rotation is the drive's own rotation rate from SMART whenever it gave
// one (0 for solid state), also through a USB bridge.
struct driveIdentity {
  std::string model;
  std::string serial;
  std::string firmware;
  std::string source;  // "SMART", "USB" or "OS"
  std::optional<std::int64_t> rotation{};
};
driveIdentity identity(App& a, const base::Context& ctx, const disk::Disk& d);

// What runWipe did.
struct wipeRun {
  std::optional<wipe::Result> result;    // none: nothing was wiped
  std::string formatted;                 // "exFAT “Untitled”" after a format
  std::optional<base::Error> formatErr;  // the format failed
  std::optional<base::Error> err;        // no result: why; else the cancellation,
                                         // or that the disk went away
};

// Holds the disk (holdConfirmed: a disk that is no longer the one confirmed
// gives no result and that refusal) for eraseJob with the wipe (full: read
// back everything, else samples) and, when the wipe completed and format
// is set, formatAfterErase of the whole disk. A disk that goes away during the wipe leaves its result (Gone set,
// certified as stopped), no format and the error "ID went away during the
// wipe – reconnect it and run the wipe again" (wrapping system::ErrGone).
wipeRun runWipe(App& a, const base::Context& ctx, const disk::Disk& d, bool full, bool format,
                const std::function<void(std::string_view)>& step, const wipe::Progress& progress);

// The certificate's bytes for a wipe of d (engine version, system and
// architecture from the App).
base::Result<std::string> certificate(App& a, const disk::Disk& d, const driveIdentity& id,
                                      const wipe::Result& result, std::string_view formatted);

// The certificate as terminal text: a header, its rows and an empty line.
// Every text from the document is shown without control characters.
void printErasure(std::ostream& w, bool color, const cloud::Erasure& e);

// The certificate as a PDF: printErasure with colour, title "Erasure
// Certificate", the lines "Documented by Platterly <version>", "Generated
// <local time>" and extra_lines under it.
std::string erasurePDF(App& a, const cloud::Erasure& e, const std::vector<std::string>& extra_lines);

}  // namespace platterly::cli
