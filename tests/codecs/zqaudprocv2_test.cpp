// zqaudprocv2.so at its entry points: parameter checks with their error
// numbers, frame sizes, output capacity, channel mapping and volume.
#include <gtest/gtest.h>

#include <vector>

#include "base/LoadDll.h"
#include "zq_audio_api.h"

namespace {

// Every error this library returns is this base plus a ZQAUDPROC_ERR_ number, so each expected
// value adds kBase.
constexpr u32 kBase = ZQAUDPROC_ERR_BASE;

// Fixture loading the library once per suite through the global loader. Entry looks up each entry
// point by its index.
class ZqAudProcTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(g_pcLoadDll->LoadDll(LOAD_DLL_AUDPROC)); }
  template <typename Fn>
  static Fn Entry(u32 e) {
    return g_pcLoadDll->Entry<Fn>(LOAD_DLL_AUDPROC, e);
  }
  // The frame size is converted to bytes: 16-bit stereo with 960 samples gives 16 / 8 * 960 * 2 =
  // 3840 bytes. The record is filled by position, and the third field is dwInFrameBytes.
  static TAudProcOpenParam Param(u32 in_rate, u32 in_bits, u32 in_ch, u32 frame, u32 out_rate, u32 out_bits,
                                 u32 out_ch) {
    return TAudProcOpenParam{0, 0, in_bits / 8 * frame * in_ch, in_rate, in_bits, in_ch, out_rate, out_bits, out_ch, 0};
  }
  // Volume index 16 is the default and leaves the level unchanged. Tests that pass capacity 0
  // still get a whole frame back. The output length is copied out even when the call fails.
  u32 Process(ZqAudHandle h, const void* in, u32 in_len, void* out, u32 capacity, u32* out_len, u32 volume = 16) {
    TAudProcInput ti{0, static_cast<const u8*>(in), static_cast<u8*>(out), in_len, capacity, 16, volume, 0};
    TAudProcOutput to{};
    const u32 ret = Entry<PFAudProcess>(AUDP_Process)(h, &ti, &to);
    *out_len = to.dwOutLen;
    return ret;
  }
};

// Each row breaks one setting, in input-then-output order, and expects the error naming that
// setting. Presetting the handle to 1 shows that a refused open sets it back to null.
TEST_F(ZqAudProcTest, OpenNamesTheFirstBadParameter) {
  const struct {
    TAudProcOpenParam p;
    u32 err;
  } kCases[] = {
      {Param(48000, 24, 2, 960, 32000, 16, 1), kBase + ZQAUDPROC_ERR_IN_BIT_WIDTH},
      {Param(48000, 16, 0, 960, 32000, 16, 1), kBase + ZQAUDPROC_ERR_IN_CHANNEL},
      {Param(1000, 16, 2, 960, 32000, 16, 1), kBase + ZQAUDPROC_ERR_IN_SAMPLE_RATE},
      {Param(48000, 16, 2, 960, 32000, 8, 1), kBase + ZQAUDPROC_ERR_OUT_BIT_WIDTH},
      {Param(48000, 16, 2, 960, 32000, 16, 9), kBase + ZQAUDPROC_ERR_OUT_CHANNEL},
      {Param(48000, 16, 2, 960, 0, 16, 1), kBase + ZQAUDPROC_ERR_OUT_SAMPLE_RATE},
      {Param(48000, 16, 2, 0, 32000, 16, 1), kBase + ZQAUDPROC_ERR_INFRAMESIZE},
  };
  for (const auto& c : kCases) {
    ZqAudHandle h = reinterpret_cast<ZqAudHandle>(1);
    EXPECT_EQ(Entry<PFAudProcOpen>(AUDP_Open)(&h, &c.p, nullptr), c.err);
    EXPECT_EQ(h, nullptr);
  }
  TAudProcOpenParam odd = Param(8000, 16, 2, 240, 32000, 16, 1);
  // With 16-bit stereo one sample frame is 2 * 2 = 4 bytes, so 3 bytes is refused even though the
  // other fields are valid.
  odd.dwInFrameBytes = 3;  // not whole sample frames
  ZqAudHandle h = nullptr;
  EXPECT_EQ(Entry<PFAudProcOpen>(AUDP_Open)(&h, &odd, nullptr), kBase + ZQAUDPROC_ERR_INFRAMESIZE);
  EXPECT_EQ(Entry<PFAudProcClose>(AUDP_Close)(nullptr), 0u);
}

// One frame is 240 mono 16-bit samples, 480 bytes. Both 481 and 482 bytes are refused, so the
// length must match the open-time size and not just be a whole number of samples. Volume index 32
// is out of range, while 31 is accepted.
TEST_F(ZqAudProcTest, ProcessChecksHandleVolumeAndFrameSize) {
  const TAudProcOpenParam p = Param(8000, 16, 1, 240, 8000, 16, 1);
  ZqAudHandle h = nullptr;
  ASSERT_EQ(Entry<PFAudProcOpen>(AUDP_Open)(&h, &p, nullptr), 0u);
  std::vector<s16> in(240, 1000), out(1000);
  u32 len = 0;
  EXPECT_EQ(Process(nullptr, in.data(), 480, out.data(), 0, &len), kBase + ZQAUDPROC_ERR_PROC_HANDLE_NULL);
  EXPECT_EQ(Process(h, in.data(), 480, out.data(), 0, &len, 32), kBase + ZQAUDPROC_ERR_INVALID_VOLUME_INDEX);
  EXPECT_EQ(Process(h, in.data(), 482, out.data(), 0, &len), kBase + ZQAUDPROC_ERR_INFRAMESIZE);
  EXPECT_EQ(Process(h, in.data(), 481, out.data(), 0, &len), kBase + ZQAUDPROC_ERR_INFRAMESIZE);
  EXPECT_EQ(Process(h, nullptr, 480, out.data(), 0, &len), kBase + ZQAUDPROC_ERR_PROC_INOUT_BUF_NULL);
  // Length 0: one frame of the size given at open time. Same rate: passes through.
  EXPECT_EQ(Process(h, in.data(), 0, out.data(), 0, &len), 0u);
  EXPECT_EQ(len, 480u);
  EXPECT_EQ(out[100], 1000);
  // Gain grows with the index: 16 leaves 1000 as it is, 8 halves it to 500, and 31 raises it to
  // 1937.
  EXPECT_EQ(Process(h, in.data(), 480, out.data(), 0, &len, 8), 0u);  // index 8: half
  EXPECT_EQ(out[100], 500);
  EXPECT_EQ(Process(h, in.data(), 480, out.data(), 0, &len, 31), 0u);
  EXPECT_EQ(out[100], 1937);
  Entry<PFAudProcClose>(AUDP_Close)(h);
}

// Upsampling from 8 kHz to 32 kHz gives four output samples per input sample. With room for only
// 200 bytes the call writes no more than that, and the rest comes out on later calls.
TEST_F(ZqAudProcTest, OutputCapacityIsHonouredAndTheRestComesNextTime) {
  const TAudProcOpenParam p = Param(8000, 16, 1, 240, 32000, 16, 1);
  ZqAudHandle h = nullptr;
  ASSERT_EQ(Entry<PFAudProcOpen>(AUDP_Open)(&h, &p, nullptr), 0u);
  std::vector<s16> in(240, 1000), out(4000, 0x7777);
  u32 len = 0, total = 0;
  ASSERT_EQ(Process(h, in.data(), 480, out.data(), 200, &len), 0u);
  EXPECT_LE(len, 200u);
  // out[100] covers bytes 200 and 201, just past the capacity, so its fill value must be
  // untouched.
  EXPECT_EQ(out[100], 0x7777);  // nothing past the capacity
  total += len;
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(Process(h, in.data(), 480, out.data(), 8000, &len), 0u);
    total += len;
  }
  // Four frames of 240 samples at 8 kHz are 3840 samples at 32 kHz, less the filter delay.
  EXPECT_GT(total, 3700u * 2);
  EXPECT_LE(total, 3840u * 2);
  Entry<PFAudProcClose>(AUDP_Close)(h);
}

// Mono 16-bit to stereo 32-bit copies each sample to both channels and shifts it up 16 bits: 160
// samples become 160 * 2 * 4 = 1280 bytes. Stereo to mono averages the pair: (1000 + 3000) / 2 =
// 2000.
TEST_F(ZqAudProcTest, ChannelsAreDuplicatedOrAveragedAndWidthsConverted) {
  ZqAudHandle up = nullptr, down = nullptr;
  const TAudProcOpenParam pu = Param(16000, 16, 1, 160, 16000, 32, 2);
  const TAudProcOpenParam pd = Param(16000, 16, 2, 160, 16000, 16, 1);
  ASSERT_EQ(Entry<PFAudProcOpen>(AUDP_Open)(&up, &pu, nullptr), 0u);
  ASSERT_EQ(Entry<PFAudProcOpen>(AUDP_Open)(&down, &pd, nullptr), 0u);
  std::vector<s16> mono(160, 1200);
  std::vector<s32> wide(320);
  u32 len = 0;
  ASSERT_EQ(Process(up, mono.data(), 320, wide.data(), 320 * 4, &len), 0u);
  EXPECT_EQ(len, 320u * 4);
  EXPECT_EQ(wide[200], 1200 << 16);
  EXPECT_EQ(wide[201], 1200 << 16);
  std::vector<s16> stereo(320);
  for (size_t i = 0; i < stereo.size(); i += 2) {
    stereo[i] = 1000;
    stereo[i + 1] = 3000;
  }
  std::vector<s16> out(160);
  ASSERT_EQ(Process(down, stereo.data(), 640, out.data(), 320, &len), 0u);
  EXPECT_EQ(len, 320u);
  EXPECT_EQ(out[100], 2000);

  // GetStatus reports the open-time record. SetParams on an open handle replaces it, so after
  // applying the up-mix settings the down handle reports 32 output bits.
  TAudProcOpenParam got{};
  EXPECT_EQ(Entry<PFAudProcGetStatus>(AUDP_GetStatus)(down, &got), 0u);
  EXPECT_EQ(got.dwInChannels, 2u);
  EXPECT_EQ(Entry<PFAudProcSetParams>(AUDP_SetParams)(down, &pu), 0u);
  EXPECT_EQ(Entry<PFAudProcGetStatus>(AUDP_GetStatus)(down, &got), 0u);
  EXPECT_EQ(got.dwOutBits, 32u);
  Entry<PFAudProcClose>(AUDP_Close)(up);
  Entry<PFAudProcClose>(AUDP_Close)(down);
}

}  // namespace
