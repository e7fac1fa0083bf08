// CMp4Muxer: one MP4 file written through libavformat, with the track model
// CMp4Recorder needs on top of it.
//
// libavformat needs every stream before the header, while the writer learns
// the video track only at the first SPS (possibly after audio was written).
// So the header waits until the first video sample (the avcC is built then),
// until kMaxQueuedAudioMs of audio are waiting (an audio-only file) or until
// Close; audio written meanwhile is queued and goes out after the header in
// order. Timestamps come from the sample counts of each track.
//
// Not thread-safe: the owner serialises every call (CMp4Recorder's lock).
#ifndef RT_MP4_MP4MUXER_H
#define RT_MP4_MP4MUXER_H

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "recordtransfer/rt_types.h"

struct AVFormatContext;
struct AVStream;

class CMp4Muxer {
 public:
  // Audio waiting for the header beyond this makes the file audio-only.
  static const u32 kMaxQueuedAudioMs = 30000;

  CMp4Muxer();
  ~CMp4Muxer();  // Close
  CMp4Muxer(const CMp4Muxer&) = delete;
  CMp4Muxer& operator=(const CMp4Muxer&) = delete;

  // Creates the file at once (so a bad path fails here). bFragmented: moof
  // fragments instead of an index written at the end and moved to the
  // front. 0, or a negative AVERROR code.
  int Open(const char* pchPathUtf8, bool bFragmented);
  bool IsOpen() const { return m_pCtx != nullptr; }

  // Adds the AAC track; dwPrimingSamples of the first frame are trimmed
  // with an edit list. Track id (1-based, in the order added), or 0 when
  // the header is already out or a value is 0.
  u32 AddAudioTrack(u32 dwSampleRate, u32 dwChannels, u32 dwSamplesPerFrame, const u8 abyAsc[2],
                    u32 dwPrimingSamples);
  // Adds the H.264 track, time scale 90000, sample duration 90000 / frame
  // rate; profile, compatibility and level go into the avcC. Track id or 0.
  u32 AddVideoTrack(u32 dwWidth, u32 dwHeight, u32 dwFrameRate, u8 byProfile, u8 byCompat,
                    u8 byLevel);
  // Keeps a parameter set (NAL unit from its header byte, type 7 or 8) for
  // the avcC. True when it is in the avcC (or will be); false when the
  // header is out and the set differs from all in the avcC: the caller
  // then sends it inside the next sample.
  bool AddParamSet(const u8* pbyNalu, u32 dwLen);

  // One sample each; 0, or a negative AVERROR code.
  int WriteAudioSample(const u8* pbyData, u32 dwLen);
  int WriteVideoSample(const u8* pbyData, u32 dwLen, bool bSync);

  // Writes the header if still due, the queued audio and the index, and
  // closes the file. 0, or a negative AVERROR code (the file is closed).
  int Close();

  // Built from the kept parameter sets: version 1, 4-byte NAL lengths.
  static std::vector<u8> BuildAvcC(u8 byProfile, u8 byCompat, u8 byLevel,
                                   const std::vector<std::vector<u8>>& sps,
                                   const std::vector<std::vector<u8>>& pps);

 private:
  struct Track {
    AVStream* pStream = nullptr;
    u32 dwTimeScale = 0;       // native units of the sample counts
    u32 dwSampleDuration = 0;  // in dwTimeScale units
    s64 llStartPts = 0;        // first sample's time (negative: priming)
    u64 qwSamples = 0;
  };
  struct QueuedSample {
    std::vector<u8> data;
  };

  int WriteHeader();
  int WritePacket(Track& track, const u8* pbyData, u32 dwLen, bool bSync);
  void FreeContext();

  AVFormatContext* m_pCtx = nullptr;
  std::string m_strPath;
  bool m_bFragmented = false;
  bool m_bHeaderDone = false;
  int m_nHeaderError = 0;  // a failed header fails every later write
  u32 m_dwTracks = 0;
  Track m_tAudio;
  Track m_tVideo;
  u8 m_abyAvcProfile[3] = {0, 0, 0};
  std::vector<std::vector<u8>> m_vecSps;
  std::vector<std::vector<u8>> m_vecPps;
  std::deque<QueuedSample> m_queAudio;  // audio written before the header
};

#endif  // RT_MP4_MP4MUXER_H
