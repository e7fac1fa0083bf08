// A lossy network between RTP senders and a receiver, on loopback: drops,
// reorders and duplicates RTP datagrams, with a fixed seed, and delays
// chosen paths. It stands in for an SFU too: the RTCP sender reports it
// forwards are rewritten from the senders' media clocks.
#ifndef TESTS_TOOLS_UDPRELAY_H
#define TESTS_TOOLS_UDPRELAY_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <deque>
#include <map>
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
    for (int i = 0; i < 2; ++i) {
      Link l;
      l.fd = BindUdp(p + i);
      l.to = toPort + i;
      l.rtcp = i == 1;
      m_links.push_back(std::move(l));
    }
    return p;
  }

  // Every datagram to toPort and toPort + 1 arrives ms later (before Start).
  void SetDelay(int toPort, int ms) {
    for (Link& l : m_links)
      if (l.to == toPort || l.to == toPort + 1) l.delay = std::chrono::milliseconds(ms);
  }

  // Rewrites the sender reports for the stream received on toPort (before
  // Start), whose RTP clock runs at clockRate Hz. An encoder that is slow to
  // start sends its first packet late, and a sender that dates its reports
  // from that first packet (as ffmpeg does) puts that stream late against
  // the others by the delay. An SFU that writes its own reports has no such
  // skew, and neither do these: a stream's first report keeps its RTP time
  // as the stream's start, and every source of one RTCP CNAME starts at the
  // wall-clock time of that CNAME's first report.
  void RewriteSenderReports(int toPort, uint32_t clockRate) {
    for (Link& l : m_links)
      if (l.to == toPort + 1) l.clockRate = clockRate;
  }

  // The stream received on toPort (RTP, clock clockRate Hz) has marked
  // events at phaseS + k * periodS of each source's own media clock (from its
  // first packet). Packets that may hold part of an event ([t - guardMs,
  // t + lengthS): a packet is dated by its first sample) are never dropped;
  // every packet in the lossMs before those is (before Start).
  void MarkEvents(int toPort, uint32_t clockRate, double phaseS, double periodS, double lengthS, int guardMs,
                  int lossMs) {
    for (Link& l : m_links)
      if (l.to == toPort)
        l.events = Events{clockRate, phaseS - guardMs / 1000.0, periodS, lengthS + guardMs / 1000.0, lossMs / 1000.0};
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
  // Datagrams dropped because they came right before an event.
  size_t DroppedBeforeEvents() const { return m_droppedBeforeEvents; }

 private:
  using Time = std::chrono::steady_clock::time_point;
  struct Events {
    uint32_t clockRate = 0;  // 0: no events marked
    double phaseS = 0, periodS = 0, lengthS = 0, lossS = 0;
  };
  struct Link {
    int fd = -1;
    int to = 0;
    bool rtcp = false;       // passed on whole: a lost sender report would hold lip sync back for seconds
    std::vector<char> held;  // a datagram kept back to be sent after the next one
    bool holding = false;
    Time heldAt;
    size_t received = 0;
    std::chrono::milliseconds delay{0};
    std::deque<std::pair<Time, std::vector<char>>> delayed;  // due time, datagram
    uint32_t clockRate = 0;  // RTCP: rewrite sender reports at this RTP clock rate
    Events events;
    std::map<uint32_t, uint32_t> firstRtp;  // by SSRC: media time 0 of the source
  };
  enum class Fate { kAny, kKeep, kDrop };
  // Where an RTP packet lies against its stream's marked events.
  static Fate EventFate(Link& l, const uint8_t* p, size_t size) {
    const Events& e = l.events;
    if (e.clockRate == 0 || size < 12) return Fate::kAny;
    const uint32_t rtp = Get32(p + 4), ssrc = Get32(p + 8);
    const uint32_t first = l.firstRtp.emplace(ssrc, rtp).first->second;
    const double t = static_cast<int32_t>(rtp - first) / static_cast<double>(e.clockRate);
    // A packet dated exactly at a boundary belongs after it (rounding aside).
    double d = std::fmod(t - e.phaseS + 1e-6, e.periodS);
    if (d < 0) d += e.periodS;
    if (d < e.lengthS) return Fate::kKeep;
    return d >= e.periodS - e.lossS ? Fate::kDrop : Fate::kAny;
  }
  struct Source {
    uint32_t firstRtp;
    std::string cname;
  };

  void Run() {
    std::vector<pollfd> fds;
    for (const Link& l : m_links) fds.push_back(pollfd{l.fd, POLLIN, 0});
    std::uniform_real_distribution<double> u(0, 1);
    char buf[65536];
    while (m_run) {
      if (poll(fds.data(), fds.size(), 2) < 0) break;
      auto now = std::chrono::steady_clock::now();
      for (size_t i = 0; i < fds.size(); ++i) {
        Link& l = m_links[i];
        while (!l.delayed.empty() && l.delayed.front().first <= now) {
          SendUdp(l.fd, l.to, l.delayed.front().second.data(), l.delayed.front().second.size());
          l.delayed.pop_front();
        }
        if (l.holding && now - l.heldAt > std::chrono::milliseconds(30)) Release(l, now);
        if ((fds[i].revents & POLLIN) == 0) continue;
        ssize_t n = recv(l.fd, buf, sizeof(buf), 0);
        if (n <= 0) continue;
        ++l.received;
        if (l.rtcp) {
          if (l.clockRate != 0) RewriteReports(l.clockRate, reinterpret_cast<uint8_t*>(buf), static_cast<size_t>(n));
          Send(l, buf, static_cast<size_t>(n), now);
          continue;
        }
        const Fate fate = EventFate(l, reinterpret_cast<uint8_t*>(buf), static_cast<size_t>(n));
        if (fate == Fate::kDrop) {
          ++m_droppedBeforeEvents;
          continue;
        }
        double r = u(m_rng);
        if (r < m_drop && fate != Fate::kKeep) {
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
        Send(l, buf, static_cast<size_t>(n), now);
        if (u(m_rng) < m_duplicate) {
          Send(l, buf, static_cast<size_t>(n), now);
          ++m_duplicated;
        }
        if (l.holding) Release(l, now);
      }
    }
  }
  void Send(Link& l, const char* data, size_t size, Time now) {
    if (l.delay.count() == 0) {
      SendUdp(l.fd, l.to, data, size);
      return;
    }
    l.delayed.emplace_back(now + l.delay, std::vector<char>(data, data + size));
  }
  void Release(Link& l, Time now) {
    Send(l, l.held.data(), l.held.size(), now);
    l.holding = false;
  }

  static uint32_t Get32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
  }
  static void Put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
  }
  // Now as a 64-bit NTP time stamp.
  static uint64_t NtpNow() {
    const double s = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count() +
                     2208988800.0;
    return static_cast<uint64_t>(s * 4294967296.0);
  }

  // One RTCP compound packet: its sender report's NTP time follows from the
  // report's RTP time on the media clock of the sender's CNAME.
  void RewriteReports(uint32_t clockRate, uint8_t* p, size_t size) {
    uint8_t* sr = nullptr;
    std::string cname;
    for (size_t at = 0; at + 4 <= size;) {
      const size_t len = (size_t(p[at + 2]) << 8 | p[at + 3]) * 4 + 4;
      if (at + len > size) return;
      if (p[at + 1] == 200 && len >= 28) sr = p + at;
      if (p[at + 1] == 202 && len >= 10 && p[at + 8] == 1) cname.assign(reinterpret_cast<char*>(p + at + 10), p[at + 9]);
      at += len;
    }
    if (sr == nullptr) return;
    const uint32_t ssrc = Get32(sr + 4), rtp = Get32(sr + 16);
    auto src = m_sources.find(ssrc);
    if (src == m_sources.end()) src = m_sources.emplace(ssrc, Source{rtp, cname}).first;
    auto start = m_cnameStart.find(src->second.cname);
    if (start == m_cnameStart.end()) start = m_cnameStart.emplace(src->second.cname, NtpNow()).first;
    const double since = static_cast<int32_t>(rtp - src->second.firstRtp) / static_cast<double>(clockRate);
    const uint64_t ntp = start->second + static_cast<uint64_t>(static_cast<int64_t>(since * 4294967296.0));
    Put32(sr + 8, static_cast<uint32_t>(ntp >> 32));
    Put32(sr + 12, static_cast<uint32_t>(ntp));
  }

  std::mt19937 m_rng;
  double m_drop, m_reorder, m_duplicate;
  std::vector<Link> m_links;
  std::map<uint32_t, Source> m_sources;       // by SSRC, on the relay thread
  std::map<std::string, uint64_t> m_cnameStart;  // NTP time of each CNAME's start
  std::atomic<bool> m_run{false};
  std::thread m_thread;
  std::atomic<size_t> m_dropped{0}, m_reordered{0}, m_duplicated{0}, m_droppedBeforeEvents{0};
};

}  // namespace listentest

#endif  // TESTS_TOOLS_UDPRELAY_H
