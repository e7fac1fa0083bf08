#include "transfer/FrameReorder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Made {
  TMCFRAMEHDR hdr{};
  std::string data;
};

// A frame of a kind at a time; audio frames last 20 ms and are stamped at their end.
Made Frame(bool video, u32 start, const std::string& data, bool modeChange = false, bool pause = false) {
  Made m;
  m.data = data;
  m.hdr.bVideo = video;
  m.hdr.dwPosition = video ? 0 : 20;
  m.hdr.dwTimeStamp = video ? start : start + 20;
  m.hdr.bModeChange = modeChange;
  m.hdr.bTimeSkip = pause;
  m.hdr.pData = reinterpret_cast<u8*>(m.data.data());
  m.hdr.dwDataLen = static_cast<u32>(m.data.size());
  return m;
}

std::string Payload(const TMCFRAMEHDR& h) { return std::string(reinterpret_cast<const char*>(h.pData), h.dwDataLen); }

TEST(FrameReorder, GivesFramesOutInTimeOrderOnceTheWindowHasPassed) {
  CFrameReorder r(100);
  Made a = Frame(false, 40, "a40"), v = Frame(true, 0, "v0"), b = Frame(false, 20, "a20");
  r.Push(a.hdr);
  r.Push(v.hdr);
  r.Push(b.hdr);
  a.data.assign("xxx");  // the reorder keeps its own copy
  TMCFRAMEHDR out;
  EXPECT_FALSE(r.Pop(&out, false));  // the newest (40) is not 100 ms past anything yet
  Made late = Frame(true, 120, "v120");
  r.Push(late.hdr);
  ASSERT_TRUE(r.Pop(&out, false));
  EXPECT_EQ("v0", Payload(out));
  ASSERT_TRUE(r.Pop(&out, false));
  EXPECT_EQ("a20", Payload(out));
  EXPECT_EQ(40u, out.dwTimeStamp);
  EXPECT_FALSE(r.Pop(&out, false));  // 40 + 100 > 120
  std::vector<std::string> rest;
  while (r.Pop(&out, true)) rest.push_back(Payload(out));
  EXPECT_EQ((std::vector<std::string>{"a40", "v120"}), rest);
  EXPECT_EQ(0u, r.Held());
}

// A frame that arrives after the first frame of a new layout (or of the run
// after a pause) but is older belongs to the new layout: it takes the mark,
// so the change still comes with the first frame given out.
TEST(FrameReorder, AnOvertakingFrameTakesTheChangeAndPauseMarks) {
  const struct {
    const char* name;
    bool video;
    bool expectMode;
  } kCases[] = {{"same kind", true, true}, {"other kind", false, false}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    CFrameReorder r(50);
    Made first = Frame(true, 100, "v100", true, true);
    Made older = Frame(c.video, 60, "o60");
    r.Push(first.hdr);
    r.Push(older.hdr);
    TMCFRAMEHDR out;
    ASSERT_TRUE(r.Pop(&out, true));
    EXPECT_EQ("o60", Payload(out));
    EXPECT_EQ(c.expectMode, out.bModeChange != 0);
    EXPECT_TRUE(out.bTimeSkip);
    ASSERT_TRUE(r.Pop(&out, true));
    EXPECT_EQ("v100", Payload(out));
    EXPECT_EQ(!c.expectMode, out.bModeChange != 0);
    EXPECT_FALSE(out.bTimeSkip);
  }
}

TEST(FrameReorder, EqualTimesKeepTheirArrivalOrder) {
  CFrameReorder r(0);
  Made x = Frame(true, 0, "x"), y = Frame(true, 0, "y");
  r.Push(x.hdr);
  r.Push(y.hdr);
  TMCFRAMEHDR out;
  ASSERT_TRUE(r.Pop(&out, false));
  EXPECT_EQ("x", Payload(out));
  ASSERT_TRUE(r.Pop(&out, false));
  EXPECT_EQ("y", Payload(out));
}

// A broken recording of large frames that never move the window on (all at
// nearly one time) is bounded by bytes, long before the frame count bound;
// spare buffers stay bounded while frames flow and are freed at the end.
TEST(FrameReorder, HeldBytesAndSpareBuffersStayBoundedAndAreFreedAtTheEnd) {
  constexpr size_t kFrameBytes = size_t{1} << 20;
  constexpr u32 kFrames = CFrameReorder::kMaxHeldBytes / kFrameBytes + 8;
  static_assert(kFrames < CFrameReorder::kMaxHeld, "the count bound alone would hold them all");
  CFrameReorder r;
  std::vector<std::string> given;
  TMCFRAMEHDR out;
  for (u32 n = 0; n < kFrames; ++n) {
    Made f = Frame(true, n % 2, std::string(kFrameBytes, static_cast<char>('a' + n % 26)));
    r.Push(f.hdr);
    while (r.Pop(&out, false)) given.push_back(Payload(out).substr(0, 1));
    ASSERT_LE(r.HeldBytes(), CFrameReorder::kMaxHeldBytes) << "after frame " << n;
    ASSERT_LE(r.SpareBytes(), CFrameReorder::kMaxSpareBytes + kFrameBytes) << "after frame " << n;
  }
  EXPECT_EQ(kFrames - given.size(), r.Held());
  EXPECT_GE(given.size(), 8u);
  while (r.Pop(&out, true)) given.push_back(Payload(out).substr(0, 1));
  EXPECT_EQ(kFrames, given.size());
  EXPECT_FALSE(r.Pop(&out, true));
  EXPECT_EQ(0u, r.HeldBytes());
  EXPECT_EQ(0u, r.SpareBytes());
}

}  // namespace
