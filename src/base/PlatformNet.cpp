/*
 * Thin wrappers over IPv4 TCP sockets on the loopback address: a listener and its port, accept, a
 * poll over several sockets, send, receive, close and a client connect. Listening and accepted
 * sockets are non-blocking, and every socket is close-on-exec. Receive and send never wait, and
 * calls interrupted by a signal are retried.
 */
#include "base/PlatformNet.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace plat {

namespace {
sockaddr_in LoopbackAddress(u16 port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}
}  // namespace

Socket NetListenLoopback(u16 port) {
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (s < 0) return kNoSocket;
  int one = 1;
  ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  sockaddr_in addr = LoopbackAddress(port);
  // Port 0 asks the system for a free port, which NetLocalPort then reports.
  if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || ::listen(s, 8) != 0) {
    ::close(s);
    return kNoSocket;
  }
  return s;
}

u16 NetLocalPort(Socket listener) {
  sockaddr_in addr{};
  socklen_t len = sizeof(addr);
  if (::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
  return ntohs(addr.sin_port);
}

Socket NetAccept(Socket listener) {
  int s = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  return s < 0 ? kNoSocket : s;
}

bool NetWaitReadable(const std::vector<Socket>& sockets, int timeout_ms, std::vector<bool>* readable) {
  std::vector<pollfd> fds(sockets.size());
  for (size_t i = 0; i < sockets.size(); ++i) fds[i] = pollfd{sockets[i], POLLIN, 0};
  int rc;
  do {
    rc = ::poll(fds.data(), fds.size(), timeout_ms);
  } while (rc < 0 && errno == EINTR);
  if (readable != nullptr) {
    readable->assign(sockets.size(), false);
    for (size_t i = 0; i < sockets.size() && rc > 0; ++i)
      (*readable)[i] = (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
  }
  return rc > 0;
}

long NetRecv(Socket s, void* buf, size_t size) {
  ssize_t n;
  do {
    // With MSG_DONTWAIT, a socket with no data makes the call return -1 with EAGAIN instead of
    // waiting.
    n = ::recv(s, buf, size, MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  return static_cast<long>(n);
}

long NetSend(Socket s, const void* buf, size_t size) {
  ssize_t n;
  do {
    // MSG_NOSIGNAL turns a send to a closed peer into an EPIPE error instead of a SIGPIPE signal.
    n = ::send(s, buf, size, MSG_DONTWAIT | MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  return static_cast<long>(n);
}

void NetClose(Socket s) {
  if (s >= 0) ::close(s);
}

Socket NetConnectLoopback(u16 port) {
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return kNoSocket;
  sockaddr_in addr = LoopbackAddress(port);
  if (::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    ::close(s);
    return kNoSocket;
  }
  return s;
}

}  // namespace plat
