#include "session/LiveTransfer.h"

#include <cstdio>

LiveTransfer::~LiveTransfer() {
  if (!m_thread.joinable()) return;
  m_runner.EndFollow();
  m_thread.join();
}

void LiveTransfer::Start(const std::string& base, const std::string& destDir) {
  m_tmp = base + ".tmp";
  // This process says when the recording is over (Finish): a pause in the
  // meeting, however long, is no reason to end.
  constexpr u32 kNoQuietLimitMs = 24u * 3600 * 1000;
  m_runner.SetFollow(true, kNoQuietLimitMs);
  // The recording stops on an interrupt; its MP4 is then finished, not dropped.
  m_runner.SetStopOnInterrupt(false);
  m_thread = std::thread([this, destDir] { m_result = m_runner.Run(m_tmp, destDir, false, "", false); });
}

bool LiveTransfer::Finish(const char* who) {
  if (!m_thread.joinable()) return false;
  const auto t0 = std::chrono::steady_clock::now();
  m_runner.EndFollow();
  m_thread.join();
  const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const TransferResult& r = m_result;
  if (r.setupCode != 0) {
    std::fprintf(stderr, "%s: the MP4 transfer could not start: %s\n", who, SetupFailureText(m_tmp, r.setupCode).c_str());
    return false;
  }
  for (const std::string& f : r.files) std::printf("  wrote %s\n", f.c_str());
  if (r.errorId != 0 && !r.cutShort) {
    std::fprintf(stderr, "%s: the MP4 transfer failed: error %u: %s\n", who, r.errorId, TransferErrorText(r.errorId));
    return false;
  }
  std::printf("MP4 complete %.1f s after the recording closed (at most %.1f s behind it)\n", waited,
              r.worstBehindMs / 1000.0);
  return true;
}
