// Which RTP packets of one port go on to rtpbin, which makes a jitter
// buffer, a thread and a depayloader for every SSRC it sees: a flood of
// SSRCs would make as many. Packets of the port's current source pass;
// another SSRC takes over only once the current one has been quiet for
// kTakeOverMs (a restarted sender). Where the SDP names the stream's SSRCs
// (a=ssrc), no other SSRC ever passes.
//
// Used on the port's receiving thread only; Refused() may be read anywhere.
#ifndef RECTOOL_SSRCGATE_H
#define RECTOOL_SSRCGATE_H

#include <atomic>
#include <vector>

#include "recordtransfer/recordtransfer.h"

class SsrcGate {
 public:
  static constexpr u32 kTakeOverMs = 1000;

  // named: the SSRCs the SDP gives the stream (empty: any may take part).
  explicit SsrcGate(std::vector<u32> named = {}) : m_named(std::move(named)) {}

  // A packet of ssrc at nowMs (a monotonic clock): true when it goes on.
  bool Admit(u32 ssrc, u64 nowMs);
  u64 Refused() const { return m_refused; }

 private:
  const std::vector<u32> m_named;
  bool m_haveCurrent = false;
  u32 m_current = 0;
  u64 m_lastMs = 0;  // the current source's latest packet
  std::atomic<u64> m_refused{0};
};

#endif  // RECTOOL_SSRCGATE_H
