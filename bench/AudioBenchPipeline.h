// The audio half of a transfer as the benchmarks drive it: an MP4 writer
// with the transfer's audio parameters and an audio wrapper feeding it.
#ifndef RT_BENCH_AUDIOBENCHPIPELINE_H
#define RT_BENCH_AUDIOBENCHPIPELINE_H

#include <atomic>
#include <string>
#include <vector>

#include "support/AudioPathTestUtil.h"
#include "audio/RecAudDecWrapper.h"
#include "base/Platform.h"
#include "base/Globals.h"
#include "recordtransfer/Mp4Recorder.h"

namespace benchpipe {

// Raised when the audio path reports its end.
class CDoneReport : public IPathEndReport {
 public:
  void OnPathEnded(BOOL32) override { m_bDone = true; }
  bool IsDone() const { return m_bDone; }

 private:
  std::atomic<bool> m_bDone{false};
};

// Opens `path` and starts the wrapper on it; pcDone (borrowed, outlives the
// wrapper's threads) is raised when the audio is complete.
inline void Open(CMp4Recorder& rec, CRecAudDecWrapper& w, const std::string& path, CDoneReport* pcDone,
                 u32 dwPrimingSamples) {
  std::vector<char> cpath(path.begin(), path.end());
  cpath.push_back('\0');
  rec.Create(cpath.data());
  if (dwPrimingSamples != 0) rec.SetAudPrimingSamples(dwPrimingSamples);
  rec.SetVidParam(1920, 1080, 15);
  rec.SetAudParam(32000, 1, 32, 1024);
  rec.Start(TRUE);
  w.InitRecAudDecWrapper(&rec);
  w.SetAudioMode(16);
  w.StartAudioDec(TRUE);
  w.SetTransOverCB(pcDone);
}

// One schedule entry with every port, their frames up to durationMs, the
// final entry; returns when the audio is complete.
inline void RunAll(CRecAudDecWrapper& w, std::vector<audpath::PortFeed>& ports, u32 durationMs,
                   const CDoneReport& done) {
  TRecordAudMode entry{1, sizeof(TRecordAudMode), 0, 0, 0, {0}};
  for (const audpath::PortFeed& p : ports) entry.adwPort[entry.dwPortNum++] = p.port;
  w.SetNextMode(&entry, FALSE, FALSE);
  const u32 lastTs = audpath::FeedInterleaved(w, ports, durationMs);
  TRecordAudMode fin{1, sizeof(TRecordAudMode), lastTs, lastTs, 0, {0}};
  w.SetNextMode(&fin, FALSE, TRUE);
  while (!done.IsDone()) plat::SleepMs(1);
}

}  // namespace benchpipe

#endif  // RT_BENCH_AUDIOBENCHPIPELINE_H
