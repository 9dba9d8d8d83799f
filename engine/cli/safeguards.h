// The gate every disk-erasing command (capacity, format, wipe) passes before
// it touches a disk, the question it asks a person at a terminal, and the
// operations they share with other commands: a disk's visible volumes, the
// sentence saying why a disk matters, and the refusal to take away the disk
// the engine itself runs from.
//
// Every operation asks the platform layer of the App (Sys). On the
// product's original platform (Texts.GOOS "darwin") a failing volume listing
// or own-disk look-up counts as "nothing found". Everywhere else the gate
// fails closed: when the platform cannot tell which disks hold the running
// system, which volumes a disk has, or which disk the engine runs from, the
// erase is refused; and a volume the running system uses (the platform marks
// it with the "System" role: /, /boot, /boot/efi, /usr, /var, /home or swap,
// also below LVM, dm-crypt, RAID or loop devices) refuses the disk outright,
// not only without -important; a file system on the whole disk counts as
// much as one on a partition. Whether a disk is busy (devices stacked on it,
// loop devices over it, active swap) is enforced by the platform's Unmount,
// Format and OpenRawWrite, which refuse such a disk.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "cli/app.h"
#include "disk/disk.h"
#include "system/system.h"

namespace platterly::cli {

// The action phrases the destructive commands pass to checkErasable.
inline constexpr std::string_view kCapacityAction = "the capacity test erases everything on";
inline constexpr std::string_view kFormatAction = "formatting erases everything on";
inline constexpr std::string_view kWipeAction = "erasing destroys everything on";

// True where facts that cannot be found out refuse the erase: every
// platform but the original one.
bool failClosed(const App& a);

// The disk's volumes for which Visible holds, in the order listed; empty
// when the listing fails.
std::vector<disk::Volume> visibleVolumes(App& a, const base::Context& ctx, const disk::Disk& d);

// Why the disk matters, empty when it does not: the first system volume
// ("starts a Mac (macOS on “NAME”)"; elsewhere "holds the running system
// (“NAME”)"), else the first backup volume ("holds Time Machine backups
// (“NAME”)"). A system volume anywhere wins over an earlier backup volume.
// Names are shown without control characters and surrounding blanks; a
// name that leaves nothing is left out with its quotes ("holds Time Machine
// backups").
std::string importance(const std::vector<disk::Volume>& volumes,
                       const system::Texts& texts = system::MacOSTexts);

// The whole disks that hold the folder of the engine's own executable. An
// error when the executable or its location cannot be found.
base::Result<std::vector<std::string>> ownDisks(App& a, const base::Context& ctx);

// Refuses the disk the engine runs from: "Platterly itself runs from ID – it
// cannot take that disk from macOS while it runs. Start Platterly from
// another disk to do this" (the platform's name in place of macOS). When the
// engine's disks cannot be found: no refusal on the original platform,
// elsewhere "finding the disk Platterly runs from: <cause>".
base::Result<void> refuseOwnDisk(App& a, const base::Context& ctx, const disk::Disk& d);

// Runs session (the platform's USB session on the disk) unless the disk is
// the engine's own; refuseOwnDisk's error is returned unchanged.
base::Result<void> usbSession(App& a, const disk::Disk& d,
                              const std::function<base::Result<void>()>& session);

// The gate; the first refusal wins, in this order:
//  1. an internal disk: "ID is an internal disk – only USB sticks, memory
//     cards and external disks can be erased here" (nothing overrides it);
//  2. Location("/") fails: "finding the system disk: <cause>";
//  3. the disk holds "/": "ID holds the running system";
//     fail-closed platforms also: the volume listing fails ("finding the
//     volumes of ID: <cause>"), or a volume has the "System" role ("ID
//     holds the running system");
//  4. refuseOwnDisk;
//  5. confirm is not byte for byte the disk's ID: "ACTION ID – confirm it
//     with -confirm ID";
//  6. the disk matters and important is false: "ID IMPORTANCE – add
//     -important to erase it anyway".
base::Result<void> checkErasable(App& a, const base::Context& ctx, const disk::Disk& d,
                                 std::string_view confirm, bool important,
                                 std::string_view action);

// The outcome of askErase.
struct EraseAnswer {
  std::string Confirm;     // the identifier typed; empty when not ok
  bool Important = false;  // the volume name was typed at the second question
  bool OK = false;         // false: "Nothing was changed." was written
};

// The question before an erase, for a person at a terminal when -confirm
// was not given: lists the visible volumes, asks for the identifier, and
// for a disk that matters asks for the name of its first system or backup
// volume as it is shown (without control characters and surrounding
// blanks), or for the disk's identifier when that name shows nothing.
// Writes to standard output, reads with readLine.
EraseAnswer askErase(App& a, const base::Context& ctx, const disk::Disk& d);

// What a disk job whose disk went away ends with (system::ErrGone inside):
// "ID went away during JOB – reconnect it and AGAIN", e.g. job "the read
// test", again "run the test again".
base::Error wentAway(const disk::Disk& d, std::string_view job, std::string_view again);

// Holds the disk for a job that writes to it, once the platform proves that
// its device is still the disk that was looked up, shown and confirmed
// (System::Hold). Jobs take it before they change anything (unmount, open
// for writing, format) and keep it until they are done, so that whatever
// takes the disk by its name reaches that disk. When another disk has taken
// the name, or the disk went away (and perhaps came back) since: "ID is no
// longer the disk that was confirmed – it went away or was replaced after it
// was looked up, so nothing was changed. Check which disk ID is now and
// start again" (wrapping system::ErrReplaced). Other failures under the
// raw-access rule.
base::Result<std::unique_ptr<system::Held>> holdConfirmed(App& a, const disk::Disk& d);

}  // namespace platterly::cli
