// Damaged and odd recordings as a receiver produces them, each built from a
// small two-party meeting of its own (ffmpeg-encoded pictures and tones):
// the transfer ends as a user expects, the MP4 plays, has the meeting's
// length, and every participant the damage should not touch is seen in
// their colour and heard in their tone. Memory stays bounded throughout.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "base/Platform.h"
#include "fuzz/FuzzMediaCheck.h"
#include "recordtransfer/FilePro.h"
#include "recordtransfer/ZovRecordTransfer.h"
#include "recordtransfer/rt_console.h"
#include "transfer/TransferTestMedia.h"
#include "video/VideoPathTestUtil.h"

namespace {

using namespace transtest;
namespace fs = std::filesystem;

// Meeting length; the picture streams last kMeetingMs / 1000 = 4 s and each transfer's MP4 must
// last 4.0 s within half a second.
constexpr u32 kMeetingMs = 4000;
// Stamp of the first frame; ShiftAll subtracts it to move the whole meeting onto another base.
constexpr u32 kStartMs = 100000;
// Resident memory is sampled every 5 ms during a transfer; going above this ends the wait and
// fails the transfer's check.
constexpr long long kRssLimitMiB = 1536;

// One frame of the meeting, before any damage.
struct RecFrame {
  TMCFRAMEHDR hdr;
  // WriteRecord sets the header's pData and dwDataLen from this, so resizing data alone changes
  // the frame's written length.
  Bytes data;
};

// Participant A: red pictures (port 0, window 0) and 440 Hz; participant
// B: blue pictures (port 1, window 1) and 660 Hz. Frames in time order.
std::vector<RecFrame> Meeting() {
  const vptest::Stream red = vptest::MakeStream("h264", vptest::kRed, 320, 240, 15, kMeetingMs / 1000, 15);
  const vptest::Stream blue = vptest::MakeStream("h264", vptest::kBlue, 176, 144, 15, kMeetingMs / 1000, 15);
  // Set by AudioFrames to one audio frame's length in ms; the second call overwrites it, and both
  // audio loops below use that single value.
  u32 frame_ms = 0;
  // Tones are made 0.1 s longer than the meeting; the loop below drops every frame starting at or
  // after kMeetingMs.
  const std::vector<EsFrame> tone_a = AudioFrames(EsParams{"alaw", 0, 0, 440}, kMeetingMs / 1000.0 + 0.1, &frame_ms);
  const std::vector<EsFrame> tone_b = AudioFrames(EsParams{"mulaw", 0, 0, 660}, kMeetingMs / 1000.0 + 0.1, &frame_ms);
  // Pairs each frame with its offset from the meeting start, the sort key below.
  struct Timed {
    u32 ms;
    RecFrame f;
  };
  std::vector<Timed> all;
  const vptest::Stream* pics[2] = {&red, &blue};
  for (u32 p = 0; p < 2; ++p) {
    for (size_t i = 0; i < pics[p]->pictures.size(); ++i) {
      // Offset at 15 fps with integer division, e.g. picture 7 at 7 * 1000 / 15 = 466 ms.
      const u32 ms = static_cast<u32>(i * 1000 / 15);
      RecFrame f;
      f.data = pics[p]->pictures[i];
      f.hdr = vptest::FrameHdr(*pics[p], i, p, p, kStartMs + ms, 0x1000 + p);
      // Every frame declares two streams, one per participant.
      f.hdr.dwStreamNum = 2;
      // Only participant A's first picture and, below, first tone carry a mode change.
      f.hdr.bModeChange = i == 0 && p == 0;
      all.push_back({ms, f});
    }
  }
  const std::vector<EsFrame>* tones[2] = {&tone_a, &tone_b};
  for (u32 p = 0; p < 2; ++p) {
    for (size_t i = 0; i < tones[p]->size(); ++i) {
      const u32 ms = static_cast<u32>(i * frame_ms);
      if (ms >= kMeetingMs) break;
      RecFrame f;
      f.data = (*tones[p])[i].data;
      // Audio headers start from zero, so bVideo stays 0 and Middle(frames, false) finds only
      // these frames.
      memset(&f.hdr, 0, sizeof(f.hdr));
      f.hdr.dwVer = 1;
      f.hdr.dwSize = 108;
      f.hdr.dwDecPort = p;
      f.hdr.dwStreamNum = 2;
      f.hdr.bModeChange = i == 0 && p == 0;
      // RTP payload type 8 is PCMA (A-law) and 0 is PCMU (mu-law), matching the two tones' codecs.
      f.hdr.dwPayloadType = p == 0 ? 8 : 0;
      // Frame ids count from 1 separately for each participant.
      f.hdr.dwFrameID = static_cast<u32>(i + 1);
      f.hdr.dwReserved1 = 0x2000 + p;
      f.hdr.dwTimeStamp = kStartMs + ms + frame_ms;  // stamped at its end
      f.hdr.dwHeight = p == 0 ? 5 : 6;               // audio mode: A-law, mu-law
      // On audio, dwPosition holds the frame length in ms; on pictures the same field is the
      // window, which one damage sets to 1000.
      f.hdr.dwPosition = frame_ms;
      f.hdr.adwAudPort[0] = 100;
      f.hdr.adwAudPort[1] = 101;
      all.push_back({ms, f});
    }
  }
  // stable_sort keeps push order among equal offsets: at 0 ms the red picture, then the blue one,
  // then tone A, then tone B.
  std::stable_sort(all.begin(), all.end(), [](const Timed& a, const Timed& b) { return a.ms < b.ms; });
  std::vector<RecFrame> out;
  for (Timed& t : all) out.push_back(std::move(t.f));
  return out;
}

// Writes the frames as a record file through the library's own writer.
void WriteRecord(const std::string& path, std::vector<RecFrame>& frames) {
  CFilePro file;
  std::wstring w = plat::Utf8ToWide(path.c_str());
  // An ASSERT here returns only from WriteRecord, so the test still goes on to Transfer after a
  // failed write.
  ASSERT_EQ(file.Open(w.c_str(), 0), 0) << path;
  TMcFileHdr hdr = MeetingFileHeader(1);
  ASSERT_EQ(file.Write(&hdr), 0);
  for (RecFrame& f : frames) {
    // pData points into this frame's own data, so the headers are valid only while `frames` stays
    // unchanged.
    f.hdr.pData = f.data.data();
    f.hdr.dwDataLen = static_cast<u32>(f.data.size());
    // Each frame is written as its header followed by dwDataLen payload bytes; the byte-damage
    // test relies on this back-to-back layout to find offsets.
    ASSERT_EQ(file.Write(&f.hdr, f.data.data(), f.hdr.dwDataLen), 0);
  }
  file.Close();
}

// The n-th frame of a kind (video or audio) in the middle of the meeting.
RecFrame& Middle(std::vector<RecFrame>& frames, bool video, size_t skip = 0) {
  size_t seen = 0;
  for (RecFrame& f : frames) {
    // Matches frames of the wanted kind stamped at or after the midpoint (kStartMs + 2000); seen++
    // compares before counting, so skip 0 returns the first match and skip 1 the second.
    if (static_cast<bool>(f.hdr.bVideo) == video && f.hdr.dwTimeStamp >= kStartMs + kMeetingMs / 2 && seen++ == skip) {
      return f;
    }
  }
  // With no match, the last frame is returned whatever its kind.
  return frames.back();
}

// Share of pixels near a colour in the picture shown at `at_s`.
double ColourShare(const std::string& mp4, double at_s, int r, int g, int b) {
  const std::string raw = mp4 + ".rgb";
  char ss[32];
  snprintf(ss, sizeof(ss), "%.3f", at_s);
  // Seeks to at_s and writes one picture scaled to 192x108 as packed 8-bit RGB, 20736 pixels of
  // three bytes each.
  mp4test::RunCommand(std::string("ffmpeg -nostdin -v error -y -ss ") + ss + " -i '" + mp4 +
                      "' -frames:v 1 -vf scale=192:108 -pix_fmt rgb24 -f rawvideo '" + raw + "'");
  const std::string px = ReadWholeFile(raw);
  std::remove(raw.c_str());
  // When ffmpeg gave no picture, e.g. after seeking past the end, the share is 0 and every colour
  // check fails.
  if (px.size() < 3) return 0;
  size_t near = 0;
  for (size_t i = 0; i + 2 < px.size(); i += 3) {
    const int dr = static_cast<unsigned char>(px[i]) - r, dg = static_cast<unsigned char>(px[i + 1]) - g,
              db = static_cast<unsigned char>(px[i + 2]) - b;
    // A pixel counts as near when its squared RGB distance is under 3600; (230, 20, 10) against
    // pure red gives 625 + 400 + 100 = 1125 and counts.
    if (dr * dr + dg * dg + db * db < 60 * 60) ++near;
  }
  return static_cast<double>(near) / (px.size() / 3);
}

struct Damage {
  const char* name;
  std::function<void(std::vector<RecFrame>&)> apply;
  // Error id the transfer-over callback must report; 0 for every damage the transfer should
  // absorb.
  u32 error_id;
  // When false, the transfer must leave no MP4 at all, and no picture or sound is checked.
  bool keeps_mp4;
  // Participants the damage leaves alone: seen and heard at the end.
  bool red, blue, tone_a, tone_b;
};

void ShiftAll(std::vector<RecFrame>& fs, u32 base) {
  // Moves kStartMs onto base with u32 wrap-around: with base 0xFFFFFFFF - 2000 a frame 2500 ms in
  // lands at 0xFFFFFFFF + 500, which wraps to 499.
  for (RecFrame& f : fs) f.hdr.dwTimeStamp = f.hdr.dwTimeStamp - kStartMs + base;
}

// The first 17 rows must end with error 0 and a full meeting from both participants; the three
// rows whose stamps never advance must end with 403 and leave no MP4.
const Damage kDamages[] = {
    {"well-formed", [](std::vector<RecFrame>&) {}, 0, true, true, true, true, true},
    {"clock wraps mid-meeting", [](std::vector<RecFrame>& fs) { ShiftAll(fs, 0xFFFFFFFFu - 2000); }, 0, true, true,
     true, true, true},
    {"clock ends just below the wrap", [](std::vector<RecFrame>& fs) { ShiftAll(fs, 0xFFFFFFFFu - 6000); }, 0, true,
     true, true, true, true},
    {"one video frame with port 16", [](std::vector<RecFrame>& fs) { Middle(fs, true).hdr.dwDecPort = 16; }, 0,
     true, true, true, true, true},
    {"one video frame with window 1000", [](std::vector<RecFrame>& fs) { Middle(fs, true).hdr.dwPosition = 1000; },
     0, true, true, true, true, true},
    {"one video frame with 17 streams", [](std::vector<RecFrame>& fs) { Middle(fs, true).hdr.dwStreamNum = 17; }, 0,
     true, true, true, true, true},
    {"first video frame's port flipped",
     [](std::vector<RecFrame>& fs) {
       for (RecFrame& f : fs) {
         if (f.hdr.bVideo) {
           // XOR with 0x100 moves the first picture (red, port 0) to port 256, a bad header on the
           // file's very first frame.
           f.hdr.dwDecPort ^= 0x100;
           break;
         }
       }
     },
     0, true, true, true, true, true},
    {"one audio frame 11 min ahead", [](std::vector<RecFrame>& fs) { Middle(fs, false).hdr.dwTimeStamp += 660000; },
     0, true, true, true, true, true},
    {"one video frame 3 days ahead",
     [](std::vector<RecFrame>& fs) { Middle(fs, true).hdr.dwTimeStamp += 3u * 86400000u; }, 0, true, true, true,
     true, true},
    {"time stamps step back 5 s",
     [](std::vector<RecFrame>& fs) {
       for (RecFrame& f : fs) {
         // From the midpoint on every stamp goes 5 s back, e.g. 102000 becomes 97000, earlier than
         // the meeting's first stamp.
         if (f.hdr.dwTimeStamp >= kStartMs + kMeetingMs / 2) f.hdr.dwTimeStamp -= 5000;
       }
     },
     0, true, true, true, true, true},
    {"every frame written twice",
     [](std::vector<RecFrame>& fs) {
       std::vector<RecFrame> twice;
       for (const RecFrame& f : fs) {
         // Each frame is followed at once by an exact copy, doubling the frame count.
         twice.push_back(f);
         twice.push_back(f);
       }
       fs.swap(twice);
     },
     0, true, true, true, true, true},
    {"mode change on every frame",
     [](std::vector<RecFrame>& fs) {
       for (RecFrame& f : fs) f.hdr.bModeChange = 1;
     },
     0, true, true, true, true, true},
    {"pause on every frame",
     [](std::vector<RecFrame>& fs) {
       for (RecFrame& f : fs) f.hdr.bTimeSkip = 1;
     },
     0, true, true, true, true, true},
    {"SSRC changes on every frame",
     [](std::vector<RecFrame>& fs) {
       u32 n = 0;
       // Pre-increment gives 0x7001, 0x7002 and so on: a new SSRC on every picture and tone.
       for (RecFrame& f : fs) f.hdr.dwReserved1 = 0x7000 + ++n;
     },
     0, true, true, true, true, true},
    {"declared size 0x0 for the blue stream",
     [](std::vector<RecFrame>& fs) {
       for (RecFrame& f : fs) {
         // Only participant B's pictures (port 1) get the chained zero width and height.
         if (f.hdr.bVideo && f.hdr.dwDecPort == 1) f.hdr.dwWidth = f.hdr.dwHeight = 0;
       }
     },
     0, true, true, true, true, true},
    {"declared size 641x361 for the blue stream",
     [](std::vector<RecFrame>& fs) {
       for (RecFrame& f : fs) {
         if (f.hdr.bVideo && f.hdr.dwDecPort == 1) f.hdr.dwWidth = 641, f.hdr.dwHeight = 361;
       }
     },
     0, true, true, true, true, true},
    {"one video frame of 1.5 MiB (a picture and trailing zero bytes)",
     [](std::vector<RecFrame>& fs) { Middle(fs, true).data.resize(1536 * 1024, 0); }, 0, true, true, true, true,
     true},
    {"all time stamps equal",
     [](std::vector<RecFrame>& fs) {
       for (RecFrame& f : fs) f.hdr.dwTimeStamp = kStartMs;
     },
     403, false, false, false, false, false},
    {"all time stamps zero",
     [](std::vector<RecFrame>& fs) {
       for (RecFrame& f : fs) f.hdr.dwTimeStamp = 0;
     },
     403, false, false, false, false, false},
    {"time stamps running backwards",
     [](std::vector<RecFrame>& fs) {
       u32 t = kStartMs + 600000;
       // t -= 20 runs before the assignment, so the first frame gets kStartMs + 599980 and each
       // next frame 20 ms less.
       for (RecFrame& f : fs) f.hdr.dwTimeStamp = t -= 20;
     },
     403, false, false, false, false, false},
};

class DamagedRecording : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A function-local static, so initgloble runs once per process however often the suite is set
    // up.
    static bool started = (initgloble(), true);
    (void)started;
  }
  void SetUp() override {
    // The fixture is built per test, so each test works with a newly initialised facade.
    ASSERT_EQ(facade.Init(), 0);
    out_dir = dir.File("out");
  }

  // One transfer to its callback; the error id. Fails on memory above the bound.
  u32 Transfer(const std::string& tmp) {
    std::wstring wtmp = plat::Utf8ToWide(tmp.c_str()), wdst = plat::Utf8ToWide((out_dir + "/").c_str());
    EXPECT_EQ(facade.SetDstFilePath(wtmp.c_str(), wdst.data()), 0);
    EXPECT_EQ(facade.SetRecTransOverCB(OnTransferOver), 0);
    // CallbackCount counts transfer-over callbacks for the whole process, so this pass waits for
    // one more than there were before it started.
    const int expected = CallbackCount() + 1;
    EXPECT_EQ(facade.StartRecTrans(TRUE, TRUE), 0);
    long long peak = 0;
    // Up to 24000 polls 5 ms apart, about 2 minutes, sampling resident memory on every poll.
    for (int i = 0; i < 24000 && CallbackCount() < expected; ++i) {
      peak = std::max(peak, fuzzutil::ResidentMiB());
      if (peak > kRssLimitMiB) break;
      plat::SleepMs(5);
    }
    EXPECT_LE(peak, kRssLimitMiB) << "resident memory (MiB)";
    // Waiting 300 ms after the callback lets a second, unwanted callback arrive before the count
    // is checked.
    plat::SleepMs(300);
    EXPECT_EQ(CallbackCount(), expected) << "exactly one transfer-over callback";
    return Outcome().errorId;
  }

  TestDir dir;
  std::string out_dir;
  // Declared after dir, so the facade is destroyed before the test folder.
  CZovRecordTransfer facade;
};

TEST_F(DamagedRecording, EachDamageCostsOnlyWhatItTouches) {
  const std::vector<RecFrame> meeting = Meeting();
  // The meeting has 120 pictures plus both tones, so fewer than 300 frames means the media was not
  // built.
  ASSERT_GT(meeting.size(), 300u);
  for (const Damage& d : kDamages) {
    SCOPED_TRACE(d.name);
    // Removing the folder makes the exists checks see only this damage's output.
    fs::remove_all(out_dir);
    fs::create_directories(out_dir);
    // Every damage works on its own copy, so no two damages stack.
    std::vector<RecFrame> frames = meeting;
    d.apply(frames);
    const std::string tmp = dir.File("meeting.tmp");
    WriteRecord(tmp, frames);
    EXPECT_EQ(Transfer(tmp), d.error_id);
    // The MP4 takes the record file's stem, meeting.
    const std::string mp4 = out_dir + "/meeting.mp4";
    if (!d.keeps_mp4) {
      EXPECT_FALSE(fs::exists(mp4)) << "a file that is no meeting is not left behind";
      continue;
    }
    ASSERT_TRUE(fs::exists(mp4));
    EXPECT_EQ(mp4test::DecodeErrors(mp4), "");
    const mp4test::ProbeMap m = mp4test::Probe(mp4);
    // A missing duration counts as 0 s, which fails the length check.
    const double seconds = atof(m.count("format.duration") ? m.at("format.duration").c_str() : "0");
    EXPECT_NEAR(seconds, kMeetingMs / 1000.0, 0.5);
    const double at = seconds - 0.7;  // late in the meeting: after every damage
    if (d.red) {
      // Red must cover over 5% of the late picture; blue below needs only 2%.
      EXPECT_GT(ColourShare(mp4, at, 255, 0, 0), 0.05) << "participant A's pictures";
    }
    if (d.blue) {
      EXPECT_GT(ColourShare(mp4, at, 0, 0, 255), 0.02) << "participant B's pictures";
    }
    // Decoded once; both tones are measured over the second that ends at `at`.
    const std::vector<s16> pcm = DecodeAudio(mp4);
    if (d.tone_a) {
      EXPECT_GT(ToneAmplitude(pcm, 440, at - 1.0, at), 300.0) << "participant A's voice";
    }
    if (d.tone_b) {
      EXPECT_GT(ToneAmplitude(pcm, 660, at - 1.0, at), 300.0) << "participant B's voice";
    }
  }
}

// Damage to the written bytes, as a disk or a crash leaves it: `at` is
// where the frame at the middle of the meeting begins in the file.
struct ByteDamage {
  const char* name;
  // Receives the whole file, the offset where the middle picture's header starts, and the offset
  // of that frame's size word.
  std::function<void(std::string& bytes, size_t at, size_t len_at)> apply;
  // Error id the transfer-over callback must report; every row still has to leave a playable MP4.
  u32 error_id;
};

void PutWord(std::string& bytes, size_t at, u32 v) {
  // Stores v little-endian, low byte first: 0x7FFFFFFF becomes FF FF FF 7F.
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(v >> (8 * i));
}
u32 GetWord(const std::string& bytes, size_t at) {
  u32 v = 0;
  // Reads the four bytes from the highest down, the inverse of PutWord.
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<u8>(bytes[at + i]);
  return v;
}

const ByteDamage kByteDamages[] = {
    {"size word 0x7fffffff mid-meeting", [](std::string& b, size_t, size_t len) { PutWord(b, len, 0x7FFFFFFF); }, 0},
    {"size word with one bit flipped (+8 bytes)",
     [](std::string& b, size_t, size_t len) { PutWord(b, len, GetWord(b, len) ^ 8); }, 0},
    {"size word with one bit flipped (+16 KiB)",
     [](std::string& b, size_t, size_t len) { PutWord(b, len, GetWord(b, len) ^ 0x4000); }, 0},
    {"a header's version word mid-meeting", [](std::string& b, size_t at, size_t) { PutWord(b, at, 0x00010001); },
     0},
    // A recorder that crashed: everything before the cut is transferred,
    // the pass still ends early (401) and the MP4 plays.
    {"cut inside the last frame", [](std::string& b, size_t, size_t) { b.resize(b.size() - 20); }, 401},
};

TEST_F(DamagedRecording, ADamagedFrameHeaderCostsOnlyItsFrame) {
  std::vector<RecFrame> frames = Meeting();
  const std::string tmp = dir.File("meeting.tmp");
  // Written once; every byte damage starts again from these same bytes.
  WriteRecord(tmp, frames);
  // Where the middle frame lies: the frames follow the header back to back.
  const RecFrame& mid = Middle(frames, true);
  // Starts after the file header and adds each earlier frame's header and payload, mirroring
  // WriteRecord's layout.
  size_t at = MC_FILE_HDR_DISK_SIZE;
  for (const RecFrame& f : frames) {
    // Compared by address, since Middle returns a reference into `frames` itself.
    if (&f == &mid) break;
    at += MC_FRAME_HDR_DISK_SIZE + f.data.size();
  }
  const std::string whole = ReadWholeFile(tmp);
  for (const ByteDamage& d : kByteDamages) {
    SCOPED_TRACE(d.name);
    fs::remove_all(out_dir);
    fs::create_directories(out_dir);
    std::string bytes = whole;
    // The size word is taken to lie 44 bytes into the middle frame's header.
    d.apply(bytes, at, at + 44);
    // The file is rewritten and truncated, so the cut case really shrinks it.
    std::ofstream(tmp, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    EXPECT_EQ(Transfer(tmp), d.error_id);
    const std::string mp4 = out_dir + "/meeting.mp4";
    // Every row, the cut file included, must leave an MP4.
    ASSERT_TRUE(fs::exists(mp4));
    EXPECT_EQ(mp4test::DecodeErrors(mp4), "");
    const mp4test::ProbeMap m = mp4test::Probe(mp4);
    const double seconds = atof(m.count("format.duration") ? m.at("format.duration").c_str() : "0");
    EXPECT_NEAR(seconds, kMeetingMs / 1000.0, 0.5) << "the meeting after the damage is there";
    const double at_s = seconds - 0.7;
    EXPECT_GT(ColourShare(mp4, at_s, 255, 0, 0), 0.05) << "participant A's pictures";
    EXPECT_GT(ColourShare(mp4, at_s, 0, 0, 255), 0.02) << "participant B's pictures";
    const std::vector<s16> pcm = DecodeAudio(mp4);
    EXPECT_GT(ToneAmplitude(pcm, 440, at_s - 1.0, at_s), 300.0) << "participant A's voice";
    EXPECT_GT(ToneAmplitude(pcm, 660, at_s - 1.0, at_s), 300.0) << "participant B's voice";
  }
}

}  // namespace
