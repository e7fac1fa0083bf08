// Compressed test streams for the audio path tests and benchmark, made by the
// ffmpeg program from tones of ours, and the loader set-up the codec plug-ins
// need. No test framework here: the benchmark includes it too.
#ifndef RT_TESTS_SUPPORT_AUDIOPATHTESTUTIL_H
#define RT_TESTS_SUPPORT_AUDIOPATHTESTUTIL_H

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "support/AudioTestSignal.h"
#include "base/LoadDll.h"
#include "recordtransfer/rt_records.h"
#include "recordtransfer/rt_types.h"

namespace audpath {

// The two audio plug-ins, loaded once from the test program's directory.
inline bool LoadAudioPlugins() {
  static const bool ok = g_pcLoadDll != nullptr && g_pcLoadDll->LoadDll(LOAD_DLL_AUDCODEC) &&
                         g_pcLoadDll->LoadDll(LOAD_DLL_AUDPROC);
  return ok;
}

// A scratch directory removed with its files at the end of the test.
class ScratchDir {
 public:
  ScratchDir() {
    char tmpl[] = "/tmp/rt_audpath_XXXXXX";
    const char* d = mkdtemp(tmpl);
    path_ = d ? d : "/tmp";
  }
  ~ScratchDir() { audtest::Run("rm -rf '" + path_ + "'"); }
  const std::string& Path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

enum class Codec { kOpus48k, kPcmu8k, kG722_16k, kPcma8k, kAac32k };

struct Stream {
  u32 payloadType = 0;
  u32 audioMode = 0;
  u32 frameMs = 0;
  std::vector<std::vector<u8>> frames;
};

// Sample rate of a codec's PCM and the samples its encoder puts before the
// signal (what decoding the raw frames delays it by).
inline u32 CodecRate(Codec codec) {
  switch (codec) {
    case Codec::kOpus48k: return 48000;
    case Codec::kG722_16k: return 16000;
    case Codec::kAac32k: return 32000;
    default: return 8000;
  }
}
inline u32 CodecDelaySamples(Codec codec) {
  return codec == Codec::kOpus48k ? 312 : (codec == Codec::kAac32k ? 1024 : 0);
}

// Mono PCM at the codec's rate, compressed by ffmpeg into frames of the
// codec's packet duration.
inline Stream MakeStreamFromPcm(const ScratchDir& dir, Codec codec, const std::vector<s16>& pcm) {
  Stream s;
  const u32 rate = CodecRate(codec);
  std::string args, out;
  switch (codec) {
    case Codec::kOpus48k:
      s.payloadType = 120, s.audioMode = 24, s.frameMs = 20;
      args = "-c:a libopus -b:a 48k -frame_duration 20 -application audio", out = "opus.ogg";
      break;
    case Codec::kPcmu8k:
      s.payloadType = 0, s.audioMode = 6, s.frameMs = 30;
      args = "-c:a pcm_mulaw -f mulaw", out = "pcmu.raw";
      break;
    case Codec::kPcma8k:
      s.payloadType = 8, s.audioMode = 5, s.frameMs = 30;
      args = "-c:a pcm_alaw -f alaw", out = "pcma.raw";
      break;
    case Codec::kG722_16k:
      s.payloadType = 9, s.audioMode = 10, s.frameMs = 36;
      args = "-c:a g722 -f g722", out = "g722.raw";
      break;
    case Codec::kAac32k:
      s.payloadType = 102, s.audioMode = 16, s.frameMs = 32;
      args = "-c:a aac -b:a 64k", out = "aac.m4a";
      break;
  }
  const std::string in = dir.File(out + ".s16");
  audtest::WriteFile(in, pcm.data(), pcm.size() * 2);
  const std::string outPath = dir.File(out);
  const std::string cmd = "ffmpeg -y -v error -f s16le -ar " + std::to_string(rate) + " -ac 1 -i '" + in + "' " +
                          args + " '" + outPath + "'";
  if (!audtest::Run(cmd)) {
    std::fprintf(stderr, "ffmpeg failed: %s\n", cmd.c_str());
    return s;  // no frames: the caller's checks fail
  }
  if (codec == Codec::kOpus48k || codec == Codec::kAac32k) {
    s.frames = audtest::ReadPackets(outPath);
  } else {
    s.frames = audtest::SplitFixed(audtest::ReadFile(outPath), s.frameMs * 8);  // 64 kbit/s
  }
  return s;
}

// A tone of freq_hz at amplitude (0..1 of full scale), duration_ms long,
// compressed by ffmpeg into frames of the codec's packet duration.
inline Stream MakeStream(const ScratchDir& dir, Codec codec, double freq_hz, double amplitude, u32 duration_ms) {
  const u32 rate = CodecRate(codec);
  const u32 samples = static_cast<u32>(static_cast<u64>(rate) * duration_ms / 1000);
  return MakeStreamFromPcm(dir, codec, audtest::MakeTone(freq_hz, amplitude, rate, 1, samples));
}

// Silence with a 1 kHz burst of burst_ms at each of the times (ms), placed
// earlier by the codec's delay so the decoded burst starts on time.
inline std::vector<s16> BurstPcm(Codec codec, u32 duration_ms, const std::vector<u32>& times_ms, u32 burst_ms,
                                 double amplitude) {
  const u32 rate = CodecRate(codec);
  const s64 n = static_cast<s64>(rate) * duration_ms / 1000;
  std::vector<s16> pcm(static_cast<size_t>(n), 0);
  const u32 len = burst_ms * rate / 1000;
  for (u32 t : times_ms) {
    const s64 at = static_cast<s64>(t) * rate / 1000 - CodecDelaySamples(codec);
    for (u32 i = 0; i < len; ++i) {
      if (at + i < 0 || at + i >= n) continue;
      pcm[static_cast<size_t>(at + i)] = static_cast<s16>(amplitude * 32767 * std::sin(2 * audtest::kPi * 1000.0 * i / rate));
    }
  }
  return pcm;
}

// One port of a benchmark recording: its frames, looped as long as needed.
struct PortFeed {
  u32 port = 0;
  Stream stream;
  u32 next = 0;  // frames handed in so far
};

// Hands every port's frames to the audio wrapper up to durationMs of
// recording, in the order a recording interleaves them (by the end of each
// frame, which is its time stamp). Returns the last time stamp.
template <class Wrapper>
u32 FeedInterleaved(Wrapper& w, std::vector<PortFeed>& ports, u32 durationMs) {
  for (PortFeed& p : ports) p.next = 0;
  u32 lastTs = 0;
  for (;;) {
    PortFeed* pick = nullptr;
    u32 pickTs = 0;
    for (PortFeed& p : ports) {
      const u32 ts = (p.next + 1) * p.stream.frameMs;
      if (ts <= durationMs && (pick == nullptr || ts < pickTs)) pick = &p, pickTs = ts;
    }
    if (pick == nullptr) return lastTs;
    std::vector<u8>& payload = pick->stream.frames[pick->next % pick->stream.frames.size()];
    TMCFRAMEHDR h{};
    h.dwVer = 1;
    h.dwSize = 108;
    h.dwDecPort = pick->port;
    h.dwPayloadType = pick->stream.payloadType;
    h.dwFrameID = pick->next + 1;
    h.dwReserved1 = 0x1000 + pick->port;
    h.pData = payload.data();
    h.dwDataLen = static_cast<u32>(payload.size());
    h.dwTimeStamp = pickTs;
    h.dwHeight = pick->stream.audioMode;
    h.dwPosition = pick->stream.frameMs;
    w.SetAudData(&h);
    lastTs = pickTs;
    ++pick->next;
  }
}

// Level (dB of full scale, as RMS of a sine: amplitude 1 -> -3 dB) of the
// component at freq_hz in x[from, to), by correlation with a sine and cosine.
inline double ToneLevelDb(const std::vector<s16>& x, size_t from, size_t to, double freq_hz, u32 rate_hz) {
  double re = 0, im = 0;
  for (size_t i = from; i < to; ++i) {
    const double ph = 2.0 * audtest::kPi * freq_hz * static_cast<double>(i) / rate_hz;
    re += x[i] * std::cos(ph);
    im += x[i] * std::sin(ph);
  }
  const double n = static_cast<double>(to - from);
  const double amp = 2.0 * std::sqrt(re * re + im * im) / n / 32768.0;  // amplitude, full scale 1
  return 20.0 * std::log10(amp / std::sqrt(2.0) + 1e-12);
}

// ToneLevelDb over 64 ms blocks, the median: a phase jump where the mix
// inserted silence or dropped audio does not lower it.
inline double ToneLevelDbMedian(const std::vector<s16>& x, size_t from, size_t to, double freq_hz, u32 rate_hz) {
  const size_t block = rate_hz * 64 / 1000;
  std::vector<double> levels;
  for (size_t a = from; a + block <= to && a + block <= x.size(); a += block) {
    levels.push_back(ToneLevelDb(x, a, a + block, freq_hz, rate_hz));
  }
  if (levels.empty()) return -200.0;
  std::nth_element(levels.begin(), levels.begin() + levels.size() / 2, levels.end());
  return levels[levels.size() / 2];
}

// The expected level of a tone of this amplitude, in the same measure.
inline double SineDb(double amplitude) { return 20.0 * std::log10(amplitude / std::sqrt(2.0)); }

// Decodes a media file's first audio stream to mono 16-bit PCM at rate_hz with the ffmpeg program.
inline std::vector<s16> DecodeWithFfmpeg(const ScratchDir& dir, const std::string& media, u32 rate_hz) {
  const std::string raw = dir.File("decoded.s16");
  if (!audtest::Run("ffmpeg -y -v error -i '" + media + "' -vn -f s16le -ac 1 -ar " + std::to_string(rate_hz) +
                    " '" + raw + "'")) {
    return {};
  }
  const std::vector<u8> bytes = audtest::ReadFile(raw);
  std::vector<s16> pcm(bytes.size() / 2);
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<s16>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  return pcm;
}

// One ffprobe field of the first audio stream ("sample_rate", "duration", ...).
inline std::string ProbeAudio(const std::string& media, const std::string& field) {
  const std::string cmd = "ffprobe -v error -select_streams a:0 -show_entries stream=" + field +
                          " -of default=nw=1:nk=1 '" + media + "' 2>/dev/null";
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[256];
    while (fgets(buf, sizeof(buf), p)) out += buf;
    pclose(p);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

}  // namespace audpath

#endif  // RT_TESTS_SUPPORT_AUDIOPATHTESTUTIL_H
