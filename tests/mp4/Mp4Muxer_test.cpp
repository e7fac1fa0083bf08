/*
 * Checks CMp4Muxer::BuildAvcC on the parameter sets of a real encoded picture. For a baseline and
 * a High-profile stream it splits the first picture into NAL units and keeps its single SPS and
 * PPS. It then checks the record's length and fixed bytes, and for High profile the four extra
 * trailing bytes.
 */
#include "mp4/Mp4Muxer.h"

#include <gtest/gtest.h>

#include "mp4/Mp4TestMedia.h"

namespace {

using mp4test::Bytes;

TEST(Mp4MuxerTest, AvcConfigOfAHighProfileStreamCarriesChromaFormatAndBitDepths) {
  struct Case {
    const char* name;
    const char* params;
    bool high;
  };
  const Case kCases[] = {{"baseline", nullptr, false}, {"high", "cabac=1:8x8dct=1", true}};
  for (const Case& tc : kCases) {
    SCOPED_TRACE(tc.name);
    mp4test::H264Source video(mp4test::kWidth, mp4test::kHeight, mp4test::kFps, 10, tc.params);
    Bytes pic = video.Encode(0);
    std::vector<Bytes> sps, pps;
    for (auto [off, len] : mp4test::SplitAnnexB(pic)) {
      // The low five bits of the NAL header are the type: 7 is SPS, 8 is PPS.
      const int type = pic[off] & 0x1F;
      if (type == 7) sps.emplace_back(pic.begin() + off, pic.begin() + off + len);
      if (type == 8) pps.emplace_back(pic.begin() + off, pic.begin() + off + len);
    }
    ASSERT_EQ(1u, sps.size());
    ASSERT_EQ(1u, pps.size());
    // The byte after the SPS header is the profile, which is 100 only for the High stream.
    EXPECT_EQ(tc.high, sps[0][1] == 100);
    Bytes avcc = CMp4Muxer::BuildAvcC(sps[0][1], sps[0][2], sps[0][3], sps, pps);
    // Six fixed bytes, a two-byte length and the SPS, a one-byte count, then a two-byte length and
    // the PPS.
    const size_t base = 6 + 2 + sps[0].size() + 1 + 2 + pps[0].size();
    ASSERT_EQ(base + (tc.high ? 4 : 0), avcc.size());
    EXPECT_EQ(0xFF, avcc[4]);  // 4-byte NAL lengths
    // 0xE1 is the reserved high bits together with a count of one SPS.
    EXPECT_EQ(0xE1, avcc[5]);
    if (tc.high) {
      // 4:2:0, 8 bits, no extensions
      EXPECT_EQ(Bytes({0xFD, 0xF8, 0xF8, 0x00}), Bytes(avcc.end() - 4, avcc.end()));
    }
  }
}

}  // namespace
