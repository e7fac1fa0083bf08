// The PCM resampler over the real zqaudprocv2 plug-in: streams converted
// frame by frame keep their tone and level and stay continuous across
// frame edges; parameters, volume, power meter, errors and dumps.
#include "audio/ZovPcmResampler.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "support/AudioTestSignal.h"
#include "base/LoadDll.h"
#include "base/TelnetCapture.h"
#include "base/TestDir.h"

namespace {

using audtest::MakeTone;

// Every tone in the suite is a 1 kHz sine at half of full scale, and the dB targets below are
// derived from kAmplitude.
constexpr double kToneHz = 1000.0;
constexpr double kAmplitude = 0.5;

// frame counts samples per channel per call. Output defaults to 32 kHz mono 16-bit, and the name
// "decpost_" reappears in the log banner and in dump file names.
TAudResampParam Param(u32 in_rate, u32 in_ch, u32 in_bytes, u32 frame, u32 out_rate = 32000, u32 out_ch = 1) {
  TAudResampParam p{};
  p.dwInSampleRate = in_rate;
  p.dwInChannel = in_ch;
  p.dwInBytesPerSample = in_bytes;
  p.dwOutSampleRate = out_rate;
  p.dwOutChannel = out_ch;
  p.dwOutBytesPerSample = 2;
  p.dwFrameSize = frame;
  p.pchName = "decpost_";
  return p;
}

class ZovPcmResamplerTest : public testing::Test {
 protected:
  // Loaded once for the suite; every SetParam below relies on it.
  static void SetUpTestSuite() { ASSERT_TRUE(g_pcLoadDll->LoadDll(LOAD_DLL_AUDPROC)); }

  // Feeds interleaved 16-bit PCM frame by frame; returns all output.
  std::vector<s16> Convert(const std::vector<s16>& pcm, u32 frame_samples) {
    std::vector<s16> out;
    std::vector<u8> buf(20000);
    // frame_samples counts interleaved s16 values, so the byte length passed is twice it, and a
    // tail shorter than one frame is dropped.
    for (size_t off = 0; off + frame_samples <= pcm.size(); off += frame_samples) {
      u32 out_len = 0;
      EXPECT_EQ(res_.ProcessAudioPcm(reinterpret_cast<const u8*>(&pcm[off]), frame_samples * 2, buf.data(), &out_len),
                0);
      const s16* s = reinterpret_cast<const s16*>(buf.data());
      out.insert(out.end(), s, s + out_len / 2);
    }
    return out;
  }

  CZovPcmResampler res_;
};

// The largest second difference of a sampled sine is A * (2 pi f / fs)^2;
// a lost, repeated or restarted sample at a frame edge makes it jump to
// the order of A * 2 pi f / fs.
double MaxSecondDifference(const std::vector<s16>& x, size_t from) {
  double worst = 0;
  // Starting at from + 1 keeps x[i - 1] at or after from; a vector too short for one triple yields
  // 0.
  for (size_t i = from + 1; i + 1 < x.size(); ++i) {
    worst = std::max(worst, std::fabs(static_cast<double>(x[i + 1]) - 2.0 * x[i] + x[i - 1]));
  }
  return worst;
}

void ExpectContinuousTone(const std::vector<s16>& out, size_t expected_samples) {
  // Up to 64 samples, 2 ms at 32 kHz, of slack in the total length.
  ASSERT_NEAR(static_cast<double>(out.size()), static_cast<double>(expected_samples), 64.0);
  // 320 samples, 10 ms at 32 kHz, are left out at each end so the stream's start and end do not
  // count.
  const size_t from = 320, to = out.size() - 320;
  EXPECT_NEAR(audtest::ToneFrequency(out, from, to, 32000), kToneHz, 1.0);
  // A sine's RMS is its peak over root two: for 0.5 that is about -9.0 dBFS.
  EXPECT_NEAR(audtest::RmsDb(out, from, to), 20.0 * std::log10(kAmplitude / std::sqrt(2.0)), 0.2);
  // Worked value: 16383.5 * (2 pi * 1000 / 32000)^2 is about 632, so the limit is about 798, while
  // a broken edge would be near 16383.5 * 0.196, about 3217.
  const double ideal = kAmplitude * 32767.0 * std::pow(2.0 * audtest::kPi * kToneHz / 32000.0, 2.0);
  EXPECT_LT(MaxSecondDifference(out, from), ideal * 1.2 + 40.0);
}

TEST_F(ZovPcmResamplerTest, StreamsToThirtyTwoKilohertzMonoKeepToneLevelAndContinuity) {
  struct Case {
    const char* name;
    u32 rate, channels, frame;
  };
  const Case kCases[] = {
      {"48 kHz stereo, 20 ms frames", 48000, 2, 960},
      {"8 kHz mono, 30 ms frames", 8000, 1, 240},
      {"16 kHz mono, 36 ms frames", 16000, 1, 576},
      {"32 kHz stereo AAC, 32 ms frames", 32000, 2, 1024},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    CZovPcmResampler res;
    const TAudResampParam p = Param(c.rate, c.channels, 2, c.frame);
    ASSERT_EQ(res.SetParam(&p), 0);
    const std::vector<s16> in = MakeTone(kToneHz, kAmplitude, c.rate, c.channels, c.rate);  // 1 s
    std::vector<s16> out;
    std::vector<u8> buf(20000);
    for (size_t off = 0; off + c.frame * c.channels <= in.size(); off += c.frame * c.channels) {
      u32 out_len = 0;
      ASSERT_EQ(res.ProcessAudioPcm(reinterpret_cast<const u8*>(&in[off]), c.frame * c.channels * 2, buf.data(),
                                    &out_len),
                0);
      const s16* s = reinterpret_cast<const s16*>(buf.data());
      out.insert(out.end(), s, s + out_len / 2);
    }
    const size_t frames = in.size() / (c.frame * c.channels);
    // For 8 kHz mono, one second holds 33 whole 240-sample frames, so 33 * 240 * 32000 / 8000 =
    // 31680 samples are expected; multiplying before dividing keeps this exact.
    ExpectContinuousTone(out, frames * c.frame * 32000 / c.rate);
  }
}

TEST_F(ZovPcmResamplerTest, ThirtyTwoBitInputKeepsTheLevel) {
  const TAudResampParam p = Param(48000, 1, 4, 960);
  ASSERT_EQ(res_.SetParam(&p), 0);
  const std::vector<s16> tone = MakeTone(kToneHz, kAmplitude, 48000, 1, 48000);
  std::vector<s32> in(tone.size());
  // Scaling by 65536 puts each 16-bit value in the top half of the 32-bit word, so the expected
  // level stays that of the 16-bit tone.
  for (size_t i = 0; i < tone.size(); ++i) in[i] = static_cast<s32>(tone[i]) * 65536;
  std::vector<s16> out;
  std::vector<u8> buf(20000);
  for (size_t off = 0; off + 960 <= in.size(); off += 960) {
    u32 out_len = 0;
    // Each call passes 960 s32 values, 960 * 4 bytes: one 20 ms mono frame.
    ASSERT_EQ(res_.ProcessAudioPcm(reinterpret_cast<const u8*>(&in[off]), 960 * 4, buf.data(), &out_len), 0);
    const s16* s = reinterpret_cast<const s16*>(buf.data());
    out.insert(out.end(), s, s + out_len / 2);
  }
  // 50 frames of 960 at 48 kHz are 48000 samples, which become 32000 at 32 kHz.
  ExpectContinuousTone(out, 32000);
}

// A re-open would restart the filter and break the stream; the name and
// the kept output length are not part of the format.
TEST_F(ZovPcmResamplerTest, SetParamWithTheSameFormatDoesNotReopen) {
  TAudResampParam p = Param(48000, 2, 2, 960);
  ASSERT_EQ(res_.SetParam(&p), 0);
  const std::vector<s16> in = MakeTone(kToneHz, kAmplitude, 48000, 2, 48000);
  std::vector<s16> out;
  std::vector<u8> buf(20000);
  for (size_t off = 0; off + 1920 <= in.size(); off += 1920) {
    // SetParam runs before every frame with dwOutLen and the name changing (the name alternates
    // each frame, since each frame is 1920 values). A reopen would show up as a discontinuity in
    // the check below.
    p.dwOutLen = static_cast<u32>(off);
    p.pchName = off % 3840 == 0 ? "decpost_" : "other_";
    ASSERT_EQ(res_.SetParam(&p), 0);
    u32 out_len = 0;
    ASSERT_EQ(res_.ProcessAudioPcm(reinterpret_cast<const u8*>(&in[off]), 3840, buf.data(), &out_len), 0);
    const s16* s = reinterpret_cast<const s16*>(buf.data());
    out.insert(out.end(), s, s + out_len / 2);
  }
  ExpectContinuousTone(out, 32000);
}

TEST_F(ZovPcmResamplerTest, ShorterFrameThanOpenedIsConvertedWholeAndLongerRefused) {
  const TAudResampParam p = Param(32000, 2, 2, 960);  // opened for 960, AAC-LD frames bring 480
  ASSERT_EQ(res_.SetParam(&p), 0);
  std::vector<s16> in(2000 * 2, 1000);
  std::vector<u8> buf(20000);
  u32 out_len = 0;
  // 480 stereo samples are 480 * 4 bytes; with equal rates the mono output is at most 480 samples,
  // and the lower bound lets it fall a little short.
  ASSERT_EQ(res_.ProcessAudioPcm(reinterpret_cast<const u8*>(in.data()), 480 * 4, buf.data(), &out_len), 0);
  EXPECT_LE(out_len, 480u * 2);
  EXPECT_GT(out_len, 400u * 2);
  TelnetCapture log;
  // One sample more than the opened frame size fails inside the plug-in, and the log names both
  // the failing call and the error; 0x60000000 + 38 is 1610612774.
  EXPECT_EQ(res_.ProcessAudioPcm(reinterpret_cast<const u8*>(in.data()), 961 * 4, buf.data(), &out_len), RT_RESAMP_ERR_PROCESS);
  EXPECT_NE(log.Text().find("g_pcDll->m_pAudProc_Process() failed."), std::string::npos);
  EXPECT_NE(log.Text().find("func g_pZovProcess ret 1610612774 :ERR_AUDPROC_INFRAMESIZE"), std::string::npos);
}

TEST_F(ZovPcmResamplerTest, ProcessBeforeSetParamDoesNothing) {
  u8 in[64] = {0};
  u8 out[64];
  u32 out_len = 12345;
  // Before SetParam a call succeeds but writes nothing, so out_len keeps its earlier value.
  EXPECT_EQ(res_.ProcessAudioPcm(in, sizeof(in), out, &out_len), 0);
  EXPECT_EQ(out_len, 12345u);
  TelnetCapture log;
  // A null input is still checked while closed.
  EXPECT_EQ(res_.ProcessAudioPcm(nullptr, sizeof(in), out, &out_len), RT_RESAMP_ERR_PARAM);
  EXPECT_NE(log.Text().find("Input param is invalid!:pInPcm="), std::string::npos);
}

TEST_F(ZovPcmResamplerTest, RefusedOpenLogsTheParametersAndLeavesItClosed) {
  TelnetCapture log;
  const TAudResampParam bad = Param(0, 1, 2, 240);
  // The log carries a banner with the name, each parameter, the plug-in's version text and the
  // error name.
  EXPECT_EQ(res_.SetParam(&bad), RT_RESAMP_ERR_PARAM);
  EXPECT_FALSE(res_.IsOpen());
  const std::string text = log.Text();
  EXPECT_NE(text.find("=================== decpost_ 重采样参数："), std::string::npos);
  EXPECT_NE(text.find("tAudResampParam.dwInSampleRate=0"), std::string::npos);
  EXPECT_NE(text.find("zqaudprocv2"), std::string::npos);  // the version text
  EXPECT_NE(text.find("ERR_AUDPROC_IN_SAMPLE_RATE"), std::string::npos);
  TAudResampParam stored{};
  res_.GetParam(&stored);
  // The refused parameters are not kept: the frame size reads back as 0.
  EXPECT_EQ(stored.dwFrameSize, 0u);

  const TAudResampParam good = Param(8000, 1, 2, 240);
  EXPECT_EQ(res_.SetParam(&good), 0);
  EXPECT_TRUE(res_.IsOpen());
  res_.GetParam(&stored);
  // A successful open stores the parameters byte for byte, the name pointer included.
  EXPECT_EQ(std::memcmp(&stored, &good, sizeof(stored)), 0);
}

TEST_F(ZovPcmResamplerTest, VolumeMapsToAnIndexAndScalesTheOutput) {
  const struct {
    u8 volume, index;
  } kCases[] = {{128, 16}, {200, 25}, {255, 31}, {64, 8}, {0, 0}, {127, 15}};
  for (const auto& c : kCases) {
    res_.SetVolume(c.volume);
    EXPECT_EQ(res_.GetVolumeIndex(), c.index) << int(c.volume);
  }
  // Index 8 of 16: half the amplitude, 6 dB down.
  const TAudResampParam p = Param(32000, 1, 2, 1024);
  ASSERT_EQ(res_.SetParam(&p), 0);
  res_.SetVolume(64);
  const std::vector<s16> out = Convert(MakeTone(kToneHz, kAmplitude, 32000, 1, 32000), 1024);
  // The -9.0 dBFS tone becomes about -15.1 dBFS.
  EXPECT_NEAR(audtest::RmsDb(out, 320, out.size() - 320), 20.0 * std::log10(kAmplitude / 2 / std::sqrt(2.0)), 0.2);
}

TEST_F(ZovPcmResamplerTest, AudioPowerInDecibelsBelowFullScale) {
  TelnetCapture log;
  std::vector<s16> zeros(480, 0);
  // Silence reports 127 and a full-scale square wave 0, so the scale runs from 0 to 127 dB below
  // full scale.
  EXPECT_EQ(res_.CalAudioPower(zeros.data(), 2, 1, 480), 127);
  std::vector<s16> square(480);
  // The sign flips every 10 samples, holding full scale throughout.
  for (size_t i = 0; i < square.size(); ++i) square[i] = (i / 10) % 2 ? -32768 : 32767;
  EXPECT_EQ(res_.CalAudioPower(square.data(), 2, 1, 480), 0);
  // A sine at -20 dB full scale peak is 23 dB below in power; only the first channel counts.
  std::vector<s16> stereo = MakeTone(kToneHz, 0.1, 32000, 2, 3200);
  // The odd entries are the second channel; setting them to full scale would change the result if
  // that channel were measured.
  for (size_t i = 1; i < stereo.size(); i += 2) stereo[i] = 32767;
  EXPECT_EQ(res_.CalAudioPower(stereo.data(), 2, 2, 3200), 23);
  // A null input answers 0, the same as full scale, so callers cannot tell it apart by value; only
  // the log shows it.
  EXPECT_EQ(res_.CalAudioPower(nullptr, 2, 1, 480), 0);
  EXPECT_NE(log.Text().find("Input param is error. pInPcm="), std::string::npos);
}

TEST(ZovProcErrTest, ErrorsAreNamedByTheirNumber) {
  EXPECT_STREQ(GetZovProcErrName(0x60000000), "ERR_AUDPROCESS_MOD");
  EXPECT_STREQ(GetZovProcErrName(0x60000000 + 19), "ERR_AUDPROC_CLOSE");
  EXPECT_STREQ(GetZovProcErrName(0x60000000 + 38), "ERR_AUDPROC_INFRAMESIZE");
  EXPECT_STREQ(GetZovProcErrName(0x60000000 + 39), "ERR_OTHERS");
  // Codes are offsets from 0x60000000: offset 39 and values outside that range map to ERR_OTHERS.
  EXPECT_STREQ(GetZovProcErrName(5), "ERR_OTHERS");
  TelnetCapture log;
  PrintZovProcErr(0, "f");
  // Code 0 logs nothing.
  EXPECT_EQ(log.Text().find("func"), std::string::npos);
  PrintZovProcErr(0x60000000 + 37, nullptr);
  // A null function name prints as UnKnownFunc, and the code is printed in decimal: 0x60000000 +
  // 37 is 1610612773.
  EXPECT_NE(log.Text().find("func UnKnownFunc ret 1610612773 :ERR_AUDPROC_INVALID_VOLUME_INDEX"), std::string::npos);
}

TEST_F(ZovPcmResamplerTest, DumpsGoToTheHostsDirectoryForTheArmedFrameCount) {
  TestDir dir;
  // The dump directory is a process-wide setting, so it is reset to empty afterwards and later
  // tests write no dumps.
  CPcmFileSaver::SetDumpDir(dir.Path().c_str());
  const TAudResampParam p = Param(8000, 1, 2, 240);
  ASSERT_EQ(res_.SetParam(&p), 0);
  // The checks below show the input dump holding exactly two 240-sample frames (960 bytes), and
  // the output dump more than two but at most three frames of 960 samples at 32 kHz (1920 bytes
  // each).
  res_.SetSavePcm(2, 3, TRUE);
  Convert(MakeTone(kToneHz, kAmplitude, 8000, 1, 240 * 5), 240);
  CPcmFileSaver::SetDumpDir("");
  // File names join the parameter name, the rate in kHz, the sample width and a channel letter.
  EXPECT_EQ(audtest::ReadFile(dir.File("decpost__8k16bitM_ResampIn.pcm")).size(), 2u * 480);
  const size_t out_bytes = audtest::ReadFile(dir.File("decpost__32k16bitM_ResampOut.pcm")).size();
  EXPECT_GT(out_bytes, 2u * 1920);
  EXPECT_LE(out_bytes, 3u * 1920);
}

}  // namespace
