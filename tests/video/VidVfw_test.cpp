/*
 * Checks that the system-codec decoder and encoder wrappers refuse to open for every case in
 * kCases, and that Decode and Encode then produce nothing.
 */
#include <gtest/gtest.h>

#include <vector>

#include "video/VidDecVfw.h"
#include "video/VidEncVfw.h"
#include "video/VideoTypes.h"

namespace {

struct Case {
  u32 payload;
  u32 w, h;
};
// Every payload a system codec exists for, one without, and sizes at and
// past the limits: none opens here.
const Case kCases[] = {
    {VID_PT_H264, 1920, 1080}, {VID_PT_H265, 1280, 720}, {VID_PT_MPEG4, 352, 288}, {VID_PT_H261, 176, 144},
    {VID_PT_H263, 704, 576},   {VID_PT_H263P, 640, 480}, {VID_PT_MPEG2, 720, 576}, {0, 352, 288},
    {VID_PT_H264, 0, 1080},    {VID_PT_H264, 1920, VID_MAX_HEIGHT + 1},
};

TEST(VidVfwTest, TheDecoderRefusesEveryStreamAndPaintsTheBufferBlack) {
  // The buffer is shared by all cases and starts at 0x55, so finding 16 and 128 after the loop
  // shows the decoder painted it.
  std::vector<u8> pic(VID_BUF_SIZE, 0x55);
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << "payload " << c.payload << " " << c.w << "x" << c.h);
    CVidDecVfw dec;
    EXPECT_EQ(dec.Open(c.payload, c.w, c.h, pic.data()), static_cast<u32>(VIDDEC_OPEN_REFUSED));
    BOOL32 bPicture = TRUE;
    const u8 kFrame[4] = {0, 0, 0, 1};
    // bPicture starts TRUE, so the check shows a refused decoder clears it even when asked for a
    // picture.
    EXPECT_FALSE(dec.Decode(kFrame, sizeof(kFrame), pic.data(), TRUE, &bPicture));
    EXPECT_FALSE(bPicture);
  }
  // A size within range paints black (video luma 16, chroma 128) before the
  // codec is looked for.
  EXPECT_EQ(pic[0], 16);
  // VID_MAX_WIDTH * VID_MAX_HEIGHT is the first byte past a full-size luma plane, where chroma
  // begins.
  EXPECT_EQ(pic[VID_MAX_WIDTH * VID_MAX_HEIGHT], 128);
}

TEST(VidVfwTest, TheDecoderWithoutABufferSaysSo) {
  CVidDecVfw dec;
  EXPECT_EQ(dec.Open(VID_PT_H264, 352, 288, nullptr), static_cast<u32>(VIDDEC_OPEN_NO_BUFFER));
}

TEST(VidVfwTest, TheEncoderRefusesEveryMediaType) {
  std::vector<u8> pic(VID_BUF_SIZE, 0);
  std::vector<u8> out(VID_ENC_OUT_SIZE, 0);
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << "payload " << c.payload);
    CVidEncVfw enc(0, FALSE);
    TVideoEncParam p{};
    p.m_byEncType = static_cast<u8>(c.payload);
    p.m_wWidth = static_cast<u16>(c.w);
    p.m_wHeight = static_cast<u16>(c.h);
    p.m_wBitRate = 512;
    p.m_byFrameRate = 15;
    EXPECT_FALSE(enc.Open(&p));
    TOutPutData tOut{};
    tOut.pOutStreamData = out.data();
    EXPECT_EQ(enc.Encode(pic.data(), &tOut, TRUE), RT_ERR_GENERIC);
    // tOut starts zeroed with only its output buffer set, so the size must stay zero after the
    // refusal.
    EXPECT_EQ(tOut.dwOutSize, 0u);
  }
}

}  // namespace
