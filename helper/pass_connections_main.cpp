// A tool of the installed helper's tests, run as a set-user-ID copy as an
// attacker would run one: it takes the uid it was started with as its
// effective one for all its uids, then connects to the socket given COUNT
// times, asks each connection for the helper's version and waits up to 2 s
// for the answer before the next, and passes every connection over
// descriptor 3 (SCM_RIGHTS, one per message), so that the test may go on
// with connections the helper took from this process. It stays until the
// other end of descriptor 3 is closed, so that the caller the helper knows
// is still there.
//   helper_pass_connections SOCKET COUNT
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

int Connect(const char* path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_un address {};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path, sizeof address.sun_path - 1);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Sends the version request and reads up to the end of the first line.
void AskVersion(int fd) {
  constexpr std::string_view request = "{\"request\":\"version\"}\n";
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
    return;
  }
  char c = 0;
  struct pollfd p = {fd, POLLIN, 0};
  while (c != '\n' && ::poll(&p, 1, 2000) == 1 && ::recv(fd, &c, 1, 0) == 1) {
  }
}

bool Pass(int fd) {
  char byte = 'c';
  struct iovec data = {&byte, 1};
  alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  struct msghdr message {};
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  struct cmsghdr* header = CMSG_FIRSTHDR(&message);
  header->cmsg_level = SOL_SOCKET;
  header->cmsg_type = SCM_RIGHTS;
  header->cmsg_len = CMSG_LEN(sizeof(int));
  std::memcpy(CMSG_DATA(header), &fd, sizeof fd);
  return ::sendmsg(3, &message, MSG_NOSIGNAL) == 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const uid_t uid = ::geteuid();
  const gid_t gid = ::getegid();
  if (::setresgid(gid, gid, gid) != 0 || ::setresuid(uid, uid, uid) != 0) return 3;
  const int count = std::atoi(argv[2]);
  for (int i = 0; i < count; ++i) {
    const int fd = Connect(argv[1]);
    if (fd < 0) return 4;
    AskVersion(fd);
    if (!Pass(fd)) return 5;
    ::close(fd);
  }
  char c;
  while (::read(3, &c, 1) > 0) {
  }
  return 0;
}
