// rectool demo: a short synthetic meeting, recorded and transferred.
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <cstdio>

#include "commands/CommandHelp.h"
#include "commands/Commands.h"
#include "media/MediaSynth.h"
#include "session/SessionRecorder.h"
#include "session/TransferRunner.h"

namespace {

// Help text for "demo". It describes the three participants configured in people below, so a
// change to one must be made in the other too.
const CommandHelpEntry kHelp("demo",
    "usage: rectool demo [DIR]\n"
    "Synthesises a short meeting (three participants with H.264, H.263 and MPEG-4\n"
    "video and Opus, G.711 and G.722 audio; one joins late and the layout changes),\n"
    "records it through the library into DIR/demo.tmp and transfers it into\n"
    "DIR/demo.mp4 and DIR/demo.wav, then prints a summary. DIR defaults to\n"
    "./demo-out and is created if missing.\n");

// Length of every synthesised stream in ms. Each participant's video and audio end here, and the
// summary's duration and real-time ratio are computed from it.
constexpr u32 kDemoMs = 12000;
constexpr u32 kJoinMs = 5000;  // the third participant joins late
constexpr u32 kWavParticipant = 0;  // alice's audio goes to demo.wav

// Synthesis parameters for one participant's video and audio, plus the payload types and audio
// mode that go into its two SessionStreams.
struct DemoParticipant {
  const char* name;
  SynthVideoParams video;
  u32 videoPayload;
  SynthAudioParams audio;
  u32 audioMode;
  u32 audioPayload;
};

// Returns -1 when stat fails, for example when the file is missing, so the MB figures printed from
// it are only meaningful for existing files.
long long FileSize(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

}  // namespace

int CmdDemo(const Args& args) {
  std::string dir = args.empty() ? "./demo-out" : args[0];
  // EEXIST is tolerated, so an existing directory is reused. mkdir creates only the last path
  // component, so a missing parent directory is reported as an error.
  if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
    std::fprintf(stderr, "rectool: cannot create directory %s: %s\n", dir.c_str(), std::strerror(errno));
    return 1;
  }
  // Installed before any recording starts, so that g_rectoolInterrupted can end the push loop
  // below.
  InstallInterruptHandler();

  // Three participants: a red H.264 camera, a green H.263 room system and a
  // blue MPEG-4 one that joins late; each speaks in turn with its own tone.
  DemoParticipant people[3] = {
      {"alice", {"libx264", 640, 360, 25, 76, 84, 255, 0, kDemoMs}, 106,
       {"libopus", 48000, 960, 440, 7500, 0, 2500, 0, kDemoMs}, 24, 120},
      {"bob", {"h263", 352, 288, 15, 144, 53, 34, 0, kDemoMs}, 34,
       {"pcm_mulaw", 8000, 240, 660, 7500, 2500, 5000, 0, kDemoMs}, 6, 0},
      {"carol", {"mpeg4", 320, 240, 15, 41, 240, 110, kJoinMs, kDemoMs}, 97,
       {"g722", 16000, 576, 880, 7500, 5000, 7500, kJoinMs, kDemoMs}, 10, 9},
  };
  // streams and lists are parallel. Each synth call gets streams.size() before its push as the
  // stream index, so participant i owns index 2i (video) and index 2i+1 (audio).
  std::vector<SessionStream> streams;
  std::vector<std::vector<SessionPacket>> lists;
  std::string error;
  std::printf("Synthesising a %u s meeting with 3 participants...\n", kDemoMs / 1000);
  for (u32 i = 0; i < 3; ++i) {
    const DemoParticipant& p = people[i];
    SessionStream v;
    v.video = true;
    v.port = i;
    v.payloadType = p.videoPayload;
    v.window = i;
    // The video (0x1000+i) and audio (0x2000+i) SSRCs never collide for the three participants.
    v.ssrc = 0x1000 + i;
    // Joins come from the synth start times, so carol's two streams show a join of 5.0 s in the
    // summary.
    v.joinMs = p.video.startMs;
    v.label = std::string(p.name) + " video " + p.video.codec + " " + std::to_string(p.video.width) + "x" +
              std::to_string(p.video.height);
    SessionStream a;
    a.port = i;
    a.payloadType = p.audioPayload;
    a.audioMode = p.audioMode;
    a.ssrc = 0x2000 + i;
    a.joinMs = p.audio.startMs;
    a.wavCopy = i == kWavParticipant;
    a.label = std::string(p.name) + " audio " + p.audio.codec + " " + std::to_string(p.audio.sampleRate) + " Hz";
    lists.emplace_back();
    if (!SynthVideo(p.video, streams.size(), &lists.back(), &error)) {
      std::fprintf(stderr, "rectool: %s\n", error.c_str());
      return 1;
    }
    streams.push_back(v);
    lists.emplace_back();
    if (!SynthAudio(p.audio, streams.size(), &lists.back(), &error)) {
      std::fprintf(stderr, "rectool: %s\n", error.c_str());
      return 1;
    }
    streams.push_back(a);
  }
  // The per-stream lists are combined into the one packet sequence the recorder is fed from; the
  // lists are moved in and are not used afterwards.
  std::vector<SessionPacket> packets = MergeByTime(std::move(lists));

  CZovRecordTransfer facade;
  facade.Init();
  std::string base = dir + "/demo";
  // Mode 1 matches the video case of the record and listen commands, and a size of 0 leaves the
  // library's limit in force. Any nonzero code is a start failure and is turned into text.
  u16 rc = StartRecording(facade, base, 1, 0);
  if (rc != 0) {
    std::fprintf(stderr, "rectool: cannot start recording into %s.tmp: %s\n", base.c_str(),
                 RecordStartFailureText(rc).c_str());
    return 1;
  }
  // Layout type 1, the equal-windows layout. The stream indexes in the packets refer to the
  // streams vector given here.
  SessionRecorder recorder(facade, streams, 1);
  auto r0 = std::chrono::steady_clock::now();
  for (const SessionPacket& p : packets) {
    if (g_rectoolInterrupted) break;
    // A return of 104 is treated as a write failure. It stops the pushing, but the recording is
    // still closed by Start(FALSE) below.
    if (recorder.Push(p) == 104) {
      std::fprintf(stderr, "rectool: recording stopped: the record file cannot be written\n");
      break;
    }
  }
  // Stops the recording before the interrupt check, so the .tmp file is closed on Ctrl-C too.
  facade.Start(FALSE);
  // Covers pushing and closing only; synthesis happened before r0.
  double recordSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - r0).count();
  std::string tmp = base + ".tmp";
  if (g_rectoolInterrupted) {
    std::fprintf(stderr, "rectool: interrupted; %s holds what was recorded\n", tmp.c_str());
    return 1;
  }

  std::printf("Recorded %s (%.1f MB) in %.2f s. Transferring...\n", tmp.c_str(), FileSize(tmp) / 1048576.0,
              recordSeconds);
  TransferRunner runner(facade);
  TransferResult t = runner.Run(tmp, dir, true, "", true);
  // A nonzero setupCode means the transfer never began, so there is no summary to print.
  if (t.setupCode != 0) {
    std::fprintf(stderr, "rectool: the transfer of %s could not start: %s\n", tmp.c_str(),
                 SetupFailureText(tmp, t.setupCode).c_str());
    return 1;
  }
  std::printf("\nStreams:\n");
  for (size_t i = 0; i < streams.size(); ++i) {
    // Counters are indexed like streams, so each row pairs a stream's label with its pushed and
    // written frame counts.
    const StreamCounters& c = recorder.Counters(i);
    std::printf("  port %u %-38s joins %5.1f s  frames %5u written %5u\n", streams[i].port, streams[i].label.c_str(),
                streams[i].joinMs / 1000.0, c.pushed, c.written);
  }
  std::printf("Duration:       %.1f s (layout change at %.1f s when carol joins)\n", kDemoMs / 1000.0,
              kJoinMs / 1000.0);
  std::printf("Record file:    %s  %.2f MB\n", tmp.c_str(), FileSize(tmp) / 1048576.0);
  for (const std::string& f : t.files) std::printf("Output:         %s  %.2f MB\n", f.c_str(), FileSize(f) / 1048576.0);
  // Meeting seconds per transfer second: for example, 12 s of meeting moved in 3 s prints 4.0x. A
  // zero time prints 0.0 rather than dividing by zero.
  std::printf("Transfer time:  %.2f s  (%.1fx real time)\n", t.seconds,
              t.seconds > 0 ? (kDemoMs / 1000.0) / t.seconds : 0.0);
  // The error is checked after the summary, so the output files and their sizes are shown even
  // when the transfer ended with an error.
  if (t.errorId != 0) {
    std::fprintf(stderr, "rectool: transfer ended with error %u: %s\n", t.errorId, TransferErrorText(t.errorId));
    return 1;
  }
  std::printf("Done: play %s\n", t.dstFile.c_str());
  return 0;
}
