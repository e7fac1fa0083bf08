// The audio half of a transfer as the benchmarks drive it: an MP4 writer
// with the transfer's audio parameters, fed by an audio wrapper through an
// MP4 sink.
#ifndef RT_BENCH_AUDIOBENCHPIPELINE_H
#define RT_BENCH_AUDIOBENCHPIPELINE_H

#include <memory>
#include <string>
#include <vector>

#include "audio/RecAudDecWrapper.h"
#include "base/Globals.h"
#include "base/Platform.h"
#include "mp4/Mp4RecorderControl.h"
#include "recordtransfer/Mp4Recorder.h"
#include "support/AudioPathTestUtil.h"
#include "support/SinkHarness.h"

namespace benchpipe {

// The sink between the wrapper and the writer; done when it has written the
// end of the audio. Declared before the wrapper: it outlives its threads.
class CDoneReport {
 public:
  CMediaLink* SinkFor(CMp4Recorder* pcWriter) {
    m_pcSink.reset(new CSinkHarness(pcWriter, false));
    return &m_pcSink->audio;
  }
  bool WaitDone() const { return m_pcSink && m_pcSink->WaitEnds(TRUE, 1, 0xFFFFFFFFu / 2); }

 private:
  std::unique_ptr<CSinkHarness> m_pcSink;
};

// Opens `path` and starts the wrapper on it through pcDone's sink.
inline void Open(CMp4Recorder& rec, CRecAudDecWrapper& w, const std::string& path, CDoneReport* pcDone,
                 u32 dwPrimingSamples) {
  std::vector<char> cpath(path.begin(), path.end());
  cpath.push_back('\0');
  rec.Create(cpath.data());
  if (dwPrimingSamples != 0) CMp4RecorderControl(rec).SetAudPrimingSamples(dwPrimingSamples);
  rec.SetVidParam(1920, 1080, 15);
  rec.SetAudParam(32000, 1, 32, 1024);
  rec.Start(TRUE);
  w.InitRecAudDecWrapper(pcDone->SinkFor(&rec));
  w.SetAudioMode(16);
  w.StartAudioDec(TRUE);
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
  done.WaitDone();
}

}  // namespace benchpipe

#endif  // RT_BENCH_AUDIOBENCHPIPELINE_H
