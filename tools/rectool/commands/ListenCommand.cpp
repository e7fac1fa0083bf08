// rectool listen: records the RTP streams an SFU or MCU forwards (described
// by an SDP) live, until interrupted or for a given time.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include <gst/gst.h>

#include "commands/CommandHelp.h"
#include "commands/Commands.h"
#include "live/LiveIngest.h"
#include "live/RtpReceiver.h"
#include "live/SdpSession.h"
#include "session/LiveTransfer.h"
#include "session/ParticipantNames.h"
#include "session/SessionRecorder.h"
#include "session/TransferRunner.h"

namespace {

// Help text for "listen".
const CommandHelpEntry kHelp("listen",
    "usage: rectool listen [OPTIONS] SESSION.sdp OUT_BASE\n"
    "Records the RTP streams SESSION.sdp describes (an SFU's or MCU's RTP forwarding,\n"
    "ffmpeg -f rtp) live into OUT_BASE.tmp, until SIGINT/SIGTERM or --duration.\n"
    "Video: H.264, H.265, H.263, H.263+, MPEG-4 Part 2 (ports 0-15). Audio: Opus,\n"
    "G.711, G.722, G.729, AAC at 32 kHz (ports 0-5). Ports follow SDP order; a\n"
    "numeric a=label or a=mid picks the port. A status line per second on stderr.\n"
    "Participants' names (for inspect and transfer --names, kept in OUT_BASE.names)\n"
    "come from each m= section's a=label (when not a number), else its i= line, else\n"
    "the cname of its a=ssrc lines, else the CNAME its sender gives in RTCP; a video\n"
    "stream's name wins over an audio one's.\n"
    "An existing recording is never overwritten: with OUT_BASE.tmp (or a numbered\n"
    "one) there, listen refuses unless --force is given. When no frame arrives at\n"
    "all, listen says so, removes the empty recording and exits 1.\n"
    "Options:\n"
    "  --duration S         stop after S seconds\n"
    "  --max-size BYTES     size limit of one record file\n"
    "  --layout-type N      layout type of the composition (1 equal windows, 2 one large)\n"
    "  --latency MS         jitter buffer latency (default 200)\n"
    "  --silence MS         a stream without frames this long leaves the layout (default 3000)\n"
    "  --source ADDR        take packets from this sender only (where the SDP names none:\n"
    "                       a=source-filter; a=ssrc limits the sources of a stream)\n"
    "  --force              replace an existing recording of OUT_BASE\n"
    "  --mp4 DEST_DIR       also transfer the meeting into an MP4 file in DEST_DIR as it\n"
    "                       is recorded; the MP4 is complete seconds after listen stops\n"
    "                       (--duration, SIGINT/SIGTERM)\n");

// Beyond the jitter buffer's latency: depayloading, parsing, thread hand-over,
// on a loaded machine too (frames go on as soon as every stream has passed them).
constexpr u32 kOrderSlackMs = 1000;

// Filled in by ParseOptions; the defaults here are the ones the help text states.
struct ListenOptions {
  double durationS = 0;       // 0: until SIGINT/SIGTERM
  unsigned long maxSize = 0;  // bytes per record file; 0: the library's limit
  u32 layoutType = 1;
  u32 latencyMs = 200;        // jitter buffer
  u32 silenceMs = 3000;       // a stream quiet this long leaves the layout
  bool force = false;         // replace an existing recording
  std::string source;         // the only sender taken where the SDP names none
  std::string mp4Dir;         // empty: no MP4 while recording
  std::string sdp, base;
};

// Rejects an empty string, a leading '-' (which strtoul would otherwise accept and wrap), trailing
// characters and values above max. For example, "12x" and "-1" both fail.
bool Unsigned(const std::string& s, unsigned long max, unsigned long* v) {
  char* end = nullptr;
  *v = std::strtoul(s.c_str(), &end, 10);
  return !s.empty() && s[0] != '-' && *end == 0 && *v <= max;
}

// Each option with a value consumes it through the ++i at the end of the loop; --force and
// positionals skip that step with continue. A recognised option whose value fails validation falls
// into the '-' branch and is reported as bad: for example, "--latency 20000".
bool ParseOptions(const Args& args, ListenOptions* o) {
  std::vector<std::string> positional;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    bool hasValue = i + 1 < args.size();
    const std::string value = hasValue ? args[i + 1] : "";
    unsigned long v = 0;
    if (a == "--duration" && hasValue) {
      char* end = nullptr;
      o->durationS = std::strtod(value.c_str(), &end);
      // Rejects an empty value, trailing text such as "5s", and zero or negative durations.
      if (value.empty() || *end != 0 || o->durationS <= 0) {
        std::fprintf(stderr, "rectool listen: --duration takes a number of seconds > 0\n");
        return false;
      }
    } else if (a == "--max-size" && hasValue && Unsigned(value, 0x80000000ul, &v)) {
      o->maxSize = v;
    } else if (a == "--layout-type" && hasValue && Unsigned(value, 2, &v) && v >= 1) {
      o->layoutType = static_cast<u32>(v);
    } else if (a == "--latency" && hasValue && Unsigned(value, 10000, &v)) {
      o->latencyMs = static_cast<u32>(v);
    } else if (a == "--silence" && hasValue && Unsigned(value, 600000, &v) && v >= 100) {
      o->silenceMs = static_cast<u32>(v);
    } else if (a == "--force") {
      o->force = true;
      continue;
    } else if (a == "--source" && hasValue && !value.empty()) {
      o->source = value;
    } else if (a == "--mp4" && hasValue && !value.empty()) {
      o->mp4Dir = value;
    } else if (!a.empty() && a[0] == '-') {
      std::fprintf(stderr, "rectool listen: bad option or value: %s\n", a.c_str());
      return false;
    } else {
      positional.push_back(a);
      continue;
    }
    ++i;
  }
  if (positional.size() != 2) {
    std::fprintf(stderr, "usage: rectool listen [OPTIONS] SESSION.sdp OUT_BASE\n");
    return false;
  }
  // DestDirProblem returns an empty string when the directory will do; it is checked here, before
  // anything is received or recorded.
  if (!o->mp4Dir.empty() && !DestDirProblem(o->mp4Dir).empty()) {
    std::fprintf(stderr, "rectool listen: %s\n", DestDirProblem(o->mp4Dir).c_str());
    return false;
  }
  o->sdp = positional[0];
  o->base = positional[1];
  // A trailing .tmp is dropped, so "out.tmp" and "out" name the same recording. A base of exactly
  // ".tmp" is left as it is.
  if (o->base.size() > 4 && o->base.compare(o->base.size() - 4, 4, ".tmp") == 0) o->base.resize(o->base.size() - 4);
  return true;
}

// Registered with SetNewTmpCB, it prints each record file the library starts. The flush makes the
// line appear at once even when stdout is piped; the other arguments are ignored.
void AnnounceFile(wchar_t* name, u32, emFileType, u32) {
  std::printf("Recording into %s\n", ToUtf8(name).c_str());
  std::fflush(stdout);
}

// One line: per stream packets, lost, late (rtpbin's counts over all its
// sources) and the bit rate since the last line.
void PrintStatus(double seconds, const SdpSession& session, const std::vector<LiveStreamStatus>& now,
                 std::vector<u64>* lastBytes, double intervalS, const std::vector<SourceStats>& sources) {
  // Packets, losses and late counts for stream i are summed over every source whose stream is i.
  std::string line = "[" + std::to_string(static_cast<int>(seconds)) + "s]";
  for (size_t i = 0; i < now.size(); ++i) {
    const SdpStream& s = session.Streams()[i];
    u64 packets = 0, lost = 0, late = 0;
    for (const SourceStats& src : sources) {
      if (src.stream != i) continue;
      packets += src.pushed;
      lost += src.lost;
      late += src.late;
    }
    // Bytes added since the last line, in kbit/s: for example, 250000 bytes over 1.0 s gives 2000.
    // lastBytes is then updated so the next line measures only its own interval.
    double kbps = intervalS > 0 ? ((now[i].bytes - (*lastBytes)[i]) * 8.0 / 1000.0) / intervalS : 0;
    (*lastBytes)[i] = now[i].bytes;
    // snprintf truncates a part longer than 199 characters, such as one with a very long stream
    // name.
    char part[200];
    std::snprintf(part, sizeof(part), " | %s %u %s: %llu pkt %llu lost %llu late %.0f kbit/s%s", s.video ? "video" : "audio",
                  s.recPort, s.name.c_str(), static_cast<unsigned long long>(packets),
                  static_cast<unsigned long long>(lost), static_cast<unsigned long long>(late), kbps,
                  now[i].present ? "" : " (silent)");
    line += part;
  }
  std::fprintf(stderr, "%s\n", line.c_str());
}

// Receives and records until the end; the exit code.
int Listen(const ListenOptions& o) {
  SdpSession session;
  std::string error;
  if (!session.Load(o.sdp, &error)) {
    std::fprintf(stderr, "rectool listen: %s\n", error.c_str());
    return 1;
  }
  // Applies only where the SDP names no sender for a stream.
  if (!o.source.empty()) session.SetDefaultSender(o.source);
  bool anyVideo = false;
  // anyVideo decides the recording mode below: 1 when any stream is video, 2 for audio only.
  for (const SdpStream& s : session.Streams()) {
    anyVideo |= s.video;
    std::printf("%s port %2u  %-16s RTP %s:%d  RTCP %d  ", s.video ? "video" : "audio", s.recPort, s.name.c_str(),
                s.address.empty() ? "*" : s.address.c_str(), s.rtpPort, s.rtcpPort);
    for (const SdpFormat& f : s.formats) std::printf(" %d=%s", f.payload, f.encoding.c_str());
    if (!s.ignored.empty()) std::printf("  (not recorded:%s)", s.ignored.c_str());
    std::printf("\n");
  }
  std::fflush(stdout);
  // The name is claimed before any file is written; an existing recording of the base ends the
  // command here unless --force was given.
  if (!ClaimRecordingName("rectool listen", o.base, o.force)) return 1;
  InstallInterruptHandler();
  CZovRecordTransfer facade;
  facade.Init();
  // The callback is registered before recording starts.
  facade.SetNewTmpCB(AnnounceFile, 0);
  // Frames are held for the jitter buffer's latency and a little more, so
  // a stream waiting for a lost packet still reaches the recorder in time order.
  LiveIngest ingest(facade, session, o.layoutType, o.silenceMs, o.latencyMs + kOrderSlackMs);
  // Binds the SDP's ports and hands what it receives to ingest, which holds frames for the latency
  // plus kOrderSlackMs.
  RtpReceiver receiver(session, o.latencyMs, &ingest);
  // Ports first: when one is taken nothing is recorded.
  if (!receiver.Start(&error)) {
    std::fprintf(stderr, "rectool listen: cannot receive: %s\n", error.c_str());
    return 1;
  }
  // A maxSize of 0 leaves the library's limit in force.
  u16 rc = StartRecording(facade, o.base, anyVideo ? 1 : 2, static_cast<u32>(o.maxSize));
  if (rc != 0) {
    // The receiver already holds its ports, so it is stopped before the early return.
    receiver.Stop();
    std::fprintf(stderr, "rectool listen: cannot record into %s.tmp: %s\n", o.base.c_str(),
                 RecordStartFailureText(rc).c_str());
    return 1;
  }
  LiveTransfer live(facade);
  // Without --mp4 no live transfer is started, and Finish below is skipped too.
  if (!o.mp4Dir.empty()) live.Start(o.base, o.mp4Dir);
  // Names the SDP gives; a refused one is said and the recording goes on.
  if (!SaveParticipantNames(o.base + ".tmp", session.ParticipantNames(), &error))
    std::fprintf(stderr, "rectool listen: %s\n", error.c_str());
  using Clock = std::chrono::steady_clock;
  const Clock::time_point t0 = Clock::now();
  Clock::time_point lastStatus = t0;
  // One byte count per stream, starting at 0, so the first status line's rate covers everything
  // received so far.
  std::vector<u64> lastBytes(session.Streams().size(), 0);
  int exitCode = 0;
  // Each turn checks for an interrupt, the duration and an ingest failure, then polls for up to
  // 100 ms. An end condition is therefore noticed about 100 ms after it occurs.
  for (;;) {
    if (g_rectoolInterrupted) break;
    double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
    if (o.durationS > 0 && elapsed >= o.durationS) break;
    if (ingest.Failed()) {
      std::fprintf(stderr, "rectool listen: recording stopped: the record file cannot be written (disk full?) or "
                           "the last numbered file is full\n");
      exitCode = 1;
      break;
    }
    if (!receiver.Poll(100, &error)) {
      std::fprintf(stderr, "rectool listen: receiving failed: %s\n", error.c_str());
      exitCode = 1;
      break;
    }
    Clock::time_point now = Clock::now();
    // Silence is checked once a second, so a stream leaves the layout between silenceMs and about
    // silenceMs plus one second after its last frame.
    if (now - lastStatus >= std::chrono::seconds(1)) {
      ingest.CheckSilence();
      double interval = std::chrono::duration<double>(now - lastStatus).count();
      PrintStatus(std::chrono::duration<double>(now - t0).count(), session, ingest.Status(), &lastBytes, interval,
                  receiver.Stats());
      lastStatus = now;
    }
  }
  // Streams the SDP names no one for take their senders' RTCP CNAME.
  const std::map<u32, std::string> sdpNames = session.ParticipantNames();
  // Of the names built from the RTCP CNAMEs, only ports that have no name from the SDP are kept,
  // so an SDP name is never replaced.
  std::map<u32, std::string> rtcpNames;
  for (const auto& kv : session.ParticipantNames(receiver.Cnames()))
    if (sdpNames.count(kv.first) == 0) rtcpNames.insert(kv);
  if (!SaveParticipantNames(o.base + ".tmp", rtcpNames, &error))
    std::fprintf(stderr, "rectool listen: %s\n", error.c_str());
  // The counts are the pipeline's: taken before it goes.
  u64 packets = 0;
  // The packet count is summed here, before Stop, and decides below which message explains an
  // empty recording.
  for (const SourceStats& src : receiver.Stats()) packets += src.pushed;
  // The order matters. Receiving stops first so nothing new arrives, then ingest pushes the frames
  // it still holds, and only then does Start(FALSE) close the record file.
  receiver.Stop();
  ingest.Flush();
  facade.Start(FALSE);
  std::vector<LiveStreamStatus> status = ingest.Status();
  u64 frames = 0;
  for (size_t i = 0; i < status.size(); ++i) {
    const SdpStream& s = session.Streams()[i];
    frames += status[i].frames;
    std::printf("%s port %2u  %-16s frames %6llu written %6llu refused packets %llu\n", s.video ? "video" : "audio",
                s.recPort, s.name.c_str(), static_cast<unsigned long long>(status[i].frames),
                static_cast<unsigned long long>(status[i].written),
                static_cast<unsigned long long>(receiver.Refused(i)));
  }
  // Finish runs only when an MP4 was requested and frames were recorded. An empty recording is
  // removed below, so there would be nothing to transfer.
  if (!o.mp4Dir.empty() && frames != 0 && !live.Finish("rectool listen")) exitCode = 1;
  if (frames == 0) {
    // A header alone is no recording: it would only take the name.
    for (const std::string& f : ExistingRecordingFiles(o.base)) std::remove(f.c_str());
    // The .end and .names files made for this base go with the record files.
    std::remove((o.base + ".end").c_str());
    std::remove((o.base + ".names").c_str());
    // No packets at all points at the ports or the network. Packets without a whole frame point at
    // the payloads.
    if (packets == 0) {
      std::fprintf(stderr, "rectool listen: no packet was received on the ports %s gives; nothing was recorded\n",
                   o.sdp.c_str());
    } else {
      std::fprintf(stderr, "rectool listen: %llu packets were received but no whole frame; nothing was recorded\n",
                   static_cast<unsigned long long>(packets));
    }
    return 1;
  }
  std::printf("Recorded %s.tmp\n", o.base.c_str());
  return exitCode;
}

}  // namespace

// Option errors exit with 2 and a GStreamer start failure with 1. gst_deinit runs only after
// Listen has returned, so all of its locals, the receiver among them, are already destroyed.
int CmdListen(const Args& args) {
  ListenOptions o;
  if (!ParseOptions(args, &o)) return 2;
  GError* gerr = nullptr;
  if (!gst_init_check(nullptr, nullptr, &gerr)) {
    std::fprintf(stderr, "rectool listen: GStreamer does not start: %s\n", gerr != nullptr ? gerr->message : "?");
    g_clear_error(&gerr);
    return 1;
  }
  int code = Listen(o);
  // Everything GStreamer holds goes back before the process ends.
  gst_deinit();
  return code;
}
