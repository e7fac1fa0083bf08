// rectool listen against real RTP senders (the ffmpeg program) through a
// lossy relay: what a meeting forwarded by an SFU becomes after transfer.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tools/ListenSync.h"
#include "tools/UdpRelay.h"

namespace listentest {
namespace {

using Clock = std::chrono::steady_clock;

// How much later than its pictures each participant's sound arrives.
constexpr int kAudioPathDelayMs = 120;
// Every packet of this span before each sync event is lost; an audio packet
// (at most 22 ms here) that may hold the event's start never is.
constexpr int kLossBeforeEventMs = 100, kAudioPacketMs = 30;

std::string Rectool() { return std::string(RT_BIN_DIR) + "/rectool"; }

bool Exists(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0;
}

// A program in the background; its output goes to a file.
class Process {
 public:
  Process() = default;
  Process(const std::string& cmd, const std::string& log) {
    m_pid = fork();
    if (m_pid == 0) {
      execl("/bin/sh", "sh", "-c", ("exec " + cmd + " >'" + log + "' 2>&1").c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  // Exit code, or -1 when it did not exit by itself.
  int Wait() {
    if (m_pid <= 0) return -1;
    int status = 0;
    waitpid(m_pid, &status, 0);
    m_pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  void Interrupt() {
    if (m_pid > 0) kill(m_pid, SIGINT);
  }
  pid_t Pid() const { return m_pid; }
  void Kill() {
    if (m_pid > 0) kill(m_pid, SIGKILL);
    Wait();
  }
  ~Process() { Kill(); }

 private:
  pid_t m_pid = -1;
};

std::string ReadFile(const std::string& path) { return ReadWholeFile(path); }

bool WaitForText(const std::string& log, const std::string& text, int ms) {
  for (int i = 0; i < ms / 20; ++i) {
    if (ReadFile(log).find(text) != std::string::npos) return true;
    usleep(20000);
  }
  return false;
}

// Sync events come every kEventPeriodS seconds of a sender's own clock.
constexpr double kEventPeriodS = 3;
// The senders start together and their windows settle in the layout by then.
constexpr double kSettledS = 1.5;

// One participant: a camera and a microphone sent by one ffmpeg process
// (two when it restarts). Its sync events: `flashFrames` white pictures and a
// 150 ms tone burst, at phase `phase` seconds of its own clock.
struct Participant {
  const char* name;
  Rgb colour;
  const char* colourName;
  double hz;
  double phase;
  int fps;
  int flashFrames;
  std::string videoArgs, audioArgs;  // encoder and RTP options
  std::string videoSdp, audioSdp;    // rtpmap/fmtp lines
  unsigned audioClock;               // RTP clock rate of the audio
  double mutedS;                     // the recorder mutes a new source's first 50 audio frames
  int videoPort = 0, audioPort = 0;  // where rectool listen listens
  int relayVideo = 0, relayAudio = 0;
  std::vector<double> runs = {};     // seconds sent by each sender process, in turn
  double FlashS() const { return (flashFrames - 0.5) / fps; }
  // Events its senders show until they stop: the first sender's from
  // `firstFromS` of its clock, a restarted one's from `laterFromS`.
  size_t Events(double firstFromS, double laterFromS) const {
    size_t n = 0;
    for (size_t r = 0; r < runs.size(); ++r)
      for (double t = phase; t + 0.3 <= runs[r]; t += kEventPeriodS) n += t >= (r == 0 ? firstFromS : laterFromS);
    return n;
  }
  // A flash needs its window settled in the layout (the first second and a
  // half, while everyone joins, is not looked at); a burst needs half a
  // second of its tone before it (AudioOnsets), so unmuted sound before that.
  size_t ExpectedPictures() const { return Events(kSettledS, 0.5); }
  size_t ExpectedSounds() const { return Events(mutedS + 0.6, mutedS + 0.6); }
};

// Both streams of one sender share an RTCP CNAME, so the receiver can line
// them up by their sender reports. seq: first RTP sequence number of both
// streams (-1: ffmpeg's random one).
std::string SenderCommand(const Participant& p, double seconds, const std::string& cname, int seq = -1) {
  // One graph makes both, so picture and sound leave on one clock.
  char graph[600];
  std::snprintf(graph, sizeof(graph),
                "color=c=%s:size=176x144:rate=%d,drawbox=x=0:y=0:w=iw:h=ih:color=white:t=fill:"
                "enable='lt(mod(t+%g\\,%g)\\,%g)'[out0];"
                "aevalsrc='(0.1+0.5*lt(mod(t+%g\\,%g)\\,0.15))*sin(2*PI*%g*t)':s=48000:c=mono[out1]",
                p.colourName, p.fps, kEventPeriodS - p.phase, kEventPeriodS, p.FlashS(), kEventPeriodS - p.phase,
                kEventPeriodS, p.hz);
  const std::string t = " -t " + std::to_string(seconds);
  const std::string rtp = " -seq " + std::to_string(seq) + " -cname " + cname + " -f rtp rtp://127.0.0.1:";
  return "ffmpeg -nostdin -hide_banner -loglevel error -re -f lavfi -i \"" + std::string(graph) + "\" -map 0:v" + t +
         " " + p.videoArgs + rtp + std::to_string(p.relayVideo) + " -map 0:a" + t + " " + p.audioArgs + rtp +
         std::to_string(p.relayAudio);
}

class ListenTest : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    dir_ = std::string(::testing::TempDir()) + "listen_test_" + std::to_string(getpid());
    ASSERT_EQ(mp4test::RunCommand("rm -rf '" + dir_ + "' && mkdir -p '" + dir_ + "/out'").status, 0);
    // Key frames every second (yellow: every half second) and at every white
    // picture; MPEG-4 repeats its configuration with each, as the SDP here
    // carries none. Blue's events come 0.6 s into its seconds (on a picture
    // of its own), so the first comes well after the recorder's muting of a
    // new source's first 50 frames (1.8 s of G.722) has ended. Yellow sends 30
    // pictures a second (twice the recording's rate) with flashes of two,
    // 0.2 s into its half seconds. No event falls on the colour check's times.
    const std::string h264 = "-c:v libx264 -preset ultrafast -tune zerolatency -x264-params "
                             "keyint=15:min-keyint=15:scenecut=0 -b:v 150k -payload_type 96";
    const std::string blueKeys = " -force_key_frames 'expr:eq(mod(n,15),9)'";
    const std::string yellowKeys = " -force_key_frames 'expr:eq(mod(n,15),6)'";
    const std::string h264Sdp = "a=rtpmap:96 H264/90000\na=fmtp:96 packetization-mode=1";
    parts_ = {
        {"red", Rgb{255, 0, 0}, "red", 500, 0.0, 15, 3, h264, "-c:a libopus -b:a 32k -payload_type 97", h264Sdp,
         "a=rtpmap:97 opus/48000/2", 48000, 1.0},
        {"green", Rgb{0, 255, 0}, "lime", 1200, 1.0, 15, 3,
         "-c:v mpeg4 -g 15 -b:v 150k -flags +global_header -bsf:v dump_extra=freq=keyframe -payload_type 96",
         "-c:a pcm_mulaw -ar 8000 -payload_type 0", "a=rtpmap:96 MP4V-ES/90000", "a=rtpmap:0 PCMU/8000", 8000, 1.5},
        {"blue", Rgb{0, 0, 255}, "blue", 2000, 2.6, 15, 3, h264 + blueKeys, "-c:a g722 -ar 16000 -payload_type 9",
         h264Sdp, "a=rtpmap:9 G722/8000", 8000, 1.8},
        {"yellow", Rgb{255, 255, 0}, "yellow", 3100, 1.7, 30, 2, h264 + yellowKeys, "-c:a g722 -ar 16000 -payload_type 9",
         h264Sdp, "a=rtpmap:9 G722/8000", 8000, 1.8},
    };
    // red and yellow speak throughout; green's sender restarts (a new SSRC,
    // its sequence numbers some 20000 back) after 7 s; blue leaves after 12 s.
    parts_[0].runs = {22};
    parts_[1].runs = {7, 13.5};
    parts_[2].runs = {12};
    parts_[3].runs = {22};
    std::string sdp = "v=0\no=- 1 1 IN IP4 127.0.0.1\ns=meeting\nc=IN IP4 127.0.0.1\nt=0 0\n";
    relay_ = new UdpRelay(21, 0.02, 0.03, 0.02);
    for (Participant& p : parts_) {
      p.videoPort = FreePortPair();
      p.audioPort = FreePortPair();
      ASSERT_GT(p.videoPort, 0);
      ASSERT_GT(p.audioPort, 0);
      p.relayVideo = relay_->AddPair(p.videoPort);
      p.relayAudio = relay_->AddPair(p.audioPort);
      relay_->RewriteSenderReports(p.videoPort, 90000);
      relay_->RewriteSenderReports(p.audioPort, p.audioClock);
      // Sound takes a slower path than pictures: only the sender reports
      // can line them up again.
      relay_->SetDelay(p.audioPort, kAudioPathDelayMs);
      // Each event comes right after a loss; its own packets are never lost.
      relay_->MarkEvents(p.videoPort, 90000, p.phase, kEventPeriodS, p.FlashS() + 0.05, 0, kLossBeforeEventMs);
      relay_->MarkEvents(p.audioPort, p.audioClock, p.phase, kEventPeriodS, 0.2, kAudioPacketMs, kLossBeforeEventMs);
      std::string vpt = p.videoSdp.substr(9, 2), apt = p.audioSdp.substr(9, p.audioSdp.find(' ') - 9);
      sdp += "m=video " + std::to_string(p.videoPort) + " RTP/AVP " + vpt + "\n" + p.videoSdp + "\na=label:" +
             p.name + "-cam\n";
      sdp += "m=audio " + std::to_string(p.audioPort) + " RTP/AVP " + apt + "\n" + p.audioSdp + "\na=label:" +
             p.name + "-mic\n";
    }
    std::ofstream(dir_ + "/meeting.sdp") << sdp;
    relay_->Start();

    const std::string log = dir_ + "/listen.log";
    // Stopped once every sender is done (a loaded machine starts them late);
    // --duration only bounds a test gone wrong.
    Process listen(Rectool() + " listen --duration 40 '" + dir_ + "/meeting.sdp' '" + dir_ + "/meeting'", log);
    ASSERT_TRUE(WaitForText(log, "Recording into", 5000)) << ReadFile(log);
    const Clock::time_point t0 = Clock::now();
    Process red(SenderCommand(parts_[0], parts_[0].runs[0], "red"), dir_ + "/red.log");
    Process green(SenderCommand(parts_[1], parts_[1].runs[0], "green", 40000), dir_ + "/green.log");
    Process blue(SenderCommand(parts_[2], parts_[2].runs[0], "blue"), dir_ + "/blue.log");
    Process yellow(SenderCommand(parts_[3], parts_[3].runs[0], "yellow"), dir_ + "/yellow.log");
    std::this_thread::sleep_until(t0 + std::chrono::seconds(5));
    SendBadPackets();
    EXPECT_EQ(green.Wait(), 0) << ReadFile(dir_ + "/green.log");
    std::this_thread::sleep_until(t0 + std::chrono::milliseconds(8500));
    Process green2(SenderCommand(parts_[1], parts_[1].runs[1], "green-again", 20000), dir_ + "/green2.log");
    for (Process* p : {&red, &blue, &yellow, &green2}) p->Wait();
    // The last frames are held for the jitter buffer's latency and a little more.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    listen.Interrupt();
    listenCode_ = listen.Wait();
    listenLog_ = ReadFile(log);
    relay_->Stop();

    Process transfer(Rectool() + " transfer '" + dir_ + "/meeting.tmp' '" + dir_ + "/out'", dir_ + "/transfer.log");
    transferCode_ = transfer.Wait();
    mp4_ = dir_ + "/out/meeting.mp4";
  }
  static void TearDownTestSuite() {
    delete relay_;
    relay_ = nullptr;
  }

  // What a broken or hostile network adds, straight into the listening ports.
  static void SendBadPackets() {
    int fd = BindUdp(0);
    std::mt19937 rng(5);
    std::vector<unsigned char> b(1500);
    for (int i = 0; i < 50; ++i) {  // garbage
      for (auto& c : b) c = static_cast<unsigned char>(rng());
      SendUdp(fd, parts_[i % 3].videoPort + (i & 1), b.data(), 20 + rng() % 1400);
    }
    unsigned char rtp[12] = {0x80, 77, 0, 1, 0, 0, 0, 1, 0x12, 0x34, 0x56, 0x78};
    for (int i = 0; i < 20; ++i) {  // a payload type the SDP does not offer
      rtp[3] = static_cast<unsigned char>(i);
      std::vector<unsigned char> p(rtp, rtp + 12);
      p.resize(200, 0x55);
      SendUdp(fd, parts_[0].videoPort, p.data(), p.size());
      SendUdp(fd, parts_[1].audioPort, p.data(), p.size());
    }
    SendUdp(fd, parts_[0].videoPort, rtp, 7);  // truncated header
    SendUdp(fd, parts_[2].audioPort, rtp, 3);
    std::vector<unsigned char> big(60000, 0xAB);  // oversized, a known payload type
    std::copy(rtp, rtp + 12, big.begin());
    big[1] = 96;
    SendUdp(fd, parts_[0].videoPort, big.data(), big.size());
    big[1] = 0;
    SendUdp(fd, parts_[1].audioPort, big.data(), big.size());
    close(fd);
  }

  static std::string dir_, mp4_, listenLog_;
  static int listenCode_, transferCode_;
  static std::vector<Participant> parts_;
  static UdpRelay* relay_;
};
std::string ListenTest::dir_, ListenTest::mp4_, ListenTest::listenLog_;
int ListenTest::listenCode_ = -1, ListenTest::transferCode_ = -1;
std::vector<Participant> ListenTest::parts_;
UdpRelay* ListenTest::relay_ = nullptr;

void CheckColoursAndTones();

// One recording, checked in one test: ctest runs every test in a process of
// its own, and the meeting takes half a minute to record. Real-time senders
// and receiver: it runs alone, never beside other tests (tests/CMakeLists.txt
// gives it a ctest entry of its own).
TEST_F(ListenTest, DISABLED_RecordsAMeetingThroughLossReorderingAndBadPackets) {
  ASSERT_EQ(listenCode_, 0) << listenLog_;
  EXPECT_GT(relay_->Dropped(), 0u);
  EXPECT_GT(relay_->Reordered(), 0u);
  EXPECT_GT(relay_->Duplicated(), 0u);
  EXPECT_GT(relay_->DroppedBeforeEvents(), 0u);
  for (const Participant& p : parts_) {
    SCOPED_TRACE(p.name);
    EXPECT_GT(relay_->Received(p.videoPort), 100u);
    EXPECT_GT(relay_->Received(p.audioPort), 300u);
  }
  // The restart and the departure are noticed, and the status line shows losses.
  EXPECT_NE(listenLog_.find("green-cam: new source"), std::string::npos) << listenLog_;
  EXPECT_NE(listenLog_.find("blue-cam: silent, taken out of the layout"), std::string::npos) << listenLog_;
  EXPECT_NE(listenLog_.find("kbit/s"), std::string::npos);
  ASSERT_EQ(transferCode_, 0) << ReadFile(dir_ + "/transfer.log");
  mp4test::ProbeMap m = mp4test::Probe(mp4_);
  std::map<std::string, std::string> codecs;  // codec_type -> codec_name
  for (int i = 0; i < 2; ++i) {
    const std::string s = "streams.stream." + std::to_string(i) + ".";
    codecs[m[s + "codec_type"]] = m[s + "codec_name"];
    if (m[s + "codec_type"] == "video") {
      EXPECT_EQ(m[s + "width"] + "x" + m[s + "height"], "1920x1080");
    }
  }
  EXPECT_EQ(codecs["video"], "h264");
  EXPECT_EQ(codecs["audio"], "aac");
  const double seconds = std::atof(m["format.duration"].c_str());
  // The senders send 22 s, starting a little apart (more under load).
  EXPECT_GT(seconds, 21.0);
  EXPECT_LT(seconds, 26.0);
  EXPECT_EQ(mp4test::DecodeErrors(mp4_), "");
  CheckColoursAndTones();
}

// Each colour in its window, each tone while its participant takes part.
void CheckColoursAndTones() {
  const std::string& mp4_ = ListenTest::mp4_;
  const std::vector<Participant>& parts_ = ListenTest::parts_;
  const Pictures pics = DecodePictures(mp4_, 96, 54);
  ASSERT_GT(pics.frames.size(), 200u);
  // A window keeps its last picture while its stream waits for a key frame
  // after a loss (that picture may be a white flash), so each phase is
  // looked at four times and a colour must show in three of them.
  struct Phase {
    const char* what;
    double t[4];
    bool blue;
  } const kPhases[] = {{"all four", {4.5, 5.5, 6.5, 7.5}, true},
                       {"after blue left", {16.5, 17.5, 19.5, 20.5}, false}};  // blue leaves after 12 s
  for (const Phase& ph : kPhases) {
    SCOPED_TRACE(ph.what);
    std::vector<int> shown(parts_.size(), 0);
    int ordered = 0;
    for (double t : ph.t) {
      const std::vector<uint8_t>* f = pics.At(t);
      ASSERT_NE(f, nullptr) << t;
      std::vector<ColourArea> areas;
      bool all = true;
      for (size_t k = 0; k < parts_.size(); ++k) {
        areas.push_back(FindColour(pics, *f, parts_[k].colour));
        if (areas[k].share > 0.05) ++shown[k];
        if (!ph.blue && k == 2) {
          EXPECT_LT(areas[k].share, 0.005) << "blue at " << t << " s";
        } else {
          all = all && areas[k].share > 0.05;
        }
      }
      // Windows follow the ports: each participant's window comes before the next one's.
      auto before = [](const ColourArea& a, const ColourArea& b) {
        return a.y < b.y - 0.1 || (std::fabs(a.y - b.y) <= 0.1 && a.x < b.x);
      };
      bool inOrder = all;
      const ColourArea* last = nullptr;
      for (size_t k = 0; k < parts_.size(); ++k) {
        if (!ph.blue && k == 2) continue;
        if (last != nullptr) inOrder = inOrder && before(*last, areas[k]);
        last = &areas[k];
      }
      if (inOrder) ++ordered;
    }
    for (size_t k = 0; k < parts_.size(); ++k) {
      if (!ph.blue && k == 2) continue;
      EXPECT_GE(shown[k], 3) << parts_[k].name;
    }
    EXPECT_GE(ordered, 2) << "pictures with every colour in its window";
  }

  const std::vector<s16> pcm = transtest::DecodeAudio(mp4_);
  const double a0 = StartTime(mp4_, "a:0");
  struct Heard {
    size_t part;
    double from, to;
    bool heard;
  } const kHeard[] = {{0, 4, 6, true},    {1, 4, 6, true},    {2, 4, 6, true},     {3, 4, 6, true},
                      {0, 16, 20, true}, {1, 16, 20, true}, {2, 16, 20, false}, {3, 16, 20, true}};
  for (const Heard& h : kHeard) {
    const double amp = transtest::ToneAmplitude(pcm, parts_[h.part].hz, h.from - a0, h.to - a0);
    SCOPED_TRACE(testing::Message() << parts_[h.part].hz << " Hz in [" << h.from << ", " << h.to << ") s: " << amp);
    if (h.heard) {
      EXPECT_GT(amp, 200.0);
    } else {
      EXPECT_LT(amp, 40.0);
    }
  }
}

// |sound - picture| of one participant at each of its sync events, measured
// in the composite MP4: every event shows in both, and each lines up.
void CheckSync(const std::string& mp4, const Participant& p) {
  const Pictures pics = DecodePictures(mp4, 96, 54);
  const std::vector<s16> pcm = transtest::DecodeAudio(mp4);
  // The transfer's AAC encoder starts with 1024 samples of priming that the
  // MP4 plays as delay; take them off so the measurement is of the recording.
  const double a0 = StartTime(mp4, "a:0") - 1024 / 32000.0;
  const std::vector<double> audio = AudioOnsets(pcm, a0, p.hz);
  // While the streams join at the start the windows move, and a flash
  // cannot be told apart from its neighbour's.
  std::vector<double> video = VideoOnsets(pics, p.colour);
  video.erase(std::remove_if(video.begin(), video.end(), [](double t) { return t < kSettledS; }), video.end());
  // Each white picture against the burst of its own tone nearest to it.
  std::vector<double> errors;
  std::string events;
  size_t matched = 0;
  for (double v : video) {
    const double* a = nullptr;
    for (const double& t : audio)
      if (std::fabs(t - v) < 0.3 && (a == nullptr || std::fabs(t - v) < std::fabs(*a - v))) a = &t;
    events += " picture " + std::to_string(v);
    if (a == nullptr) {
      events += " no sound;";
      continue;
    }
    ++matched;
    errors.push_back(std::fabs(SyncError(*a, v, pics.fps)));
    events += " sound " + std::to_string(*a) + " (" + std::to_string(std::lround((*a - v) * 1000)) + " ms);";
  }
  const double worst = errors.empty() ? 0 : *std::max_element(errors.begin(), errors.end());
  std::printf("%s: %zu flashes and %zu bursts expected, %zu picture onsets, %zu sound onsets, %zu matched, worst "
              "|sound - picture| %.0f ms:%s\n",
              p.name, p.ExpectedPictures(), p.ExpectedSounds(), video.size(), audio.size(), matched, worst * 1000,
              events.c_str());
  std::string sounds;
  for (double a : audio) sounds += " " + std::to_string(a);
  EXPECT_EQ(p.ExpectedPictures(), video.size()) << events;
  EXPECT_EQ(p.ExpectedSounds(), audio.size()) << "sound onsets:" << sounds;
  // Only the bursts of a new source's first, muted second lack their sound.
  EXPECT_EQ(p.ExpectedSounds(), matched) << events;
  // The sound's onset within the output frame that shows the picture's capture.
  EXPECT_LE(worst, 0.040) << events;
}

// Timing of real senders and a real receiver: run on its own, outside the
// sanitizer runs (tests/CMakeLists.txt gives the two sync tests one ctest
// entry, so they measure one recording).
TEST_F(ListenTest, DISABLED_SoundAndPictureLineUpForTheOpusParticipant) {
  ASSERT_EQ(transferCode_, 0);
  CheckSync(mp4_, parts_[0]);
}

// The G.711 and G.722 participants: frames cut from the packets' bytes,
// losses filled, (green) a restarted sender and (yellow) pictures at twice
// the recording's rate. Same ctest entry as above.
TEST_F(ListenTest, DISABLED_SoundAndPictureLineUpForTheSampleCodecParticipants) {
  ASSERT_EQ(transferCode_, 0);
  for (size_t k = 1; k < parts_.size(); ++k) {
    SCOPED_TRACE(parts_[k].name);
    CheckSync(mp4_, parts_[k]);
  }
}


struct ListenRun {
  int code;
  std::string out;
};

ListenRun RunListen(const std::string& args) {
  mp4test::CommandResult r = mp4test::RunCommand(Rectool() + " listen " + args);
  return ListenRun{WIFEXITED(r.status) ? WEXITSTATUS(r.status) : -1, r.out};
}

TEST(ListenInput, BadSdpOrPortsGiveAClearMessageAndNoRecording) {
  const std::string dir = std::string(::testing::TempDir()) + "listen_bad_" + std::to_string(getpid());
  ASSERT_EQ(mp4test::RunCommand("rm -rf '" + dir + "' && mkdir -p '" + dir + "'").status, 0);
  const int port = FreePortPair();
  const std::string head = "v=0\no=- 1 1 IN IP4 127.0.0.1\ns=x\nc=IN IP4 127.0.0.1\nt=0 0\n";
  const std::string video = "m=video " + std::to_string(port) + " RTP/AVP 96\na=rtpmap:96 H264/90000\n";
  std::string sevenAudio;
  for (int i = 0; i < 7; ++i)
    sevenAudio += "m=audio " + std::to_string(port + 2 + 2 * i) + " RTP/AVP 0\n";
  struct Case {
    const char* what;
    std::string sdp;  // empty: no file at all
    const char* says;
  } const kCases[] = {
      {"missing file", "", "cannot read the SDP file"},
      {"not SDP", "hello\n", "not an SDP description"},
      {"no media", head, "no audio or video stream"},
      {"unknown codec only", head + "m=video " + std::to_string(port) + " RTP/AVP 96\na=rtpmap:96 VP8/90000\n",
       "no payload format the recorder can carry: 96 (VP8)"},
      {"dynamic type without rtpmap", head + "m=video " + std::to_string(port) + " RTP/AVP 96\n",
       "96 (no a=rtpmap)"},
      {"AAC at a rate without an audio mode",
       head + "m=audio " + std::to_string(port) + " RTP/AVP 96\na=rtpmap:96 MPEG4-GENERIC/48000/2\n",
       "AAC must be 32000 Hz"},
      {"port zero", head + "m=video 0 RTP/AVP 96\na=rtpmap:96 H264/90000\n", "cannot be received on"},
      // A payload type is a number from 0 to 127; nothing else becomes one.
      {"payload type above 127", head + "m=video " + std::to_string(port) + " RTP/AVP 300\na=rtpmap:300 H264/90000\n",
       "payload type \"300\" is not a number from 0 to 127"},
      {"payload type 128", head + "m=video " + std::to_string(port) + " RTP/AVP 128\na=rtpmap:128 H264/90000\n",
       "payload type \"128\" is not a number from 0 to 127"},
      {"payload type not a number", head + "m=video " + std::to_string(port) + " RTP/AVP abc\na=rtpmap:0 H264/90000\n",
       "payload type \"abc\" is not a number from 0 to 127"},
      {"payload type with letters after it",
       head + "m=video " + std::to_string(port) + " RTP/AVP 96x\na=rtpmap:96 H264/90000\n",
       "payload type \"96x\" is not a number from 0 to 127"},
      {"negative payload type", head + "m=audio " + std::to_string(port) + " RTP/AVP -1\n",
       "payload type \"-1\" is not a number from 0 to 127"},
      {"a bad payload type beside a good one",
       head + "m=video " + std::to_string(port) + " RTP/AVP 96 1000\na=rtpmap:96 H264/90000\n",
       "payload type \"1000\" is not a number from 0 to 127"},
      {"secure transport", head + "m=video " + std::to_string(port) + " RTP/SAVP 96\na=rtpmap:96 H264/90000\n",
       "not plain RTP"},
      {"two streams on one port", head + video + video, "used by two streams"},
      {"seven audio streams", head + sevenAudio, "at most 16 video and 6 audio streams"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const std::string sdp = dir + "/s.sdp";
    std::remove(sdp.c_str());
    if (!c.sdp.empty()) std::ofstream(sdp) << c.sdp;
    const ListenRun r = RunListen("--duration 1 '" + sdp + "' '" + dir + "/rec'");
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
    EXPECT_FALSE(Exists(dir + "/rec.tmp"));
  }

  // A port another program holds: nothing is recorded.
  std::ofstream(dir + "/s.sdp") << head + video;
  const int held = BindUdp(port);
  ASSERT_GE(held, 0);
  ListenRun r = RunListen("--duration 1 '" + dir + "/s.sdp' '" + dir + "/rec'");
  close(held);
  EXPECT_EQ(r.code, 1) << r.out;
  EXPECT_NE(r.out.find("cannot receive"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("in use"), std::string::npos) << r.out;
  EXPECT_FALSE(Exists(dir + "/rec.tmp"));

  // Options it does not know, or values out of range.
  for (const char* bad : {"--layout-type 3", "--duration -1", "--latency x", "--frobnicate"}) {
    SCOPED_TRACE(bad);
    r = RunListen(std::string(bad) + " '" + dir + "/s.sdp' '" + dir + "/rec'");
    EXPECT_EQ(r.code, 2) << r.out;
  }
  mp4test::RunCommand("rm -rf '" + dir + "'");
}

TEST(ListenInput, StreamsMapToPortsInSdpOrderOrByNumericLabel) {
  const std::string dir = std::string(::testing::TempDir()) + "listen_ports_" + std::to_string(getpid());
  ASSERT_EQ(mp4test::RunCommand("rm -rf '" + dir + "' && mkdir -p '" + dir + "'").status, 0);
  std::string sdp = "v=0\no=- 1 1 IN IP4 127.0.0.1\ns=x\nc=IN IP4 127.0.0.1\nt=0 0\n";
  const char* kMedia[] = {"m=video %d RTP/AVP 96\na=rtpmap:96 H264/90000\na=label:3\n",
                          "m=video %d RTP/AVP 96\na=rtpmap:96 H263-1998/90000\n",
                          "m=audio %d RTP/AVP 8\na=mid:5\n",
                          "m=audio %d RTP/AVP 18\n",
                          "m=application %d RTP/AVP 100\n"};
  for (const char* m : kMedia) {
    char line[200];
    std::snprintf(line, sizeof(line), m, FreePortPair());
    sdp += line;
  }
  std::ofstream(dir + "/s.sdp") << sdp;
  const ListenRun r = RunListen("--duration 1 '" + dir + "/s.sdp' '" + dir + "/rec'");
  for (const char* line : {"video port  3  3 ", "video port  0  video 0 ", "audio port  5  5 ", "audio port  0  audio 0 ",
                           "96=H263-1998", "8=PCMA", "18=G729"})
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
  // Nobody sends: that is said, and no empty recording takes the name.
  EXPECT_EQ(r.code, 1) << r.out;
  EXPECT_NE(r.out.find("no packet was received"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Recorded"), std::string::npos) << r.out;
  EXPECT_FALSE(Exists(dir + "/rec.tmp"));
  mp4test::RunCommand("rm -rf '" + dir + "'");
}

// listen --mp4: the meeting's MP4 is made while it is received and is
// complete a few seconds after listen is stopped; it holds what a transfer
// of the finished recording holds. 5 s is the promise to a host that hands
// the file on when the meeting ends (a wide margin for a loaded machine),
// not a speed figure.
TEST(ListenMp4, TheMp4IsCompleteSoonAfterTheListenerStopsAndMatchesTheRecording) {
  const std::string dir = std::string(::testing::TempDir()) + "listen_mp4_" + std::to_string(getpid());
  ASSERT_EQ(mp4test::RunCommand("rm -rf '" + dir + "' && mkdir -p '" + dir + "/live' '" + dir + "/ref'").status, 0);
  const int videoPort = FreePortPair(), audioPort = FreePortPair();
  std::ofstream(dir + "/s.sdp") << "v=0\no=- 1 1 IN IP4 127.0.0.1\ns=x\nc=IN IP4 127.0.0.1\nt=0 0\n"
                                << "m=video " << videoPort << " RTP/AVP 96\na=rtpmap:96 H264/90000\n"
                                << "m=audio " << audioPort << " RTP/AVP 0\n";
  const std::string log = dir + "/listen.log";
  Process listen(Rectool() + " listen --mp4 '" + dir + "/live' --duration 60 '" + dir + "/s.sdp' '" + dir + "/rec'",
                 log);
  ASSERT_TRUE(WaitForText(log, "Recording into", 5000)) << ReadFile(log);
  const std::string rtp = " -f rtp rtp://127.0.0.1:";
  Process sender("ffmpeg -nostdin -hide_banner -loglevel error -re -f lavfi -i testsrc=size=176x144:rate=15 -f lavfi "
                 "-i sine=frequency=700:sample_rate=8000 -t 4 -map 0:v -c:v libx264 -g 15 -bf 0 -pix_fmt yuv420p" +
                     rtp + std::to_string(videoPort) + " -map 1:a -t 4 -c:a pcm_mulaw -ar 8000 -ac 1" + rtp +
                     std::to_string(audioPort),
                 dir + "/sender.log");
  EXPECT_EQ(sender.Wait(), 0) << ReadFile(dir + "/sender.log");
  // The last frames are held for the jitter buffer's latency and a little more.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const Clock::time_point stopped = Clock::now();
  listen.Interrupt();
  const int code = listen.Wait();
  const double seconds = std::chrono::duration<double>(Clock::now() - stopped).count();
  const std::string out = ReadFile(log);
  ASSERT_EQ(code, 0) << out;
  EXPECT_NE(out.find("MP4 complete"), std::string::npos) << out;
  EXPECT_LE(seconds, 5.0) << out;
  const std::string live = dir + "/live/rec.mp4", ref = dir + "/ref/rec.mp4";
  ASSERT_TRUE(Exists(live)) << out;
  ASSERT_EQ(mp4test::RunCommand(Rectool() + " transfer '" + dir + "/rec.tmp' '" + dir + "/ref'").status, 0);
  EXPECT_EQ(mp4test::RunCommand("ffmpeg -v error -i '" + live + "' -f null - 2>&1").out, "");
  for (const char* entry : {"stream=nb_frames", "format=duration"}) {
    SCOPED_TRACE(entry);
    for (const char* stream : {"v:0", "a:0"}) {
      const std::string probe = std::string("ffprobe -v error -select_streams ") + stream + " -show_entries " + entry +
                                " -of csv=p=0 '";
      EXPECT_EQ(mp4test::RunCommand(probe + live + "'").out, mp4test::RunCommand(probe + ref + "'").out) << stream;
    }
  }
  mp4test::RunCommand("rm -rf '" + dir + "'");
}

// A sender the SDP names no one for is named by the CNAME of its RTCP
// sender report; a stream the SDP labels keeps the SDP's name.
TEST(ListenInput, ASenderUnnamedInTheSdpIsNamedByItsRtcpCname) {
  const std::string dir = std::string(::testing::TempDir()) + "listen_cname_" + std::to_string(getpid());
  ASSERT_EQ(mp4test::RunCommand("rm -rf '" + dir + "' && mkdir -p '" + dir + "'").status, 0);
  const int unnamed = FreePortPair(), labelled = FreePortPair();
  std::ofstream(dir + "/s.sdp") << "v=0\no=- 1 1 IN IP4 127.0.0.1\ns=x\nc=IN IP4 127.0.0.1\nt=0 0\n"
                                << "m=audio " << unnamed << " RTP/AVP 0\n"
                                << "m=audio " << labelled << " RTP/AVP 0\na=label:Eve\n";
  // Sends until listen is over, however late it starts to receive.
  std::atomic<bool> listening{true};
  std::thread sender([&] {
    const int fd = BindUdp(0);
    const std::string cname = "dora@example.org";
    for (int k = 0; listening.load() && k < 30000; ++k) {
      for (int port : {unnamed, labelled}) {
        const unsigned char ssrc = static_cast<unsigned char>(port & 0xFF);
        const unsigned ts = static_cast<unsigned>(k) * 160;
        std::vector<unsigned char> rtp = {0x80, 0, static_cast<unsigned char>(k >> 8), static_cast<unsigned char>(k),
                                          static_cast<unsigned char>(ts >> 24), static_cast<unsigned char>(ts >> 16),
                                          static_cast<unsigned char>(ts >> 8), static_cast<unsigned char>(ts),
                                          0, 0, 0x12, ssrc};
        rtp.resize(12 + 160, 0xFF);  // G.711 u-law silence
        SendUdp(fd, port, rtp.data(), rtp.size());
        if (k % 10 != 0) continue;
        // Sender report without report blocks, then SDES with the CNAME.
        std::vector<unsigned char> rtcp = {0x80, 200, 0, 6, 0, 0, 0x12, ssrc};
        rtcp.resize(28, 0);
        const size_t chunk = 4 + 2 + cname.size() + 1, padded = (chunk + 3) / 4 * 4;
        const unsigned char words = static_cast<unsigned char>((4 + padded) / 4 - 1);
        const unsigned char sdes[] = {0x81, 202, 0, words, 0, 0, 0x12, ssrc, 1, static_cast<unsigned char>(cname.size())};
        rtcp.insert(rtcp.end(), sdes, sdes + sizeof(sdes));
        rtcp.insert(rtcp.end(), cname.begin(), cname.end());
        rtcp.resize(28 + 4 + padded, 0);
        SendUdp(fd, port + 1, rtcp.data(), rtcp.size());
      }
      usleep(20000);
    }
    close(fd);
  });
  const ListenRun r = RunListen("--duration 3 '" + dir + "/s.sdp' '" + dir + "/rec'");
  listening.store(false);
  sender.join();
  ASSERT_EQ(r.code, 0) << r.out;
  const mp4test::CommandResult names = mp4test::RunCommand(Rectool() + " inspect '" + dir + "/rec.tmp'");
  EXPECT_NE(names.out.find("port  0  dora@example.org"), std::string::npos) << names.out;
  EXPECT_NE(names.out.find("port  1  Eve"), std::string::npos) << names.out;
  mp4test::RunCommand("rm -rf '" + dir + "'");
}

// Threads and resident memory (kB) of a running process, from /proc.
struct ProcessUse {
  long threads = 0, rssKb = 0;
};

ProcessUse Use(pid_t pid) {
  ProcessUse u;
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.compare(0, 8, "Threads:") == 0) u.threads = std::atol(line.c_str() + 8);
    if (line.compare(0, 6, "VmRSS:") == 0) u.rssKb = std::atol(line.c_str() + 6);
  }
  return u;
}

// 800 SSRCs of three packets each at a known payload type, and packets of
// payload types the SDP does not offer, into both ports of a participant
// who is streaming: what a hostile or broken network sends an open port.
void Flood(int videoPort, int audioPort) {
  const int fd = BindUdp(0);
  std::mt19937 rng(29);
  std::vector<unsigned char> p(200);
  for (int ssrc = 1; ssrc <= 800; ++ssrc) {
    for (int k = 0; k < 3; ++k) {
      for (auto& c : p) c = static_cast<unsigned char>(rng());
      const int pt = k == 2 ? 77 + ssrc % 50 : 96;  // every third of a payload type not offered
      // Consecutive sequence numbers: each SSRC passes rtpbin's probation.
      const unsigned char head[12] = {0x80, static_cast<unsigned char>(pt), 0, static_cast<unsigned char>(k), 0, 0,
                                      static_cast<unsigned char>(k), 0, 0x7E, static_cast<unsigned char>(ssrc >> 16),
                                      static_cast<unsigned char>(ssrc >> 8), static_cast<unsigned char>(ssrc)};
      std::copy(head, head + 12, p.begin());
      SendUdp(fd, videoPort, p.data(), p.size());
      p[1] = static_cast<unsigned char>(k == 2 ? pt : 0);
      SendUdp(fd, audioPort, p.data(), p.size());
    }
    if (ssrc % 100 == 0) usleep(20000);
  }
  close(fd);
}

// Real time (a sender and the receiver, a few seconds): outside the sanitizer
// runs, on its own (tests/CMakeLists.txt labels it "live").
TEST(ListenFlood, DISABLED_ManySourcesAndBadPayloadTypesLeaveTheParticipantIntactAndTheReceiverBounded) {
  const std::string dir = std::string(::testing::TempDir()) + "listen_flood_" + std::to_string(getpid());
  ASSERT_EQ(mp4test::RunCommand("rm -rf '" + dir + "' && mkdir -p '" + dir + "/out'").status, 0);
  const int videoPort = FreePortPair(), audioPort = FreePortPair();
  std::ofstream(dir + "/s.sdp") << "v=0\no=- 1 1 IN IP4 127.0.0.1\ns=x\nc=IN IP4 127.0.0.1\nt=0 0\nm=video "
                                << videoPort << " RTP/AVP 96\na=rtpmap:96 H264/90000\na=fmtp:96 packetization-mode=1\n"
                                << "m=audio " << audioPort << " RTP/AVP 0\n";
  const std::string log = dir + "/listen.log";
  Process listen(Rectool() + " listen --duration 30 '" + dir + "/s.sdp' '" + dir + "/rec'", log);
  ASSERT_TRUE(WaitForText(log, "Recording into", 5000)) << ReadFile(log);
  const double kSendS = 6;
  Process sender("ffmpeg -nostdin -hide_banner -loglevel error -re -f lavfi -i \"testsrc2=size=176x144:rate=15[out0];"
                 "sine=frequency=700:sample_rate=8000[out1]\" -map 0:v -t " + std::to_string(kSendS) +
                     " -c:v libx264 -preset ultrafast -tune zerolatency -g 15 -payload_type 96 -f rtp rtp://127.0.0.1:" +
                     std::to_string(videoPort) + " -map 0:a -t " + std::to_string(kSendS) +
                     " -c:a pcm_mulaw -payload_type 0 -f rtp rtp://127.0.0.1:" + std::to_string(audioPort),
                 dir + "/sender.log");
  // The receiver with the participant's streams running, then through the flood.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const ProcessUse before = Use(listen.Pid());
  std::thread flood(Flood, videoPort, audioPort);
  ProcessUse peak = before;
  for (int i = 0; i < 30; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const ProcessUse now = Use(listen.Pid());
    peak.threads = std::max(peak.threads, now.threads);
    peak.rssKb = std::max(peak.rssKb, now.rssKb);
  }
  flood.join();
  EXPECT_EQ(sender.Wait(), 0) << ReadFile(dir + "/sender.log");
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  listen.Interrupt();
  ASSERT_EQ(listen.Wait(), 0) << ReadFile(log);
  std::printf("rectool listen before the flood: %ld threads, %ld kB resident; during it: at most %ld threads, %ld kB\n",
              before.threads, before.rssKb, peak.threads, peak.rssKb);
  // Bounded: rtpbin keeps at most four sources per stream (two streams
  // here), whatever the number of SSRCs (800 once made 518 threads).
  EXPECT_LE(peak.threads, before.threads + 2 * 4);
  EXPECT_LT(peak.rssKb - before.rssKb, 20 * 1024);
  const std::string out = ReadFile(log);
  EXPECT_NE(out.find("refused packets"), std::string::npos) << out;

  // The participant alone, whole: one source per stream, every frame sent.
  const std::string inspect = mp4test::RunCommand(Rectool() + " inspect '" + dir + "/rec.tmp'").out;
  std::istringstream lines(inspect);
  int streams = 0;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream w(line);
    std::string kind, port, pt, mode, ssrc;
    unsigned long frames = 0;
    if (!(w >> kind) || (kind != "video" && kind != "audio")) continue;
    w >> port >> pt >> mode >> frames;
    for (std::string word; w >> word;) ssrc = word;
    ++streams;
    SCOPED_TRACE(line);
    EXPECT_EQ(ssrc.find(','), std::string::npos) << "one source";
    // 15 pictures a second; G.711 in 30 ms frames.
    EXPECT_GE(frames, static_cast<unsigned long>((kind == "video" ? 15 : 1000.0 / 30) * kSendS * 0.95));
  }
  EXPECT_EQ(2, streams) << inspect;
  const mp4test::CommandResult transfer =
      mp4test::RunCommand(Rectool() + " transfer '" + dir + "/rec.tmp' '" + dir + "/out'");
  ASSERT_EQ(transfer.status, 0) << transfer.out;
  mp4test::ProbeMap m = mp4test::Probe(dir + "/out/rec.mp4");
  EXPECT_GT(std::atof(m["format.duration"].c_str()), kSendS - 1);
  EXPECT_EQ(mp4test::DecodeErrors(dir + "/out/rec.mp4"), "");
  if (!HasFailure()) mp4test::RunCommand("rm -rf '" + dir + "'");
}

}  // namespace
}  // namespace listentest
