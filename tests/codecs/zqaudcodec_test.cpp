// zqaudcodec.so at its entry points: record checks, refusals, buffer
// limits and the packet forms each decoder takes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "base/LoadDll.h"
#include "zq_audio_api.h"

namespace {

// Fixture shared by every test here. The library is loaded once per suite through the global
// loader, and Entry looks up each entry point by its index on every call. The helpers build
// records with dwSize filled in, because a record whose dwSize is 0 is refused with
// ZQAUD_ERR_PARAM (see the open and encode checks below).
class ZqAudCodecTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(g_pcLoadDll->LoadDll(LOAD_DLL_AUDCODEC)); }
  template <typename Fn>
  static Fn Entry(u32 e) {
    return g_pcLoadDll->Entry<Fn>(LOAD_DLL_AUDCODEC, e);
  }

  // Samples are always 16-bit. Bitrate defaults to 0, which the G.711, G.729 and ADPCM cases below
  // use and still open.
  static TAudEncParam EncParam(u32 type, u32 ch, u32 rate, u32 samples, u32 bitrate = 0) {
    TAudEncParam p{};
    p.dwSize = sizeof(p);
    p.dwCodecType = type;
    p.dwChannels = ch;
    p.dwBitsPerSample = 16;
    p.dwSampleRate = rate;
    p.dwBitrate = bitrate;
    p.dwSamplesPerFrame = samples;
    return p;
  }
  static TAudDecParam DecParam(u32 type, void* ext = nullptr) {
    TAudDecParam p{};
    p.dwSize = sizeof(p);
    p.dwCodecType = type;
    p.pvExtParam = ext;
    return p;
  }

  // Uses EXPECT rather than ASSERT, so a refused open is recorded but the test goes on with a null
  // handle. Tests that must not continue check the handle themselves.
  ZqAudHandle OpenEnc(const TAudEncParam& p) {
    ZqAudHandle h = nullptr;
    EXPECT_EQ(Entry<PFAudEncOpen>(AUDC_EncOpen)(&h, &p, nullptr), ZQAUD_OK);
    return h;
  }
  ZqAudHandle OpenDec(const TAudDecParam& p) {
    ZqAudHandle h = nullptr;
    EXPECT_EQ(Entry<PFAudDecOpen>(AUDC_DecOpen)(&h, &p, nullptr), ZQAUD_OK);
    return h;
  }

  // The PCM length is given in bytes, two per sample: 240 samples become 240 * 2 = 480 bytes. The
  // output is zero-filled to `capacity`, then cut to the dwOutLen the encoder reports, so a
  // refused call leaves `out` empty when the encoder reports 0.
  s32 Encode(ZqAudHandle h, const std::vector<s16>& pcm, std::vector<u8>* out, u32 capacity = 4000) {
    out->assign(capacity, 0);
    TAudEncInput in{sizeof(TAudEncInput), reinterpret_cast<const u8*>(pcm.data()), static_cast<u32>(pcm.size() * 2),
                    out->data(), capacity, 0};
    TAudEncOutput o{sizeof(TAudEncOutput), 0, 0, 0};
    const s32 ret = Entry<PFAudEncProcess>(AUDC_EncProcess)(h, &in, &o);
    out->resize(o.dwOutLen);
    return ret;
  }
  // Capacity is in bytes and the vector holds half as many samples: 10000 bytes is 5000 s16. The
  // packet length is passed in two fields. The result is cut to the dwSamples reported, so the
  // preset 12345 in the output record does not survive unless the decoder leaves that field alone.
  s32 Decode(ZqAudHandle h, const std::vector<u8>& packet, std::vector<s16>* pcm, u32 capacity_bytes = 10000,
             u32 channels = 1) {
    pcm->assign(capacity_bytes / 2, 0);
    TAudDecInput in{sizeof(TAudDecInput), packet.data(), static_cast<u32>(packet.size()),
                    reinterpret_cast<u8*>(pcm->data()), capacity_bytes, static_cast<u32>(packet.size()), 0, channels,
                    0};
    TAudDecOutput o{sizeof(TAudDecOutput), 12345, 0, 0};
    const s32 ret = Entry<PFAudDecProcess>(AUDC_DecProcess)(h, &in, &o);
    pcm->resize(o.dwSamples);
    return ret;
  }
};

// A 440 Hz sine at amplitude 8000, well inside the s16 range, sampled at `rate`.
std::vector<s16> Tone(u32 samples, u32 rate) {
  std::vector<s16> pcm(samples);
  for (u32 i = 0; i < samples; ++i) pcm[i] = static_cast<s16>(8000 * std::sin(2 * 3.14159265 * 440 * i / rate));
  return pcm;
}

TEST_F(ZqAudCodecTest, OpenRefusesBadRecordsAndCodecsWithoutImplementation) {
  // Preset to a non-null value so the next check proves that a refused open clears the handle.
  ZqAudHandle h = reinterpret_cast<ZqAudHandle>(1);
  EXPECT_EQ(Entry<PFAudEncOpen>(AUDC_EncOpen)(&h, nullptr, nullptr), ZQAUD_ERR_PARAM);
  EXPECT_EQ(h, nullptr);
  const TAudEncParam kEmpty{};  // the record of a mode without encoder
  EXPECT_EQ(Entry<PFAudEncOpen>(AUDC_EncOpen)(&h, &kEmpty, nullptr), ZQAUD_ERR_PARAM);
  const TAudDecParam kEmptyDec{};
  EXPECT_EQ(Entry<PFAudDecOpen>(AUDC_DecOpen)(&h, &kEmptyDec, nullptr), ZQAUD_ERR_PARAM);
  EXPECT_EQ(h, nullptr);

  // Each record has the right dwSize, so the refusal comes from the codec or format. Codecs listed
  // with ZQAUD_ERR_UNSUPPORTED are refused whatever their settings. The ZQAUD_ERR_FORMAT rows pair
  // a supported codec with a rate, channel count or frame length it does not take, such as G.729
  // at 16000 Hz or 255 samples for ADPCM.
  const struct {
    TAudEncParam p;
    s32 err;
  } kEnc[] = {
      {EncParam(ZQAUD_CODEC_G728, 1, 8000, 240), ZQAUD_ERR_UNSUPPORTED},
      {EncParam(ZQAUD_CODEC_G7221, 1, 32000, 640, 24000), ZQAUD_ERR_UNSUPPORTED},
      {EncParam(ZQAUD_CODEC_G719, 1, 48000, 960, 64000), ZQAUD_ERR_UNSUPPORTED},
      {EncParam(ZQAUD_CODEC_AACLD, 1, 32000, 512, 48000), ZQAUD_ERR_UNSUPPORTED},
      {EncParam(ZQAUD_CODEC_STDAACLD, 2, 48000, 960, 128000), ZQAUD_ERR_UNSUPPORTED},
      {EncParam(99, 1, 8000, 240), ZQAUD_ERR_UNSUPPORTED},
      {EncParam(ZQAUD_CODEC_G729, 1, 16000, 80), ZQAUD_ERR_FORMAT},
      {EncParam(ZQAUD_CODEC_ADPCM, 1, 8000, 255), ZQAUD_ERR_FORMAT},
      {EncParam(ZQAUD_CODEC_OPUS, 1, 44100, 882, 32000), ZQAUD_ERR_FORMAT},
      {EncParam(ZQAUD_CODEC_OPUS, 1, 48000, 1000, 32000), ZQAUD_ERR_FORMAT},
      {EncParam(ZQAUD_CODEC_AACLC, 2, 32000, 2047, 72000), ZQAUD_ERR_FORMAT},
      {EncParam(ZQAUD_CODEC_MP3, 2, 32000, 2000), ZQAUD_ERR_FORMAT},
  };
  for (const auto& c : kEnc) {
    SCOPED_TRACE(c.p.dwCodecType);
    // Reset on every pass so each case checks on its own that the handle stays null.
    h = nullptr;
    EXPECT_EQ(Entry<PFAudEncOpen>(AUDC_EncOpen)(&h, &c.p, nullptr), c.err);
    EXPECT_EQ(h, nullptr);
  }
  // The type list includes the plain numbers 3 and 99, which take the same refusal as the named
  // codecs.
  for (u32 type : std::vector<u32>{ZQAUD_CODEC_G728, ZQAUD_CODEC_G7221, ZQAUD_CODEC_G719, 3, 99}) {
    const TAudDecParam p = DecParam(type);
    EXPECT_EQ(Entry<PFAudDecOpen>(AUDC_DecOpen)(&h, &p, nullptr), ZQAUD_ERR_UNSUPPORTED) << type;
  }
  // Closing a null handle is a no-op that still reports success.
  EXPECT_EQ(Entry<PFAudEncClose>(AUDC_EncClose)(nullptr), ZQAUD_OK);
  EXPECT_EQ(Entry<PFAudDecClose>(AUDC_DecClose)(nullptr), ZQAUD_OK);
}

// G.711 A-law gives one byte per sample, so one 240-sample frame is 240 bytes. Exactly one frame
// is taken: 239 and 480 samples are both refused. A 100-byte capacity is below those 240 bytes, so
// the call fails and reports no output.
TEST_F(ZqAudCodecTest, EncoderTakesExactlyOneFrameAndRespectsTheCapacity) {
  ZqAudHandle h = OpenEnc(EncParam(ZQAUD_CODEC_G711A, 1, 8000, 240));
  ASSERT_NE(h, nullptr);
  std::vector<u8> out;
  EXPECT_EQ(Encode(h, Tone(240, 8000), &out), ZQAUD_OK);
  EXPECT_EQ(out.size(), 240u);
  EXPECT_EQ(Encode(h, Tone(239, 8000), &out), ZQAUD_ERR_INPUT_SIZE);
  EXPECT_EQ(Encode(h, Tone(480, 8000), &out), ZQAUD_ERR_INPUT_SIZE);
  EXPECT_EQ(Encode(h, Tone(240, 8000), &out, 100), ZQAUD_ERR_OUTPUT_SMALL);
  EXPECT_TRUE(out.empty());
  TAudEncInput in{};  // dwSize 0
  TAudEncOutput o{sizeof(TAudEncOutput), 0, 0, 0};
  EXPECT_EQ(Entry<PFAudEncProcess>(AUDC_EncProcess)(h, &in, &o), ZQAUD_ERR_PARAM);
  EXPECT_EQ(Entry<PFAudEncClose>(AUDC_EncClose)(h), ZQAUD_OK);
}

// 240 u-law bytes decode to 240 samples, which is 480 bytes. A 200-byte destination holds only 100
// samples, so the decoder refuses rather than writing past it.
TEST_F(ZqAudCodecTest, DecoderRefusesToOverrunItsDestination) {
  ZqAudHandle h = OpenDec(DecParam(ZQAUD_CODEC_G711U));
  std::vector<s16> pcm;
  EXPECT_EQ(Decode(h, std::vector<u8>(240, 0xFF), &pcm), ZQAUD_OK);
  EXPECT_EQ(pcm.size(), 240u);
  EXPECT_EQ(Decode(h, std::vector<u8>(240, 0xFF), &pcm, 200), ZQAUD_ERR_OUTPUT_SMALL);
  EXPECT_TRUE(pcm.empty());
  Entry<PFAudDecClose>(AUDC_DecClose)(h);
}

// Each 80-sample G.729 frame encodes to 10 bytes. Two speech frames plus the 2-byte comfort-noise
// frame decode to 3 * 80 = 240 samples. An empty packet counts as a lost one and gives a single
// concealed frame of 80 samples. 17 bytes is odd, so it cannot be split into 10- and 2-byte frames
// and is refused. 20 bytes is two frames, 160 samples, 320 bytes, which is over the 300-byte
// capacity.
TEST_F(ZqAudCodecTest, G729PacketsOfSpeechAndComfortNoiseFramesAndLoss) {
  ZqAudHandle enc = OpenEnc(EncParam(ZQAUD_CODEC_G729, 1, 8000, 80));
  ZqAudHandle dec = OpenDec(DecParam(ZQAUD_CODEC_G729));
  std::vector<u8> packet, frame;
  const std::vector<s16> tone = Tone(160, 8000);
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(Encode(enc, std::vector<s16>(tone.begin() + 80 * i, tone.begin() + 80 * (i + 1)), &frame), ZQAUD_OK);
    ASSERT_EQ(frame.size(), 10u);
    packet.insert(packet.end(), frame.begin(), frame.end());
  }
  packet.push_back(0x12);  // a 2-byte comfort-noise frame ends the packet
  packet.push_back(0x34);
  std::vector<s16> pcm;
  EXPECT_EQ(Decode(dec, packet, &pcm), ZQAUD_OK);
  EXPECT_EQ(pcm.size(), 240u);
  EXPECT_EQ(Decode(dec, {}, &pcm), ZQAUD_OK);  // lost: one concealed frame
  EXPECT_EQ(pcm.size(), 80u);
  EXPECT_EQ(Decode(dec, std::vector<u8>(17, 0), &pcm), ZQAUD_ERR_FORMAT);
  EXPECT_EQ(Decode(dec, std::vector<u8>(20, 0), &pcm, 300), ZQAUD_ERR_OUTPUT_SMALL);
  Entry<PFAudEncClose>(AUDC_EncClose)(enc);
  Entry<PFAudDecClose>(AUDC_DecClose)(dec);
}

// 256 ADPCM samples at 4 bits each fill 128 bytes behind a 4-byte header. Header bytes 0 and 1
// hold the predictor, high byte first, and byte 2 holds the step index.
TEST_F(ZqAudCodecTest, Dvi4PacketsCarryTheirStateHeaderBigEndian) {
  ZqAudHandle enc = OpenEnc(EncParam(ZQAUD_CODEC_ADPCM, 1, 8000, 256));
  ZqAudHandle dec = OpenDec(DecParam(ZQAUD_CODEC_ADPCM));
  const std::vector<s16> tone = Tone(512, 8000);
  std::vector<u8> first, second;
  ASSERT_EQ(Encode(enc, std::vector<s16>(tone.begin(), tone.begin() + 256), &first), ZQAUD_OK);
  ASSERT_EQ(Encode(enc, std::vector<s16>(tone.begin() + 256, tone.end()), &second), ZQAUD_OK);
  ASSERT_EQ(first.size(), 4u + 128);
  EXPECT_EQ(first[0], 0);  // the state starts at zero
  EXPECT_EQ(first[1], 0);
  EXPECT_EQ(first[2], 0);
  // The second header holds the predictor reached at the end of the first packet.
  std::vector<s16> pcm;
  ASSERT_EQ(Decode(dec, first, &pcm), ZQAUD_OK);
  ASSERT_EQ(pcm.size(), 256u);
  // The big-endian predictor is rebuilt from the two header bytes and must equal the last sample
  // decoded from the first packet, so the encoder's state carries from one packet to the next.
  const s16 predicted = static_cast<s16>(second[0] << 8 | second[1]);
  EXPECT_EQ(predicted, pcm.back());
  // 88 is the highest step index the encoder writes. Setting it to 200 below must make the decoder
  // refuse the packet.
  EXPECT_LE(second[2], 88);
  // A step index past the table is refused rather than read out of bounds.
  second[2] = 200;
  EXPECT_EQ(Decode(dec, second, &pcm), ZQAUD_ERR_FORMAT);
  // Two bytes are shorter than the 4-byte header, so the packet is refused.
  EXPECT_EQ(Decode(dec, {1, 2}, &pcm), ZQAUD_ERR_FORMAT);
  Entry<PFAudEncClose>(AUDC_EncClose)(enc);
  Entry<PFAudDecClose>(AUDC_DecClose)(dec);
}

// 960 samples is one 20 ms frame at 48 kHz. A lost packet, passed as an empty one, gives a full
// 960-sample frame. A 1000-byte destination holds only 500 samples, so the same packet is then
// refused.
TEST_F(ZqAudCodecTest, OpusLostPacketIsConcealedForOneFrame) {
  TAudOpusEncExt enc_ext{2048, 32000, 1105, -1000, 1, 1, 0, 9, 0, 0};
  TAudEncParam ep = EncParam(ZQAUD_CODEC_OPUS, 1, 48000, 960, 32000);
  ep.pvExtParam = &enc_ext;
  TAudOpusDecExt dec_ext{48000, 1};
  ZqAudHandle enc = OpenEnc(ep);
  ZqAudHandle dec = OpenDec(DecParam(ZQAUD_CODEC_OPUS, &dec_ext));
  std::vector<u8> packet;
  ASSERT_EQ(Encode(enc, Tone(960, 48000), &packet), ZQAUD_OK);
  ASSERT_GT(packet.size(), 0u);
  std::vector<s16> pcm;
  EXPECT_EQ(Decode(dec, packet, &pcm), ZQAUD_OK);
  EXPECT_EQ(pcm.size(), 960u);
  EXPECT_EQ(Decode(dec, {}, &pcm), ZQAUD_OK);
  EXPECT_EQ(pcm.size(), 960u);
  EXPECT_EQ(Decode(dec, packet, &pcm, 1000), ZQAUD_ERR_OUTPUT_SMALL);
  Entry<PFAudEncClose>(AUDC_EncClose)(enc);
  Entry<PFAudDecClose>(AUDC_DecClose)(dec);
}

// The first encode calls may return no packet while the encoder fills its delay, so empty results
// are skipped, and at least 3 of the 4 calls must give a frame. A leading 0xFF followed by a high
// nibble of 0xF would be an ADTS sync word, so its absence shows the frames are raw. Each
// 1024-sample frame decodes to 1024 samples on each of two channels, 2048 in all.
TEST_F(ZqAudCodecTest, AacLcEncoderGivesRawFramesAfterItsDelay) {
  ZqAudHandle enc = OpenEnc(EncParam(ZQAUD_CODEC_AACLC, 1, 32000, 1024, 72000));
  ZqAudHandle dec = OpenDec(DecParam(ZQAUD_CODEC_AACLC));
  std::vector<u8> packet;
  std::vector<s16> pcm;
  int frames = 0;
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(Encode(enc, Tone(1024, 32000), &packet), ZQAUD_OK);
    if (packet.empty()) continue;
    ++frames;
    ASSERT_FALSE(packet[0] == 0xFF && (packet[1] & 0xF0) == 0xF0);
    ASSERT_EQ(Decode(dec, packet, &pcm), ZQAUD_OK);
    EXPECT_EQ(pcm.size(), 2048u);  // decoded AAC is always two channels
  }
  EXPECT_GE(frames, 3);
  Entry<PFAudEncClose>(AUDC_EncClose)(enc);
  Entry<PFAudDecClose>(AUDC_DecClose)(dec);
}

// The reported length must match the terminated string. With an 8-byte buffer the call fails, yet
// still leaves 7 characters plus the terminator.
TEST_F(ZqAudCodecTest, VersionTextNamesLibraryAndCodec) {
  char buf[128];
  s32 len = 0;
  EXPECT_EQ(Entry<PFAudDecGetVersion>(AUDC_DecGetVersion)(buf, sizeof(buf), &len, ZQAUD_CODEC_G729), ZQAUD_OK);
  EXPECT_EQ(static_cast<size_t>(len), std::strlen(buf));
  EXPECT_NE(std::strstr(buf, "zqaudcodec"), nullptr);
  EXPECT_NE(std::strstr(buf, "G.729"), nullptr);
  EXPECT_EQ(Entry<PFAudEncGetVersion>(AUDC_EncGetVersion)(buf, 8, &len, ZQAUD_CODEC_G729), ZQAUD_ERR_VERSION_BUF);
  EXPECT_EQ(std::strlen(buf), 7u);
}

}  // namespace
