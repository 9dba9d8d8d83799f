/*
 * Checks how Disks turns diskutil and ioreg property lists into disk records, without running
 * either tool. A test fills a FakeTools table with answers keyed by the full command line, hands
 * its Runner to Disks, and then checks the result and often the recorded calls too. The runner
 * keeps a pointer to its FakeTools, so the fake has to outlive the Disks built on it. Two tests
 * skip the runner and call ParseInfo and FindUSB directly on parsed or hand-built trees. Error
 * texts are compared whole, so rewording a message in the reader breaks these tests.
 */
#include "macos/disks.h"

#include <stop_token>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "macos/fake_tools_test.h"

namespace platterly::macos {
namespace {

using ::testing::ElementsAre;
using testing::FakeTools;
using testing::InfoPlist;

// FakeTools joins program and arguments with single spaces and looks that text up, so this has to
// match the reader's arguments in content and order.
const char kIoreg[] = "ioreg -a -r -c IOUSBHostDevice -l -w0";

// The standard fake Mac: an internal SSD disk0 and a USB disk4 with a
// partition disk4s2, a virtual APFS container disk3 with a volume disk3s1,
// and USB disks disk6 (device without idVendor) and disk7 (not in ioreg).
void StandardMac(FakeTools& tools) {
  tools.AnswerFile("diskutil list -plist physical", "list-physical.plist");
  for (const char* id : {"disk0", "disk4", "disk4s2", "disk3", "disk3s1", "disk6", "disk7"}) {
    // The fixture name follows from the identifier: disk4s2 is answered from info-disk4s2.plist.
    // The table holds one answer per command line, so a test that wants another one sets it after
    // StandardMac, not before.
    tools.AnswerFile(std::string("diskutil info -plist ") + id,
                     std::string("info-") + id + ".plist");
  }
  tools.AnswerFile(kIoreg, "ioreg-usb.plist");
}

TEST(DisksTest, ListReadsEveryWholeDisk) {
  FakeTools tools;
  StandardMac(tools);
  Disks disks(tools.Runner());
  // A token reports that it can be stopped only while its stop_source lives (or once a stop was
  // requested). The source therefore stays in scope during List, and the cancellable flag of each
  // call shows that the context was passed on.
  std::stop_source stop;
  auto list = disks.List(base::Context(stop.get_token()));
  ASSERT_TRUE(list.has_value()) << list.error().Message();

  // WholeDisks entries 7 (an integer) and "foo" are skipped.
  EXPECT_THAT(tools.Lines(),
              ElementsAre("diskutil list -plist physical", "diskutil info -plist disk0",
                          "diskutil info -plist disk4", kIoreg));
  for (const auto& call : tools.calls()) {
    EXPECT_TRUE(call.cancellable) << call.Line() << " must run under the caller's context";
  }
  ASSERT_EQ(list->size(), 2u);

  disk::Disk ssd;
  ssd.ID = "disk0";
  ssd.Model = "APPLE SSD AP0512Q";  // trimmed
  ssd.Protocol = "Apple Fabric";
  ssd.SMARTStatus = "Verified";
  ssd.Size = 500277790720;  // TotalSize wins over Size
  ssd.BlockSize = 4096;
  ssd.Internal = true;
  ssd.SolidState = true;
  EXPECT_EQ((*list)[0], ssd);  // the parent equal to the disk is no parent

  disk::Disk usb;
  usb.ID = "disk4";
  usb.Model = "Samsung Portable SSD T7";
  usb.Protocol = "USB";
  usb.SMARTStatus = "Not Supported";
  usb.Size = 1000204886016;  // no TotalSize: Size
  usb.BlockSize = 512;       // 256 is raised to 512
  usb.Internal = false;
  usb.SolidState = std::nullopt;  // "Yes" is not a boolean
  usb.USB = disk::USB{.Vendor = "Samsung", .Product = "PSSD T7",
                      .Serial = "S5SXNG0R123456", .VendorID = 1256,
                      .ProductID = 16737, .Speed = 4};
  EXPECT_EQ((*list)[1], usb);
}

// One failing info run fails the whole listing instead of leaving that disk out, and the error
// names the disk. A failure of the list command itself is passed on as it came.
TEST(DisksTest, ListFailsWhenOneDiskFails) {
  FakeTools tools;
  StandardMac(tools);
  // Replaces the answer that StandardMac stored for the same command line.
  tools.Fail("diskutil info -plist disk4", "diskutil: Could not find disk: disk4");
  Disks disks(tools.Runner());
  auto list = disks.List(base::Context());
  ASSERT_FALSE(list.has_value());
  EXPECT_EQ(list.error().Message(),
            "disk disk4 not found: diskutil: Could not find disk: disk4");

  FakeTools broken;
  broken.Fail("diskutil list -plist physical", "diskutil: exit status 1");
  auto none = Disks(broken.Runner()).List(base::Context());
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().Message(), "diskutil: exit status 1");  // unchanged
}

TEST(DisksTest, PartitionResolvesToWholeDisk) {
  FakeTools tools;
  StandardMac(tools);
  Disks disks(tools.Runner());
  // A bare partition name and a raw device path lead to the same two info commands, so the /dev/r
  // prefix is stripped before diskutil is asked. Both lookups share one Disks, because the kept
  // ioreg answer lives there.
  for (const char* id : {"disk4s2", "/dev/rdisk4s2"}) {
    auto d = disks.Get(base::Context(), id);
    ASSERT_TRUE(d.has_value()) << d.error().Message();
    EXPECT_EQ(d->ID, "disk4");
    EXPECT_TRUE(d->USB.has_value());
  }
  // Two info runs per lookup; ioreg only once for both lookups.
  EXPECT_THAT(tools.Lines(),
              ElementsAre("diskutil info -plist disk4s2", "diskutil info -plist disk4", kIoreg,
                          "diskutil info -plist disk4s2", "diskutil info -plist disk4"));
}

// A chain disk5 -> disk6 -> ... where each answer names the next disk as its
// parent; the last one has none.
void Chain(FakeTools& tools, int first, int last) {
  for (int n = first; n <= last; ++n) {
    std::string id = "disk" + std::to_string(n);
    // The last disk names itself, which counts as having no parent and ends the walk. Chain(tools,
    // 5, 9) answers for disk5 to disk9: five disks, four steps between them.
    std::string parent = n < last ? "disk" + std::to_string(n + 1) : id;
    tools.Answer("diskutil info -plist " + id, InfoPlist(id, parent));
  }
}

// The walk to the parent ends in one of three ways: at a disk without another parent, at the limit
// of five runs, or at a disk already visited. The last two share one message, so the number of
// calls is what tells them apart.
TEST(DisksTest, ParentChain) {
  {
    // Four parent steps: five runs, resolves to the last disk.
    FakeTools tools;
    Chain(tools, 5, 9);
    auto d = Disks(tools.Runner()).Get(base::Context(), "disk5");
    ASSERT_TRUE(d.has_value()) << d.error().Message();
    EXPECT_EQ(d->ID, "disk9");
    EXPECT_EQ(tools.calls().size(), 5u);
  }
  {
    // Five parent steps: refused after five runs, naming the sixth disk.
    FakeTools tools;
    // disk10 has an answer too, so the refusal comes from the limit and not from a failing tool.
    Chain(tools, 5, 10);
    auto d = Disks(tools.Runner()).Get(base::Context(), "disk5");
    ASSERT_FALSE(d.has_value());
    EXPECT_EQ(d.error().Message(),
              "cannot resolve the physical disk of disk10 (parent chain loops)");
    EXPECT_EQ(tools.calls().size(), 5u);
  }
  {
    // A real loop is caught when it comes back, before asking again.
    FakeTools tools;
    tools.Answer("diskutil info -plist disk5", InfoPlist("disk5", "disk6"));
    tools.Answer("diskutil info -plist disk6", InfoPlist("disk6", "disk5"));
    // Run one asks disk5 and gets disk6, run two asks disk6 and gets disk5, which was already
    // seen. That makes two runs, well before the limit.
    auto d = Disks(tools.Runner()).Get(base::Context(), "disk5");
    ASSERT_FALSE(d.has_value());
    EXPECT_EQ(d.error().Message(),
              "cannot resolve the physical disk of disk5 (parent chain loops)");
    EXPECT_EQ(tools.calls().size(), 2u);
  }
}

TEST(DisksTest, VirtualDisksRefused) {
  const std::string tail =
      " is a virtual disk (e.g. an APFS container or disk image) \u2013 please choose the "
      "physical disk, see `platterly list`";
  // The partition disk3s1 is first resolved to its whole disk and refused there, so both
  // identifiers produce the message about disk3.
  for (const char* id : {"disk3", "disk3s1"}) {
    FakeTools tools;
    StandardMac(tools);
    auto d = Disks(tools.Runner()).Get(base::Context(), id);
    ASSERT_FALSE(d.has_value()) << id;
    EXPECT_EQ(d.error().Message(), "disk3" + tail) << id;  // names the container
  }
}

TEST(DisksTest, GetErrors) {
  const base::Error runner_error("diskutil: Could not find disk: disk9");
  struct Case {
    const char* what;
    const char* id;
    std::string answer;  // "" = the runner fails
    std::string want;
  };
  // Rows follow a lookup from the identifier over the run to the fields of the answer. A tool or
  // parse error is appended after "not found", while an answer of the wrong type has no further
  // text to add. In the last row the tab inside the parent name must appear escaped in the
  // message.
  const Case cases[] = {
      {"invalid identifier", "Disk9", "", "\"Disk9\" is not a valid disk identifier (example: disk4)"},
      {"tool fails", "disk9", "", "disk disk9 not found: diskutil: Could not find disk: disk9"},
      {"answer is not a dictionary", "disk9", "<plist><array/></plist>", "disk disk9 not found"},
      {"answer is not a property list", "disk9", "Could not find disk",
       "disk disk9 not found: plist: XML syntax error on line 1: syntax error"},
      {"no device identifier", "disk9", InfoPlist("", ""),
       "disk disk9: diskutil returned no valid device identifier"},
      {"invalid device identifier", "disk9", InfoPlist("Disk9", ""),
       "disk disk9: diskutil returned no valid device identifier"},
      {"invalid parent", "disk9", InfoPlist("disk9", "bad\tparent"),
       "disk disk9: diskutil returned an invalid parent disk \"bad\\tparent\""},
  };
  for (const auto& c : cases) {
    FakeTools tools;
    // An empty string marks a failing tool, so a row cannot express a run that succeeds without
    // printing anything.
    if (c.answer.empty()) {
      tools.Fail("diskutil info -plist disk9", runner_error.Message());
    } else {
      tools.Answer("diskutil info -plist disk9", c.answer);
    }
    auto d = Disks(tools.Runner()).Get(base::Context(), c.id);
    ASSERT_FALSE(d.has_value()) << c.what;
    EXPECT_EQ(d.error().Message(), c.want) << c.what;
  }
}

TEST(DisksTest, InfoValuesOutOfShape) {
  // Sizes: TotalSize below 1 falls back to Size, a negative Size becomes 0;
  // a block size of none becomes 512.
  struct Case {
    std::string extra;
    std::int64_t size;
    std::int64_t block;
  };
  // In the third row TotalSize is 2^64 - 1, which does not fit a signed 64-bit size and is cut to
  // the largest one. In the last row TotalSize is a string and therefore ignored; with no Size to
  // fall back on, the result is 0.
  const Case cases[] = {
      {"<key>TotalSize</key><integer>0</integer><key>Size</key><integer>-5</integer>", 0, 512},
      {"<key>TotalSize</key><integer>-1</integer><key>Size</key><integer>4096</integer>", 4096, 512},
      {"<key>TotalSize</key><integer>18446744073709551615</integer>"
       "<key>DeviceBlockSize</key><integer>4096</integer>",
       std::numeric_limits<std::int64_t>::max(), 4096},
      {"<key>TotalSize</key><string>1000</string>", 0, 512},
  };
  for (const auto& c : cases) {
    // The parse result is dereferenced unchecked, so the extra text of a row has to be
    // well-formed.
    plist::Value v = *plist::Parse(InfoPlist("disk2", "", c.extra));
    auto info = ParseInfo(*v.As<plist::Dict>());
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->Disk.Size, c.size) << c.extra;
    EXPECT_EQ(info->Disk.BlockSize, c.block) << c.extra;
    EXPECT_FALSE(info->Virtual);
    // InfoPlist writes the parent key even when it is empty; an empty value reads as no parent,
    // not as an invalid one.
    EXPECT_EQ(info->Parent, "");
  }
}

TEST(DisksTest, USBIdentity) {
  FakeTools tools;
  StandardMac(tools);
  Disks disks(tools.Runner());

  auto flash = disks.Get(base::Context(), "disk6");
  ASSERT_TRUE(flash.has_value()) << flash.error().Message();
  ASSERT_TRUE(flash->USB.has_value());
  EXPECT_EQ(flash->USB->VendorID, 0);   // no idVendor
  EXPECT_EQ(flash->USB->ProductID, 0);  // 70000 is out of range
  EXPECT_EQ(flash->USB->Speed, 2);
  EXPECT_EQ(flash->USB->Serial, "53335A394E42304B");  // not decoded here
  // SolidState is optional, so this tells a reported false from a value that is unknown.
  EXPECT_EQ(flash->SolidState, false);

  auto reader = disks.Get(base::Context(), "disk7");
  ASSERT_TRUE(reader.has_value());
  EXPECT_FALSE(reader->USB.has_value());  // not in the tree

  auto internal = disks.Get(base::Context(), "disk0");
  ASSERT_TRUE(internal.has_value());
  EXPECT_FALSE(internal->USB.has_value());  // not a USB disk: no search

  // The count covers all three lookups: disk6 fetches the tree, disk7 searches the one already
  // kept, and disk0 needs none.
  int ioreg_runs = 0;
  for (const auto& c : tools.calls()) ioreg_runs += c.program == "ioreg";
  EXPECT_EQ(ioreg_runs, 1);
}

// USB identity is an extra: whatever goes wrong with ioreg, the disk is still returned, only
// without it. The failure is remembered like a good answer, so later lookups do not run the tool
// again.
TEST(DisksTest, FailedIoregIsCachedAndSilent) {
  struct Case {
    const char* what;
    bool fail;
    std::string out;
  };
  const Case cases[] = {
      {"ioreg fails", true, ""},
      {"ioreg prints a dictionary", false, "<plist><dict/></plist>"},
      {"ioreg prints garbage", false, "garbage"},
  };
  for (const auto& c : cases) {
    FakeTools tools;
    StandardMac(tools);
    if (c.fail) {
      tools.Fail(kIoreg, "ioreg: exit status 1");
    } else {
      tools.Answer(kIoreg, c.out);
    }
    Disks disks(tools.Runner());
    // disk4 comes twice, so the remembered failure is met by a different disk and again by the
    // first one.
    for (const char* id : {"disk4", "disk6", "disk4"}) {
      auto d = disks.Get(base::Context(), id);
      ASSERT_TRUE(d.has_value()) << c.what << ": " << d.error().Message();
      EXPECT_FALSE(d->USB.has_value()) << c.what;
    }
    int ioreg_runs = 0;
    for (const auto& call : tools.calls()) ioreg_runs += call.program == "ioreg";
    EXPECT_EQ(ioreg_runs, 1) << c.what;
  }
}

TEST(SearchUSBTest, NearestDeviceAndDepthLimit) {
  auto tree = plist::Parse(testing::ReadFixture("ioreg-usb.plist"));
  ASSERT_TRUE(tree.has_value());
  // This reference points into tree, which has to stay alive for the searches below.
  const plist::List& list = *tree->As<plist::List>();
  // disk4 sits under the T7 inside a hub: the nearest device is the answer.
  auto t7 = FindUSB(list, "disk4s2");
  ASSERT_TRUE(t7.has_value());
  EXPECT_EQ(t7->Product, "PSSD T7");
  EXPECT_FALSE(FindUSB(list, "disk99").has_value());

  // A media node with no device above it gives no match.
  auto orphan = plist::Parse(
      "<plist><array><dict><key>BSD Name</key><string>disk8</string></dict></array></plist>");
  EXPECT_FALSE(FindUSB(*orphan->As<plist::List>(), "disk8").has_value());

  // The search stops below depth 256 (built directly: the reader's own
  // nesting limit keeps parsed trees shallower than that).
  auto nested = [](int depth_of_media) {
    plist::Dict node;
    node.Set("BSD Name", std::string("disk9"));
    for (int d = depth_of_media; d > 0; --d) {
      plist::Dict parent;
      // The last wrap is the outermost node and the only USB device, so the search has to carry it
      // down through all levels in between.
      if (d == 1) {
        parent.Set("IOObjectClass", std::string("IOUSBHostDevice"));
        parent.Set("idVendor", std::int64_t{4660});
      }
      parent.Set("IORegistryEntryChildren", plist::List{plist::Value(std::move(node))});
      // node was moved from one line earlier and gets its new value here, before the next round
      // uses it.
      node = std::move(parent);
    }
    return plist::List{plist::Value(std::move(node))};
  };
  // Depth 256 is the last one searched; one more level and the same media node is no longer found.
  auto found = FindUSB(nested(256), "disk9");
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->VendorID, 4660);
  EXPECT_FALSE(FindUSB(nested(257), "disk9").has_value());
}

TEST(HostDisksTest, StoresOrParent) {
  struct Case {
    const char* what;
    std::string answer;
    std::vector<std::string> want;
  };
  // Expected lists are compared in order. Where Get reports a bad parent or an answer that is no
  // dictionary as an error, HostDisks succeeds with an empty list.
  const Case cases[] = {
      {"two physical stores, duplicates and junk dropped",
       testing::ReadFixture("info-volume-apfs.plist"), {"disk0", "disk1"}},
      {"plain partition", testing::ReadFixture("info-disk4s2.plist"), {"disk4"}},
      {"neither", InfoPlist("disk2", ""), {}},
      {"invalid parent is dropped", InfoPlist("disk2s1", "bogus"), {}},
      {"not a dictionary", "<plist><string>x</string></plist>", {}},
  };
  for (const auto& c : cases) {
    FakeTools tools;
    tools.Answer("diskutil info -plist /Volumes/X", c.answer);
    auto got = Disks(tools.Runner()).HostDisks(base::Context(), "/Volumes/X");
    ASSERT_TRUE(got.has_value()) << c.what << ": " << got.error().Message();
    EXPECT_EQ(*got, c.want) << c.what;
  }

  FakeTools failing;
  // The tool's message comes back unchanged, without the "not found" prefix that Get puts in
  // front.
  failing.Fail("diskutil info -plist /net/share", "diskutil: Could not find disk: /net/share");
  auto err = Disks(failing.Runner()).HostDisks(base::Context(), "/net/share");
  ASSERT_FALSE(err.has_value());
  EXPECT_EQ(err.error().Message(), "diskutil: Could not find disk: /net/share");
}

}  // namespace
}  // namespace platterly::macos
