#include "core/disk_watcher.h"

#include <fcntl.h>
#include <linux/loop.h>
#include <linux/netlink.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cstring>

#include "core/test_requirements.h"

namespace platterly::app {
namespace {

using namespace std::chrono_literals;
using Kind = WholeDiskEvent::Kind;

// The datagrams of a recording (testdata/app/uevents/README.md).
std::vector<QByteArray> Recorded(const char* name) {
  QFile f(QStringLiteral(PLATTERLY_TESTDATA "/app/uevents/") + QString::fromLatin1(name));
  EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name;
  std::vector<QByteArray> out;
  for (const QByteArray& line : f.readAll().split('\n')) {
    if (line.isEmpty()) continue;
    QByteArray d;
    for (qsizetype i = 0; i < line.size(); ++i) {
      if (line[i] == '\\' && i + 1 < line.size()) {
        const char next = line[++i];
        d += next == '0' ? '\0' : next == 'n' ? '\n' : next;
      } else {
        d += line[i];
      }
    }
    out.push_back(d);
  }
  return out;
}

std::vector<WholeDiskEvent> DiskEvents(const std::vector<QByteArray>& datagrams,
                                       std::size_t* unparsed) {
  std::vector<WholeDiskEvent> out;
  for (const QByteArray& d : datagrams) {
    auto e = ParseUevent(d, UeventSource::kernel);
    if (!e) {
      ++*unparsed;
      continue;
    }
    if (auto disk = WholeDiskEventOf(*e)) out.push_back(*disk);
  }
  return out;
}

// Only whole disks count: of a USB disk unplugged and plugged in again, and
// a partition table written to it, the USB device, its interface, the SCSI
// host, target and device, the generic SCSI nodes, the partition and the
// re-read of the table are all not disk events.
TEST(Uevents, RecordedEventsOfWholeDisks) {
  struct Case {
    const char* file;
    std::vector<WholeDiskEvent> want;
  };
  const Case cases[] = {
      {"usb-disk-unplugged-replugged-partitioned.txt",
       {{Kind::disappeared, "sdb"}, {Kind::appeared, "sdb"}}},
      {"loop-added-attached-detached-removed.txt",
       {{Kind::appeared, "loop200"}, {Kind::mediaChanged, "loop200"},
        {Kind::disappeared, "loop200"}}},
  };
  for (const Case& c : cases) {
    const auto datagrams = Recorded(c.file);
    ASSERT_FALSE(datagrams.empty()) << c.file;
    std::size_t unparsed = 0;
    EXPECT_EQ(DiskEvents(datagrams, &unparsed), c.want) << c.file;
    EXPECT_EQ(unparsed, 0u) << c.file << ": every recorded datagram is an event";
  }

  // The partition's own events, for the record: a block device of type
  // "partition".
  auto partition = ParseUevent(Recorded("usb-disk-unplugged-replugged-partitioned.txt")[32],
                               UeventSource::kernel);
  ASSERT_TRUE(partition.has_value());
  EXPECT_EQ(partition->action, u"remove");
  EXPECT_EQ(partition->devtype, u"partition");
  EXPECT_EQ(partition->devname, u"sdb1");
}

// A literal with its NUL bytes, without the terminating one.
template <std::size_t N>
QByteArray Bytes(const char (&text)[N]) {
  return QByteArray(text, N - 1);
}

// udevd's framing of an event: the header, then the properties.
QByteArray UdevDatagram(const QByteArray& properties, std::uint32_t magic = 0xfeedcafe,
                        std::uint32_t offset = 40, std::optional<std::uint32_t> length = {}) {
  QByteArray d("libudev\0", 8);
  for (int shift = 24; shift >= 0; shift -= 8) d += static_cast<char>((magic >> shift) & 0xff);
  auto host = [&](std::uint32_t v) { d += QByteArray(reinterpret_cast<const char*>(&v), 4); };
  host(40);
  host(offset);
  host(length.value_or(static_cast<std::uint32_t>(properties.size())));
  for (int i = 0; i < 4; ++i) host(0);
  return d + properties;
}

TEST(Uevents, FramingAndWhatIsADisk) {
  const QByteArray sdb_props = Bytes(
      "ACTION=add\0DEVPATH=/devices/pci0000:00/usb2/2-1/host6/block/sdb\0SUBSYSTEM=block\0"
      "DEVNAME=/dev/sdb\0DEVTYPE=disk\0SEQNUM=5\0ID_BUS=usb\0");
  struct Case {
    const char* what;
    QByteArray datagram;
    UeventSource source;
    std::optional<WholeDiskEvent> want;
    bool parses = true;
  };
  const Case cases[] = {
      {"udevd's event names the node by its path", UdevDatagram(sdb_props), UeventSource::udev,
       WholeDiskEvent{Kind::appeared, "sdb"}},
      {"udevd's framing on the kernel's group", UdevDatagram(sdb_props), UeventSource::kernel,
       std::nullopt, false},
      {"the kernel's framing on udevd's group",
       Bytes("add@/devices/virtual/block/loop3\0ACTION=add\0DEVPATH=/devices/virtual/block/"
                  "loop3\0SUBSYSTEM=block\0DEVNAME=loop3\0DEVTYPE=disk\0"),
       UeventSource::udev, std::nullopt, false},
      {"another magic number", UdevDatagram(sdb_props, 0xcafefeed), UeventSource::udev,
       std::nullopt, false},
      {"properties past the end", UdevDatagram(sdb_props, 0xfeedcafe, 40, 4096),
       UeventSource::udev, std::nullopt, false},
      {"properties inside the header", UdevDatagram(sdb_props, 0xfeedcafe, 8),
       UeventSource::udev, std::nullopt, false},
      {"an offset that wraps", UdevDatagram(sdb_props, 0xfeedcafe, 40, 0xffffffffu),
       UeventSource::udev, std::nullopt, false},
      {"a header that disagrees with ACTION",
       Bytes("remove@/devices/virtual/block/loop3\0ACTION=add\0DEVPATH=/devices/virtual/"
                  "block/loop3\0SUBSYSTEM=block\0DEVTYPE=disk\0"),
       UeventSource::kernel, std::nullopt, false},
      {"no properties", QByteArray("add@/devices/virtual/block/loop3"), UeventSource::kernel,
       std::nullopt, false},
      {"a change without a medium change",
       Bytes("change@/devices/virtual/block/loop3\0ACTION=change\0DEVPATH=/devices/virtual/"
                  "block/loop3\0SUBSYSTEM=block\0DEVNAME=loop3\0DEVTYPE=disk\0"),
       UeventSource::kernel, std::nullopt},
      {"a disk without DEVNAME is named by its path",
       Bytes("remove@/devices/virtual/block/zram0\0ACTION=remove\0DEVPATH=/devices/virtual/"
                  "block/zram0\0SUBSYSTEM=block\0DEVTYPE=disk\0"),
       UeventSource::kernel, WholeDiskEvent{Kind::disappeared, "zram0"}},
  };
  for (const Case& c : cases) {
    auto e = ParseUevent(c.datagram, c.source);
    EXPECT_EQ(e.has_value(), c.parses) << c.what;
    EXPECT_EQ(e ? WholeDiskEventOf(*e) : std::nullopt, c.want) << c.what;
  }
}

// A watcher on a scheduler whose time the test moves, fed recorded events.
class Watcher : public ::testing::Test {
 protected:
  std::unique_ptr<DiskWatcher> Make(bool opens = true) {
    auto w = std::make_unique<DiskWatcher>(
        1s, 10s, [this] { calls_.push_back(clock_.now() - start_); }, clock_,
        [this, opens]() -> std::unique_ptr<UeventMonitor> {
          ++opened_;
          if (!opens) return nullptr;
          auto m = std::make_unique<UeventMonitor>(UeventSource::kernel);
          monitor_ = m.get();
          return m;
        });
    w->onDiskGone = [this](const QString& id) { gone_.push_back(id); };
    return w;
  }
  // The call times so far, as offsets from the start.
  std::vector<std::chrono::nanoseconds> Calls() const { return calls_; }
  void At(std::chrono::nanoseconds t) { clock_.Advance(start_ + t - clock_.now()); }
  void Feed(const QByteArray& datagram) { monitor_->Feed(datagram); }

  ManualScheduler clock_;
  const Time start_ = clock_.now();
  std::vector<std::chrono::nanoseconds> calls_;
  std::vector<QString> gone_;
  UeventMonitor* monitor_ = nullptr;
  int opened_ = 0;
};

TEST_F(Watcher, QuietTimeAndMinimumInterval) {
  const auto usb = Recorded("usb-disk-unplugged-replugged-partitioned.txt");
  const QByteArray removed_sdb = usb[5];
  const QByteArray added_sdb = usb[28];
  auto w = Make();
  w->start();
  w->start();
  EXPECT_EQ(opened_, 1) << "a second start does nothing";

  // A disk plugged in as the watcher starts: one call a second later.
  Feed(added_sdb);
  At(999ms);
  EXPECT_TRUE(Calls().empty());
  At(1s);
  EXPECT_EQ(Calls(), (std::vector<std::chrono::nanoseconds>{1s}));

  // 3 s after that call a disk is removed: the call comes ten seconds after
  // the last one, at 11 s; events meanwhile do not move it before that.
  At(4s);
  Feed(removed_sdb);
  EXPECT_EQ(gone_, std::vector<QString>{"sdb"}) << "told at once, not debounced";
  At(8s);
  Feed(added_sdb);
  At(10s + 500ms);
  Feed(added_sdb);  // half a second before the planned call: pushed to 11.5 s
  At(11s);
  EXPECT_EQ(Calls().size(), 1u);
  At(11s + 500ms);
  EXPECT_EQ(Calls(), (std::vector<std::chrono::nanoseconds>{1s, 11s + 500ms}));

  // Partitions, USB interfaces, SCSI devices: nothing.
  At(40s);
  for (std::size_t i = 0; i < usb.size(); ++i) {
    if (i != 5 && i != 28) Feed(usb[i]);
  }
  At(60s);
  EXPECT_EQ(Calls().size(), 2u) << "only whole disks count";

  // Long after the last call: one second after the last event of a burst.
  Feed(removed_sdb);
  At(60s + 400ms);
  Feed(added_sdb);
  At(61s + 399ms);
  EXPECT_EQ(Calls().size(), 2u);
  At(61s + 400ms);
  EXPECT_EQ(Calls().back(), 61s + 400ms);

  // Lost events may have been disks.
  At(100s);
  Q_EMIT monitor_->lost();
  At(101s);
  EXPECT_EQ(Calls().back(), 101s);
  EXPECT_EQ(gone_, (std::vector<QString>{"sdb", "sdb"}));
}

TEST_F(Watcher, SilentWithoutASourceUntilAStartSucceeds) {
  auto w = Make(false);
  w->start();
  EXPECT_FALSE(w->listening());
  At(60s);
  EXPECT_TRUE(Calls().empty());
  EXPECT_EQ(clock_.PendingCount(), 0u);

  auto again = Make(true);
  again->start();
  EXPECT_TRUE(again->listening());
  // The disks attached now are no change: the app's first refresh lists
  // them.
  At(120s);
  EXPECT_TRUE(Calls().empty());
  Q_EMIT monitor_->lost();
  At(121s);
  EXPECT_EQ(Calls().size(), 1u);
}

// --- On the real kernel ------------------------------------------------------------

// A loop device made for the test with LOOP_CTL_ADD and removed again at the
// end, whatever happens.
class LoopDevice {
 public:
  LoopDevice() {
    control_ = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
    if (control_ < 0) return;
    // A high number, so that the device is new and not one a neighbour uses.
    for (int n = 700; n < 1000 && number_ < 0; ++n) {
      if (QFileInfo::exists(QStringLiteral("/sys/block/loop%1").arg(n))) continue;
      if (::ioctl(control_, LOOP_CTL_ADD, n) == n) number_ = n;
    }
  }
  ~LoopDevice() { Remove(); }
  bool ok() const { return number_ >= 0; }
  QString name() const { return QStringLiteral("loop%1").arg(number_); }
  void Remove() {
    if (number_ >= 0) {
      // Detached first, in case the test left it attached.
      const int fd = ::open(("/dev/" + name()).toLocal8Bit().constData(), O_RDWR | O_CLOEXEC);
      if (fd >= 0) {
        ::ioctl(fd, LOOP_CLR_FD, 0);
        ::close(fd);
      }
      ::ioctl(control_, LOOP_CTL_REMOVE, number_);
      number_ = -1;
    }
    if (control_ >= 0) ::close(control_);
    control_ = -1;
  }
  int number() const { return number_; }

 private:
  int control_ = -1;
  int number_ = -1;
};

// Events of one disk as a monitor hears them.
struct Heard {
  std::vector<WholeDiskEvent> events;
  bool Has(const WholeDiskEvent& e) const {
    return std::find(events.begin(), events.end(), e) != events.end();
  }
};

TEST(UeventMonitorOnTheKernel, HearsALoopDeviceComeAndGoAndDropsForgedEvents) {
  APPCORE_REQUIRE_ROOT();
  QString error;
  auto monitor = UeventMonitor::open(UeventSource::kernel, &error);
  ASSERT_TRUE(monitor) << error.toStdString();
  ASSERT_NE(monitor->portId(), 0u);
  Heard heard;
  QObject::connect(monitor.get(), &UeventMonitor::received, [&](const Uevent& e) {
    if (auto disk = WholeDiskEventOf(e)) heard.events.push_back(*disk);
  });

  // A forged "add" sent by a process straight to the monitor's port.
  const int forger = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_KOBJECT_UEVENT);
  ASSERT_GE(forger, 0);
  sockaddr_nl to{};
  to.nl_family = AF_NETLINK;
  to.nl_pid = monitor->portId();
  const QByteArray forged = Bytes(
      "add@/devices/virtual/block/forged9\0ACTION=add\0DEVPATH=/devices/virtual/block/forged9\0"
      "SUBSYSTEM=block\0DEVNAME=forged9\0DEVTYPE=disk\0");
  ASSERT_EQ(::sendto(forger, forged.data(), forged.size(), 0, reinterpret_cast<sockaddr*>(&to),
                     sizeof to),
            static_cast<ssize_t>(forged.size()))
      << std::strerror(errno);
  ::close(forger);

  LoopDevice loop;
  ASSERT_TRUE(loop.ok()) << "no loop device could be made";
  const QString name = loop.name();
  ASSERT_TRUE(QTest::qWaitFor([&] { return heard.Has({Kind::appeared, name}); }, 5000));
  EXPECT_FALSE(heard.Has({Kind::appeared, "forged9"})) << "a forged event was taken";

  QTemporaryDir dir;
  const QString image = dir.filePath(QStringLiteral("disk.img"));
  QFile f(image);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  ASSERT_TRUE(f.resize(8 << 20));
  f.close();
  ASSERT_EQ(QProcess::execute(QStringLiteral("losetup"), {QStringLiteral("/dev/") + name, image}), 0);
  ASSERT_EQ(QProcess::execute(QStringLiteral("losetup"), {QStringLiteral("-d"), QStringLiteral("/dev/") + name}), 0);
  EXPECT_TRUE(QTest::qWaitFor([&] { return heard.Has({Kind::mediaChanged, name}); }, 5000))
      << "detaching takes the medium away";
  loop.Remove();
  EXPECT_TRUE(QTest::qWaitFor([&] { return heard.Has({Kind::disappeared, name}); }, 5000));
}

// The whole watcher on the real clock: a loop device that arrives is one
// call, after the quiet time.
TEST(DiskWatcherOnTheKernel, CallsOnceForALoopDeviceThatComesAndGoes) {
  APPCORE_REQUIRE_ROOT();
  SystemScheduler clock;
  int calls = 0;
  std::vector<QString> gone;
  DiskWatcher watcher(200ms, 400ms, [&] { ++calls; }, clock,
                      [] { return UeventMonitor::open(UeventSource::kernel); });
  watcher.onDiskGone = [&](const QString& id) { gone.push_back(id); };
  watcher.start();
  ASSERT_TRUE(watcher.listening());
  QTest::qWait(300);
  const int before = calls;  // other disks on this machine may come and go

  LoopDevice loop;
  ASSERT_TRUE(loop.ok());
  const QString name = loop.name();
  EXPECT_TRUE(QTest::qWaitFor([&] { return calls > before; }, 5000));
  loop.Remove();
  EXPECT_TRUE(QTest::qWaitFor(
      [&] { return std::find(gone.begin(), gone.end(), name) != gone.end(); }, 5000));
  const int after_removal = calls;
  EXPECT_TRUE(QTest::qWaitFor([&] { return calls > after_removal; }, 5000))
      << "the removal is a change as well";
}

}  // namespace
}  // namespace platterly::app
