/*
 * Checks loading, opening and transfers against a scripted library, and loads the real one where
 * it is installed. FakeApi fills the Api table with functions that share their state through the
 * global pointer bus, which the FakeLibusb fixture points at its own FakeBus for the length of a
 * test. A test scripts devices and result codes there, calls the engine's code, then compares
 * results, counters and recorded bytes. The library's device and handle pointers are really
 * addresses of FakeDevice entries, so the devices vector must not change while a handle is open.
 */
#include "usb/usb.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sat/transport.h"

namespace platterly::usb {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The value must be exactly "true". The real-library test uses this to fail on a missing libusb in
// CI, where it would skip on another machine.
bool InCI() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string(ci) == "true";
}

// ---------------------------------------------------------------------------
// A fake libusb behind the Api table: a bus of devices and scripted
// transfers, with counters for what the engine must always undo.

struct FakeDevice {
  // These are the IDs the tests ask for, so a case spells out only what differs from a matching
  // device.
  std::uint16_t vendor = 0x46f4, product = 0x0001;
  std::string serial{};
  // The index under which u_string finds the serial. With 0, USBHandle::String returns "" before
  // it calls the library.
  std::uint8_t serial_index = 3;
  int bus = 1, address = 2;
  // A negative value makes that step fail for this device alone; 0 lets it succeed.
  int descriptor_rc = 0, open_rc = 0;
};

// One scripted library with its records. After each test of opening, the counters must balance: as
// many closes as opens, and an exit for each context that was started.
struct FakeBus {
  std::vector<FakeDevice> devices{};
  int init_rc = 0;
  ssize_t list_rc = 0;  // negative: listing fails
  // unrefs adds up the flag given to u_free_device_list, so 1 shows that a single free also
  // released the devices.
  int inits = 0, exits = 0, frees = 0, unrefs = 0, opens = 0, closes = 0;
  std::vector<libusb_device*> list{};

  // Transfers.
  int rc = 0;                     // result of the next call
  // Set apart from the bytes really copied, so that a test can report impossible counts such as
  // 9999 or -5.
  int transferred = 0;            // bulk: count the library reports
  std::vector<std::uint8_t> in{};   // bytes the device sends
  // Replaced by each OUT transfer that carries data, so it shows the latest one and not a running
  // total.
  std::vector<std::uint8_t> out{};  // bytes the host sent
  int calls = 0;
  // The milliseconds handed over by the latest transfer, after the conversion by ms().
  unsigned int timeout = 0;
  std::vector<std::string> ops{};
};

// The table holds plain function pointers, which cannot carry a capture, so the fake functions
// reach their state through this global. It is null outside the fixture; code there may call only
// functions that leave it alone, such as u_error_name.
FakeBus* bus = nullptr;

// Turns a library pointer back into the FakeDevice whose address it carries. A handle is the same
// address as its device, so both overloads lead to the same entry.
FakeDevice* Dev(libusb_device* d) { return reinterpret_cast<FakeDevice*>(d); }
FakeDevice* Dev(libusb_device_handle* h) { return reinterpret_cast<FakeDevice*>(h); }

const char* ErrorName(int code) {
  switch (code) {
    case LIBUSB_ERROR_IO: return "LIBUSB_ERROR_IO";
    case LIBUSB_ERROR_ACCESS: return "LIBUSB_ERROR_ACCESS";
    case LIBUSB_ERROR_NO_DEVICE: return "LIBUSB_ERROR_NO_DEVICE";
    case LIBUSB_ERROR_TIMEOUT: return "LIBUSB_ERROR_TIMEOUT";
    case LIBUSB_ERROR_PIPE: return "LIBUSB_ERROR_PIPE";
    // This branch exercises the fallback in USBError::Error, where -42 reads "error -42".
    default: return nullptr;  // no name: "error %d"
  }
}

Api FakeApi() {
  Api a;
  a.u_init = [](libusb_context** ctx) {
    // Counted even when init_rc makes the call fail, so inits and exits match only in tests where
    // the init succeeds.
    ++bus->inits;
    *ctx = reinterpret_cast<libusb_context*>(bus);
    return bus->init_rc;
  };
  a.u_exit = [](libusb_context*) { ++bus->exits; };
  a.u_get_device_list = [](libusb_context*, libusb_device*** list) -> ssize_t {
    // Fails before the list pointer is written, so the caller has nothing to free and frees must
    // stay 0.
    if (bus->list_rc < 0) return bus->list_rc;
    bus->list.clear();
    for (auto& d : bus->devices) bus->list.push_back(reinterpret_cast<libusb_device*>(&d));
    // Like the real library, the list ends with a null entry that the returned count leaves out.
    bus->list.push_back(nullptr);
    *list = bus->list.data();
    return static_cast<ssize_t>(bus->devices.size());
  };
  a.u_free_device_list = [](libusb_device**, int unref) {
    ++bus->frees;
    bus->unrefs += unref;
  };
  a.u_get_device_descriptor = [](libusb_device* d, libusb_device_descriptor* desc) {
    if (Dev(d)->descriptor_rc < 0) return Dev(d)->descriptor_rc;
    *desc = {};
    desc->idVendor = Dev(d)->vendor;
    desc->idProduct = Dev(d)->product;
    desc->iSerialNumber = Dev(d)->serial_index;
    return 0;
  };
  a.u_open = [](libusb_device* d, libusb_device_handle** h) {
    if (Dev(d)->open_rc < 0) return Dev(d)->open_rc;
    // Counts only opens that succeeded, since a failed one leaves no handle to close and would
    // upset the comparison with closes.
    ++bus->opens;
    *h = reinterpret_cast<libusb_device_handle*>(d);
    return 0;
  };
  a.u_close = [](libusb_device_handle* h) {
    ++bus->closes;
    bus->ops.push_back("close " + Dev(h)->serial);
  };
  a.u_string = [](libusb_device_handle* h, std::uint8_t index, unsigned char* buf, int len) {
    // Any other index is a failed read, which USBHandle::String turns into "".
    if (index != Dev(h)->serial_index) return int(LIBUSB_ERROR_IO);
    const auto& s = Dev(h)->serial;
    // One byte is kept for the closing zero, and the returned length leaves it out.
    const int n = std::min<int>(len - 1, static_cast<int>(s.size()));
    std::memcpy(buf, s.data(), static_cast<std::size_t>(n));
    buf[n] = 0;
    return n;
  };
  a.u_detach = [](libusb_device_handle*, int i) {
    bus->ops.push_back("detach " + std::to_string(i));
    return bus->rc;
  };
  a.u_attach = [](libusb_device_handle*, int) { return bus->rc; };
  a.u_claim = [](libusb_device_handle*, int) { return bus->rc; };
  a.u_release = [](libusb_device_handle*, int) { return bus->rc; };
  a.u_setalt = [](libusb_device_handle*, int, int) { return bus->rc; };
  a.u_clear_halt = [](libusb_device_handle*, unsigned char) { return bus->rc; };
  a.u_bulk = [](libusb_device_handle*, unsigned char endpoint, unsigned char* data, int length,
                int* transferred, unsigned int timeout) {
    ++bus->calls;
    bus->timeout = timeout;
    // Bit 7 of an endpoint address gives the direction: 0x81 is IN and fills the caller's buffer,
    // 0x02 is OUT and is recorded.
    if (endpoint & 0x80) {
      // Copies no more than the shorter of the two sides, whatever count the test has the library
      // report.
      std::memcpy(data, bus->in.data(), std::min<std::size_t>(bus->in.size(), std::size_t(length)));
    } else {
      bus->out.assign(data, data + length);
    }
    *transferred = bus->transferred;
    return bus->rc;
  };
  a.u_control = [](libusb_device_handle*, std::uint8_t request_type, std::uint8_t, std::uint16_t,
                   std::uint16_t, unsigned char* data, std::uint16_t length, unsigned int timeout) {
    ++bus->calls;
    bus->timeout = timeout;
    // Bit 7 of the request type gives the direction in the same way: 0x80 reads from the device,
    // 0x21 writes to it.
    if (request_type & 0x80) {
      std::memcpy(data, bus->in.data(), std::min<std::size_t>(bus->in.size(), length));
    } else if (length > 0) {
      bus->out.assign(data, data + length);
    }
    // For a control transfer rc is the byte count as well as the error code, so a successful read
    // needs it set to the number of bytes.
    return bus->rc;
  };
  a.u_error_name = ErrorName;
  a.u_bus_number = [](libusb_device* d) { return static_cast<std::uint8_t>(Dev(d)->bus); };
  a.u_device_address = [](libusb_device* d) { return static_cast<std::uint8_t>(Dev(d)->address); };
  return a;
}

class FakeLibusb : public ::testing::Test {
 protected:
  void SetUp() override { bus = &bus_; }
  // Runs after the test body's own handles are destroyed, so their u_close and u_exit calls still
  // find the bus.
  void TearDown() override { bus = nullptr; }

  // Follows the same path as OpenUSB from the context onwards, with the fake table in place of a
  // loaded library.
  base::Result<USBHandle> Open(std::uint16_t vendor, std::uint16_t product,
                               const std::string& serial, BusAddress where = {}) {
    auto ctx = newUSBContext(api_);
    if (!ctx) return base::Fail(ctx.error());
    return ctx->open(vendor, product, serial, where);
  }

  FakeBus bus_;
  // Handles keep a pointer to this table, so it has to outlive them; as a fixture member it lasts
  // longer than the test body's locals.
  Api api_ = FakeApi();
};

// ---------------------------------------------------------------------------
// Finding and loading

TEST(Candidates, BesideTheEngineFirstThenTheSystem) {
  // The engine's folder bin/../lib is expected in its folded form, /opt/platterly/lib. The system
  // folders are those of an x86-64 build.
  EXPECT_THAT(LibusbCandidates("/opt/platterly/bin/platterly"),
              ElementsAre("/opt/platterly/bin/libusb-1.0.so.0", "/opt/platterly/lib/libusb-1.0.so.0",
                          "/usr/lib/x86_64-linux-gnu/libusb-1.0.so.0",
                          "/lib/x86_64-linux-gnu/libusb-1.0.so.0"));
  EXPECT_THAT(LibusbCandidates(""), ElementsAre("/usr/lib/x86_64-linux-gnu/libusb-1.0.so.0",
                                                "/lib/x86_64-linux-gnu/libusb-1.0.so.0"));
  EXPECT_FALSE(engineExecutable().empty());
}

// Only the first existing candidate is tried; what blocks it is reported
// with its path.
TEST(Loading, TakesOnlyTheFirstExistingCandidate) {
  // The three path lists script the answers of the injected steps. The two want lists show how far
  // loadLibusbFrom went: a path absent from want_checked was not even asked about.
  struct Case {
    const char* what;
    std::vector<std::string> existing;
    std::vector<std::string> untrusted;
    std::vector<std::string> broken;
    std::string want_error;
    std::vector<std::string> want_checked;  // existence asked, in order
    std::vector<std::string> want_loaded;
  };
  // The ".." in the second path stays as it is, because only LibusbCandidates folds paths;
  // loadLibusbFrom passes on and reports what it was given.
  const std::vector<std::string> candidates = {"/app/libusb", "/app/../lib/libusb", "/usr/lib/libusb"};
  const Case cases[] = {
      {"bundled copy fails: the system's is never looked at", {"/app/libusb", "/usr/lib/libusb"}, {},
       {"/app/libusb"}, "cannot load libusb from /app/libusb: undefined symbol: libusb_init",
       {"/app/libusb"}, {"/app/libusb"}},
      {"system copy when nothing is bundled", {"/usr/lib/libusb"}, {}, {}, "",
       {"/app/libusb", "/app/../lib/libusb", "/usr/lib/libusb"}, {"/usr/lib/libusb"}},
      {"untrusted copy is not loaded", {"/app/../lib/libusb", "/usr/lib/libusb"},
       {"/app/../lib/libusb"}, {},
       "cannot load libusb from /app/../lib/libusb: /app/../lib/libusb is not owned by root",
       {"/app/libusb", "/app/../lib/libusb"}, {}},
      {"none", {}, {}, {}, "libusb not found – install it with: platterly install",
       {"/app/libusb", "/app/../lib/libusb", "/usr/lib/libusb"}, {}},
  };
  for (const auto& c : cases) {
    // Fresh for each case, so the records hold the calls of one loadLibusbFrom run.
    std::vector<std::string> checked, loaded;
    auto has = [](const std::vector<std::string>& v, const std::string& s) {
      return std::find(v.begin(), v.end(), s) != v.end();
    };
    LoadSteps steps{
        .Exists = [&](const std::string& p) { checked.push_back(p); return has(c.existing, p); },
        .Trusted = [&](const std::string& p) -> base::Result<void> {
          if (has(c.untrusted, p)) return base::Fail(base::Error(p + " is not owned by root"));
          return base::Ok();
        },
        .Load = [&](const std::string& p) -> std::optional<std::string> {
          // Recorded before the scripted failure, so a broken library still counts as tried.
          loaded.push_back(p);
          if (has(c.broken, p)) return "undefined symbol: libusb_init";
          return std::nullopt;
        },
    };
    auto got = loadLibusbFrom(candidates, steps);
    EXPECT_EQ(got ? "" : got.error().Message(), c.want_error) << c.what;
    EXPECT_EQ(checked, c.want_checked) << c.what;
    EXPECT_EQ(loaded, c.want_loaded) << c.what;
  }
}

TEST(Loading, MissingFunctionIsNamed) {
  Library lib;
  // The name returned is the first one missing in kSymbols order, so the fifteen functions before
  // it were found.
  EXPECT_EQ(lib.Load(USB_NO_ALT_SETTING), "libusb_set_interface_alt_setting");
  // A failed load must not expose a table that is only partly filled.
  EXPECT_EQ(lib.api(), nullptr);

  // Through the engine's loading, as the user sees it.
  LoadSteps steps{
      .Exists = [](const std::string&) { return true; },
      .Trusted = [](const std::string&) { return base::Ok(); },
      .Load = usb_load,
  };
  auto got = loadLibusbFrom({USB_NO_ALT_SETTING}, steps);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message(), std::string("cannot load libusb from ") + USB_NO_ALT_SETTING +
                                       ": libusb_set_interface_alt_setting");
  // Holds only while nothing in this process has loaded the shared library. The test with the real
  // library uses a Library of its own and so does not disturb it.
  EXPECT_EQ(Loaded(), nullptr);

  auto missing = lib.Load("/nonexistent/libusb-1.0.so.0");
  ASSERT_TRUE(missing);
  EXPECT_THAT(*missing, HasSubstr("/nonexistent/libusb-1.0.so.0"));
}

// The real library: every function the engine calls resolves, and a context
// opens and ends. A failed load before it leaves nothing behind.
TEST(Loading, LoadsTheSystemLibrary) {
  std::string path;
  // An empty executable leaves just the system folders, so a copy beside the test program is not
  // picked up.
  for (const auto& p : LibusbCandidates("")) {
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0) {
      path = p;
      break;
    }
  }
  if (path.empty()) {
    if (InCI()) FAIL() << "libusb-1.0 is not installed (scripts/setup installs it)";
    GTEST_SKIP() << "libusb-1.0 is not installed";
  }
  Library lib;
  // Fails first on the same object on purpose: the next load must then start afresh and fill the
  // whole table.
  ASSERT_TRUE(lib.Load(USB_NO_ALT_SETTING));
  EXPECT_EQ(lib.Load(path), std::nullopt);
  ASSERT_NE(lib.api(), nullptr);
  // Once loaded, any path succeeds.
  EXPECT_EQ(lib.Load("/nonexistent"), std::nullopt);
  // Calls through a resolved pointer, which shows that the table entry leads to the right
  // function.
  EXPECT_STREQ(lib.api()->u_error_name(LIBUSB_ERROR_PIPE), "LIBUSB_ERROR_PIPE");

  auto ctx = newUSBContext(*lib.api());
  if (!ctx) {
    // A machine without a USB bus can refuse a context; the message names it.
    EXPECT_THAT(ctx.error().Message(), StartsWith("libusb_init: "));
    return;
  }
  // No attached device is expected to have these IDs. The search then rejects every device by its
  // descriptor, before any open, and ends in "not found" instead of an open error.
  auto none = ctx->open(0xffff, 0xfffe, "");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Message(), "USB device ffff:fffe not found");
}

// ---------------------------------------------------------------------------
// Errors and time-outs

TEST(Errors, NameTheFunctionAndTheLibrarysCode) {
  // No fixture is needed, because usbErr calls only u_error_name and that does not touch bus.
  Api api = FakeApi();
  EXPECT_FALSE(usbErr(api, "libusb_claim_interface", 0));
  // A positive code is a byte count, so 18 must not become an error.
  EXPECT_FALSE(usbErr(api, "libusb_control_transfer", 18));

  auto access = usbErr(api, "libusb_claim_interface", LIBUSB_ERROR_ACCESS);
  ASSERT_TRUE(access);
  EXPECT_EQ(access->Message(), "libusb_claim_interface: LIBUSB_ERROR_ACCESS");
  EXPECT_FALSE(base::Is(*access, sat::ErrStalled));

  auto unnamed = usbErr(api, "libusb_open", -42);
  ASSERT_TRUE(unnamed);
  EXPECT_EQ(unnamed->Message(), "libusb_open: error -42");

  auto pipe = usbErr(api, "libusb_bulk_transfer", LIBUSB_ERROR_PIPE);
  ASSERT_TRUE(pipe);
  EXPECT_TRUE(base::Is(*pipe, sat::ErrStalled));
  EXPECT_EQ(sat::ErrStalled.Message(), "usb: endpoint stalled");

  // The cause depends on Code and not on Name, so a stall is recognised even when the library
  // gives no name for it.
  USBError e{"libusb_bulk_transfer", LIBUSB_ERROR_PIPE, ""};
  EXPECT_EQ(e.Error(), "libusb_bulk_transfer: error -9");
  ASSERT_TRUE(e.Unwrap());
  // The extra parentheses keep the commas inside the braces from splitting the macro's argument.
  EXPECT_FALSE((USBError{"x", LIBUSB_ERROR_IO, "LIBUSB_ERROR_IO"}.Unwrap()));
}

TEST(Timeouts, WholeMillisecondsNeverZero) {
  struct Case {
    sat::Duration d;
    unsigned int want;
  };
  // 1900 µs gives 1 and not 2, because the rest is cut off and not rounded. The longest duration
  // is held at the largest unsigned int instead of wrapping.
  const Case cases[] = {
      {0ns, 1}, {500us, 1}, {1900us, 1}, {2s, 2000}, {-5s, 1}, {2500us, 2}, {30s, 30000},
      {sat::Duration::max(), 0xFFFFFFFFu},
  };
  for (const auto& c : cases) EXPECT_EQ(ms(c.d), c.want) << c.d.count() << " ns";
}

// ---------------------------------------------------------------------------
// Opening a disk's device

TEST(OpenUSB, DiskWithoutUSBRecord) {
  // The missing record is reported before any attempt to load the library, so this runs on
  // machines without libusb.
  auto got = OpenUSB(std::nullopt);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message(), "not a USB disk");
}

TEST_F(FakeLibusb, OpensTheDeviceAskedFor) {
  struct Case {
    const char* what;
    std::vector<FakeDevice> devices{};
    std::string serial;
    BusAddress where;
    std::string want_error;  // "" = opened
    int want_address;        // of the opened device
  };
  // When the first device refuses to open with ACCESS and the second opens, the remembered error
  // is dropped and want_error stays empty. When both refuse, IO first and ACCESS second, the later
  // one is reported.
  const Case cases[] = {
      {"twins told apart by serial",
       {{.serial = "USB0001A", .address = 2}, {.serial = "USB0002B", .address = 3}}, "USB0002B", {},
       "", 3},
      {"empty serial: the first that opens",
       {{.serial = "A", .address = 2, .open_rc = LIBUSB_ERROR_ACCESS}, {.serial = "B", .address = 3}},
       "", {}, "", 3},
      {"other IDs are skipped",
       {{.vendor = 0x0bda, .serial = "X", .address = 2}, {.serial = "X", .address = 4}}, "X", {}, "",
       4},
      {"unreadable descriptor skipped",
       {{.serial = "X", .address = 2, .descriptor_rc = LIBUSB_ERROR_IO}, {.serial = "X", .address = 5}},
       "X", {}, "", 5},
      {"serial with trailing spaces does not match a trimmed one", {{.serial = "ABC123  "}}, "ABC123",
       {}, "USB device 46f4:0001 not found", 0},
      {"no serial descriptor (index 0) reads as empty", {{.serial = "ABC", .serial_index = 0}}, "ABC",
       {}, "USB device 46f4:0001 not found", 0},
      {"twins with equal serials told apart by bus address",
       {{.serial = "SAME", .bus = 1, .address = 2}, {.serial = "SAME", .bus = 2, .address = 2}},
       "SAME", {.Bus = 2, .Address = 2}, "", 2},
      {"at the bus address the descriptor is compared trimmed",
       {{.serial = "ABC123  ", .bus = 3, .address = 7}}, "ABC123", {.Bus = 3, .Address = 7}, "", 7},
      {"at the bus address a different serial is still refused",
       {{.serial = "OTHER", .bus = 3, .address = 7}}, "ABC123", {.Bus = 3, .Address = 7},
       "USB device 46f4:0001 not found", 0},
      {"nothing at the bus address", {{.serial = "A", .bus = 1, .address = 2}}, "A",
       {.Bus = 1, .Address = 9}, "USB device 46f4:0001 not found", 0},
      {"the last open failure is the error",
       {{.serial = "A", .open_rc = LIBUSB_ERROR_IO}, {.serial = "A", .open_rc = LIBUSB_ERROR_ACCESS}},
       "A", {}, "libusb_open: LIBUSB_ERROR_ACCESS", 0},
  };
  for (const auto& c : cases) {
    // Resets the counters for each case. The devices are set before opening, because the handle
    // will point into this vector.
    bus_ = FakeBus{};
    bus_.devices = c.devices;
    {
      auto got = Open(0x46f4, 0x0001, c.serial, c.where);
      EXPECT_EQ(got ? "" : got.error().Message(), c.want_error) << c.what;
      EXPECT_EQ(bus_.frees, 1) << c.what << ": the list is freed once";
      EXPECT_EQ(bus_.unrefs, 1) << c.what << ": with its devices unreferenced";
      if (got) {
        EXPECT_EQ(Dev(got->h)->address, c.want_address) << c.what;
        // With twins told apart by serial, both are opened and the first is closed again: 2 opens
        // less 1 close leaves the one handed out.
        EXPECT_EQ(bus_.opens - bus_.closes, 1) << c.what << ": devices not taken are closed";
        EXPECT_EQ(bus_.exits, 0) << c.what << ": the handle owns the context";
        got->Close();
        EXPECT_EQ(bus_.exits, 1) << c.what;
        got->Close();  // a second close does nothing
      } else {
        EXPECT_EQ(bus_.opens, bus_.closes) << c.what;
        EXPECT_EQ(bus_.exits, 1) << c.what << ": the context ends on failure";
      }
    }
    // Checked outside the inner block, so the handle's destructor has run too. It must add nothing
    // to the close already made.
    EXPECT_EQ(bus_.opens, bus_.closes) << c.what;
    EXPECT_EQ(bus_.exits, bus_.inits) << c.what;
  }
}

TEST_F(FakeLibusb, LibraryFailuresWhileOpening) {
  bus_.init_rc = LIBUSB_ERROR_IO;
  auto init = Open(0x46f4, 1, "");
  ASSERT_FALSE(init);
  EXPECT_EQ(init.error().Message(), "libusb_init: LIBUSB_ERROR_IO");

  // A new FakeBus also clears init_rc, so the failure now comes from the listing. ErrorName has no
  // name for -11, hence the number in the message.
  bus_ = FakeBus{.list_rc = -11};
  auto list = Open(0x46f4, 1, "");
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().Message(), "libusb_get_device_list: error -11");
  // The context was started before the listing failed, so open has to end it on the way out.
  EXPECT_EQ(bus_.exits, 1);
  EXPECT_EQ(bus_.frees, 0);
}

TEST_F(FakeLibusb, HandleClosesOnDestructionAndMoves) {
  bus_.devices = {{.serial = "A"}};
  {
    auto got = Open(0x46f4, 0x0001, "A");
    ASSERT_TRUE(got);
    // Leaves two handle objects that are both destroyed at the end of the block; the counts of 1
    // below show that the emptied one does nothing.
    USBHandle moved = std::move(*got);
    EXPECT_FALSE(got->IsOpen());
    EXPECT_TRUE(moved.IsOpen());
    // 3 is the fake device's default serial index.
    EXPECT_EQ(moved.String(3), "A");
    EXPECT_EQ(moved.String(0), "");
  }
  EXPECT_EQ(bus_.closes, 1);
  EXPECT_EQ(bus_.exits, 1);
}

// ---------------------------------------------------------------------------
// Transfers

TEST_F(FakeLibusb, BulkTransfers) {
  bus_.devices = {{.serial = "A"}};
  auto h = Open(0x46f4, 0x0001, "A");
  ASSERT_TRUE(h);

  // Empty buffer: no call.
  auto none = h->Bulk(0x81, {}, 1s);
  EXPECT_EQ(none.n, 0);
  EXPECT_FALSE(none.err);
  EXPECT_EQ(bus_.calls, 0);

  struct Case {
    const char* what;
    std::uint8_t endpoint;
    int rc, transferred;
    std::size_t length;
    int want_n;
    std::string want_error;
    bool want_stalled;
  };
  // The middle numbers are the library's result, the count it reports, the buffer length and the
  // count expected back. A time-out with 512 of 4096 bytes must return both 512 and the error.
  const Case cases[] = {
      {"IN times out after 512 of 4096", 0x81, LIBUSB_ERROR_TIMEOUT, 512, 4096, 512,
       "libusb_bulk_transfer: LIBUSB_ERROR_TIMEOUT", false},
      {"IN stalls", 0x81, LIBUSB_ERROR_PIPE, 0, 512, 0, "libusb_bulk_transfer: LIBUSB_ERROR_PIPE",
       true},
      {"OUT complete", 0x02, 0, 31, 31, 31, "", false},
      {"count above the buffer is capped", 0x81, 0, 9999, 13, 13, "", false},
      {"negative count is 0", 0x81, LIBUSB_ERROR_IO, -5, 13, 0, "libusb_bulk_transfer: LIBUSB_ERROR_IO",
       false},
  };
  for (const auto& c : cases) {
    bus_.rc = c.rc;
    bus_.transferred = c.transferred;
    // The device sends 0xEE while the buffer starts as 0x11, so a changed first byte shows that
    // the library wrote into the caller's own memory.
    bus_.in.assign(c.length, 0xEE);
    std::vector<std::uint8_t> buf(c.length, 0x11);
    // All cases share one handle, so each also shows that a failed transfer before it left the
    // handle usable.
    auto t = h->Bulk(c.endpoint, buf, 500us);
    EXPECT_EQ(t.n, c.want_n) << c.what;
    EXPECT_EQ(t.err ? t.err->Message() : "", c.want_error) << c.what;
    EXPECT_EQ(t.err && base::Is(*t.err, sat::ErrStalled), c.want_stalled) << c.what;
    EXPECT_EQ(bus_.timeout, 1u) << c.what << ": below 1 ms waits 1 ms";
    if ((c.endpoint & 0x80) == 0) {
      EXPECT_EQ(bus_.out, buf) << c.what;
    } else {
      EXPECT_EQ(buf[0], 0xEE) << c.what;
    }
  }
}

TEST_F(FakeLibusb, ControlTransfers) {
  bus_.devices = {{.serial = "A"}};
  auto h = Open(0x46f4, 0x0001, "A");
  ASSERT_TRUE(h);

  // One byte more than the 16-bit length can express; the refusal must come before the library is
  // called, so calls stays 0.
  std::vector<std::uint8_t> huge(65536);
  auto too_large = h->Control(0x80, 6, 0x0200, 0, huge, 2s);
  ASSERT_TRUE(too_large.err);
  EXPECT_EQ(too_large.err->Message(), "control transfer too large");
  EXPECT_EQ(bus_.calls, 0);

  bus_.in = {9, 2, 32, 0};
  // The library reports 4 bytes for a buffer of 512, and that number has to come back as the
  // count.
  bus_.rc = 4;
  std::vector<std::uint8_t> config(512);
  auto read = h->Control(0x80, 6, 0x0200, 0, config, 2s);
  EXPECT_EQ(read.n, 4);
  EXPECT_FALSE(read.err);
  EXPECT_EQ(config[2], 32);
  EXPECT_EQ(bus_.timeout, 2000u);

  bus_.rc = LIBUSB_ERROR_PIPE;
  // An empty buffer is allowed for control transfers, unlike for bulk ones, where it skips the
  // call: a request may carry no data. The result -9 gives a count of 0 and the error.
  auto reset = h->Control(0x21, 0xFF, 0, 0, {}, 5s);
  EXPECT_EQ(reset.n, 0);
  ASSERT_TRUE(reset.err);
  EXPECT_EQ(reset.err->Message(), "libusb_control_transfer: LIBUSB_ERROR_PIPE");
}

TEST_F(FakeLibusb, InterfaceOperationsNameTheirFunction) {
  bus_.devices = {{.serial = "A"}};
  auto h = Open(0x46f4, 0x0001, "A");
  ASSERT_TRUE(h);
  // Shows the success path first, while rc is still 0.
  EXPECT_TRUE(h->ClaimInterface(0));
  // Set after opening and claiming, and kept for all the calls below; opening a device depends on
  // open_rc instead.
  bus_.rc = LIBUSB_ERROR_ACCESS;
  struct Case {
    base::Result<void> got;
    const char* want;
  };
  // The six operations run here, while the array is built; the loop only looks at their stored
  // results.
  const Case cases[] = {
      {h->DetachKernelDriver(0), "libusb_detach_kernel_driver: LIBUSB_ERROR_ACCESS"},
      {h->AttachKernelDriver(0), "libusb_attach_kernel_driver: LIBUSB_ERROR_ACCESS"},
      {h->ClaimInterface(0), "libusb_claim_interface: LIBUSB_ERROR_ACCESS"},
      {h->ReleaseInterface(0), "libusb_release_interface: LIBUSB_ERROR_ACCESS"},
      {h->SetAltSetting(0, 0), "libusb_set_interface_alt_setting: LIBUSB_ERROR_ACCESS"},
      {h->ClearHalt(0x81), "libusb_clear_halt: LIBUSB_ERROR_ACCESS"},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.got) << c.want;
    EXPECT_EQ(c.got.error().Message(), c.want);
  }
}

}  // namespace
}  // namespace platterly::usb
