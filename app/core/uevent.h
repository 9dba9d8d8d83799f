// Device events of the Linux kernel, as the disk watcher hears of disks
// coming and going: the datagrams of a NETLINK_KOBJECT_UEVENT socket, read
// either straight from the kernel (multicast group 1) or, where udevd runs,
// as udevd passes them on once it has set the device up (group 2, in
// libudev's framing), and what they say about whole disks.
//
// Kernel datagram: "ACTION@DEVPATH\0" followed by "KEY=VALUE\0" pairs
// (ACTION, DEVPATH, SUBSYSTEM, DEVNAME, DEVTYPE, SEQNUM, …).
// udevd datagram: a header (below) and the device's properties as
// "KEY=VALUE\0" pairs; DEVNAME there is the node's path ("/dev/sdb").
//   offset  0  "libudev\0"
//          8  magic 0xfeedcafe, big-endian
//         12  header size        (host order, as all that follow)
//         16  properties offset
//         20  properties length
//         24  four filter hashes
#pragma once

#include <QByteArrayView>
#include <QObject>
#include <QSocketNotifier>
#include <QString>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>

namespace platterly::app {

// One device event.
struct Uevent {
  QString action;     // "add", "remove", "change", "bind", …
  QString devpath;    // below /sys, e.g. "/devices/pci0000:00/…/block/sdb"
  QString subsystem;  // "block", "usb", "scsi", …
  QString devtype;    // "disk", "partition", "usb_device", …; may be empty
  QString devname;    // the device node's name without "/dev/"; may be empty
  std::map<QString, QString> properties;  // every KEY=VALUE of the event
  bool operator==(const Uevent&) const = default;
};

// Where a datagram comes from, which decides its framing.
enum class UeventSource { kernel, udev };

// The event in a datagram of that source; none when it is not one (wrong
// framing, a header that points outside the datagram, no ACTION or DEVPATH).
std::optional<Uevent> ParseUevent(QByteArrayView datagram, UeventSource source);

// What a device event says about a whole disk (a block device of type
// "disk"; partitions and every other device are not disks).
struct WholeDiskEvent {
  enum class Kind {
    appeared,      // "add"
    disappeared,   // "remove"
    mediaChanged,  // "change" with DISK_MEDIA_CHANGE=1: a card or disc went in or out
  };
  Kind kind = Kind::appeared;
  QString id;  // the disk identifier, as the engine names it ("sdb", "nvme0n1")
  bool operator==(const WholeDiskEvent&) const = default;
};
std::optional<WholeDiskEvent> WholeDiskEventOf(const Uevent& event);

// A netlink socket that hears device events. It accepts only datagrams from
// the kernel itself (sender port 0) on the kernel group, and only from a
// root process in udevd's framing on the udev group: any process may send a
// datagram straight to this socket's port, and such a forged one is dropped.
// Lives on the thread that made it; needs a running event loop.
class UeventMonitor : public QObject {
  Q_OBJECT

 public:
  // A monitor with an open socket bound to the source's group; none when
  // the socket cannot be made (the reason in *error when given).
  static std::unique_ptr<UeventMonitor> open(UeventSource source, QString* error = nullptr);
  // The source where udevd runs (its control socket /run/udev/control
  // exists), so that an event arrives after udevd has made the device's
  // node; the kernel's otherwise.
  static UeventSource defaultSource();

  // A monitor without a socket: only Feed delivers events (tests).
  explicit UeventMonitor(UeventSource source, QObject* parent = nullptr);
  ~UeventMonitor() override;

  UeventSource source() const { return source_; }
  // The socket's netlink port; 0 without a socket.
  std::uint32_t portId() const { return port_id_; }

  // Parses a datagram as one received from the socket's trusted sender and
  // emits received when it is an event.
  void Feed(QByteArrayView datagram);

 Q_SIGNALS:
  void received(const platterly::app::Uevent& event);
  // The kernel dropped events because the socket's buffer was full: the
  // listener must assume anything changed.
  void lost();

 private:
  UeventMonitor(UeventSource source, int fd, std::uint32_t port_id);
  void ReadAll();

  UeventSource source_;
  int fd_ = -1;
  std::uint32_t port_id_ = 0;
  QSocketNotifier* notifier_ = nullptr;
};

}  // namespace platterly::app
