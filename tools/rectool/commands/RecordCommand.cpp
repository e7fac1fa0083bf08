// rectool record: ordinary media files recorded as if they arrived live.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <thread>

#include "commands/CommandHelp.h"
#include "commands/Commands.h"
#include "media/MediaReader.h"
#include "session/LiveTransfer.h"
#include "session/ParticipantNames.h"
#include "session/SessionRecorder.h"
#include "session/TransferRunner.h"
#include "recordtransfer/rt_layouts.h"

namespace {

// Help text for "record".
const CommandHelpEntry kHelp("record",
    "usage: rectool record [OPTIONS] OUT_BASE INPUT...\n"
    "Records media files as if their frames arrived live, into OUT_BASE.tmp (and\n"
    "OUT_BASE-1.tmp ... when a file reaches its size limit). An existing recording\n"
    "is never overwritten: with OUT_BASE.tmp (or a numbered one) there, record\n"
    "refuses unless --force is given.\n"
    "INPUT is video:PORT:FILE[:WINDOW][@FPS] (PORT 0-15; WINDOW below the number of\n"
    "windows of the layout for the video inputs given) or audio:PORT:FILE (PORT\n"
    "0-5, the ports the transfer mixes). Video: H.264/H.265 in\n"
    "MP4 or raw, H.263, MPEG-4, MPEG-2, H.261. Audio: Opus, G.711 in WAV, G.722,\n"
    "G.729, AAC in ADTS at 32 kHz.\n"
    "Video is timed by its container; raw H.263 and H.261 by the temporal\n"
    "references of their pictures; @FPS (e.g. cam.h264@30 or room.h263:1@15)\n"
    "times the input's pictures at that rate instead.\n"
    "Options:\n"
    "  --layout-type N        layout type of the composition (1 equal windows, 2 one large)\n"
    "  --start PORT=MS        a port joins MS milliseconds late (repeatable; video and audio)\n"
    "  --pause FROM_MS-TO_MS  pause the recording over that interval\n"
    "  --max-size BYTES       size limit of one record file\n"
    "  --wav-port PORT        mark that audio port's frames for the transfer's WAV copy\n"
    "                         (transfer --wav); no frame is marked by default\n"
    "  --name PORT=NAME       the participant on PORT (repeatable; UTF-8, up to 255\n"
    "                         bytes), kept in OUT_BASE.names for inspect and transfer --names\n"
    "  --realtime             pace frames as they would arrive live\n"
    "  --mp4 DEST_DIR         also transfer the recording into an MP4 file in DEST_DIR\n"
    "                         while it is recorded (with --realtime: as a meeting is);\n"
    "                         the MP4 is complete seconds after the last frame\n"
    "  --force                replace an existing recording of OUT_BASE\n");

// The transfer's mixer takes audio ports 0-5.
constexpr unsigned long kMaxAudioPort = 5;

// One INPUT argument as ParseInput splits it.
struct InputArg {
  bool video;
  u32 port;
  std::string file;
  int window;  // -1: next free
  double fps;  // 0: the file's own timing
};

// Succeeds only when at least one digit is consumed and nothing follows.
bool ParseNumber(const std::string& s, unsigned long* v) {
  if (s.empty()) return false;
  char* end = nullptr;
  *v = std::strtoul(s.c_str(), &end, 10);
  return end != s.c_str() && *end == 0;
}

// Splits at the first two colons; everything after them is the file, from which @FPS and then
// :WINDOW are taken off the end. For example, "video:2:cam.h264:1@30" gives port 2, fps 30, window
// 1 and file "cam.h264".
bool ParseInput(const std::string& text, InputArg* in, std::string* error) {
  size_t a = text.find(':');
  size_t b = a == std::string::npos ? a : text.find(':', a + 1);
  if (b == std::string::npos) {
    *error = "input '" + text + "' is not video:PORT:FILE[:WINDOW][@FPS] or audio:PORT:FILE";
    return false;
  }
  std::string kind = text.substr(0, a);
  unsigned long port;
  // PORT 0-15 is checked for both kinds; audio is then limited to kMaxAudioPort.
  if ((kind != "video" && kind != "audio") || !ParseNumber(text.substr(a + 1, b - a - 1), &port) || port > 15) {
    *error = "input '" + text + "': kind must be video or audio and PORT 0-15";
    return false;
  }
  if (kind == "audio" && port > kMaxAudioPort) {
    *error = "input '" + text + "': audio PORT must be 0-" + std::to_string(kMaxAudioPort) +
             ": the transfer mixes audio ports 0-" + std::to_string(kMaxAudioPort) + " only";
    return false;
  }
  in->video = kind == "video";
  in->port = static_cast<u32>(port);
  in->file = text.substr(b + 1);
  in->window = -1;
  in->fps = 0;
  size_t at = in->file.rfind('@');
  if (in->video && at != std::string::npos && in->file.find(':', at) == std::string::npos) {
    // A name may hold '@'; only a number after the last one is a rate.
    const std::string rate = in->file.substr(at + 1);
    char* end = nullptr;
    double fps = std::strtod(rate.c_str(), &end);
    if (!rate.empty() && end != rate.c_str() && *end == 0) {
      // Written as a negation so that a NaN from strtod ("nan") fails too.
      if (!(fps >= 1 && fps <= 120)) {
        *error = "input '" + text + "': FPS must be 1-120";
        return false;
      }
      in->fps = fps;
      in->file.resize(at);
    }
  }
  size_t c = in->file.rfind(':');
  unsigned long window;
  // Only a number after the last colon is a window, so "dir:name.mp4" keeps its whole name.
  if (in->video && c != std::string::npos && ParseNumber(in->file.substr(c + 1), &window)) {
    if (window > 15) {
      *error = "input '" + text + "': WINDOW must be 0-15";
      return false;
    }
    in->window = static_cast<int>(window);
    in->file.resize(c);
  }
  return true;
}

}  // namespace

int CmdRecord(const Args& args) {
  u32 layoutType = 1;
  std::map<u32, u32> startMs;
  u32 pauseFrom = 0, pauseTo = 0;
  unsigned long maxSize = 0;
  bool realtime = false;
  bool force = false;
  std::string mp4Dir;  // empty: no MP4 while recording
  long wavPort = -1;  // none: no frame is marked for the WAV copy
  std::map<u32, std::string> names;
  std::vector<std::string> positional;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    unsigned long v = 0;
    bool hasValue = i + 1 < args.size();
    // A missing or invalid value is not consumed; it falls through to the bad-option error, and
    // the same holds for --max-size.
    if (a == "--layout-type" && hasValue && ParseNumber(args[i + 1], &v) && (v == 1 || v == 2)) {
      layoutType = static_cast<u32>(v);
      ++i;
    } else if (a == "--start" && hasValue) {
      const std::string& s = args[++i];
      size_t eq = s.find('=');
      unsigned long port, ms;
      if (eq == std::string::npos || !ParseNumber(s.substr(0, eq), &port) || !ParseNumber(s.substr(eq + 1), &ms)) {
        std::fprintf(stderr, "rectool record: --start takes PORT=MS\n");
        return 2;
      }
      // A repeated PORT replaces the earlier value. The delay applies to both the video and the
      // audio input on that port.
      startMs[static_cast<u32>(port)] = static_cast<u32>(ms);
    } else if (a == "--pause" && hasValue) {
      const std::string& s = args[++i];
      size_t dash = s.find('-');
      unsigned long f, t;
      // Only the last --pause is kept, and an interval must end after it starts.
      if (dash == std::string::npos || !ParseNumber(s.substr(0, dash), &f) || !ParseNumber(s.substr(dash + 1), &t) ||
          t <= f) {
        std::fprintf(stderr, "rectool record: --pause takes FROM_MS-TO_MS\n");
        return 2;
      }
      pauseFrom = static_cast<u32>(f);
      pauseTo = static_cast<u32>(t);
    } else if (a == "--max-size" && hasValue && ParseNumber(args[i + 1], &maxSize)) {
      ++i;
    } else if (a == "--wav-port" && hasValue) {
      // The limit of 5 matches kMaxAudioPort, the highest audio port an input may use.
      if (!ParseNumber(args[++i], &v) || v > 5) {
        std::fprintf(stderr, "rectool record: --wav-port takes an audio PORT 0-5\n");
        return 2;
      }
      wavPort = static_cast<long>(v);
    } else if (a == "--mp4" && hasValue) {
      mp4Dir = args[++i];
    } else if (a == "--name" && hasValue) {
      u32 port = 0;
      std::string name, error;
      if (!ParseNameArg(args[++i], &port, &name, &error)) {
        std::fprintf(stderr, "rectool record: --name: %s\n", error.c_str());
        return 2;
      }
      // A later --name for the same port replaces the earlier one.
      names[port] = name;
    } else if (a == "--realtime") {
      realtime = true;
    } else if (a == "--force") {
      force = true;
    } else if (!a.empty() && a[0] == '-') {
      std::fprintf(stderr, "rectool record: bad option %s\n", a.c_str());
      return 2;
    } else {
      positional.push_back(a);
    }
  }
  // At least OUT_BASE and one INPUT are needed.
  if (positional.size() < 2) {
    std::fprintf(stderr, "usage: rectool record [OPTIONS] OUT_BASE INPUT...\n");
    return 2;
  }
  std::string base = positional[0];
  // As in listen, "out.tmp" and "out" name the same recording.
  if (base.size() > 4 && base.compare(base.size() - 4, 4, ".tmp") == 0) base.resize(base.size() - 4);

  std::vector<SessionStream> streams;
  std::vector<std::vector<SessionPacket>> lists;
  u32 nextWindow = 0;
  bool anyVideo = false;
  for (size_t i = 1; i < positional.size(); ++i) {
    InputArg in;
    std::string error;
    if (!ParseInput(positional[i], &in, &error)) {
      std::fprintf(stderr, "rectool: %s\n", error.c_str());
      return 2;
    }
    // Only the same kind on the same port is a duplicate; a video and an audio input may share a
    // port.
    for (const SessionStream& s : streams) {
      if (s.video == in.video && s.port == in.port) {
        std::fprintf(stderr, "rectool: %s port %u is given twice\n", in.video ? "video" : "audio", in.port);
        return 2;
      }
    }
    SessionStream s;
    s.video = in.video;
    s.port = in.port;
    // Video inputs without an explicit WINDOW take nextWindow in the order they are given. Audio
    // inputs take window 0.
    s.window = in.video ? (in.window >= 0 ? static_cast<u32>(in.window) : nextWindow++) : 0;
    // For example, video port 3 gets 0x5103 and audio port 3 gets 0x5003. With ports at most 15,
    // no two inputs share an SSRC.
    s.ssrc = 0x5000 + (in.video ? 0x100 : 0) + in.port;
    s.joinMs = startMs.count(in.port) ? startMs[in.port] : 0;
    s.wavCopy = !in.video && static_cast<long>(in.port) == wavPort;
    s.label = in.file;
    lists.emplace_back();
    // As in demo, the list pushed just before and streams.size() as the index keep the packets of
    // stream i matched to streams[i]. s.joinMs was set above, before this call.
    if (!ReadMediaStream(in.file, in.video, s.joinMs, streams.size(), &s, &lists.back(), &error, in.fps)) {
      std::fprintf(stderr, "rectool: %s\n", error.c_str());
      return 1;
    }
    anyVideo |= in.video;
    streams.push_back(s);
  }
  // A --wav-port that names no audio input is an error, not a silent no-op.
  if (wavPort >= 0) {
    bool found = false;
    for (const SessionStream& s : streams) found |= s.wavCopy;
    if (!found) {
      std::fprintf(stderr, "rectool record: --wav-port %ld names no audio input\n", wavPort);
      return 2;
    }
  }
  // The layout has one window per video stream: a window beyond them has
  // no place in the picture, and the transfer would refuse its frames.
  u32 videoCount = 0;
  for (const SessionStream& s : streams) videoCount += s.video ? 1 : 0;
  TRtLayoutRect rects[RT_LAYOUT_MAX_WINDOWS];
  const u32 windows =
      RtLayoutWindows(RtLayoutCodeOf(layoutType, videoCount), 1920, 1080, rects, RT_LAYOUT_MAX_WINDOWS);
  for (const SessionStream& s : streams) {
    if (s.video && s.window >= windows) {
      std::fprintf(stderr,
                   "rectool record: video port %u: WINDOW %u is not below %u, the number of windows of the layout "
                   "(type %u) for %u video inputs\n",
                   s.port, s.window, windows, layoutType, videoCount);
      return 2;
    }
  }
  // Checked before the name is claimed, so a bad --mp4 directory leaves no files behind.
  if (!mp4Dir.empty() && !DestDirProblem(mp4Dir).empty()) {
    std::fprintf(stderr, "rectool record: %s\n", DestDirProblem(mp4Dir).c_str());
    return 1;
  }
  // The name is claimed only after every argument has been validated and every input read.
  if (!ClaimRecordingName("rectool record", base, force)) return 1;
  if (!names.empty()) {
    std::string error;
    if (!SaveParticipantNames(base + ".tmp", names, &error)) {
      std::fprintf(stderr, "rectool record: --name: %s\n", error.c_str());
      std::remove((base + ".names").c_str());  // nothing is recorded, so no names either
      return 2;
    }
  }
  // The per-input lists are moved into one sequence for the push loop.
  std::vector<SessionPacket> packets = MergeByTime(std::move(lists));

  InstallInterruptHandler();
  CZovRecordTransfer facade;
  facade.Init();
  // As in listen: mode 1 when any input is video, 2 for audio only; a maxSize of 0 leaves the
  // library's limit.
  u16 rc = StartRecording(facade, base, anyVideo ? 1 : 2, static_cast<u32>(maxSize));
  if (rc != 0) {
    std::fprintf(stderr, "rectool: cannot record into %s.tmp: %s\n", base.c_str(), RecordStartFailureText(rc).c_str());
    return 1;
  }
  LiveTransfer live(facade);
  if (!mp4Dir.empty()) live.Start(base, mp4Dir);
  SessionRecorder recorder(facade, streams, layoutType);
  auto t0 = std::chrono::steady_clock::now();
  bool paused = false, failed = false;
  for (const SessionPacket& p : packets) {
    if (g_rectoolInterrupted) break;
    // Sleeps until the packet's offset from t0: a frame at 2500 ms is pushed 2.5 s after the loop
    // starts. A packet already due is pushed at once.
    if (realtime) {
      std::this_thread::sleep_until(t0 + std::chrono::milliseconds(p.timeMs));
    }
    // Pause is called only when a packet crosses into or out of [FROM, TO). If the last packet
    // falls inside the interval, the recording is still paused when Start(FALSE) runs.
    if (pauseTo > pauseFrom) {
      bool inPause = p.timeMs >= pauseFrom && p.timeMs < pauseTo;
      if (inPause != paused) {
        facade.Pause(inPause ? TRUE : FALSE);
        paused = inPause;
      }
    }
    // As in demo, 104 is the write failure that ends the loop.
    if (recorder.Push(p) == 104) {
      failed = true;
      break;
    }
  }
  // The recording is closed before the counters are printed and before the live transfer is
  // finished.
  facade.Start(FALSE);
  for (size_t i = 0; i < streams.size(); ++i) {
    const StreamCounters& c = recorder.Counters(i);
    std::printf("%s port %2u  %-40s frames %6u written %6u\n", streams[i].video ? "video" : "audio", streams[i].port,
                streams[i].label.c_str(), c.pushed, c.written);
  }
  // Finish runs even after a failure or an interrupt, so the MP4 is completed from what was
  // recorded. Its result decides the exit code only when neither happened.
  const bool mp4Made = mp4Dir.empty() || live.Finish("rectool record");
  if (failed) {
    std::fprintf(stderr, "rectool: recording stopped: the record file cannot be written (disk full?) or the "
                         "last numbered file is full\n");
    return 1;
  }
  if (g_rectoolInterrupted) {
    std::fprintf(stderr, "rectool: interrupted; %s.tmp holds what was recorded\n", base.c_str());
    return 1;
  }
  std::printf("Recorded %s.tmp\n", base.c_str());
  return mp4Made ? 0 : 1;
}
