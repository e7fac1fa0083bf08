/*
 * Tests the layout table. The table lists codes by index. RtLayoutCodeOf picks a code from a
 * layout type and a stream count, with 20000 as the fallback. RtLayoutWindows fills the caller's
 * rectangles for a code at a given picture size, and never writes more than the caller's array can
 * hold.
 */
#include <gtest/gtest.h>

#include <set>

#include "recordtransfer/rt_layouts.h"

namespace {

TEST(LayoutTableTest, EveryCodeIsListedOnceAndTheListEnds) {
  const u32 count = RtLayoutCount();
  ASSERT_EQ(count, 30u);
  std::set<u32> codes;
  for (u32 i = 0; i < count; ++i) codes.insert(RtLayoutCodeAt(i));
  EXPECT_EQ(codes.size(), count);
  EXPECT_EQ(RtLayoutCodeAt(0), 20100u);
  EXPECT_EQ(RtLayoutCodeAt(count - 1), 20000u);
  // An index one past the last gives 0, which ends the list.
  EXPECT_EQ(RtLayoutCodeAt(count), 0u);
}

// Types 1 and 2 agree on one stream but differ from two streams up. Type 3 with four streams
// matches type 1. Zero streams and 17 streams fall back to 20000.
TEST(LayoutTableTest, CodesFollowTheLayoutTypeAndTheStreamCount) {
  struct Case {
    u32 type, streams, code;
  } const kCases[] = {
      {1, 1, 20100}, {1, 2, 20200}, {1, 4, 20400},  {1, 13, 21306}, {1, 16, 21600}, {2, 1, 20100},
      {2, 2, 20304}, {2, 3, 20304}, {2, 16, 21601}, {3, 4, 20400},  {1, 0, 20000},  {2, 17, 20000},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << ", " << c.streams << " streams");
    EXPECT_EQ(RtLayoutCodeOf(c.type, c.streams), c.code);
  }
}

TEST(LayoutTableTest, FourEqualWindowsAreTheQuartersOfThePicture) {
  TRtLayoutRect r[RT_LAYOUT_MAX_WINDOWS];
  // 1920x1080 halved both ways gives 960x540 windows, listed row by row.
  ASSERT_EQ(RtLayoutWindows(20400, 1920, 1080, r, RT_LAYOUT_MAX_WINDOWS), 4u);
  const TRtLayoutRect kWant[] = {{0, 0, 960, 540}, {960, 0, 960, 540}, {0, 540, 960, 540}, {960, 540, 960, 540}};
  for (u32 i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(r[i].dwX, kWant[i].dwX);
    EXPECT_EQ(r[i].dwY, kWant[i].dwY);
    EXPECT_EQ(r[i].dwWidth, kWant[i].dwWidth);
    EXPECT_EQ(r[i].dwHeight, kWant[i].dwHeight);
  }
}

TEST(LayoutTableTest, OneLargeWindowComesFirstAndTheCallersArrayIsNotOverrun) {
  TRtLayoutRect r[3] = {};
  // The count returned is capped by the capacity passed: 3 here, and 2 for the 16-window code
  // below.
  ASSERT_EQ(RtLayoutWindows(20304, 1920, 1080, r, 3), 3u);
  EXPECT_GT(r[0].dwWidth, r[1].dwWidth);
  EXPECT_EQ(r[1].dwWidth, r[2].dwWidth);
  TRtLayoutRect two[2] = {};
  EXPECT_EQ(RtLayoutWindows(21600, 1920, 1080, two, 2), 2u);
}

TEST(LayoutTableTest, UnknownCodeAndMissingArrayGiveNoWindow) {
  TRtLayoutRect r[RT_LAYOUT_MAX_WINDOWS];
  // An unknown code or a null array yields 0 windows.
  EXPECT_EQ(RtLayoutWindows(12345, 1920, 1080, r, RT_LAYOUT_MAX_WINDOWS), 0u);
  EXPECT_EQ(RtLayoutWindows(20400, 1920, 1080, nullptr, RT_LAYOUT_MAX_WINDOWS), 0u);
}

}  // namespace
