// Recordings for the transfer tests: real encoded streams made by the
// ffmpeg program, cut into frames and recorded through the library's own
// facade, as a host that receives them live would.
#ifndef TESTS_TRANSFER_TRANSFERTESTMEDIA_H
#define TESTS_TRANSFER_TRANSFERTESTMEDIA_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/Platform.h"
#include "base/TestDir.h"
#include "base/ToneAmplitude.h"
#include "mp4/Mp4TestMedia.h"
#include "recordtransfer/ZovRecordTransfer.h"

namespace transtest {

using mp4test::Bytes;
using mp4test::RunCommand;

struct EsFrame {
  Bytes data;
  bool key = false;
};

// One elementary stream, made once per test program and cached.
struct EsParams {
  std::string codec;  // h264, mpeg4, h263, alaw, mulaw, g722
  u32 width = 0, height = 0;
  double hz = 440;    // audio tone
};

inline std::string MediaCacheDir() {
  static const std::string dir = [] {
    std::string d = (std::filesystem::path(testing::TempDir()) / "rt_transfer_media").string();
    std::filesystem::create_directories(d);
    return d;
  }();
  return dir;
}

inline Bytes ReadBytes(const std::string& path) {
  std::string s = ReadWholeFile(path);
  return Bytes(s.begin(), s.end());
}

// Raw elementary stream of about `seconds`, 15 fps, a key frame every second.
inline Bytes MakeEs(const EsParams& s, double seconds) {
  char name[160];
  snprintf(name, sizeof(name), "%s_%ux%u_%.0f_%.1f.es", s.codec.c_str(), s.width, s.height, s.hz, seconds);
  const std::string path = MediaCacheDir() + "/" + name;
  if (std::filesystem::exists(path) && std::filesystem::file_size(path) > 0) return ReadBytes(path);
  char dur[32];
  snprintf(dur, sizeof(dur), "%.2f", seconds);
  std::string in, enc;
  const std::string size = std::to_string(s.width) + "x" + std::to_string(s.height);
  if (s.codec == "h264") {
    in = "-f lavfi -i testsrc=size=" + size + ":rate=15";
    enc = "-c:v libx264 -preset ultrafast -threads 1 -pix_fmt yuv420p "
          "-x264-params keyint=15:min-keyint=15:scenecut=0:bframes=0 -f h264";
  } else if (s.codec == "mpeg4") {
    in = "-f lavfi -i testsrc2=size=" + size + ":rate=15";
    enc = "-c:v mpeg4 -g 15 -bf 0 -sc_threshold 1000000000 -q:v 5 -f m4v";
  } else if (s.codec == "h263") {
    in = "-f lavfi -i smptebars=size=" + size + ":rate=15";
    enc = "-c:v h263 -g 15 -sc_threshold 1000000000 -q:v 5 -f h263";
  } else {
    const bool g722 = s.codec == "g722";
    char src[96];
    snprintf(src, sizeof(src), "-f lavfi -i sine=frequency=%.0f:sample_rate=%d", s.hz, g722 ? 16000 : 8000);
    in = src;
    enc = g722 ? "-c:a g722 -f g722" : (s.codec == "alaw" ? "-c:a pcm_alaw -f alaw" : "-c:a pcm_mulaw -f mulaw");
  }
  const std::string cmd = "ffmpeg -nostdin -v error -y " + in + " -t " + dur + " " + enc + " '" + path + "'";
  mp4test::CommandResult r = RunCommand(cmd);
  EXPECT_EQ(r.status, 0) << cmd << "\n" << r.out;
  return ReadBytes(path);
}

inline bool StartCode(const Bytes& b, size_t i) { return i + 2 < b.size() && b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1; }

// H.264 Annex B: one frame per slice NAL, with the parameter sets before it.
inline std::vector<EsFrame> SplitH264(const Bytes& b) {
  std::vector<EsFrame> out;
  EsFrame cur;
  for (auto [off, len] : mp4test::SplitAnnexB(b)) {
    static const u8 kCode[] = {0, 0, 0, 1};
    cur.data.insert(cur.data.end(), kCode, kCode + 4);
    cur.data.insert(cur.data.end(), b.begin() + off, b.begin() + off + len);
    const int type = b[off] & 0x1F;
    if (type == 5) cur.key = true;
    if (type == 1 || type == 5) {
      out.push_back(cur);
      cur = EsFrame();
    }
  }
  return out;
}

// MPEG-4 Visual (VOP start 00 00 01 B6) and H.263 (byte-aligned PSC 00 00 8x).
inline std::vector<EsFrame> SplitPictures(const Bytes& b, bool h263) {
  std::vector<size_t> starts;
  for (size_t i = 0; i + 4 < b.size(); ++i) {
    if (h263 ? (b[i] == 0 && b[i + 1] == 0 && (b[i + 2] & 0xFC) == 0x80) : (StartCode(b, i) && b[i + 3] == 0xB6)) {
      starts.push_back(i);
      i += 3;
    }
  }
  std::vector<EsFrame> out;
  for (size_t k = 0; k < starts.size(); ++k) {
    const size_t begin = k == 0 ? 0 : starts[k];  // stream headers go with the first picture
    const size_t end = k + 1 < starts.size() ? starts[k + 1] : b.size();
    EsFrame f;
    f.data.assign(b.begin() + begin, b.begin() + end);
    const size_t p = starts[k];
    // I-VOP: coding type 00; H.263: picture coding type bit (PTYPE bit 9) 0.
    f.key = h263 ? ((b[p + 4] >> 1) & 1) == 0 : (b[p + 4] >> 6) == 0;
    out.push_back(std::move(f));
  }
  return out;
}

inline std::vector<EsFrame> VideoFrames(const EsParams& s, double seconds) {
  const Bytes es = MakeEs(s, seconds);
  if (s.codec == "h264") return SplitH264(es);
  return SplitPictures(es, s.codec == "h263");
}

// Fixed-size audio frames; ms per frame in *frame_ms.
inline std::vector<EsFrame> AudioFrames(const EsParams& s, double seconds, u32* frame_ms) {
  const Bytes es = MakeEs(s, seconds);
  const size_t bytes = s.codec == "g722" ? 288 : 240;  // 36 ms of G.722, 30 ms of G.711
  *frame_ms = s.codec == "g722" ? 36 : 30;
  std::vector<EsFrame> out;
  for (size_t i = 0; i + bytes <= es.size(); i += bytes) {
    EsFrame f;
    f.data.assign(es.begin() + i, es.begin() + i + bytes);
    out.push_back(std::move(f));
  }
  return out;
}

// H.264 pictures of dark grey, full white where the ffmpeg expression
// `enable` (of t, seconds) holds, at `rate` pictures a second (an ffmpeg
// rate: "15", "1000/10000"), a key picture every `keyint`; made once into
// `path` and cached there.
inline std::vector<EsFrame> FlashH264(const std::string& path, const std::string& size, const std::string& rate,
                                      double seconds, const std::string& enable, u32 keyint) {
  if (!std::filesystem::exists(path)) {
    char head[512];
    snprintf(head, sizeof(head), "ffmpeg -nostdin -v error -y -f lavfi -i color=c=0x404040:s=%s:r=%s -t %.3f ",
             size.c_str(), rate.c_str(), seconds);
    char tail[512];
    snprintf(tail, sizeof(tail),
             "\" -c:v libx264 -preset ultrafast -threads 1 -pix_fmt yuv420p "
             "-x264-params keyint=%u:min-keyint=%u:scenecut=0:bframes=0 -f h264 '%s'",
             keyint, keyint, path.c_str());
    const std::string cmd =
        std::string(head) + "-vf \"drawbox=x=0:y=0:w=iw:h=ih:color=white:t=fill:enable='" + enable + "'" + tail;
    const mp4test::CommandResult r = RunCommand(cmd);
    EXPECT_EQ(r.status, 0) << r.out;
  }
  return SplitH264(ReadBytes(path));
}

// Packets made elsewhere (an audio encoder's) as frames of a stream plan.
inline std::vector<EsFrame> EsFramesOf(const std::vector<Bytes>& packets) {
  std::vector<EsFrame> frames;
  for (const Bytes& pk : packets) {
    EsFrame f;
    f.data = pk;
    frames.push_back(std::move(f));
  }
  return frames;
}

inline u32 PayloadTypeOf(const std::string& codec) {
  static const std::map<std::string, u32> kPt = {{"h264", 106}, {"mpeg4", 97}, {"h263", 34},
                                                 {"alaw", 8},   {"mulaw", 0},  {"g722", 9}};
  return kPt.at(codec);
}

inline u32 AudioModeOf(const std::string& codec) {
  static const std::map<std::string, u32> kMode = {{"alaw", 5}, {"mulaw", 6}, {"g722", 10}};
  return kMode.at(codec);
}

// ---- A meeting, recorded through the facade ----

struct StreamPlan {
  EsParams es;
  bool video = false;
  u32 port = 0;
  u32 window = 0;     // video: place in the layout
  u32 moveAtMs = 0, moveToWindow = 0;  // video: from moveAtMs (0 = never) shown in moveToWindow, a layout change
  u32 joinMs = 0;     // session time the participant joins
  u32 leaveMs = 0;    // session time the participant's stream ends
  u32 ssrc = 0x1000;
  u32 ssrcChangeMs = 0;  // 0 = never; else the source restarts here (video: new frame numbers, mid-group)
  u32 lossFromMs = 0, lossToMs = 0;  // frames in [from, to) are lost on the way
  u32 cutFromMs = 0, cutToMs = 0;    // frames in [from, to) arrive cut short (their second half lost)
  bool wav = false;   // audio: frames marked for the WAV copy
  // Frames made by the caller instead of from `es` (pt and mode then given).
  const std::vector<EsFrame>* frames = nullptr;
  u32 frameMs = 0;    // audio: duration of one of those frames
  u32 fps = 15;       // video: frame rate of those frames
  u32 pictureEveryMs = 0;  // video: a picture this often instead (slides, still cameras)
  u32 pt = 0, audioMode = 0;
  // Arrival order: the stream's network delay and a random extra of up to jitterMs.
  u32 delayMs = 0, jitterMs = 0;
};

struct MeetingPlan {
  std::vector<StreamPlan> streams;
  u32 mode = 1;
  u32 pauseFromMs = 0, pauseToMs = 0;  // recording paused in [from, to)
  u32 pause2FromMs = 0, pause2ToMs = 0;  // a second pause, after the first
  u32 layoutType2FromMs = 0;           // 0: layout type 1 throughout
  u32 jumpAtMs = 0, jumpByMs = 0;      // the host's clock jumps forward at jumpAtMs
  bool arrivalOrder = false;           // recorded as received (delays, jitter) rather than in time order
};

// Time stamps of the session start at this base: the recorder treats 0 as "no time".
constexpr u32 kBaseMs = 100000;

struct TimedFrame {
  u32 ms = 0;
  u32 arrival = 0;  // when the recorder receives it
  size_t stream = 0;
  TMCFRAMEHDR hdr;
  Bytes data;
};

// The record file header of a meeting: 1080p, 15 fps, no size limit.
inline TMcFileHdr MeetingFileHeader(u32 mode) {
  TMcFileHdr hdr;
  memset(&hdr, 0, sizeof(hdr));
  hdr.dwVer = 1;
  hdr.dwSize = 156;
  hdr.dwWidth = 1920;
  hdr.dwHeight = 1080;
  hdr.dwFrameRate = 15;
  hdr.dwMaxSizePerMp4 = 0x7FFFFFFF;
  hdr.dwMode = mode;
  return hdr;
}

// What the recorder was given, session ms: the first frame's start, the
// latest end before the pause, the earliest start after it, the last end.
struct RecordedTimes {
  u32 firstMs = 0xFFFFFFFF, pauseCloseMs = 0, resumeMs = 0xFFFFFFFF, endMs = 0;
  u32 pause2CloseMs = 0, resume2Ms = 0xFFFFFFFF;  // the same around the second pause
};

// Records the plan into `base`.tmp; returns the record file's path.
inline std::string RecordMeeting(const MeetingPlan& plan, const std::string& base, RecordedTimes* times = nullptr) {
  std::vector<TimedFrame> frames;
  std::vector<std::vector<EsFrame>> media(plan.streams.size());
  for (size_t s = 0; s < plan.streams.size(); ++s) {
    const StreamPlan& sp = plan.streams[s];
    const double seconds = (sp.leaveMs - sp.joinMs) / 1000.0 + 0.1;
    u32 frame_ms = sp.frameMs;
    if (sp.frames != nullptr) {
      media[s] = *sp.frames;
    } else if (sp.video) {
      media[s] = VideoFrames(sp.es, seconds);
    } else {
      media[s] = AudioFrames(sp.es, seconds, &frame_ms);
    }
    EXPECT_FALSE(media[s].empty()) << sp.es.codec;
    u32 seed = 12345u + static_cast<u32>(s) * 7919u;
    u32 last_arrival = 0;
    for (size_t i = 0; i < media[s].size(); ++i) {
      const u32 ms = sp.joinMs + (sp.video ? static_cast<u32>(sp.pictureEveryMs != 0 ? i * sp.pictureEveryMs
                                                                                      : i * 1000 / sp.fps)
                                           : static_cast<u32>(i * frame_ms));
      if (ms >= sp.leaveMs) break;
      TimedFrame f;
      f.ms = ms;
      seed = seed * 1103515245u + 12345u;
      f.arrival = ms + sp.delayMs + (sp.jitterMs ? (seed >> 16) % (sp.jitterMs + 1) : 0);
      // A receiver assembles a video frame from its packets in order: only
      // audio frames (one packet each) overtake one another.
      if (sp.video) f.arrival = std::max(f.arrival, last_arrival);
      last_arrival = f.arrival;
      f.stream = s;
      memset(&f.hdr, 0, sizeof(f.hdr));
      f.hdr.dwVer = 1;
      f.hdr.dwSize = 108;
      f.hdr.dwDecPort = sp.port;
      f.hdr.bVideo = sp.video;
      f.hdr.dwPayloadType = sp.frames != nullptr ? sp.pt : PayloadTypeOf(sp.es.codec);
      f.hdr.dwFrameID = static_cast<u32>(i + 1);
      f.hdr.dwReserved1 = sp.ssrc;
      if (sp.ssrcChangeMs != 0 && ms >= sp.ssrcChangeMs) {
        f.hdr.dwReserved1 = sp.ssrc + 1;
        if (sp.video) f.hdr.dwFrameID = static_cast<u32>(i + 1) + 5000;  // a restarted sender numbers anew
      }
      f.hdr.dwTimeStamp = kBaseMs + ms + (sp.video ? 0 : frame_ms);  // audio: stamped at its end
      f.hdr.bKeyFrame = media[s][i].key;
      if (sp.video) {
        f.hdr.dwWidth = sp.es.width;
        f.hdr.dwHeight = sp.es.height;
        const bool moved = sp.moveAtMs != 0 && f.ms >= sp.moveAtMs;
        f.hdr.dwPosition = moved ? sp.moveToWindow : sp.window;
      } else {
        f.hdr.dwHeight = sp.frames != nullptr ? sp.audioMode : AudioModeOf(sp.es.codec);
        f.hdr.dwPosition = frame_ms;
        f.hdr.dwReserved3 = sp.wav ? 1 : 0;
      }
      f.data = media[s][i].data;
      if (ms >= sp.cutFromMs && ms < sp.cutToMs) f.data.resize(f.data.size() / 2 + 1);
      const bool lost = ms >= sp.lossFromMs && ms < sp.lossToMs;
      if (!lost) frames.push_back(std::move(f));
    }
  }
  if (plan.arrivalOrder) {
    std::stable_sort(frames.begin(), frames.end(),
                     [](const TimedFrame& a, const TimedFrame& b) { return a.arrival < b.arrival; });
  } else {
    std::stable_sort(frames.begin(), frames.end(), [](const TimedFrame& a, const TimedFrame& b) { return a.ms < b.ms; });
  }

  CZovRecordTransfer facade;
  EXPECT_EQ(facade.Init(), 0);
  TMcFileHdr hdr = MeetingFileHeader(plan.mode);
  std::wstring wbase(base.begin(), base.end());
  EXPECT_EQ(facade.SetParam(hdr, wbase.data()), 0);
  EXPECT_EQ(facade.Start(TRUE), 0);

  // Composition per kind: the streams that have joined; a join or a layout
  // switch opens a new composition with the next frame of that kind.
  std::vector<bool> joined(plan.streams.size(), false);
  std::vector<bool> moved(plan.streams.size(), false);
  u32 vid_count = 0, aud_count = 0;
  bool vid_change = false, aud_change = false, layout2 = false, paused = false;
  u32 resumes = 0;
  RecordedTimes rt;
  for (TimedFrame& f : frames) {
    const StreamPlan& sp = plan.streams[f.stream];
    if (!joined[f.stream]) {
      joined[f.stream] = true;
      (sp.video ? vid_count : aud_count) += 1;
      (sp.video ? vid_change : aud_change) = true;
    }
    if (sp.video && sp.moveAtMs != 0 && f.ms >= sp.moveAtMs && !moved[f.stream]) {
      moved[f.stream] = true;
      vid_change = true;
    }
    if (plan.layoutType2FromMs != 0 && !layout2 && f.ms >= plan.layoutType2FromMs) {
      layout2 = true;
      vid_change = true;
    }
    const u32 now = plan.arrivalOrder ? f.arrival : f.ms;
    const bool pause_now = (plan.pauseToMs != 0 && now >= plan.pauseFromMs && now < plan.pauseToMs) ||
                           (plan.pause2ToMs != 0 && now >= plan.pause2FromMs && now < plan.pause2ToMs);
    if (pause_now != paused) {
      facade.Pause(pause_now);
      paused = pause_now;
      if (!paused) ++resumes;
    }
    if (!paused) {
      const u32 end = f.ms + (sp.video ? 0 : f.hdr.dwPosition);
      rt.firstMs = std::min(rt.firstMs, f.ms);
      rt.endMs = std::max(rt.endMs, end);
      if (resumes == 0) rt.pauseCloseMs = std::max(rt.pauseCloseMs, end);
      if (resumes == 1) rt.resumeMs = std::min(rt.resumeMs, f.ms);
      if (resumes == 1) rt.pause2CloseMs = std::max(rt.pause2CloseMs, end);
      if (resumes == 2) rt.resume2Ms = std::min(rt.resume2Ms, f.ms);
    }
    if (sp.video) {
      f.hdr.dwStreamNum = vid_count;
      f.hdr.dwLayoutType = layout2 ? 2 : 1;
      f.hdr.bModeChange = vid_change;
      vid_change = false;
    } else {
      f.hdr.dwStreamNum = aud_count;
      for (u32 i = 0; i < 6; ++i) f.hdr.adwAudPort[i] = 100 + i;  // the host's own numbering
      f.hdr.bModeChange = aud_change;
      aud_change = false;
    }
    if (plan.jumpByMs != 0 && f.ms >= plan.jumpAtMs) f.hdr.dwTimeStamp += plan.jumpByMs;
    f.hdr.pData = f.data.data();
    f.hdr.dwDataLen = static_cast<u32>(f.data.size());
    const u16 r = facade.SetData(&f.hdr);
    // 102: video waits for a key frame after a loss, as it should.
    EXPECT_TRUE(r == 0 || r == 102) << "SetData " << r;
  }
  EXPECT_EQ(facade.Start(FALSE), 0);
  if (times != nullptr) *times = rt;
  return base + ".tmp";
}

// A short two-party meeting: H.264 video and G.711 audio.
inline MeetingPlan SmallMeeting(u32 ms) {
  MeetingPlan p;
  StreamPlan v;
  v.es = EsParams{"h264", 320, 240, 0};
  v.video = true;
  v.leaveMs = ms;
  StreamPlan a;
  a.es = EsParams{"alaw", 0, 0, 440};
  a.leaveMs = ms;
  a.wav = true;
  p.streams = {v, a};
  return p;
}

// ---- Checking the output ----

// The MP4's audio decoded by ffmpeg: 32 kHz mono 16-bit samples.
inline std::vector<s16> DecodeAudio(const std::string& mp4) {
  const std::string raw = mp4 + ".pcm";
  RunCommand("ffmpeg -nostdin -v error -y -i '" + mp4 + "' -vn -f s16le -ac 1 -ar 32000 '" + raw + "'");
  const std::string bytes = ReadWholeFile(raw);
  std::remove(raw.c_str());
  std::vector<s16> pcm(bytes.size() / 2);
  memcpy(pcm.data(), bytes.data(), pcm.size() * 2);
  return pcm;
}

using tonetest::ToneAmplitude;

// Mean luma of the picture shown at `at_s` (downscaled by ffmpeg).
inline double MeanLuma(const std::string& mp4, double at_s) {
  const std::string raw = mp4 + ".y";
  char ss[32];
  snprintf(ss, sizeof(ss), "%.3f", at_s);
  RunCommand(std::string("ffmpeg -nostdin -v error -y -ss ") + ss + " -i '" + mp4 +
             "' -frames:v 1 -vf scale=192:108 -pix_fmt gray -f rawvideo '" + raw + "'");
  const std::string bytes = ReadWholeFile(raw);
  std::remove(raw.c_str());
  if (bytes.empty()) return -1;
  double sum = 0;
  for (unsigned char c : bytes) sum += c;
  return sum / bytes.size();
}

// ---- Transfers through the facade ----

struct TransferOutcome {
  int callbacks = 0;
  u32 errorId = 0xFFFFFFFF;
  std::string tmp, dst;
  u32 bufSize = 0;
};

// The transfer-over callback has no user data: one outcome per process.
inline TransferOutcome& Outcome() {
  static TransferOutcome o;
  return o;
}
inline std::atomic<int>& CallbackCount() {
  static std::atomic<int> n{0};
  return n;
}

inline void OnTransferOver(wchar_t* pwcTmp, wchar_t* pwcDst, u32 dwBufSize, u32 dwErrorId) {
  TransferOutcome& o = Outcome();
  o.errorId = dwErrorId;
  o.tmp = plat::WideToUtf8(pwcTmp);
  o.dst = plat::WideToUtf8(pwcDst);
  o.bufSize = dwBufSize;
  ++o.callbacks;
  ++CallbackCount();
}

// Transfers the record file into the directory `out` (made here) through
// the facade and waits for the transfer-over callback; the MP4's path.
inline std::string TransferThroughFacade(CZovRecordTransfer& facade, const std::string& tmp, const std::string& out) {
  std::filesystem::create_directories(out);
  const std::wstring wtmp = plat::Utf8ToWide(tmp.c_str());
  std::wstring wdst = plat::Utf8ToWide(out.c_str());
  EXPECT_EQ(facade.SetDstFilePath(wtmp.c_str(), wdst.data()), 0);
  EXPECT_EQ(facade.SetRecTransOverCB(OnTransferOver), 0);
  const int expected = CallbackCount() + 1;
  EXPECT_EQ(facade.StartRecTrans(TRUE, TRUE), 0);
  for (int i = 0; i < 240000 && CallbackCount() < expected; ++i) plat::SleepMs(5);  // a hang guard only
  EXPECT_EQ(CallbackCount(), expected);
  return Outcome().dst;
}

// Transfer-over callbacks of orchestrators running at once, by record file
// (the callback carries no user data).
struct OverLog {
  std::mutex mutex;  // guards both below
  std::map<std::string, u32> errors;
  size_t ended = 0;
};
inline OverLog& Overs() {
  static OverLog log;
  return log;
}
inline void OnOverByRecord(wchar_t* pwcTmp, wchar_t*, u32, u32 dwErrorId) {
  OverLog& log = Overs();
  std::lock_guard<std::mutex> lock(log.mutex);
  log.errors[plat::WideToUtf8(pwcTmp)] = dwErrorId;
  ++log.ended;
}
inline size_t OversEnded() {
  OverLog& log = Overs();
  std::lock_guard<std::mutex> lock(log.mutex);
  return log.ended;
}
inline u32 OverError(const std::string& tmp) {
  OverLog& log = Overs();
  std::lock_guard<std::mutex> lock(log.mutex);
  auto it = log.errors.find(tmp);
  return it == log.errors.end() ? 0xFFFFFFFFu : it->second;
}

}  // namespace transtest

#endif  // TESTS_TRANSFER_TRANSFERTESTMEDIA_H
