/*
 * Tests CFrameIntake, which receives frame headers one at a time through Push after Begin, may
 * hold frames back, hands frames out through an array of at most kMaxOut pointers per call, and
 * returns the rest from Finish. Each case builds a small synthetic recording with one kind of
 * damage, pushes it through PushAll and checks which frames come out and in what order, the time
 * stamps and flags they carry, the per-reason counts from LeftOut, and whether TimelineUsable
 * still holds.
 */
#include "transfer/FrameIntake.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// A frame as the test writes it; the intake sees it with a one-byte payload.
struct F {
  bool video;
  u32 port;
  u32 id;
  u32 ts;
  // The defaults let the short brace initialisers in Meeting set only kind, port, id and time
  // stamp.
  u32 ssrc = 0x1000;
  bool modeChange = false;
  bool pause = false;
  u32 window = 0;
  u32 streams = 1;
};

// The header fields the tests compare, copied out of each frame the intake hands back.
struct Out {
  bool video;
  u32 port, id, ts, ssrc;
  bool modeChange, pause;
};

void Collect(TMCFRAMEHDR* const* apt, u32 n, std::vector<Out>* out) {
  for (u32 i = 0; i < n; ++i) {
    // Every frame handed out must still carry the one-byte 0x5A payload PushAll attached, so a
    // damaged header never arrives with changed data.
    EXPECT_EQ(apt[i]->dwDataLen, 1u);
    EXPECT_EQ(apt[i]->pData[0], 0x5A);
    out->push_back({apt[i]->bVideo != 0, apt[i]->dwDecPort, apt[i]->dwFrameID, apt[i]->dwTimeStamp,
                    apt[i]->dwReserved1, apt[i]->bModeChange != 0, apt[i]->bTimeSkip != 0});
  }
}

// Pushes every frame, then Finish; returns what came out, in order.
std::vector<Out> PushAll(CFrameIntake& intake, const std::vector<F>& in) {
  // Begin starts the pass; each intake object in these tests is used for exactly one pass.
  intake.Begin();
  std::vector<Out> out;
  // All pushed headers point at this one byte; it lives until PushAll returns, so frames still
  // held at Finish remain readable.
  u8 payload = 0x5A;
  for (const F& f : in) {
    TMCFRAMEHDR h;
    // Zeroed first, so every field not set below (for example the sizes) reaches the intake as 0.
    memset(&h, 0, sizeof(h));
    h.dwVer = 1;
    h.dwSize = 108;
    h.bVideo = f.video;
    h.dwDecPort = f.port;
    h.dwFrameID = f.id;
    h.dwTimeStamp = f.ts;
    h.dwReserved1 = f.ssrc;
    h.bModeChange = f.modeChange;
    h.bTimeSkip = f.pause;
    h.dwPosition = f.window;
    h.dwStreamNum = f.streams;
    h.pData = &payload;
    h.dwDataLen = 1;
    TMCFRAMEHDR* apt[CFrameIntake::kMaxOut];
    const u32 n = intake.Push(&h, apt);
    // The array holds kMaxOut pointers, so Push must never report more than that.
    EXPECT_LE(n, CFrameIntake::kMaxOut);
    Collect(apt, n, &out);
  }
  TMCFRAMEHDR* apt[CFrameIntake::kMaxOut];
  // Finish returns the frames the intake still held; they are appended after everything Push
  // already gave.
  Collect(apt, intake.Finish(apt), &out);
  return out;
}

// Two streams, audio every 30 ms and video every 66 ms, from `start` for `ms`.
std::vector<F> Meeting(u32 start, u32 ms) {
  std::vector<F> v;
  u32 aid = 0, vid = 0;
  // A 6 ms step divides both 30 and 66, so both cadences land exactly; 3000 ms gives 100 audio and
  // 46 video frames.
  for (u32 t = 0; t < ms; t += 6) {
    // Audio is stamped at its end (start + t + 30) and pushed before the picture of the same t, so
    // the input is not sorted by stamp: at t = 0 the audio says 100030 and the next picture
    // 100000.
    if (t % 30 == 0) v.push_back({false, 0, ++aid, start + t + 30});
    if (t % 66 == 0) v.push_back({true, 0, ++vid, start + t});
  }
  return v;
}

TEST(FrameIntake, WellFormedRecordingPassesUnchanged) {
  CFrameIntake intake;
  std::vector<F> in = Meeting(100000, 3000);
  // Flags on the first two frames and a pause on frame 40 must come out exactly where they went
  // in.
  in[0].modeChange = true;
  in[1].modeChange = true;
  in[40].pause = true;
  std::vector<Out> out = PushAll(intake, in);
  ASSERT_EQ(out.size(), in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(out[i].ts, in[i].ts);
    EXPECT_EQ(out[i].id, in[i].id);
    EXPECT_EQ(out[i].ssrc, in[i].ssrc);
    EXPECT_EQ(out[i].modeChange, in[i].modeChange);
    EXPECT_EQ(out[i].pause, in[i].pause);
  }
  EXPECT_TRUE(intake.TimelineUsable());
  // No reason may count a single frame left out of a well-formed recording.
  for (u32 r = 0; r < CFrameIntake::kReasonCount; ++r) EXPECT_EQ(intake.LeftOut(CFrameIntake::Reason(r)), 0u);
}

TEST(FrameIntake, TimesNearTheWrapContinueAcrossIt) {
  struct Case {
    const char* name;
    u32 start;
  } const kCases[] = {
      {"crosses 2^32", 0xFFFFFFFFu - 5000},
      {"ends just below 2^32", 0xFFFFFFFFu - 20000},
      {"upper half of the clock", 0x90000000u},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    CFrameIntake intake;
    // 12 s of frames, so the first case crosses 2^32 about 5 s in while the second stays below it.
    std::vector<F> in = Meeting(c.start, 12000);
    std::vector<Out> out = PushAll(intake, in);
    ASSERT_EQ(out.size(), in.size());
    // Moved down as a whole: every distance kept, nothing wraps.
    for (size_t i = 0; i < in.size(); ++i) {
      // The differences are u32, so a distance across the wrap in the input is computed correctly
      // modulo 2^32 and must match the output distance.
      EXPECT_EQ(out[i].ts - out[0].ts, in[i].ts - in[0].ts);
      // The 100 ms margin covers frames stamped before the first one pushed, e.g. the first
      // picture at 30 ms before the first audio frame.
      EXPECT_GE(out[i].ts, CFrameIntake::kRebaseToMs - 100);
      EXPECT_LT(out[i].ts, 0x10000000u);
    }
    EXPECT_TRUE(intake.TimelineUsable());
  }
}

TEST(FrameIntake, BadVideoHeadersAreLeftOutAndTheRestGoesOn) {
  struct Case {
    const char* name;
    u32 port, window, streams;
  } const kCases[] = {
      {"port 16", 16, 0, 1},
      {"window 1000", 0, 1000, 1},
      {"stream count 17", 0, 0, 17},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // A bad header at the very start and one in the middle; the loop below moves `at` forward to
    // the next picture.
    for (size_t at : {size_t(0), size_t(50)}) {
      CFrameIntake intake;
      std::vector<F> in = Meeting(100000, 3000);
      while (!in[at].video) ++at;
      in[at].port = c.port;
      in[at].window = c.window;
      in[at].streams = c.streams;
      std::vector<Out> out = PushAll(intake, in);
      // Exactly the damaged picture is dropped, counted as a bad header, and the last frame still
      // comes out with its stamp.
      EXPECT_EQ(out.size(), in.size() - 1);
      EXPECT_EQ(intake.LeftOut(CFrameIntake::kBadHeader), 1u);
      EXPECT_EQ(out.back().ts, in.back().ts);
    }
  }
}

TEST(FrameIntake, LoneOutliersAreLeftOutConfirmedJumpsKept) {
  struct Case {
    const char* name;
    bool video;
    long long by_ms;     // added to one frame, or to all from it when `all`
    bool all;
    u32 left_out;
  } const kCases[] = {
      {"one audio frame 11 min ahead", false, 660000, false, 1},
      {"one video frame 3 days ahead", true, 259200000LL, false, 1},
      {"one video frame 1 h behind", true, -3600000LL, false, 1},
      {"clock jumps 20 min forward", false, 1200000, true, 0},
      {"last frame 1 h ahead", true, 3600000LL, false, 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    CFrameIntake intake;
    std::vector<F> in = Meeting(100000, 3000);
    // The "last" case starts at the final frame, the others at index 60; both then walk back to a
    // frame of the wanted kind.
    size_t at = std::string(c.name).find("last") == 0 ? in.size() - 1 : 60;
    while (in[at].video != c.video) --at;
    // The shift is done in long long and cast back, so the 1 h step behind wraps: about 101800 -
    // 3600000 becomes roughly 2^32 - 3.5 million.
    for (size_t i = at; i < (c.all ? in.size() : at + 1); ++i) in[i].ts = static_cast<u32>(in[i].ts + c.by_ms);
    std::vector<Out> out = PushAll(intake, in);
    EXPECT_EQ(intake.LeftOut(CFrameIntake::kOutlier), c.left_out);
    EXPECT_EQ(out.size(), in.size() - c.left_out);
    // A jump that the following frames confirm keeps their stamps unchanged.
    if (c.all) {
      EXPECT_EQ(out.back().ts, in.back().ts);
    }
  }
}

TEST(FrameIntake, SparseStreamsAreKeptWhateverTheirDistance) {
  struct Case {
    const char* name;
    u32 every_ms;     // one picture this often
    u32 pictures;
    bool damaged;     // one picture far ahead of its stream, then the stream goes on
    u32 left_out;
  } const kCases[] = {
      {"slides every 6 s", 6000, 11, false, 0},
      {"key frames every 10 s", 10000, 8, false, 0},
      {"slides every 60 s", 60000, 5, false, 0},
      {"slides every 6 s, one stamped 1 h ahead", 6000, 11, true, 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    CFrameIntake intake;
    std::vector<F> in;
    // One picture per period from 100000, e.g. 100000, 106000, 112000 for slides every 6 s.
    for (u32 i = 0; i < c.pictures; ++i) in.push_back({true, 0, i + 1, 100000 + i * c.every_ms});
    // Picture 4 jumps 1 h ahead while pictures 5 and on continue at the old pace.
    if (c.damaged) in[4].ts += 3600000;
    std::vector<Out> out = PushAll(intake, in);
    EXPECT_EQ(intake.LeftOut(CFrameIntake::kOutlier), c.left_out);
    ASSERT_EQ(out.size(), in.size() - c.left_out);
    // Output stamps must rise strictly, so the dropped outlier leaves no step back.
    for (size_t i = 1; i < out.size(); ++i) EXPECT_GT(out[i].ts, out[i - 1].ts) << i;
    EXPECT_EQ(out.back().ts, in.back().ts) << "the last picture is kept";
  }
}

TEST(FrameIntake, ASparseStreamBesideOthersWaitsForTheirClock) {
  // Slides every 8 s recorded ahead of a camera that lags 6 s behind them in
  // the file: each slide is confirmed when the camera's clock reaches it.
  CFrameIntake intake;
  std::vector<F> in;
  for (u32 t = 0; t < 40000; t += 100) {
    // Camera on port 0, window 0 every 100 ms; a slide on port 1, window 1 every 8 s stamped 6 s
    // ahead, e.g. at t = 8000 the slide says 114000 beside a camera picture at 108000; both
    // declare two streams.
    in.push_back({true, 0, t / 100 + 1, 100000 + t, 0x1000, false, false, 0, 2});
    if (t % 8000 == 0) in.push_back({true, 1, t / 8000 + 1, 100000 + t + 6000, 0x2000, false, false, 1, 2});
  }
  std::vector<Out> out = PushAll(intake, in);
  EXPECT_EQ(intake.LeftOut(CFrameIntake::kOutlier), 0u);
  EXPECT_EQ(out.size(), in.size());
}

TEST(FrameIntake, AStepBackContinuesTheTimeline) {
  CFrameIntake intake;
  std::vector<F> in = Meeting(100000, 6000);
  const size_t at = in.size() / 2;
  // Every frame from the middle on is stamped 5 s earlier.
  for (size_t i = at; i < in.size(); ++i) in[i].ts -= 5000;
  std::vector<Out> out = PushAll(intake, in);
  ASSERT_EQ(out.size(), in.size());
  // Nothing lost and no time goes back by more than the streams interleave.
  for (size_t i = 1; i < out.size(); ++i) EXPECT_GE(out[i].ts + 100, out[i - 1].ts) << i;
  // The last frame comes out at least 4.9 s above its damaged stamp, so the step back was taken
  // out and the timeline goes on instead.
  EXPECT_GE(out.back().ts, in.back().ts + 4900);
  EXPECT_TRUE(intake.TimelineUsable());
}

TEST(FrameIntake, ResentFramesAreLeftOutAndCounted) {
  CFrameIntake intake;
  std::vector<F> base = Meeting(100000, 3000), in;
  for (const F& f : base) {
    in.push_back(f);
    in.push_back(f);
  }
  // A late re-send of an earlier frame too.
  in.push_back(base[base.size() - 5]);
  std::vector<Out> out = PushAll(intake, in);
  EXPECT_EQ(out.size(), base.size());
  // One duplicate per doubled frame plus the late re-send of an earlier frame.
  EXPECT_EQ(intake.LeftOut(CFrameIntake::kDuplicate), base.size() + 1);
  EXPECT_TRUE(intake.TimelineUsable());
}

TEST(FrameIntake, FlagFloodsAreCleared) {
  struct Case {
    const char* name;
    bool mode, pause, ssrc;
  } const kCases[] = {
      {"mode change on every frame", true, false, false},
      {"pause on every frame", false, true, false},
      {"SSRC changes on every frame", false, false, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    CFrameIntake intake;
    std::vector<F> in = Meeting(100000, 5000);
    u32 n = 0;
    for (F& f : in) {
      f.modeChange = c.mode;
      f.pause = c.pause;
      if (c.ssrc) f.ssrc = 0x2000 + ++n;
    }
    std::vector<Out> out = PushAll(intake, in);
    ASSERT_EQ(out.size(), in.size());
    size_t modes = 0, pauses = 0;
    std::vector<u32> ssrcs;
    for (const Out& o : out) {
      modes += o.modeChange;
      pauses += o.pause;
      // Counts runs of equal audio SSRCs in output order, so a flood collapsed to at most one
      // change gives at most two runs.
      if (!o.video && (ssrcs.empty() || ssrcs.back() != o.ssrc)) ssrcs.push_back(o.ssrc);
    }
    // One flag of each kind stays: the first.
    EXPECT_EQ(modes, c.mode ? 2u : 0u);
    EXPECT_EQ(pauses, c.pause ? 1u : 0u);
    // SSRC changes on audio are left to at most one switch.
    EXPECT_LE(ssrcs.size(), 2u);
  }
}

TEST(FrameIntake, AModeChangeThatChangesSomethingIsKept) {
  CFrameIntake intake;
  std::vector<F> in = Meeting(100000, 3000);
  // Flags a few frames apart, each with a different stream count.
  u32 streams = 1;
  for (size_t i = 0; i < in.size(); i += 4) {
    in[i].modeChange = true;
    // Counts cycle through 3, 4, 5, 1, 2, 3, and so on, so each flagged frame declares a count
    // different from the previous flagged one and every flag must survive.
    in[i].streams = ++streams % 5 + 1;
  }
  std::vector<Out> out = PushAll(intake, in);
  ASSERT_EQ(out.size(), in.size());
  for (size_t i = 0; i < in.size(); ++i) EXPECT_EQ(out[i].modeChange, in[i].modeChange) << i;
}

TEST(FrameIntake, TimesThatDoNotAdvanceLeaveNoTimeline) {
  struct Case {
    const char* name;
    int kind;  // 0 all equal, 1 all zero, 2 running backwards
  } const kCases[] = {{"all equal", 0}, {"all zero", 1}, {"running backwards", 2}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    CFrameIntake intake;
    std::vector<F> in = Meeting(100000, 3000);
    for (size_t i = 0; i < in.size(); ++i) {
      // Running backwards starts at 900000 and drops 40 ms per frame: 900000, 899960, 899920.
      in[i].ts = c.kind == 0 ? 123456 : c.kind == 1 ? 0 : static_cast<u32>(900000 - 40 * i);
    }
    PushAll(intake, in);
    // Only the verdict is checked here; whatever frames came out are not examined.
    EXPECT_FALSE(intake.TimelineUsable());
  }
}

}  // namespace
