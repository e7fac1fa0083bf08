// A lossy network between RTP senders and a receiver, on loopback: drops,
// reorders and duplicates datagrams, with a fixed seed.
#ifndef TESTS_TOOLS_UDPRELAY_H
#define TESTS_TOOLS_UDPRELAY_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace listentest {

// A UDP socket bound to 127.0.0.1:port (0: any free port); -1 when taken.
inline int BindUdp(int port) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

inline void SendUdp(int fd, int toPort, const void* data, size_t size) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(toPort));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sendto(fd, data, size, 0, reinterpret_cast<sockaddr*>(&a), sizeof(a));
}

// An even port P with P and P + 1 free now (RTP and RTCP).
inline int FreePortPair() {
  static std::mt19937 rng(static_cast<unsigned>(getpid()) * 7919u);
  for (int tries = 0; tries < 1000; ++tries) {
    int p = 20000 + 2 * static_cast<int>(rng() % 20000);
    int a = BindUdp(p), b = BindUdp(p + 1);
    if (a >= 0) close(a);
    if (b >= 0) close(b);
    if (a >= 0 && b >= 0) return p;
  }
  return -1;
}

class UdpRelay {
 public:
  UdpRelay(unsigned seed, double drop, double reorder, double duplicate)
      : m_rng(seed), m_drop(drop), m_reorder(reorder), m_duplicate(duplicate) {}
  ~UdpRelay() {
    Stop();
    for (Link& l : m_links) close(l.fd);
  }

  // Relays port pair P, P + 1 to toPort, toPort + 1; returns P (-1 on failure).
  int AddPair(int toPort) {
    int p = FreePortPair();
    if (p < 0) return -1;
    for (int i = 0; i < 2; ++i) m_links.push_back(Link{BindUdp(p + i), toPort + i, {}, false, {}, 0});
    return p;
  }

  void Start() {
    m_run = true;
    m_thread = std::thread([this] { Run(); });
  }
  void Stop() {
    m_run = false;
    if (m_thread.joinable()) m_thread.join();
  }
  // Datagrams that arrived for toPort.
  size_t Received(int toPort) const {
    for (const Link& l : m_links)
      if (l.to == toPort) return l.received;
    return 0;
  }
  size_t Dropped() const { return m_dropped; }
  size_t Reordered() const { return m_reordered; }
  size_t Duplicated() const { return m_duplicated; }

 private:
  struct Link {
    int fd;
    int to;
    std::vector<char> held;  // a datagram kept back to be sent after the next one
    bool holding;
    std::chrono::steady_clock::time_point heldAt;
    size_t received;
  };

  void Run() {
    std::vector<pollfd> fds;
    for (const Link& l : m_links) fds.push_back(pollfd{l.fd, POLLIN, 0});
    std::uniform_real_distribution<double> u(0, 1);
    char buf[65536];
    while (m_run) {
      if (poll(fds.data(), fds.size(), 10) < 0) break;
      auto now = std::chrono::steady_clock::now();
      for (size_t i = 0; i < fds.size(); ++i) {
        Link& l = m_links[i];
        if (l.holding && now - l.heldAt > std::chrono::milliseconds(30)) Release(l);
        if ((fds[i].revents & POLLIN) == 0) continue;
        ssize_t n = recv(l.fd, buf, sizeof(buf), 0);
        if (n <= 0) continue;
        ++l.received;
        double r = u(m_rng);
        if (r < m_drop) {
          ++m_dropped;
          continue;
        }
        if (!l.holding && u(m_rng) < m_reorder) {
          l.held.assign(buf, buf + n);
          l.holding = true;
          l.heldAt = now;
          ++m_reordered;
          continue;
        }
        SendUdp(l.fd, l.to, buf, static_cast<size_t>(n));
        if (u(m_rng) < m_duplicate) {
          SendUdp(l.fd, l.to, buf, static_cast<size_t>(n));
          ++m_duplicated;
        }
        if (l.holding) Release(l);
      }
    }
  }
  void Release(Link& l) {
    SendUdp(l.fd, l.to, l.held.data(), l.held.size());
    l.holding = false;
  }

  std::mt19937 m_rng;
  double m_drop, m_reorder, m_duplicate;
  std::vector<Link> m_links;
  std::atomic<bool> m_run{false};
  std::thread m_thread;
  std::atomic<size_t> m_dropped{0}, m_reordered{0}, m_duplicated{0};
};

}  // namespace listentest

#endif  // TESTS_TOOLS_UDPRELAY_H
