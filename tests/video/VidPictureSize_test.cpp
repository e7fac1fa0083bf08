/*
 * Checks VidPictureSizeOf, which reads a picture's width and height from a compressed frame of a
 * given payload type and returns false when it cannot. The streams come from vptest::MakeStream,
 * so every case is a real key frame made by the ffmpeg program.
 */
#include "video/VidPictureSize.h"

#include <gtest/gtest.h>

#include <vector>

#include "video/VideoPathTestUtil.h"

namespace {

TEST(VidPictureSize, KeyFramesStateTheirStreamsSize) {
  struct Case {
    const char* codec;
    u32 w, h;
  } const kCases[] = {
      {"h264", 640, 360}, {"h264", 320, 240}, {"h264", 176, 144}, {"mpeg4", 352, 288},
      {"mpeg4", 640, 360}, {"h263", 352, 288}, {"h263", 176, 144},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.codec) + " " + std::to_string(c.w) + "x" + std::to_string(c.h));
    // 10 fps for 1 s with a key frame every 5 pictures: ten pictures, of which 0 and 5 are key
    // frames.
    const vptest::Stream s = vptest::MakeStream(c.codec, vptest::kBlue, c.w, c.h, 10, 1, 5);
    ASSERT_FALSE(s.pictures.empty());
    u32 w = 0, h = 0;
    ASSERT_TRUE(VidPictureSizeOf(s.dwPayloadType, s.pictures[0].data(), static_cast<u32>(s.pictures[0].size()), &w, &h));
    EXPECT_EQ(w, c.w);
    EXPECT_EQ(h, c.h);
  }
}

TEST(VidPictureSize, FramesWithoutAHeaderStateNothing) {
  const vptest::Stream s = vptest::MakeStream("h264", vptest::kBlue, 320, 240, 10, 1, 5);
  u32 w = 0, h = 0;
  // Picture 1 is not a key frame, so it yields no size.
  EXPECT_FALSE(VidPictureSizeOf(VID_PT_H264, s.pictures[1].data(), static_cast<u32>(s.pictures[1].size()), &w, &h));
  EXPECT_FALSE(VidPictureSizeOf(VID_PT_H264, nullptr, 0, &w, &h));
  // Payload types without a parser.
  EXPECT_FALSE(VidPictureSizeOf(VID_PT_H261, s.pictures[0].data(), static_cast<u32>(s.pictures[0].size()), &w, &h));
}

TEST(VidPictureSize, CutOrDamagedHeadersAreRefusedSafely) {
  for (const char* codec : {"h264", "mpeg4", "h263"}) {
    SCOPED_TRACE(codec);
    const vptest::Stream s = vptest::MakeStream(codec, vptest::kBlue, 352, 288, 10, 1, 5);
    const std::vector<uint8_t>& key = s.pictures[0];
    // Every cut of the key frame's start, and every single flipped byte of it.
    for (size_t n = 0; n < std::min<size_t>(key.size(), 48); ++n) {
      u32 w = 0, h = 0;
      if (VidPictureSizeOf(s.dwPayloadType, key.data(), static_cast<u32>(n), &w, &h)) {
        // A cut header may still parse, but only to a plausible size of at least 16 in each
        // direction.
        EXPECT_GE(w, 16u);
        EXPECT_GE(h, 16u);
      }
      // n stays below 48 and the copy keeps up to 64 bytes, so bad[n] is always within the copy.
      std::vector<uint8_t> bad(key.begin(), key.begin() + std::min<size_t>(key.size(), 64));
      bad[n] ^= 0xFF;
      if (VidPictureSizeOf(s.dwPayloadType, bad.data(), static_cast<u32>(bad.size()), &w, &h)) {
        EXPECT_LE(w, 8192u);
        EXPECT_LE(h, 8192u);
      }
    }
  }
}

}  // namespace
