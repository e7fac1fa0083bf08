/*
 * Checks CAudioEnc with the audio plug-ins loaded. SetAudioMode must come before EncAudData, and
 * the chosen mode fixes the frame rate, the bit rate and the input size that each call must match.
 * The last test encodes a 700 Hz tone in mode 16, wraps each frame in an ADTS header and has
 * ffmpeg decode the file, then checks its pitch and level.
 */
#include "audio/AudioEnc.h"

#include <gtest/gtest.h>

#include <vector>

#include "recordtransfer/rt_results.h"
#include "support/AudioPathTestUtil.h"

namespace {

TEST(AudioEnc, SetAudioModeAnswers) {
  ASSERT_TRUE(audpath::LoadAudioPlugins());
  CAudioEnc enc;
  EXPECT_EQ(1, enc.SetAudioMode(14));
  // Setting the mode already in effect answers 0, while a change answers 1.
  EXPECT_EQ(0, enc.SetAudioMode(14));
  EXPECT_EQ(32u, enc.GetFramesPerSec());
  EXPECT_EQ(72u, enc.GetKbps());
  EXPECT_EQ(1, enc.SetAudioMode(26));
  EXPECT_EQ(33u, enc.GetFramesPerSec());  // ceil(1000 / 15) halved
  EXPECT_EQ(1, enc.SetAudioMode(2));
  // Mode 2 is accepted but reads back as mode 4.
  EXPECT_EQ(4, enc.GetAudioMode());
  EXPECT_EQ(RT_ERR_GENERIC, enc.SetAudioMode(24));  // Opus is not an output format
  EXPECT_EQ(RT_ERR_GENERIC, enc.SetAudioMode(29));
}

TEST(AudioEnc, RefusesFramesOfTheWrongSize) {
  ASSERT_TRUE(audpath::LoadAudioPlugins());
  CAudioEnc enc;
  std::vector<u8> pcm(4096), out(36865);
  u32 len = 0;
  // EncAudData refuses input until a mode has been set.
  EXPECT_EQ(RT_AENC_ERR_MODE, enc.EncAudData(pcm.data(), 4096, out.data(), &len));  // no mode yet
  ASSERT_EQ(1, enc.SetAudioMode(14));
  EXPECT_EQ(RT_AENC_ERR_SIZE, enc.EncAudData(pcm.data(), 4095, out.data(), &len));
  EXPECT_EQ(RT_ERR_GENERIC, enc.EncAudData(nullptr, 4096, out.data(), &len));
}

// Mode 16 AAC frames, wrapped in ADTS, decode with ffmpeg to the tone that went in.
TEST(AudioEnc, Mode16EncodesAacThatFfmpegDecodes) {
  ASSERT_TRUE(audpath::LoadAudioPlugins());
  audpath::ScratchDir dir;
  CAudioEnc enc;
  ASSERT_EQ(1, enc.SetAudioMode(16));
  const std::vector<s16> tone = audtest::MakeTone(700.0, 0.4, 32000, 1, 1024 * 60);
  std::vector<u8> adts, out(36865);
  u32 frames = 0;
  for (u32 f = 0; f < 60; ++f) {
    u32 len = 0;
    // Each call hands in 1024 mono 16-bit samples, which is 2048 bytes. A zero len means that call
    // gave no frame, so nothing is wrapped for it.
    ASSERT_EQ(0, enc.EncAudData(reinterpret_cast<const u8*>(tone.data() + f * 1024), 2048, out.data(), &len));
    if (len == 0) continue;
    const std::vector<u8> hdr = audtest::AdtsHeader(len, 32000, 1);
    adts.insert(adts.end(), hdr.begin(), hdr.end());
    adts.insert(adts.end(), out.begin(), out.begin() + len);
    ++frames;
  }
  // At most two of the 60 calls may come back empty.
  EXPECT_GE(frames, 58u);
  const std::string file = dir.File("enc.aac");
  ASSERT_TRUE(audtest::WriteFile(file, adts.data(), adts.size()));
  const std::vector<s16> pcm = audpath::DecodeWithFfmpeg(dir, file, 32000);
  ASSERT_GT(pcm.size(), 32000u);
  // Samples 8000 to 40000 skip the first quarter second of decoded audio.
  EXPECT_NEAR(700.0, audtest::ToneFrequency(pcm, 8000, 40000, 32000), 5.0);
  EXPECT_NEAR(audpath::SineDb(0.4), audpath::ToneLevelDb(pcm, 8000, 40000, 700.0, 32000), 1.0);
}

}  // namespace
