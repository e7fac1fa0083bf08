// Which RTP packets of one port go on to rtpbin, which makes a jitter
// buffer, a thread and a depayloader for every SSRC it sees: a flood of
// SSRCs would make as many. At most two sources of a port pass at a time:
// the one being recorded and one newcomer (a restarted sender, seen by
// rtpbin from its first packet so its sender reports line it up at once);
// a source quiet for kTakeOverMs gives its place up. Where the SDP names
// the stream's SSRCs (a=ssrc), no other SSRC ever passes.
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
  static constexpr size_t kSources = 2;

  // named: the SSRCs the SDP gives the stream (empty: any may take part).
  explicit SsrcGate(std::vector<u32> named = {}) : m_named(std::move(named)) {}

  // A packet of ssrc at nowMs (a monotonic clock): true when it goes on.
  bool Admit(u32 ssrc, u64 nowMs);
  u64 Refused() const { return m_refused; }

 private:
  struct Source {
    u32 ssrc;
    u64 lastMs;  // its latest packet
  };
  const std::vector<u32> m_named;
  std::vector<Source> m_sources;  // at most kSources
  std::atomic<u64> m_refused{0};
};

#endif  // RECTOOL_SSRCGATE_H
