/*
 * Runs the wipe command end to end against a fake system with a simulated disk, in terminal and
 * machine form, and compares exit status, output, error text and the log of unmount, open and
 * format. A typical test sets up an EraseRig, gives it a disk, SMART records or hooks, calls Run
 * with the command line and then reads Out, Err, Events and the log. Hooks on reads, writes,
 * flushes and the format bring on a stop or a departure at a chosen point. identity and
 * printErasure are also called directly with hand-made values. Every Run gets a rig of its own,
 * because stop requests and logs stay in the rig.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/text.h"
#include "cli/erase.h"
#include "cli/erase_fakes_test.h"
#include "cli/fakes_test.h"
#include "cli/pdf_text_test.h"
#include "cloud/certificate.h"

namespace platterly::cli {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using testing::EraseRig;
using testing::kMiB;
using platterly::testing::Fault;
using platterly::testing::FaultDiskOptions;
using testing::DiskOpts;
using platterly::testing::WriteEffect;

// Ends in a newline because it is compared with the whole of standard error, where the terminal
// form prints the usage as a line.
const std::string kUsage =
    "Usage: sudo platterly wipe <disk> [-confirm <disk>] [-important] [-verify sample|full] "
    "[-no-format] [-o certificate.pdf] [-save certificate.json]\n";
// No newline here: the machine form carries this text as the "error" field of an event.
const std::string kJSONUsage =
    "usage: platterly wipe --json <disk> -confirm <disk> [-important] [-verify sample|full] "
    "[-no-format]";

// The stick as a USB disk without a serial number and without SMART: the
// certificate names it by the system's model.
void USBStick(EraseRig& rig) {
  // Serial stays empty on purpose: identity() takes the USB names only together with a serial, so
  // this stick falls through to the system's model with source "OS".
  rig.Stick().USB = disk::USB{.Vendor = "Generic", .Product = "Flash Disk"};
}

// A stick holding old data, so that zeros prove the wipe.
platterly::testing::FaultDisk& OldData(EraseRig& rig, FaultDiskOptions opts = DiskOpts(16 * kMiB)) {
  auto& disk = rig.UseDisk(std::move(opts));
  // Any value but zero would do. Without the fill, a wipe that wrote nothing could still pass
  // AllZero on a disk that started out as zeros.
  disk.Fill(7);
  return disk;
}

// Also true for an empty span, so it proves a wipe only on a disk that has bytes.
bool AllZero(std::span<const std::uint8_t> bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

// Each case runs the same arguments through both forms, which check in a different order. cmdWipe
// asks for root before it looks the disk up, so "sdz" without root is a matter of privileges
// there, while the machine form reports the missing disk. A change to either order shows up in
// these texts.
TEST(Wipe, ChecksBeforeTheDiskIsTouched) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    bool root;
    // 2 is a command line that cannot be understood, 1 a wipe that was understood and refused.
    int status, json_status;
    std::string err;    // terminal: the whole of standard error
    std::string event;  // machine: the error event
  };
  const Case cases[] = {
      {"-verify quick", {"sdb", "-confirm", "sdb", "-verify", "quick"}, true, 2, 2, kUsage,
       kJSONUsage},
      {"two disks", {"sdb", "sdc"}, true, 2, 2, kUsage, kJSONUsage},
      {"no disk", {}, true, 2, 2, kUsage, kJSONUsage},
      {"not root: terminal refuses before the lookup, machine after it",
       {"sdz", "-verify", "full"},
       false,
       1,
       1,
       "Erasing needs root privileges for raw device access:\n"
       "  sudo platterly wipe sdz -verify full\n",
       "disk sdz: no such disk"},
      {"not root with a disk that exists",
       {"sdb", "-confirm", "sdb"},
       false,
       1,
       1,
       "Erasing needs root privileges for raw device access:\n  sudo platterly wipe sdb -confirm sdb\n",
       "erasing needs administrator rights for raw device access"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EraseRig rig;
    // Any effective user other than 0 counts as not root; 1000 stands for an ordinary one.
    rig.h.app.Euid = c.root ? 0 : 1000;
    std::vector<std::string> args{"wipe"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(rig.Run(args), c.status);
    EXPECT_EQ(rig.Err(), c.err);
    EXPECT_EQ(rig.Out(), "");
    // An empty log means that the refusal came before the first unmount or open, which is the
    // point of the test.
    EXPECT_THAT(rig.sys->log, IsEmpty());

    EraseRig json;
    json.h.app.Euid = c.root ? 0 : 1000;
    // Goes in right after the command word. Position 1 is valid even for the case without
    // arguments, since "wipe" is always there. The terminal run is over by now, so args can be
    // changed.
    args.insert(args.begin() + 1, "--json");
    EXPECT_EQ(json.Run(args), c.json_status);
    auto events = json.Events();
    // Must stop the test on failure: events[0] below would otherwise read past the end of an empty
    // list.
    ASSERT_EQ(events.size(), 1u) << json.Out();
    // Compares the whole object, so an extra field in the error event fails as well.
    EXPECT_EQ(events[0], nlohmann::json({{"type", "error"}, {"error", c.event}}));
    EXPECT_THAT(json.sys->log, IsEmpty());
  }
}

// The gate refuses on Linux when a fact cannot be found out: nothing is
// unmounted or opened.
TEST(Wipe, GateFailsClosedBeforeUnmounting) {
  for (bool json : {false, true}) {
    EraseRig rig;
    // The disk itself is still listed, so the lookup succeeds and the refusal comes from
    // checkErasable, which cannot learn what is mounted. The confirmation is given and right, so
    // it cannot be the reason for the refusal.
    rig.sys->volumes.erase("sdb");
    std::vector<std::string> args{"wipe", "sdb", "-confirm", "sdb"};
    if (json) args.push_back("--json");
    EXPECT_EQ(rig.Run(args), 1);
    // The terminal form writes its error to standard error, the machine form as an event to
    // standard output.
    EXPECT_THAT(json ? rig.Out() : rig.Err(), HasSubstr("finding the volumes of sdb: no volumes"));
    EXPECT_THAT(rig.sys->log, IsEmpty());
  }
}

// The plain successful run: confirmed on the command line, sample check, format at the end. It
// pins down the certificate's rows and their column layout for the terminal.
TEST(Wipe, CleanSampleWipeOfAStick) {
  EraseRig rig;
  USBStick(rig);
  auto& disk = OldData(rig);
  EXPECT_EQ(rig.Run({"wipe", "sdb", "-confirm", "sdb"}), 0);
  EXPECT_TRUE(AllZero(disk.Data()));
  // The order matters: volumes are unmounted before the raw device is opened, and the format comes
  // only after the overwrite and the check are done.
  EXPECT_THAT(rig.sys->log, ElementsAre("unmount sdb", "open sdb", "format sdb exfat Untitled 0"));
  const std::string out = rig.Out();
  EXPECT_TRUE(out.starts_with("━━ Erase sdb · Flash Stick · 16.8 MB ━━")) << out;
  // Two blank lines stand between the warning and the certificate: cmdWipe prints one before the
  // wipe and one after it. Anything the progress display or the steps wrote to standard output
  // would land between them and break the match.
  EXPECT_THAT(out, HasSubstr(
      "\n  Platterly overwrites every sector with zeros, reads it back to check, formats the disk\n"
      "  as exFAT and writes an erasure certificate. Everything on sdb is lost.\n"
      "  SSDs, sticks and cards keep spare cells overwriting cannot reach – the certificate says "
      "so.\n\n\n━━ Erasure certificate · Flash Stick ━━"));
  // Sizes are in decimal units: 16 MiB is 16,777,216 bytes, shown as 16.8 MB.
  EXPECT_THAT(out, HasSubstr(
      "  Drive                   Flash Stick\n"
      "  Serial number           not reported  (from OS)\n"
      "  Capacity                16.8 MB  (16,777,216 bytes)\n"
      "  Media                   flash memory (stick or card) · USB\n"
      "  Method                  Overwritten once with zeros, then read back\n"
      "  Overwritten             16.8 MB of 16.8 MB\n"));
  // Starts at the blank after the number of spots, so that number is left open. The seed is exact
  // because the rig's clock stands still: its first ten digits, 1772892300, are the Unix seconds
  // of 2026-03-07 14:05:00 UTC, the time in the Started row.
  EXPECT_THAT(out, HasSubstr(
      " spots read back (first and last MiB, random spots from seed 1772892300000000001)\n"
      "  SHA-256 read back       "));
  EXPECT_THAT(out, HasSubstr(
      "  Started                 2026-03-07 14:05:00 UTC\n"
      "  Finished                2026-03-07 14:05:00 UTC\n"
      "  Afterwards              formatted as exFAT “Untitled”\n"
      "  Result                  ● CLEAN  Erased: all 16.8 MB overwritten with zeros; "));
  EXPECT_THAT(out, HasSubstr("  Notes                   Documented by Platterly: "));
  // The last note closes the output, followed by the blank line from printErasure. No "saved"
  // lines follow, as neither -save nor -o was given.
  EXPECT_TRUE(out.ends_with(" “Purge”.\n\n")) << out;
  EXPECT_THAT(rig.Err(), HasSubstr("  Overwriting sdb …\n"));
}

// The certificate's media: what the system says the disk is, or, where it
// cannot say (a disk behind a USB bridge), what the drive says through the
// bridge (its rotation rate in SMART); a USB disk neither says is flash.
TEST(Wipe, MediaFromTheSystemOrTheDrive) {
  // These are the second notes of a certificate; which of the two appears depends on the media, so
  // it is checked along with it.
  const std::string clear = "For hard disks, overwriting every sector once is NIST SP 800-88 “Clear”.";
  const std::string spare =
      "SSDs, USB sticks and memory cards keep spare cells their controller hides; overwriting "
      "cannot reach them. Data there may survive – for these media this is not a NIST SP "
      "800-88 “Purge”.";
  struct Case {
    std::string what;
    std::optional<bool> solid_state;
    // Beats per minute of the platter do not matter, only zero or not: certificate() turns 0 into
    // solid state and 7200 into a hard disk. It looks at the rate only when solid_state is empty,
    // which is why the last case stays "ssd" in spite of 7200.
    std::optional<std::int64_t> rotation;  // none: no SMART
    std::string media, note;
  } cases[] = {
      {"a stick: neither says", std::nullopt, std::nullopt, "flash", spare},
      {"a hard disk in an enclosure: 7200 rpm through the bridge", std::nullopt, 7200, "hdd", clear},
      {"an SSD in an enclosure: no rotation through the bridge", std::nullopt, 0, "ssd", spare},
      {"the system says SSD", true, 7200, "ssd", spare},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EraseRig rig;
    USBStick(rig);
    rig.Stick().SolidState = c.solid_state;
    // Without a record identity() has no rotation rate to pass on, and the media rests on the
    // system's answer alone.
    if (c.rotation) {
      smart::Data record = testing::SATARecord();
      record.RotationRate = *c.rotation;
      rig.sys->smart.emplace("sdb", record);
    }
    OldData(rig);
    EXPECT_EQ(rig.Run({"wipe", "--json", "sdb", "-confirm", "sdb", "-no-format"}), 0);
    auto results = rig.Events("result");
    ASSERT_EQ(results.size(), 1u) << rig.Out();
    EXPECT_EQ(results[0]["wipe"]["media"], c.media);
    auto cert = nlohmann::json::parse(results[0]["wipe"]["certificate"].get<std::string>());
    EXPECT_EQ(cert["disk"]["media"], c.media);
    // Index 0 is the "Documented by Platterly" note; the one about the media comes second.
    EXPECT_EQ(cert["notes"][1], c.note);
  }
}

// Machine form: progress shares by verification mode, the steps, and the
// result that carries the certificate.
TEST(Wipe, MachineProgressAndResult) {
  struct Case {
    const char* verify;
    double write_end, verify_start;
  };
  // The expected bounds are the share w in jsonWipe: the write pass ends at w, and the read-back
  // covers what is left up to 100.
  for (const Case& c : {Case{"sample", 99, 99}, Case{"full", 50, 50}}) {
    SCOPED_TRACE(c.verify);
    EraseRig rig;
    USBStick(rig);
    // 250 ms per 4 MiB chunk: no event is held back by the limit.
    OldData(rig, DiskOpts(16 * kMiB, 0, 16.0 * kMiB));
    EXPECT_EQ(rig.Run({"wipe", "--json", "sdb", "-confirm", "sdb", "-verify", c.verify}), 0);
    std::vector<double> write, verify;
    for (const auto& e : rig.Events("progress")) {
      (e["phase"] == "write" ? write : verify).push_back(e["percent"].get<double>());
      // The map has the same 320 cells in every event, whatever the disk's size or the phase.
      EXPECT_EQ(e["map"].get<std::string>().size(), 320u);
      // The default of 0 accepts an event that leaves the field out.
      EXPECT_EQ(e.value("unrepaired", 0), 0);
    }
    // 16 MiB in chunks of 4 MiB makes four write events. With the sample check they stand at
    // 24.75, 49.5, 74.25 and 99 percent, with the full check at 12.5, 25, 37.5 and 50.
    ASSERT_EQ(write.size(), 4u);
    EXPECT_DOUBLE_EQ(write.front(), c.write_end / 4);
    EXPECT_DOUBLE_EQ(write.back(), c.write_end);
    ASSERT_FALSE(verify.empty());
    // Strictly greater: the first event of the check already counts some bytes read, so it lies
    // above the end of the write pass.
    EXPECT_GT(verify.front(), c.verify_start);
    EXPECT_DOUBLE_EQ(verify.back(), 100);
    EXPECT_TRUE(std::is_sorted(verify.begin(), verify.end()));

    std::vector<std::string> steps;
    for (const auto& e : rig.Events("step")) steps.push_back(e["message"]);
    // The read-back has no step of its own; clients learn of it from the phase of the progress
    // events.
    EXPECT_THAT(steps, ElementsAre("Unmounting sdb …", "Overwriting sdb …",
                                   "Formatting sdb as exFAT …"));
    auto results = rig.Events("result");
    ASSERT_EQ(results.size(), 1u);
    const nlohmann::json& w = results[0]["wipe"];
    EXPECT_EQ(w["result"], "clean");
    EXPECT_EQ(w["media"], "flash");
    EXPECT_EQ(w["formatted"], true);
    // jsonWipe sets an empty text when the format worked, and the stream leaves the field out
    // instead of sending it empty.
    EXPECT_FALSE(w.contains("format_error"));
    EXPECT_EQ(w["map"], std::string(320, '+'));
    // The certificate travels as a string holding JSON, not as a nested object, and so needs a
    // parse of its own.
    nlohmann::json cert = nlohmann::json::parse(w["certificate"].get<std::string>());
    EXPECT_EQ(cert["verification"]["mode"], c.verify);
    EXPECT_EQ(cert["formatted"], "exFAT “Untitled”");
    EXPECT_EQ(cert["disk"]["identity"], "OS");
    auto erasure = cloud::ParseErasure(w["certificate"].get<std::string>());
    ASSERT_TRUE(erasure);
    // The event's text is for clients that do not read the certificate; both must say the same.
    EXPECT_EQ(w["result_text"], erasure->ResultText());
  }
}

// With -no-format the wipe ends after the check: no format in the log and no Afterwards row. The
// row "every sector" needs CheckedBytes to reach the capacity, so it also shows that the check ran
// to the end.
TEST(Wipe, FullWipeChecksEverySector) {
  EraseRig rig;
  OldData(rig);
  EXPECT_EQ(rig.Run({"wipe", "sdb", "-confirm", "sdb", "-verify", "full", "-no-format"}), 0);
  EXPECT_THAT(rig.Out(), HasSubstr("  Check                   every sector read back\n"));
  EXPECT_THAT(rig.Out(), Not(HasSubstr("Afterwards")));
  EXPECT_THAT(rig.sys->log, ElementsAre("unmount sdb", "open sdb"));
}

// A full check stopped part way: the certificate's Check row says how much
// was read back, not "every sector" (the PDF shows the same rows).
TEST(Wipe, StoppedFullCheckSaysWhatWasReadBack) {
  EraseRig rig;
  OldData(rig);
  // The stop is asked for during the read at 8 MiB, the third chunk of 4 MiB. That chunk still
  // finishes and counts, so 12 MiB or 12,582,912 bytes were read back, shown as 12.6 MB.
  rig.sys->on_read = [&rig](std::int64_t offset) {
    if (offset >= 8 * kMiB) rig.stop.request_stop();
  };
  EXPECT_EQ(rig.Run({"wipe", "sdb", "-confirm", "sdb", "-verify", "full"}), 130);
  EXPECT_THAT(rig.Out(), HasSubstr("  Check                   12.6 MB of 16.8 MB read back\n"));
  EXPECT_THAT(rig.Out(), Not(HasSubstr("every sector read back")));
  EXPECT_THAT(rig.Out(), HasSubstr("● STOPPED"));
}

// The Check row of a certificate, from what it records.
TEST(PrintErasure, CheckRowSaysWhatWasReadBack) {
  struct Case {
    const char* what;
    const char* mode;
    std::int64_t checked;
    std::int64_t spots;
    const char* result;
    const char* want;
  };
  // CheckText tests for "nothing" first, then the mode, and looks at the result only for a sample.
  // That is why a full check with problems still reads "every sector": all bytes were tried. In
  // the sample rows the byte count only has to be above zero, since spots are printed, not sizes.
  const Case cases[] = {
      {"full and complete", "full", 16 * kMiB, 4, "clean", "every sector read back"},
      {"full with problems, every spot tried", "full", 16 * kMiB, 4, "problems",
       "every sector read back"},
      {"full, stopped in the check", "full", 12 * kMiB, 3, "stopped", "12.6 MB of 16.8 MB read back"},
      {"full, stopped before the check", "full", 0, 0, "stopped", "nothing read back"},
      {"sample and complete", "sample", 1016 * 65536, 1016, "clean",
       "1016 spots read back (first and last MiB, random spots from seed 7)"},
      {"sample, stopped in the check", "sample", 40 * 65536, 40, "stopped",
       "40 spots read back before the stop (spots chosen from seed 7)"},
      {"sample, stopped after its first spot", "sample", 65536, 1, "stopped",
       "1 spot read back before the stop (spots chosen from seed 7)"},
      {"sample, stopped before the check", "sample", 0, 0, "stopped", "nothing read back"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    cloud::Erasure e;
    e.Disk.Model = "Flash Stick";
    e.Disk.CapacityBytes = 16 * kMiB;
    e.Verification.Mode = c.mode;
    e.Verification.CheckedBytes = c.checked;
    e.Verification.Spots = c.spots;
    // The std::string makes this a comparison of texts; two const char pointers would compare
    // addresses. The seed is 0 for a full check, whose row never prints one.
    e.Verification.Seed = c.mode == std::string("full") ? 0 : 7;
    e.Result = c.result;
    std::ostringstream out;
    printErasure(out, false, e);
    // The newline at the end makes sure that nothing follows the expected text in the row.
    EXPECT_THAT(out.str(), HasSubstr(std::string("  Check                   ") + c.want + "\n"));
  }
}

// The drive's identity on the certificate: SMART when it names model and
// serial, else the USB identity with a serial, else the system's model.
TEST(Wipe, IdentitySources) {
  smart::Data named = testing::SATARecord();
  // Differs from the full record in the serial alone, so the fall back to USB can have no other
  // cause.
  smart::Data no_serial = named;
  no_serial.SerialNumber.clear();
  struct Case {
    const char* what;
    std::optional<smart::Data> smart;
    std::optional<disk::USB> usb;
    driveIdentity want;
  };
  // In the second case the names are joined as " QEMU HARDDISK " and trimmed on the outside. In
  // the third the join of two empty names is a single blank, which trims to nothing and gives way
  // to the system's model. Firmware comes from SMART only and is empty for the other sources.
  const Case cases[] = {
      {"SMART names the drive", named, disk::USB{.Serial = "USB0001A"},
       {"PLTR TEST SATA", "SATA0001", named.FirmwareVersion, "SMART"}},
      {"SMART without a serial: the USB identity", no_serial,
       disk::USB{.Vendor = " QEMU", .Product = "HARDDISK ", .Serial = "USB0001A"},
       {"QEMU HARDDISK", "USB0001A", "", "USB"}},
      {"USB identity without names: the system's model", std::nullopt,
       disk::USB{.Serial = "USB0001A"}, {"Flash Stick", "USB0001A", "", "USB"}},
      {"USB without a serial: the system's model", std::nullopt, disk::USB{.Vendor = "QEMU"},
       {"Flash Stick", "", "", "OS"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EraseRig rig;
    rig.Stick().USB = c.usb;
    if (c.smart) rig.sys->smart.emplace("sdb", *c.smart);
    // Called without a wipe, as identity() needs just the disk and its SMART record.
    driveIdentity got = identity(rig.h.app, base::Context(), rig.Stick());
    EXPECT_EQ(got.model, c.want.model);
    EXPECT_EQ(got.serial, c.want.serial);
    EXPECT_EQ(got.firmware, c.want.firmware);
    EXPECT_EQ(got.source, c.want.source);
  }
}

// Stopped during the write pass: no format, the certificate says
// "stopped", status 130.
TEST(Wipe, CancelledDuringTheWritePass) {
  for (bool json : {false, true}) {
    SCOPED_TRACE(json ? "machine" : "terminal");
    EraseRig rig;
    OldData(rig);
    // Half of the 16 MiB is written before the stop, so the run has a result to certify, unlike a
    // wipe refused at the start.
    rig.sys->on_write = [&rig](std::int64_t offset) {
      if (offset >= 8 * kMiB) rig.stop.request_stop();
    };
    std::vector<std::string> args{"wipe", "sdb", "-confirm", "sdb"};
    if (json) args.push_back("--json");
    EXPECT_EQ(rig.Run(args), 130);
    // Only the format is missing here: runWipe returns before it when the result is interrupted.
    EXPECT_THAT(rig.sys->log, ElementsAre("unmount sdb", "open sdb"));
    if (json) {
      auto results = rig.Events("result");
      ASSERT_EQ(results.size(), 1u);
      EXPECT_EQ(results[0]["wipe"]["result"], "stopped");
      EXPECT_EQ(results[0]["wipe"]["formatted"], false);
    } else {
      EXPECT_THAT(rig.Out(), HasSubstr("  Result                  ● STOPPED  Stopped before the end – "
                                       "the drive was not completely erased.\n"));
      // A stopped wipe has no digest, and printErasure then drops the row instead of showing an
      // empty one.
      EXPECT_THAT(rig.Out(), Not(HasSubstr("SHA-256")));
    }
  }
}

// Sectors that cannot be written: the certificate reports problems, status 3.
TEST(Wipe, WriteFailuresGiveProblems) {
  // One bad range of 4096 bytes that refuses writes. The wipe goes on past it to the end, so the
  // result is "problems" and not "stopped", and WipeStatus gives 3.
  EraseRig rig;
  Fault stuck = Fault::Bad(4 * kMiB, 4096);
  stuck.on_write = WriteEffect::kFail;
  OldData(rig, DiskOpts(16 * kMiB, 0, 0, {stuck}));
  EXPECT_EQ(rig.Run({"wipe", "--json", "sdb", "-confirm", "sdb"}), 3);
  auto results = rig.Events("result");
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0]["wipe"]["result"], "problems");
  EXPECT_THAT(results[0]["wipe"]["result_text"].get<std::string>(),
              HasSubstr("Problems: 1 write failures"));
}

// A failing format is reported and leaves the status alone; a stop request
// while the format runs leaves the format to end.
TEST(Wipe, FinalFormat) {
  // The status stays 0 because runWipe keeps a format error apart in formatErr, and WipeStatus
  // looks at the wipe's result alone. The disk was erased, whatever became of the format.
  EraseRig failing;
  failing.sys->format_error = base::Error("mkfs.exfat: no such device");
  EXPECT_EQ(failing.Run({"wipe", "sdb", "-confirm", "sdb"}), 0);
  EXPECT_THAT(failing.Err(),
              HasSubstr("Formatting failed – sdb could not be formatted: mkfs.exfat: no such device\n"));
  // The row depends on run.formatted, which is set only after the format succeeded.
  EXPECT_THAT(failing.Out(), Not(HasSubstr("Afterwards")));

  EraseRig json;
  json.sys->format_error = base::Error("mkfs.exfat: no such device");
  EXPECT_EQ(json.Run({"wipe", "--json", "sdb", "-confirm", "sdb"}), 0);
  auto results = json.Events("result");
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0]["wipe"]["formatted"], false);
  EXPECT_EQ(results[0]["wipe"]["format_error"],
            "sdb could not be formatted: mkfs.exfat: no such device");

  EraseRig stopped;
  // By now the wipe has returned its result, so the late request cannot turn it into "stopped".
  stopped.sys->on_format = [&stopped] { stopped.stop.request_stop(); };
  EXPECT_EQ(stopped.Run({"wipe", "sdb", "-confirm", "sdb"}), 0);
  EXPECT_THAT(stopped.Out(), HasSubstr("● CLEAN"));
  EXPECT_THAT(stopped.Out(), HasSubstr("  Afterwards              formatted as exFAT “Untitled”\n"));
}

// Gives each test a folder of its own for certificates and PDFs. The name holds the process ID and
// the test's name, so that tests running side by side in several processes do not meet. Runs
// within one test share the folder.
class WipeFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("platterly-wipe-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  // Takes the folder with all files in it, also after a failed assertion.
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  // The certificate saved at path, read back.
  static base::Result<cloud::Erasure> Saved(const std::string& path) {
    // A file that cannot be opened gives an empty text to the parser, so callers assert on the
    // result before they use it.
    std::ifstream f(path);
    std::stringstream bytes;
    bytes << f.rdbuf();
    return cloud::ParseErasure(bytes.str());
  }

  std::filesystem::path dir_;
};

TEST_F(WipeFiles, SavesTheCertificateAndItsPDF) {
  EraseRig rig;
  const std::string json = Path("cert.json"), pdf = Path("cert.pdf");
  EXPECT_EQ(rig.Run({"wipe", "sdb", "-confirm", "sdb", "-save", json, "-o", pdf}), 0);
  // The JSON is saved before the PDF, and these two lines are the last of the output.
  EXPECT_TRUE(rig.Out().ends_with("Certificate saved: " + json + "\nPDF saved: " + pdf + "\n"))
      << rig.Out();
  for (const std::string& path : {json, pdf}) {
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0) << path;
    // The mask drops the file type that st_mode also holds and leaves the permission bits.
    EXPECT_EQ(st.st_mode & 07777, 0644u) << path;
  }
  auto saved = Saved(json);
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->Result, "clean");
  std::ifstream p(pdf);
  // Five zero bytes to begin with: a file that is shorter than that leaves some of them in place
  // and fails the comparison.
  std::string head(5, '\0');
  p.read(head.data(), 5);
  EXPECT_EQ(head, "%PDF-");
}

// Stopped during the check after the overwrite completed: the result says
// that every sector was overwritten and the check was stopped, not that the
// drive was not erased – in the terminal, in the PDF and in the machine
// form's result. Status 130 and "stopped" as for any stop.
TEST_F(WipeFiles, StoppedInTheCheckAfterACompleteOverwrite) {
  const std::string said = "All 16.8 MB overwritten with zeros; the check was stopped.";
  EraseRig rig;
  OldData(rig);
  // Stops at the first read, whatever its offset. The spot being read still counts, which gives
  // the "1 spot" in the Check row below.
  rig.sys->on_read = [&rig](std::int64_t) { rig.stop.request_stop(); };
  const std::string json = Path("cert.json"), pdf = Path("cert.pdf");
  EXPECT_EQ(rig.Run({"wipe", "sdb", "-confirm", "sdb", "-save", json, "-o", pdf}), 130);
  EXPECT_THAT(rig.Out(), HasSubstr("  Overwritten             16.8 MB of 16.8 MB\n"
                                   "  Check                   1 spot read back before the stop"));
  EXPECT_THAT(rig.Out(), HasSubstr("  Result                  ● STOPPED  " + said + "\n"));
  EXPECT_THAT(rig.Out(), Not(HasSubstr("not completely erased")));
  auto saved = Saved(json);
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->Result, "stopped");
  EXPECT_EQ(saved->ResultText(), said);
  // The checks on the PDF are skipped when no text could be taken from it; the terminal and the
  // saved JSON have been checked by then.
  if (std::string text = testing::CheckedText(pdf); !text.empty()) {
    // The PDF's font draws the dot as a bullet.
    EXPECT_THAT(text, HasSubstr("Result • STOPPED " + said + "\n"));
    EXPECT_THAT(text, Not(HasSubstr("not completely erased")));
  }

  // A new rig, since the stop of the first one has already been requested.
  EraseRig machine;
  OldData(machine);
  machine.sys->on_read = [&machine](std::int64_t) { machine.stop.request_stop(); };
  EXPECT_EQ(machine.Run({"wipe", "--json", "sdb", "-confirm", "sdb"}), 130);
  auto results = machine.Events("result");
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0]["wipe"]["result"], "stopped");
  EXPECT_EQ(results[0]["wipe"]["result_text"], said);
}

// A stick pulled out during the overwrite, the flush or the check: the run
// ends as a failure that says so (status 1, said before the certificate),
// nothing is formatted, and the certificate, saved as asked, calls the wipe
// stopped: no write or read that met the departure is the stick's failure.
// Only after a flush that went through does it say that every byte was
// overwritten; a flush the stick left during counts as the failed write it
// is.
TEST_F(WipeFiles, AStickThatGoesAwayIsCertifiedAsStopped) {
  using ::platterly::testing::Departure;
  // The same sentence ends both forms: after "Error: " on the terminal, and as the last event of
  // the stream.
  const std::string gone = "sdb went away during the wipe – reconnect it and run the wipe again";
  const std::string not_erased = "Stopped before the end – the drive was not completely erased.";
  enum class At { kWrite, kFlush, kCheck };
  struct Case {
    const char* what;
    At at;
    Departure how;
    std::string said;
    // Only the flush counts one failure. There every chunk had been accepted, but without the
    // flush nothing shows that the zeros reached the stick, so the result is "not completely
    // erased" all the same.
    int write_failures;
  };
  const std::vector<Case> cases = {
      {"pulled out during the overwrite", At::kWrite, Departure::kDeleted, not_erased, 0},
      {"pulled out as the zeros are flushed", At::kFlush, Departure::kDeleted, not_erased, 1},
      {"set offline at the check", At::kCheck, Departure::kOffline,
       "All 16.8 MB overwritten with zeros; the check was stopped.", 0},
  };
  for (const Case& c : cases) {
    for (bool machine : {false, true}) {
      SCOPED_TRACE(::testing::Message() << c.what << (machine ? ", machine" : ""));
      EraseRig rig;
      auto& disk = OldData(rig);
      // The disk leaves from within the operation itself, so the command meets the loss in the
      // middle of its work and not at a check beforehand.
      switch (c.at) {
        case At::kWrite:
          disk.OnWrite([&disk, &c](std::int64_t offset, std::int64_t) {
            if (offset >= 8 * kMiB) disk.Leave(c.how);
          });
          break;
        case At::kFlush:
          disk.OnSync([&disk, &c] { disk.Leave(c.how); });
          break;
        case At::kCheck:
          disk.OnRead([&disk, &c](std::int64_t, std::int64_t) { disk.Leave(c.how); });
          break;
      }
      const std::string json = Path("cert.json");
      // All runs of this test use the same path. A certificate left by the case before would
      // otherwise be read as the result of this one.
      std::filesystem::remove(json);
      std::vector<std::string> args{"wipe", "sdb", "-confirm", "sdb", "-save", json};
      if (machine) args.insert(args.begin() + 1, "--json");
      // WipeStatus tests Gone before Interrupted, hence 1 and not the 130 of a stop by the user.
      EXPECT_EQ(rig.Run(args), 1);
      EXPECT_THAT(rig.sys->log, ElementsAre("unmount sdb", "open sdb"));
      if (machine) {
        auto events = rig.Events();
        // Needed for the index size() - 2 below: the result comes next to last, and the error
        // closes the stream.
        ASSERT_GE(events.size(), 2u);
        EXPECT_EQ(events.back(), nlohmann::json({{"type", "error"}, {"error", gone}}));
        const nlohmann::json& w = events[events.size() - 2]["wipe"];
        EXPECT_EQ(w["result"], "stopped") << w.dump();
        EXPECT_EQ(w["result_text"], c.said);
        EXPECT_EQ(w["formatted"], false);
        EXPECT_EQ(w["map"].get<std::string>().find('-'), std::string::npos) << w["map"];
        auto cert = cloud::ParseErasure(w["certificate"].get<std::string>());
        ASSERT_TRUE(cert);
        EXPECT_EQ(cert->WriteFailures, c.write_failures);
        EXPECT_EQ(cert->Verification.Unreadable, 0);
        for (const auto& e : rig.Events("progress")) EXPECT_EQ(e.value("unrepaired", 0), 0) << e.dump();
        // What follows reads standard error and the saved file, which belong to the terminal form.
        continue;
      }
      // ends_with also shows that saving the certificate afterwards added no error of its own.
      EXPECT_TRUE(rig.Err().ends_with("  Overwriting sdb …\nError: " + gone + "\n")) << rig.Err();
      EXPECT_THAT(rig.Out(), HasSubstr("  Result                  ● STOPPED  " + c.said + "\n"));
      EXPECT_THAT(rig.Out(), HasSubstr("Certificate saved: " + json + "\n"));
      auto saved = Saved(json);
      ASSERT_TRUE(saved);
      EXPECT_EQ(saved->Result, "stopped");
      EXPECT_EQ(saved->WriteFailures, c.write_failures);
      EXPECT_EQ(saved->Verification.Unreadable, 0);
      EXPECT_EQ(saved->Verification.SHA256, "");
    }
  }
}

// A certificate that cannot be saved: printed first, then the error, status
// 1, and the PDF is not written.
TEST_F(WipeFiles, SaveIntoAMissingFolder) {
  EraseRig rig;
  // Only the JSON goes to a folder that does not exist. The PDF's path could be written, so its
  // absence shows that cmdWipe gave up at the first failed save.
  const std::string json = Path("missing/cert.json"), pdf = Path("cert.pdf");
  EXPECT_EQ(rig.Run({"wipe", "sdb", "-confirm", "sdb", "-save", json, "-o", pdf}), 1);
  EXPECT_THAT(rig.Out(), HasSubstr("Erasure certificate · Flash Stick"));
  EXPECT_TRUE(rig.Err().ends_with("Error: open " + json + ": no such file or directory\n"))
      << rig.Err();
  EXPECT_FALSE(std::filesystem::exists(pdf));
}

// A saved certificate is outside input: its texts reach the terminal without
// control characters.
TEST(PrintErasure, StripsControlCharacters) {
  // Puts control characters into the model, serial, result and a note, fields that printErasure
  // cleans one by one. A new row that prints a text of the certificate needs the same treatment
  // and a value here.
  cloud::Erasure e;
  e.Disk.Model = "Evil\x1b[2J Stick";
  e.Disk.Serial = "S\rN";
  e.Disk.Identity = "USB";
  e.Disk.Media = "flash";
  e.Result = "clean\x07";
  e.Notes = {"one\x1b]0;title\x07", "two"};
  std::ostringstream out;
  // Without color, since the printer's own escape sequences would otherwise trip the search for
  // \x1b.
  printErasure(out, false, e);
  EXPECT_EQ(out.str().find('\x1b'), std::string::npos) << out.str();
  EXPECT_EQ(out.str().find('\r'), std::string::npos);
  EXPECT_EQ(out.str().find('\x07'), std::string::npos);
  // The carriage return is removed, not replaced by a blank: "S\rN" becomes "SN".
  EXPECT_THAT(out.str(), HasSubstr("  Serial number           SN  (from USB)\n"));
  // The second note has no label and starts after 26 blanks, the column where the values begin.
  EXPECT_THAT(out.str(), HasSubstr("\n                          two\n"));
}

// The notes are long sentences: cut at blanks, every line under the value
// column and within the PDF's page width, so that the PDF never cuts a word
// and carries the rest into the label column.
TEST(PrintErasure, NotesWrapUnderTheValueColumn) {
  cloud::Erasure e;
  e.Disk.Model = "Stick";
  e.Disk.Media = "flash";
  e.Result = "clean";
  e.Notes = {std::string(cloud::kErasureNoteDocumented), std::string(cloud::kErasureNoteSpare)};
  std::ostringstream out;
  printErasure(out, false, e);
  const std::string text = out.str();
  const std::size_t notes = text.find("  Notes                   Documented by Platterly: this certificate");
  ASSERT_NE(notes, std::string::npos) << text;
  std::istringstream lines(text.substr(notes));
  std::string line, joined;
  // The blank line that printErasure puts at the end marks the end of the notes.
  while (std::getline(lines, line) && !line.empty()) {
    // Counts characters, not bytes: the notes contain quotation marks and dashes that take several
    // bytes each in UTF-8.
    EXPECT_LE(base::RuneCount(line), 106u) << line;
    // joined is empty only at the first line, which carries the label; the lines after it must
    // have exactly 26 blanks in front.
    if (!joined.empty()) {
      EXPECT_TRUE(line.starts_with(std::string(26, ' ')) && line[26] != ' ') << line;
      joined += ' ';
    }
    // Cutting by bytes is right here, as the label and the blanks before the value are plain
    // ASCII.
    joined += line.substr(26);
  }
  // Joined again with single blanks, the lines must give both notes word for word, so no word was
  // cut, lost or doubled by the wrapping.
  EXPECT_EQ(joined, std::string(cloud::kErasureNoteDocumented) + " " + std::string(cloud::kErasureNoteSpare));
}

}  // namespace
}  // namespace platterly::cli
