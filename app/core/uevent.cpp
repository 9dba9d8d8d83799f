#include "core/uevent.h"

#include <linux/netlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QFileInfo>
#include <QSocketNotifier>

#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

namespace platterly::app {

namespace {

constexpr unsigned kKernelGroup = 1;
constexpr unsigned kUdevGroup = 2;
constexpr std::uint32_t kUdevMagic = 0xfeedcafe;
constexpr std::size_t kUdevHeaderSize = 40;  // prefix, magic, three sizes, four hashes
// The kernel's uevent buffer is 2048 bytes; udevd adds its properties on
// top. 8 KiB holds any event either sends.
constexpr std::size_t kMaxDatagram = 8192;

std::uint32_t HostU32(QByteArrayView bytes, std::size_t at) {
  std::uint32_t v = 0;
  std::memcpy(&v, bytes.data() + at, sizeof v);
  return v;
}

std::uint32_t BigEndianU32(QByteArrayView bytes, std::size_t at) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + at);
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         std::uint32_t{p[3]};
}

// "KEY=VALUE" pairs separated by NUL bytes; a pair without "=" is skipped.
// Devices name themselves in these texts, so every value is taken as text
// and nothing in it is interpreted.
std::map<QString, QString> ReadProperties(QByteArrayView bytes) {
  std::map<QString, QString> out;
  qsizetype from = 0;
  while (from < bytes.size()) {
    qsizetype end = bytes.indexOf('\0', from);
    if (end < 0) end = bytes.size();
    const QByteArrayView pair = bytes.sliced(from, end - from);
    const qsizetype eq = pair.indexOf('=');
    if (eq > 0) {
      out.insert_or_assign(QString::fromUtf8(pair.first(eq)), QString::fromUtf8(pair.sliced(eq + 1)));
    }
    from = end + 1;
  }
  return out;
}

std::optional<Uevent> FromProperties(std::map<QString, QString> properties) {
  auto get = [&](const char* key) {
    auto it = properties.find(QString::fromLatin1(key));
    return it == properties.end() ? QString() : it->second;
  };
  Uevent e;
  e.action = get("ACTION");
  e.devpath = get("DEVPATH");
  if (e.action.isEmpty() || e.devpath.isEmpty()) return std::nullopt;
  e.subsystem = get("SUBSYSTEM");
  e.devtype = get("DEVTYPE");
  e.devname = get("DEVNAME");
  if (e.devname.startsWith(u"/dev/")) e.devname = e.devname.mid(5);
  e.properties = std::move(properties);
  return e;
}

std::optional<Uevent> ParseKernel(QByteArrayView datagram) {
  const qsizetype end = datagram.indexOf('\0');
  if (end <= 0) return std::nullopt;
  const QByteArrayView header = datagram.first(end);
  const qsizetype at = header.indexOf('@');
  if (at <= 0 || at + 1 == header.size()) return std::nullopt;
  auto event = FromProperties(ReadProperties(datagram.sliced(end + 1)));
  // The header says the same as ACTION and DEVPATH; an event that disagrees
  // with itself is not trusted.
  if (!event || header.first(at) != event->action.toUtf8() ||
      header.sliced(at + 1) != event->devpath.toUtf8()) {
    return std::nullopt;
  }
  return event;
}

std::optional<Uevent> ParseUdev(QByteArrayView datagram) {
  if (static_cast<std::size_t>(datagram.size()) < kUdevHeaderSize) return std::nullopt;
  if (datagram.first(8) != QByteArrayView("libudev\0", 8)) return std::nullopt;
  if (BigEndianU32(datagram, 8) != kUdevMagic) return std::nullopt;
  const std::uint64_t header_size = HostU32(datagram, 12);
  const std::uint64_t offset = HostU32(datagram, 16);
  const std::uint64_t length = HostU32(datagram, 20);
  const auto size = static_cast<std::uint64_t>(datagram.size());
  if (header_size < kUdevHeaderSize || offset < header_size || offset > size ||
      length > size - offset) {
    return std::nullopt;
  }
  return FromProperties(ReadProperties(
      datagram.sliced(static_cast<qsizetype>(offset), static_cast<qsizetype>(length))));
}

}  // namespace

std::optional<Uevent> ParseUevent(QByteArrayView datagram, UeventSource source) {
  return source == UeventSource::kernel ? ParseKernel(datagram) : ParseUdev(datagram);
}

std::optional<WholeDiskEvent> WholeDiskEventOf(const Uevent& event) {
  if (event.subsystem != u"block" || event.devtype != u"disk") return std::nullopt;
  QString id = event.devname;
  if (id.isEmpty()) id = event.devpath.section(u'/', -1);
  if (id.isEmpty() || id.contains(u'/')) return std::nullopt;
  if (event.action == u"add") return WholeDiskEvent{WholeDiskEvent::Kind::appeared, id};
  if (event.action == u"remove") return WholeDiskEvent{WholeDiskEvent::Kind::disappeared, id};
  auto media = event.properties.find(QStringLiteral("DISK_MEDIA_CHANGE"));
  if (event.action == u"change" && media != event.properties.end() && media->second == u"1") {
    return WholeDiskEvent{WholeDiskEvent::Kind::mediaChanged, id};
  }
  return std::nullopt;
}

// --- UeventMonitor --------------------------------------------------------------------

UeventSource UeventMonitor::defaultSource() {
  return QFileInfo::exists(QStringLiteral("/run/udev/control")) ? UeventSource::udev
                                                                 : UeventSource::kernel;
}

std::unique_ptr<UeventMonitor> UeventMonitor::open(UeventSource source, QString* error) {
  auto fail = [&](const char* what) -> std::unique_ptr<UeventMonitor> {
    const int err = errno;
    if (error != nullptr) {
      *error = QString::fromLatin1(what) + QStringLiteral(": ") +
               QString::fromLocal8Bit(std::strerror(err));
    }
    return nullptr;
  };
  const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK,
                          NETLINK_KOBJECT_UEVENT);
  if (fd < 0) return fail("socket");
  // The sender's credentials come with every datagram: udevd's must be
  // root's.
  const int on = 1;
  if (::setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0) {
    auto r = fail("setsockopt SO_PASSCRED");
    ::close(fd);
    return r;
  }
  // A burst (a USB hub with four card slots, a RAID enclosure) can be
  // hundreds of events; a bigger buffer makes losing some unlikely, and
  // lost() covers the rest. Forcing the size needs root; the plain request
  // is capped by the system's limit.
  const int buffer = 1 << 20;
  if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &buffer, sizeof buffer) != 0) {
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
  }
  sockaddr_nl addr{};
  addr.nl_family = AF_NETLINK;
  addr.nl_groups = source == UeventSource::kernel ? kKernelGroup : kUdevGroup;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    auto r = fail("bind");
    ::close(fd);
    return r;
  }
  socklen_t len = sizeof addr;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    auto r = fail("getsockname");
    ::close(fd);
    return r;
  }
  return std::unique_ptr<UeventMonitor>(new UeventMonitor(source, fd, addr.nl_pid));
}

UeventMonitor::UeventMonitor(UeventSource source, QObject* parent)
    : QObject(parent), source_(source) {}

UeventMonitor::UeventMonitor(UeventSource source, int fd, std::uint32_t port_id)
    : source_(source), fd_(fd), port_id_(port_id) {
  notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, [this] { ReadAll(); });
}

UeventMonitor::~UeventMonitor() {
  if (notifier_ != nullptr) notifier_->setEnabled(false);
  if (fd_ >= 0) ::close(fd_);
}

void UeventMonitor::Feed(QByteArrayView datagram) {
  if (auto event = ParseUevent(datagram, source_)) Q_EMIT received(*event);
}

void UeventMonitor::ReadAll() {
  std::vector<char> buffer(kMaxDatagram);
  alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(ucred))> control{};
  // A bounded number per wake-up, so that a flood cannot hold the main
  // thread; the notifier fires again for the rest.
  for (int i = 0; i < 256; ++i) {
    sockaddr_nl from{};
    iovec iov{buffer.data(), buffer.size()};
    msghdr msg{};
    msg.msg_name = &from;
    msg.msg_namelen = sizeof from;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control.data();
    msg.msg_controllen = control.size();
    const ssize_t n = ::recvmsg(fd_, &msg, MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == ENOBUFS) {
        Q_EMIT lost();
        continue;
      }
      return;  // EAGAIN: nothing more for now
    }
    if ((msg.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0) continue;
    if (msg.msg_namelen != sizeof from || from.nl_family != AF_NETLINK) continue;
    const ucred* cred = nullptr;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS &&
          c->cmsg_len == CMSG_LEN(sizeof(ucred))) {
        cred = reinterpret_cast<const ucred*>(CMSG_DATA(c));
      }
    }
    if (cred == nullptr || cred->uid != 0) continue;
    // The kernel sends from port 0 to the group; udevd from its own port to
    // its group. A datagram sent straight to this socket has no group.
    if (source_ == UeventSource::kernel) {
      if (from.nl_pid != 0 || from.nl_groups != kKernelGroup) continue;
    } else {
      if (from.nl_pid == 0 || from.nl_groups != kUdevGroup) continue;
    }
    Feed(QByteArrayView(buffer.data(), n));
  }
}

}  // namespace platterly::app
