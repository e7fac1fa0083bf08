/*
 * Tests CAudioDec::DecAudData, which decodes input frames into PCM at output mode 16 (32 kHz mono)
 * written to a CLoopBuf. The fixture loads the codec plugins, sets up a 1 MiB loop buffer and a
 * decoder, and builds the 20 ms mu-law frames once into a static shared by every test. The tests
 * cover the silence after an SSRC change, filling lost frames, mode correction by payload type,
 * and RFC 2198 redundant Opus decoding the same as the plain stream.
 */
#include "audio/AudioDec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "recordtransfer/rt_results.h"
#include "support/AudioPathTestUtil.h"
#include "base/LoopBuf.h"

namespace {

using audpath::Codec;

constexpr u8 kOutMode = 16;        // 32 kHz mono
// 20 ms at 32 kHz is 640 samples of 2 bytes, which is 1280 bytes.
constexpr u32 kOut20msBytes = 1280;

class AudioDecTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(audpath::LoadAudioPlugins());
    u8* storage = new u8[0x100000];
    ASSERT_TRUE(loop_.LoopBuf_init(storage, 0x100000));
    ASSERT_EQ(0, dec_.Init(3));
    // The frames are built only on the first SetUp in the process. Later tests reuse them.
    if (pcmu20_.empty()) {
      // mu-law at 8 kHz cut into 20 ms frames (160 bytes).
      audpath::Stream s = audpath::MakeStream(dir_, Codec::kPcmu8k, 1000.0, 0.5, 4000);
      std::vector<u8> all;
      for (auto& f : s.frames) all.insert(all.end(), f.begin(), f.end());
      // At 8 kHz mu-law takes one byte per sample, so 160 bytes is 20 ms.
      pcmu20_ = audtest::SplitFixed(all, 160);
    }
    ASSERT_FALSE(pcmu20_.empty()) << "ffmpeg made no frames";
  }

  // Decodes one 20 ms mu-law frame; returns the bytes put.
  u32 Feed(u32 id, u32 ssrc = 7, BOOL32 fill = TRUE, u16* result = nullptr) {
    // The id wraps modulo the frame count, so any id has a frame.
    std::vector<u8>& f = pcmu20_[id % pcmu20_.size()];
    // The id supplies both the 20 ms-spaced time and the number whose gaps the decoder treats as
    // loss.
    TInAudStream in{0, 6, f.data(), static_cast<u32>(f.size()), id * 20, ssrc, id, 20};
    u32 put = 0;
    TPcmHead head{};
    const u16 r = dec_.DecAudData(&in, &loop_, &put, &head, kOutMode, fill);
    if (result) *result = r;
    // The head reports the input's rate, 8000, not the 32 kHz output rate.
    EXPECT_EQ(8000u, head.dwSampleRate);
    return put;
  }

  std::vector<u8> Drain() {
    std::vector<u8> out(loop_.LoopBuf_dataLen());
    if (!out.empty()) loop_.LoopBuf_get(out.data(), static_cast<u32>(out.size()));
    return out;
  }

  static bool AllZero(const u8* p, size_t n) { return std::all_of(p, p + n, [](u8 b) { return b == 0; }); }

  audpath::ScratchDir dir_;
  static std::vector<std::vector<u8>> pcmu20_;
  CLoopBuf loop_;
  CAudioDec dec_;
};
std::vector<std::vector<u8>> AudioDecTest::pcmu20_;

TEST_F(AudioDecTest, FirstFiftyFramesAfterAnSsrcChangeAreSilence) {
  u32 id = 1;
  // The second round changes SSRC, which must restart the 50 silent frames.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const u32 ssrc = 100 + round;  // the second round changes SSRC
    for (int i = 0; i < 50; ++i, ++id) {
      // Silence as long as the converted frame (the converter's first output is shorter by its delay).
      const u32 put = Feed(id, ssrc);
      // The tolerance of 256 bytes allows for the converter's delay, which shortens its first
      // outputs.
      ASSERT_NEAR(kOut20msBytes, put, 256u) << "frame " << i;
      const std::vector<u8> out = Drain();
      ASSERT_EQ(put, out.size());
      ASSERT_TRUE(AllZero(out.data(), out.size())) << "frame " << i;
    }
    // The 51st frame is exactly 20 ms long and carries the 1 kHz tone.
    ASSERT_EQ(kOut20msBytes, Feed(id++, ssrc));
    const std::vector<u8> out = Drain();
    std::vector<s16> pcm(out.size() / 2);
    std::memcpy(pcm.data(), out.data(), out.size());
    EXPECT_GT(audtest::RmsDb(pcm, 0, pcm.size()), -12.0) << "the 51st frame is audio";
    EXPECT_NEAR(1000.0, audtest::ToneFrequency(pcm, 0, pcm.size(), 32000), 30.0);
  }
}

TEST_F(AudioDecTest, LostFramesAreFilledFromNeighboursAndSilence) {
  const struct {
    // Tracing each case: 102 loses 101, which is filled by repeating 100. 105 loses 101–104, so
    // 100 is repeated once, then 3840 bytes (60 ms) of silence follow. 111 leaves a gap too long
    // to fill, so only 111 is put. With filling off, only 102 is put.
    u32 next;            // id after frame 100
    BOOL32 fill;
    u32 expectPut;       // bytes put by the call for `next`
  } kCases[] = {
      {102, TRUE, 2 * kOut20msBytes},                      // 100 again, then 102
      {105, TRUE, kOut20msBytes + 3840 + kOut20msBytes},   // 100 again, 60 ms silence, 105
      {111, TRUE, kOut20msBytes},                          // 220 ms: too long to fill
      {102, FALSE, kOut20msBytes},                         // filling not allowed
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << "next " << c.next << " fill " << c.fill);
    // Each case uses a fresh decoder so that the previous case's sequence state cannot carry over.
    auto fresh = std::make_unique<CAudioDec>();
    ASSERT_EQ(0, fresh->Init(0));
    auto feed = [&](u32 id) {
      std::vector<u8>& f = pcmu20_[id % pcmu20_.size()];
      TInAudStream in{0, 6, f.data(), static_cast<u32>(f.size()), id * 20, 9, id, 20};
      u32 put = 0;
      TPcmHead head{};
      EXPECT_EQ(0, fresh->DecAudData(&in, &loop_, &put, &head, kOutMode, c.fill));
      return put;
    };
    // Ids 45 to 99 are 55 frames, more than the 50 silent ones. Their output is drained and
    // discarded.
    for (u32 id = 45; id < 100; ++id) feed(id);  // past the 50 silent frames
    Drain();
    feed(100);
    const std::vector<u8> p100 = Drain();
    ASSERT_EQ(kOut20msBytes, p100.size());
    ASSERT_EQ(c.expectPut, feed(c.next));
    const std::vector<u8> out = Drain();
    ASSERT_EQ(c.expectPut, out.size());
    const u8* o = out.data();
    // The frame after the loss is never played in the gap: its sound would
    // come a frame early.
    if (c.fill && (c.next == 102 || c.next == 105)) {
      EXPECT_EQ(0, std::memcmp(o, p100.data(), kOut20msBytes)) << "frame 100 repeated first";
      // The silence is 0 bytes for 102 and 3840 bytes for 105.
      const u32 silence = c.expectPut - 2 * kOut20msBytes;
      EXPECT_TRUE(AllZero(o + kOut20msBytes, silence)) << silence << " bytes of silence";
      EXPECT_FALSE(AllZero(o + kOut20msBytes + silence, kOut20msBytes)) << "the new frame last, once";
    }
  }
}

TEST_F(AudioDecTest, ModeIsCorrectedByPayloadAndBadModeWritesNothing) {
  std::vector<u8> junk(120, 0x55);
  const struct {
    u32 pt, mode, len, expectMode;
  } kCases[] = {{98, 12, 120, 18}, {98, 12, 80, 17}, {96, 2, 120, 4}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.pt);
    TInAudStream in{c.pt, c.mode, junk.data(), c.len, 0, 1, 1, 20};
    u32 put = 0;
    TPcmHead head{};
    // The result is not checked, since the data is junk and only the rewritten mode matters.
    dec_.DecAudData(&in, &loop_, &put, &head, kOutMode, TRUE);
    EXPECT_EQ(c.expectMode, in.dwAudioMode);
  }
  Drain();
  // Mode 29 is refused. put starts at 1 to show that the call clears it and writes nothing to the
  // buffer.
  TInAudStream bad{0, 29, junk.data(), 120, 0, 1, 2, 20};
  u32 put = 1;
  TPcmHead head{};
  EXPECT_EQ(RT_ERR_GENERIC, dec_.DecAudData(&bad, &loop_, &put, &head, kOutMode, TRUE));
  EXPECT_EQ(0u, put);
  EXPECT_EQ(0u, loop_.LoopBuf_dataLen());
}

TEST_F(AudioDecTest, RedundantOpusDecodesLikeThePlainStream) {
  audpath::Stream s = audpath::MakeStream(dir_, Codec::kOpus48k, 600.0, 0.4, 2000);
  ASSERT_GT(s.frames.size(), 60u);
  CLoopBuf plainLoop, redLoop;
  ASSERT_TRUE(plainLoop.LoopBuf_init(new u8[0x100000], 0x100000));
  ASSERT_TRUE(redLoop.LoopBuf_init(new u8[0x100000], 0x100000));
  CAudioDec plain, red;
  ASSERT_EQ(0, plain.Init(0));
  ASSERT_EQ(0, red.Init(1));
  for (u32 i = 0; i < s.frames.size(); ++i) {
    std::vector<u8>& f = s.frames[i];
    // RFC 2198: one redundant block (the previous packet), then the primary.
    const std::vector<u8>& prev = s.frames[i ? i - 1 : 0];
    // The RFC 2198 header has the F bit set with PT 120, a zero 14-bit time offset, and the 10-bit
    // block length split over the low 2 bits of byte 2 and all of byte 3. The final byte, 120, is
    // the header of the primary block.
    std::vector<u8> wrapped = {static_cast<u8>(0x80 | 120), 0, static_cast<u8>((prev.size() >> 8) & 3),
                               static_cast<u8>(prev.size() & 0xFF), 120};
    wrapped.insert(wrapped.end(), prev.begin(), prev.end());
    wrapped.insert(wrapped.end(), f.begin(), f.end());
    TInAudStream a{120, 24, f.data(), static_cast<u32>(f.size()), i * 20, 5, i + 1, 20};
    TInAudStream b{127, 21, wrapped.data(), static_cast<u32>(wrapped.size()), i * 20, 5, i + 1, 20};
    u32 pa = 0, pb = 0;
    TPcmHead h{};
    ASSERT_EQ(0, plain.DecAudData(&a, &plainLoop, &pa, &h, kOutMode, TRUE));
    ASSERT_EQ(0, red.DecAudData(&b, &redLoop, &pb, &h, kOutMode, TRUE));
    // Each call must put the same number of bytes as the plain decoder.
    ASSERT_EQ(pa, pb);
    // The decoder rewrites the length to the primary block's, which strips the header and the
    // redundant copy.
    EXPECT_EQ(f.size(), b.dwDataLen);
  }
  std::vector<u8> oa(plainLoop.LoopBuf_dataLen()), ob(redLoop.LoopBuf_dataLen());
  ASSERT_EQ(oa.size(), ob.size());
  plainLoop.LoopBuf_get(oa.data(), static_cast<u32>(oa.size()));
  redLoop.LoopBuf_get(ob.data(), static_cast<u32>(ob.size()));
  // With no frames lost, the redundant copies change nothing in the output.
  EXPECT_TRUE(oa == ob);
  std::vector<s16> pcm(oa.size() / 2);
  std::memcpy(pcm.data(), oa.data(), oa.size());
  // 51 frames of 640 samples is 32640 samples.
  const size_t from = 51 * 640;  // after the silent frames, 20 ms = 640 samples at 32 kHz
  EXPECT_NEAR(600.0, audtest::ToneFrequency(pcm, from, pcm.size(), 32000), 15.0);
}

}  // namespace
