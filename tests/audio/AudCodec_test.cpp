// The audio codec adapter over the real zqaudcodec plug-in: frames from
// independent encoders decode to the source tone, our encoders' frames
// decode with independent decoders, refused modes fail cleanly, and the
// adapter's mode bookkeeping.
#include "audio/AudCodec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "support/AudioTestSignal.h"
#include "base/LoadDll.h"
#include "base/TelnetCapture.h"
#include "base/TestDir.h"

namespace {

using audtest::Channel;
using audtest::MakeTone;
using audtest::RmsDb;
using audtest::ToneFrequency;
using Packets = std::vector<std::vector<u8>>;

// The source tone every case encodes is 1 kHz at peak 0.3 of full scale for 1.5 s, so each mode
// gets rate * 1.5 samples per channel, e.g. 48000 at 32 kHz.
constexpr double kToneHz = 1000.0;
constexpr double kAmplitude = 0.3;
constexpr double kSeconds = 1.5;

class AudCodecTest : public testing::Test {
 protected:
  // Loads the codec plug-in once for the whole suite; a failed load stops every fixture test at
  // setup.
  static void SetUpTestSuite() { ASSERT_TRUE(g_pcLoadDll->LoadDll(LOAD_DLL_AUDCODEC)); }

  // The source tone of a mode, written as raw s16le to "in.raw".
  std::vector<s16> WriteSource(u32 rate, u32 channels) {
    // The length argument is rate * kSeconds truncated to u32, e.g. 32000 * 1.5 = 48000.
    std::vector<s16> pcm = MakeTone(kToneHz, kAmplitude, rate, channels, static_cast<u32>(rate * kSeconds));
    // Two bytes per sample, because the Ffmpeg helper reads in.raw as s16le; each call overwrites
    // the file of the previous case.
    EXPECT_TRUE(audtest::WriteFile(dir_.File("in.raw"), pcm.data(), pcm.size() * 2));
    return pcm;
  }

  // Decodes every packet through a decoder adapter in the mode; all must succeed.
  std::vector<s16> DecodeAll(u8 mode, const Packets& packets) {
    CAudCodec codec;
    BOOL32 recreated = FALSE;
    // FALSE opens the decoder direction of the mode; the recreated flag is not checked here.
    EXPECT_EQ(codec.dllSetRatio(mode, FALSE, &recreated), TRUE);
    std::vector<s16> out;
    for (const auto& p : packets) {
      u8* des = nullptr;
      s32 len = 0;
      const s32 ret = codec.dllConvert(p.data(), static_cast<s32>(p.size()), &des, &len);
      EXPECT_EQ(ret, 1);
      // Stops at the first failing packet so one bad stream gives one failure, not one per packet;
      // the PCM decoded so far is still returned.
      if (ret != 1) break;
      const s16* s = reinterpret_cast<const s16*>(des);
      // len counts bytes, so len / 2 s16 samples are copied out at once instead of keeping the
      // pointer.
      out.insert(out.end(), s, s + len / 2);
    }
    return out;
  }

  // Encodes the tone frame by frame through an encoder adapter in the mode.
  Packets EncodeAll(u8 mode, const std::vector<s16>& pcm, u32 frame_bytes) {
    CAudCodec codec;
    BOOL32 recreated = FALSE;
    EXPECT_EQ(codec.dllSetRatio(mode, TRUE, &recreated), TRUE);
    Packets out;
    const u8* src = reinterpret_cast<const u8*>(pcm.data());
    // Only whole frames are fed; a trailing partial frame is dropped. Example: 32 kHz stereo gives
    // 192000 bytes, so 41 frames of 4608 bytes (188928) go in and 3072 bytes stay out.
    for (size_t off = 0; off + frame_bytes <= pcm.size() * 2; off += frame_bytes) {
      u8* des = nullptr;
      s32 len = 0;
      EXPECT_EQ(codec.dllConvert(src + off, static_cast<s32>(frame_bytes), &des, &len), 1);
      // A successful call that yields no bytes adds no packet, so the count may be below the
      // number of frames fed; tests needing one packet per frame assert it themselves.
      if (len > 0) out.emplace_back(des, des + len);
    }
    return out;
  }

  TestDir dir_;
};

// Checks that channel 0 of decoded PCM carries the source tone at the
// source level, ignoring 100 ms at both ends (codec delay and tail).
void ExpectTone(const std::vector<s16>& decoded, u32 channels, u32 rate, double freq_tol) {
  // Only channel 0 is judged, so a mono source decoded as two channels passes when channel 0 holds
  // the tone.
  const std::vector<s16> ch = Channel(decoded, channels, 0);
  // At least half a second is required so the 100 ms trims leave a range; at 8000 Hz that is more
  // than 4000 samples, judged from 800 to size - 800.
  ASSERT_GT(ch.size(), rate / 2) << "too little PCM decoded";
  const size_t from = rate / 10, to = ch.size() - rate / 10;
  // A sine of peak 0.3 has RMS 0.3 / sqrt(2) ≈ 0.212, about -13.5 dB; the decoded level must be
  // within 1 dB of it.
  const double source_db = 20.0 * std::log10(kAmplitude / std::sqrt(2.0));
  // freq_tol is a fraction of 1000 Hz; 0.01 allows ±10 Hz, wide enough for the 0.2 % and 0.4 %
  // DVI4 shifts.
  EXPECT_NEAR(ToneFrequency(ch, from, to, rate), kToneHz, kToneHz * freq_tol);
  EXPECT_NEAR(RmsDb(ch, from, to), source_db, 1.0);
}

// DVI4 packets from an IMA ADPCM WAV of 256-byte blocks: the same coding
// with the state header stored big-endian and the nibbles in the other
// order. Block sample 0 (the header value) is not part of the DVI4 packet.
Packets Dvi4FromImaWav(const std::vector<u8>& wav) {
  Packets packets;
  // Skips the 12-byte RIFF header (tag, size, "WAVE") to the first chunk.
  size_t pos = 12;
  if (wav.size() < pos) return packets;
  // Each chunk has a 4-byte tag and a 4-byte little-endian length; the walk stops at "data" or
  // when under 8 bytes remain, so a file without a data chunk yields no packets.
  while (pos + 8 <= wav.size() && std::memcmp(&wav[pos], "data", 4) != 0) {
    pos += 8 + (wav[pos + 4] | wav[pos + 5] << 8 | wav[pos + 6] << 16 | static_cast<u32>(wav[pos + 7]) << 24);
  }
  if (pos + 8 > wav.size()) return packets;
  for (const auto& block : audtest::SplitFixed(std::vector<u8>(wav.begin() + pos + 8, wav.end()), 256)) {
    // Swaps the two bytes of the header sample, keeps the step index byte and writes zero as the
    // fourth byte.
    std::vector<u8> p = {block[1], block[0], block[2], 0};
    // Each data byte gets its two 4-bit codes swapped, e.g. 0x1A becomes 0xA1.
    for (size_t i = 4; i < block.size(); ++i) p.push_back(static_cast<u8>(block[i] << 4 | block[i] >> 4));
    packets.push_back(p);
  }
  return packets;
}

struct DecodeCase {
  u8 mode;
  u32 rate, channels;  // of the source tone
  u32 out_channels;    // of the decoded PCM
  double freq_tol;
  // Makes the packets from dir/in.raw.
  std::function<Packets(const TestDir&)> make;
};

// Reads in.raw as s16le at the given rate and channels; args adds codec options and the output,
// e.g. Ffmpeg(8000, 1, d, "-c:a pcm_alaw -f alaw o.al").
std::string Ffmpeg(u32 rate, u32 ch, const TestDir& d, const std::string& args) {
  return "ffmpeg -y -f s16le -ar " + std::to_string(rate) + " -ac " + std::to_string(ch) + " -i " +
         d.File("in.raw") + " " + args;
}

// Each case makes a stream with an external encoder, splits it into packets and decodes them with
// the adapter; channel 0 must carry the tone at the source level.
TEST_F(AudCodecTest, FramesOfIndependentEncodersDecodeToTheSourceTone) {
  const DecodeCase kCases[] = {
      {4, 32000, 2, 2, 0.01,
       [](const TestDir& d) {
         // -write_xing 0 keeps LAME from writing an info frame first, so every packet read back is
         // an audio frame.
         EXPECT_TRUE(audtest::Run(Ffmpeg(32000, 2, d, "-c:a libmp3lame -b:a 128k -write_xing 0 " + d.File("o.mp3"))));
         return audtest::ReadPackets(d.File("o.mp3"));
       }},
      // The same stream cut anywhere: the decoder reassembles the frames.
      {4, 32000, 2, 2, 0.01,
       [](const TestDir& d) {
         EXPECT_TRUE(audtest::Run(Ffmpeg(32000, 2, d, "-c:a libmp3lame -b:a 128k -write_xing 0 " + d.File("o.mp3"))));
         // At 128 kbit/s and 32 kHz an MP3 frame is 144 * 128000 / 32000 = 576 bytes, so 333-byte
         // pieces end inside frames.
         return audtest::SplitFixed(audtest::ReadFile(d.File("o.mp3")), 333);
       }},
      {5, 8000, 1, 1, 0.01,
       [](const TestDir& d) {
         EXPECT_TRUE(audtest::Run(Ffmpeg(8000, 1, d, "-c:a pcm_alaw -f alaw " + d.File("o.al"))));
         // One A-law byte per sample: 240 bytes are 240 samples, 30 ms at 8 kHz.
         return audtest::SplitFixed(audtest::ReadFile(d.File("o.al")), 240);
       }},
      {6, 8000, 1, 1, 0.01,
       [](const TestDir& d) {
         EXPECT_TRUE(audtest::Run(Ffmpeg(8000, 1, d, "-c:a pcm_mulaw -f mulaw " + d.File("o.ul"))));
         return audtest::SplitFixed(audtest::ReadFile(d.File("o.ul")), 240);
       }},
      {10, 16000, 1, 1, 0.01,
       [](const TestDir& d) {
         EXPECT_TRUE(audtest::Run(Ffmpeg(16000, 1, d, "-c:a g722 -f g722 " + d.File("o.g722"))));
         // G.722 codes two 16 kHz samples per byte, so 288 bytes carry 576 samples, 36 ms, the
         // frame length of mode 10 in the table test.
         return audtest::SplitFixed(audtest::ReadFile(d.File("o.g722")), 288);
       }},
      // One sample of every 505 is the WAV block header: the tone comes out 0.2 % higher.
      {13, 8000, 1, 1, 0.01,
       [](const TestDir& d) {
         EXPECT_TRUE(audtest::Run(Ffmpeg(8000, 1, d, "-c:a adpcm_ima_wav -block_size 256 " + d.File("o.wav"))));
         return Dvi4FromImaWav(audtest::ReadFile(d.File("o.wav")));
       }},
      {14, 32000, 2, 2, 0.01,
       [](const TestDir& d) {
         EXPECT_TRUE(audtest::Run(Ffmpeg(32000, 2, d, "-c:a aac -b:a 72k " + d.File("o.m4a"))));
         return audtest::ReadPackets(d.File("o.m4a"));
       }},
      // AAC PCM always comes out as two channels.
      {16, 32000, 1, 2, 0.01,
       [](const TestDir& d) {
         EXPECT_TRUE(audtest::Run(Ffmpeg(32000, 1, d, "-c:a aac -b:a 72k " + d.File("o.m4a"))));
         return audtest::ReadPackets(d.File("o.m4a"));
       }},
      {21, 48000, 1, 1, 0.01,
       [](const TestDir& d) {
         // opusenc reads WAV, not raw PCM, so the tone is converted to in.wav first.
         EXPECT_TRUE(audtest::Run(Ffmpeg(48000, 1, d, d.File("in.wav"))));
         EXPECT_TRUE(audtest::Run("opusenc --quiet --bitrate 32 --framesize 20 " + d.File("in.wav") + " " +
                                  d.File("o.opus")));
         return audtest::ReadPackets(d.File("o.opus"));
       }},
      {24, 48000, 1, 1, 0.01,
       [](const TestDir& d) {
         // The same stream decodes in mode 24 too; 21 and 24 are both Opus modes per the family
         // test.
         EXPECT_TRUE(audtest::Run(Ffmpeg(48000, 1, d, d.File("in.wav"))));
         EXPECT_TRUE(audtest::Run("opusenc --quiet --bitrate 32 --framesize 20 " + d.File("in.wav") + " " +
                                  d.File("o.opus")));
         return audtest::ReadPackets(d.File("o.opus"));
       }},
  };
  // Every case rewrites in.raw and its outputs in one directory, so the cases run strictly one
  // after another.
  for (const DecodeCase& c : kCases) {
    SCOPED_TRACE(GetAudioModeName(c.mode));
    WriteSource(c.rate, c.channels);
    const Packets packets = c.make(dir_);
    // More than ten packets are required so a barely produced stream fails here rather than inside
    // ExpectTone.
    ASSERT_GT(packets.size(), 10u);
    const std::vector<s16> pcm = DecodeAll(c.mode, packets);
    ExpectTone(pcm, c.out_channels, c.rate, c.freq_tol);
  }
}

// G.729 has no encoder in FFmpeg: the frames come from the reference
// library's encoder (bcg729, behind our encoder), and FFmpeg's own G.729
// decoder checks them.
TEST_F(AudCodecTest, G729FramesOfTheReferenceEncoderDecodeBothWays) {
  const std::vector<s16> src = WriteSource(8000, 1);
  const Packets packets = EncodeAll(11, src, 160);
  // 160-byte frames are 80 samples (10 ms); each frame must give exactly one packet, e.g. 150 for
  // 12000 samples.
  ASSERT_EQ(packets.size(), src.size() / 80);
  // 10 bytes is one 10 ms G.729 frame at 8 kbit/s.
  for (const auto& p : packets) ASSERT_EQ(p.size(), 10u);

  ExpectTone(DecodeAll(11, packets), 1, 8000, 0.01);

  std::vector<u8> stream;
  // Packets are concatenated with nothing between them, the raw form ffmpeg's g729 demuxer reads.
  for (const auto& p : packets) stream.insert(stream.end(), p.begin(), p.end());
  ASSERT_TRUE(audtest::WriteFile(dir_.File("o.g729"), stream.data(), stream.size()));
  ASSERT_TRUE(audtest::Run("ffmpeg -y -f g729 -i " + dir_.File("o.g729") + " -f s16le " + dir_.File("dec.raw")));
  const std::vector<u8> raw = audtest::ReadFile(dir_.File("dec.raw"));
  ExpectTone(std::vector<s16>(reinterpret_cast<const s16*>(raw.data()),
                              reinterpret_cast<const s16*>(raw.data() + raw.size())),
             1, 8000, 0.01);
}

TEST_F(AudCodecTest, AacLcMonoEncoderFramesDecodeWithFfmpegToTheInputTone) {
  const std::vector<s16> src = WriteSource(32000, 1);
  // 2048 bytes are 1024 mono samples; 48000 samples give 46 whole frames, hence more than 40
  // packets.
  const Packets packets = EncodeAll(16, src, 2048);
  ASSERT_GT(packets.size(), 40u);
  std::vector<u8> adts;
  for (const auto& p : packets) {
    // Twelve set bits at the start would already be an ADTS sync word; raw frames are required so
    // the header added next is the only one.
    ASSERT_FALSE(p.size() >= 2 && p[0] == 0xFF && (p[1] & 0xF0) == 0xF0) << "raw frames carry no ADTS header";
    // Each frame gets its own ADTS header with its length, rate and channels, making the
    // concatenation a stream ffmpeg can parse.
    const std::vector<u8> h = audtest::AdtsHeader(p.size(), 32000, 1);
    adts.insert(adts.end(), h.begin(), h.end());
    adts.insert(adts.end(), p.begin(), p.end());
  }
  ASSERT_TRUE(audtest::WriteFile(dir_.File("o.aac"), adts.data(), adts.size()));
  // ffprobe prints one "rate,channels" line for the stream and one nb_samples line per frame.
  const std::string probe = audtest::Capture(
      "ffprobe -v error -select_streams a -show_entries stream=sample_rate,channels "
      "-show_entries frame=nb_samples -of csv=p=0 " + dir_.File("o.aac"));
  EXPECT_EQ(CountOf(probe, "1024\n"), packets.size()) << probe.substr(0, 200);
  EXPECT_NE(probe.find("32000,1"), std::string::npos) << probe.substr(probe.size() > 200 ? probe.size() - 200 : 0);

  ASSERT_TRUE(audtest::Run("ffmpeg -y -i " + dir_.File("o.aac") + " -f s16le " + dir_.File("dec.raw")));
  const std::vector<u8> raw = audtest::ReadFile(dir_.File("dec.raw"));
  // Mono s16: 1024 samples of 2 bytes per packet, e.g. 46 packets give 94208 bytes.
  EXPECT_EQ(raw.size(), packets.size() * 1024 * 2);
  ExpectTone(std::vector<s16>(reinterpret_cast<const s16*>(raw.data()),
                              reinterpret_cast<const s16*>(raw.data() + raw.size())),
             1, 32000, 0.01);
}

// Our encoders, checked by FFmpeg's decoders (the ffmpeg program on raw streams).
TEST_F(AudCodecTest, EncoderFramesDecodeWithFfmpegToTheInputTone) {
  // frame_bytes is one PCM frame in bytes: 4608 = 1152 samples * 2 channels * 2 for MP3, 480 = 240
  // G.711 samples, 1152 = 576 G.722 samples, 4096 = 1024 stereo AAC samples.
  struct Case {
    u8 mode;
    u32 rate, channels, frame_bytes;
    std::string input_format;  // how ffmpeg reads the concatenated frames
  };
  const Case kCases[] = {
      {4, 32000, 2, 4608, "-f mp3"},
      {5, 8000, 1, 480, "-f alaw -ar 8000 -ac 1"},
      {6, 8000, 1, 480, "-f mulaw -ar 8000 -ac 1"},
      {10, 16000, 1, 1152, "-f g722"},
      {14, 32000, 2, 4096, "-f aac"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(GetAudioModeName(c.mode));
    const std::vector<s16> src = WriteSource(c.rate, c.channels);
    std::vector<u8> stream;
    for (const auto& p : EncodeAll(c.mode, src, c.frame_bytes)) {
      if (c.mode == 4) {
        // Whole frames only, each packet starting with a frame header.
        ASSERT_GE(p.size(), 4u);
        // An MPEG audio frame header starts with 11 set sync bits: 0xFF, then the top three bits
        // of the next byte.
        ASSERT_EQ(p[0], 0xFF);
        ASSERT_EQ(p[1] & 0xE0, 0xE0);
      }
      // Mode 14 gives raw AAC frames, so each gets an ADTS header as in the mono AAC test.
      if (c.mode == 14) {
        const std::vector<u8> h = audtest::AdtsHeader(p.size(), c.rate, c.channels);
        stream.insert(stream.end(), h.begin(), h.end());
      }
      stream.insert(stream.end(), p.begin(), p.end());
    }
    ASSERT_TRUE(audtest::WriteFile(dir_.File("o.bin"), stream.data(), stream.size()));
    // The format is given explicitly because raw A-law and µ-law streams carry no header naming
    // rate or channels.
    ASSERT_TRUE(audtest::Run("ffmpeg -y " + c.input_format + " -i " + dir_.File("o.bin") + " -f s16le " +
                             dir_.File("dec.raw")));
    const std::vector<u8> raw = audtest::ReadFile(dir_.File("dec.raw"));
    ExpectTone(std::vector<s16>(reinterpret_cast<const s16*>(raw.data()),
                                reinterpret_cast<const s16*>(raw.data() + raw.size())),
               c.channels, c.rate, 0.01);
  }
}

// DVI4 packets as an IMA ADPCM WAV file (the inverse of Dvi4FromImaWav):
// FFmpeg then decodes them, with the state header as an extra sample per block.
std::vector<u8> ImaWavFromDvi4(const Packets& packets) {
  // The block size comes from the first packet and goes into the header, so every packet must
  // share it; at() throws on an empty list.
  const u32 block = static_cast<u32>(packets.at(0).size());
  std::vector<u8> data;
  for (const auto& p : packets) {
    // Undoes the DVI4 layout of the header: sample bytes swapped back, step index kept, zero
    // fourth byte.
    data.insert(data.end(), {p[1], p[0], p[2], 0});
    for (size_t i = 4; i < p.size(); ++i) data.push_back(static_cast<u8>(p[i] << 4 | p[i] >> 4));
  }
  // Appends the low n bytes of x least significant first, as RIFF fields are stored.
  auto le = [](std::vector<u8>& v, u32 x, int n) {
    for (int i = 0; i < n; ++i) v.push_back(static_cast<u8>(x >> (8 * i)));
  };
  std::vector<u8> wav = {'R', 'I', 'F', 'F'};
  // The RIFF size counts what follows it: 4 for "WAVE", 8 for the fmt header, 20 for its body, 8
  // for the data header, then the data.
  le(wav, static_cast<u32>(4 + 8 + 20 + 8 + data.size()), 4);
  wav.insert(wav.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  le(wav, 20, 4);
  le(wav, 0x11, 2);  // IMA ADPCM
  le(wav, 1, 2);
  le(wav, 8000, 4);
  // With 132-byte blocks, 8000 * 132 / 257 gives 4108 bytes per second after integer division.
  le(wav, 8000 * block / (2 * (block - 4) + 1), 4);
  le(wav, block, 2);
  le(wav, 4, 2);
  le(wav, 2, 2);
  // block - 4 data bytes hold two codes each, plus the header sample: 2 * 128 + 1 = 257 for
  // 132-byte blocks.
  le(wav, 2 * (block - 4) + 1, 2);  // samples per block
  wav.insert(wav.end(), {'d', 'a', 't', 'a'});
  le(wav, static_cast<u32>(data.size()), 4);
  wav.insert(wav.end(), data.begin(), data.end());
  return wav;
}

TEST_F(AudCodecTest, Dvi4EncoderFramesDecodeWithFfmpegAsImaAdpcm) {
  const std::vector<s16> src = WriteSource(8000, 1);
  // 512 bytes are 256 samples; 12000 samples give 46 whole frames, one packet each.
  const Packets packets = EncodeAll(13, src, 512);
  ASSERT_EQ(packets.size(), src.size() / 256);
  // 132 bytes = 4-byte state header + 128 bytes of 4-bit codes, 256 samples.
  for (const auto& p : packets) ASSERT_EQ(p.size(), 132u);
  const std::vector<u8> wav = ImaWavFromDvi4(packets);
  ASSERT_TRUE(audtest::WriteFile(dir_.File("o.wav"), wav.data(), wav.size()));
  ASSERT_TRUE(audtest::Run("ffmpeg -y -i " + dir_.File("o.wav") + " -f s16le " + dir_.File("dec.raw")));
  const std::vector<u8> raw = audtest::ReadFile(dir_.File("dec.raw"));
  // 257 samples per 256 coded: the tone comes out 0.4 % lower.
  ExpectTone(std::vector<s16>(reinterpret_cast<const s16*>(raw.data()),
                              reinterpret_cast<const s16*>(raw.data() + raw.size())),
             1, 8000, 0.01);
}

// Opus packets from libopus (mode 24), decoded by FFmpeg's native Opus decoder.
TEST_F(AudCodecTest, OpusEncoderFramesDecodeWithFfmpegsOwnDecoder) {
  const std::vector<s16> src = WriteSource(48000, 1);
  // 1920 bytes are 960 samples, 20 ms at 48 kHz; 72000 samples give 75 packets.
  const Packets packets = EncodeAll(24, src, 1920);
  ASSERT_EQ(packets.size(), src.size() / 960);

  // "opus" names FFmpeg's built-in decoder rather than the libopus wrapper, so decoding does not
  // use the library behind the encoder.
  const AVCodec* codec = avcodec_find_decoder_by_name("opus");
  ASSERT_NE(codec, nullptr);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  ctx->sample_rate = 48000;
  av_channel_layout_default(&ctx->ch_layout, 1);
  ASSERT_EQ(avcodec_open2(ctx, codec, nullptr), 0);
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  std::vector<s16> pcm;
  for (const auto& p : packets) {
    std::vector<u8> padded(p);
    // libavcodec needs AV_INPUT_BUFFER_PADDING_SIZE readable bytes past the data; they are zeroed
    // and left out of pkt->size.
    padded.resize(p.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    pkt->data = padded.data();
    pkt->size = static_cast<int>(p.size());
    ASSERT_EQ(avcodec_send_packet(ctx, pkt), 0);
    // Drains every frame the packet produced before the next send; the loop ends when receive
    // returns non-zero.
    while (avcodec_receive_frame(ctx, frame) == 0) {
      // Planar float, so data[0] is the single channel's plane; values are scaled by 32767 and
      // rounded to the nearest integer.
      ASSERT_EQ(frame->format, AV_SAMPLE_FMT_FLTP);
      const float* f = reinterpret_cast<const float*>(frame->data[0]);
      for (int i = 0; i < frame->nb_samples; ++i) pcm.push_back(static_cast<s16>(std::lrint(f[i] * 32767.0f)));
    }
  }
  av_frame_free(&frame);
  av_packet_free(&pkt);
  avcodec_free_context(&ctx);
  ExpectTone(pcm, 1, 48000, 0.01);
}

// ER AAC-LD frames with every band zero, built by hand (no AAC-LD encoder
// exists here): the decoder must accept them with its configuration and
// give one frame of silence of the mode's length, as two channels.
TEST_F(AudCodecTest, AacLdModesDecodeSilentFramesOfTheirLength) {
  // Single channel: global_gain 100, ics_info (long window, max_sfb 0, no
  // prediction), no pulse/TNS/gain control: 22 bits.
  const std::vector<u8> kMono = {0x64, 0x00, 0x00};
  // Channel pair without common window: 1 + 2 * 22 bits.
  const std::vector<u8> kStereo = {0x32, 0x00, 0x00, 0xC8, 0x00, 0x00};
  struct Case {
    u8 mode;
    u32 samples;
  };
  // Modes 15 and 20 have 512-sample frames, 25 to 28 have 480.
  for (const Case& c : {Case{15, 512}, Case{20, 512}, Case{25, 480}, Case{26, 480}, Case{27, 480}, Case{28, 480}}) {
    SCOPED_TRACE(GetAudioModeName(c.mode));
    TPcmHead head{};
    // The mode's PCM head picks the unit: one channel takes kMono, otherwise kStereo.
    ASSERT_TRUE(GetPcmHeadFromMode(c.mode, &head));
    const Packets packets(4, head.dwChannels == 1 ? kMono : kStereo);
    const std::vector<s16> pcm = DecodeAll(c.mode, packets);
    // 4 packets * samples * 2 channels, since this decoder always gives stereo; e.g. 4 * 480 * 2 =
    // 3840 for mode 25.
    EXPECT_EQ(pcm.size(), 4u * c.samples * 2);
    for (s16 s : pcm) ASSERT_EQ(s, 0);
  }
}

// Most significant bit first.
class BitWriter {
 public:
  // Appends the low n bits of v, most significant first; a zero byte starts at each byte boundary,
  // so the last byte is zero-padded. Example: Put(1, 1) then Put(0b101, 3) gives 0xD0.
  void Put(u32 v, int n) {
    for (int i = n - 1; i >= 0; --i) {
      if (bits_ % 8 == 0) bytes_.push_back(0);
      if ((v >> i) & 1) bytes_.back() |= static_cast<u8>(0x80 >> (bits_ % 8));
      ++bits_;
    }
  }
  void PutBytes(const std::vector<u8>& b) {
    for (u8 x : b) Put(x, 8);
  }
  const std::vector<u8>& Bytes() const { return bytes_; }

 private:
  std::vector<u8> bytes_;
  // Bits written so far; bits_ % 8 is the position inside the last byte.
  size_t bits_ = 0;
};

// LATM AudioMuxElement with the stream configuration in band (or reused)
// and two access units, the form the AAC-LD record's transport word names.
std::vector<u8> LatmPacket(bool with_config, u32 rate_index, u32 channels, const std::vector<u8>& unit) {
  BitWriter w;
  // 1 makes the decoder reuse the configuration of an earlier packet, and none is written.
  w.Put(with_config ? 0 : 1, 1);  // useSameStreamMux
  if (with_config) {
    w.Put(0, 1);  // audioMuxVersion
    w.Put(1, 1);  // allStreamsSameTimeFraming
    w.Put(1, 6);  // numSubFrames: two
    w.Put(0, 4);  // numProgram
    w.Put(0, 3);  // numLayer
    // AudioSpecificConfig: ER AAC-LD, 480-sample frames, no resilience tools, epConfig 0.
    w.Put(23, 5);
    // MPEG-4 sampling frequency index; the tests use 5 for 32 kHz and 3 for 48 kHz.
    w.Put(rate_index, 4);
    w.Put(channels, 4);
    w.Put(0b101, 3);
    w.Put(0, 6);
    w.Put(0, 3);     // frameLengthType
    w.Put(0xFF, 8);  // latmBufferFullness
    w.Put(0, 1);     // otherDataPresent
    w.Put(0, 1);     // crcCheckPresent
  }
  // Each unit is preceded by its length; one byte suffices because both units are under 255 bytes
  // (3 or 6).
  for (int i = 0; i < 2; ++i) {
    w.Put(static_cast<u32>(unit.size()), 8);
    w.PutBytes(unit);
  }
  return w.Bytes();
}

TEST_F(AudCodecTest, AacLdLatmPacketsCarryTwoAccessUnits) {
  const std::vector<u8> kMono = {0x64, 0x00, 0x00};
  const std::vector<u8> kStereo = {0x32, 0x00, 0x00, 0xC8, 0x00, 0x00};
  struct Case {
    u8 mode;
    u32 rate_index, channels;
  };
  for (const Case& c : {Case{25, 5, 1}, Case{26, 5, 2}, Case{27, 3, 1}, Case{28, 3, 2}}) {
    SCOPED_TRACE(GetAudioModeName(c.mode));
    const std::vector<u8>& unit = c.channels == 1 ? kMono : kStereo;
    // The middle packet reuses the configuration the first sent; the third sends it again.
    const Packets packets = {LatmPacket(true, c.rate_index, c.channels, unit),
                             LatmPacket(false, c.rate_index, c.channels, unit),
                             LatmPacket(true, c.rate_index, c.channels, unit)};
    const std::vector<s16> pcm = DecodeAll(c.mode, packets);
    // 3 packets * 2 units * 480 samples * 2 channels = 5760 samples.
    EXPECT_EQ(pcm.size(), 3u * 2 * 480 * 2);  // two units of 480 samples, as two channels
    for (s16 s : pcm) ASSERT_EQ(s, 0);
  }
  // A packet that reuses a configuration never sent is refused.
  CAudCodec codec;
  BOOL32 recreated = FALSE;
  ASSERT_EQ(codec.dllSetRatio(26, FALSE, &recreated), TRUE);
  // This packet reuses a configuration, but the fresh mode-26 decoder has received none.
  const std::vector<u8> orphan = LatmPacket(false, 5, 2, kStereo);
  u8* des = nullptr;
  s32 len = 0;
  EXPECT_NE(codec.dllConvert(orphan.data(), static_cast<s32>(orphan.size()), &des, &len), 1);
}

TEST_F(AudCodecTest, GarbageFramesFailWithTheLibrarysCodeAndNeverCrash) {
  std::vector<u8> noise(3000), syncs(3000, 0xFF);
  u32 seed = 1;
  // Deterministic noise: the 32-bit state takes a fixed linear congruential step from seed 1 and
  // its top byte is kept, so every run feeds the same bytes.
  for (u8& b : noise) b = static_cast<u8>((seed = seed * 1103515245u + 12345u) >> 24);
  for (size_t i = 1; i < syncs.size(); i += 4) syncs[i] = 0xFB;  // MPEG headers everywhere
  for (u8 mode : {4, 5, 10, 11, 13, 14, 16, 20, 24, 26, 28}) {
    SCOPED_TRACE(GetAudioModeName(mode));
    CAudCodec codec;
    BOOL32 recreated = FALSE;
    ASSERT_EQ(codec.dllSetRatio(mode, FALSE, &recreated), TRUE);
    for (const std::vector<u8>* junk : {&noise, &syncs}) {
      // Lengths from 1 byte to the full 3000 go to the same codec, so state left by one call meets
      // the next.
      for (size_t len : {size_t(1), size_t(7), size_t(333), junk->size()}) {
        u8* des = nullptr;
        s32 out = -1;
        const s32 ret = codec.dllConvert(junk->data(), static_cast<s32>(len), &des, &out);
        // Any return code passes; only on success must the length lie between 0 and 10000 bytes.
        if (ret == 1) {
          EXPECT_GE(out, 0);
          EXPECT_LE(out, 10000);
        }
      }
    }
  }
}

TEST_F(AudCodecTest, ModesWithoutCodecAreRefusedThroughTheFailedMessages) {
  struct Case {
    u8 mode;
    BOOL32 encoder;
  };
  std::vector<Case> cases;
  for (u8 m : {7, 8, 9, 12, 17, 18, 19, 22, 23}) {
    cases.push_back({m, TRUE});
    cases.push_back({m, FALSE});
  }
  // These AAC-LD modes decode (see the silent-frame test), so only their encoder direction is
  // refused.
  for (u8 m : {15, 20, 25, 26, 27, 28}) cases.push_back({m, TRUE});
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(GetAudioModeName(c.mode)) + (c.encoder ? " encoder" : " decoder"));
    TelnetCapture log;
    CAudCodec codec;
    BOOL32 recreated = FALSE;
    // Refusal returns FALSE yet sets recreated to TRUE and leaves the codec closed.
    EXPECT_EQ(codec.dllSetRatio(c.mode, c.encoder, &recreated), FALSE);
    EXPECT_EQ(recreated, TRUE);
    EXPECT_FALSE(codec.IsOpen());
    const std::string text = log.Text();
    EXPECT_NE(text.find(c.encoder ? "m_pDllAudEncOpen failed!" : "m_pDllAudDecOpen failed!"), std::string::npos);
    EXPECT_NE(text.find(c.encoder ? "zqaudcodec.dll's dwEncType" : "zqaudcodec.dll's dwDecType"), std::string::npos);
    EXPECT_NE(text.find(std::string(GetAudioModeName(c.mode)) + " dllInit() failed!"), std::string::npos);
    u8 pcm[480] = {0};
    u8* des = nullptr;
    s32 len = 0;
    // A refused codec converts nothing and returns 0.
    EXPECT_EQ(codec.dllConvert(pcm, sizeof(pcm), &des, &len), 0);
  }
}

TEST_F(AudCodecTest, FailedReopenKeepsTheOldModeButLeavesTheCodecClosed) {
  CAudCodec codec;
  BOOL32 recreated = FALSE;
  ASSERT_EQ(codec.dllSetRatio(5, FALSE, &recreated), TRUE);
  // The switch from 5 to 7 fails; the adapter still reports mode 5 though its codec is closed.
  EXPECT_EQ(codec.dllSetRatio(7, FALSE, &recreated), FALSE);
  EXPECT_EQ(codec.GetCurAudioMode(), 5);
  TelnetCapture log;
  // Asking again for mode 5 returns TRUE, yet the codec stays without buffers, so the convert
  // returns 0 and logs it.
  EXPECT_EQ(codec.dllSetRatio(5, FALSE, &recreated), TRUE);
  u8 frame[240] = {0};
  u8* des = nullptr;
  s32 len = 0;
  EXPECT_EQ(codec.dllConvert(frame, sizeof(frame), &des, &len), 0);
  EXPECT_NE(log.Text().find("Codec have not allocated buffer."), std::string::npos);
}

TEST_F(AudCodecTest, MpegModesBelowFourOpenModeFourOnce) {
  TelnetCapture log;
  CAudCodec codec;
  BOOL32 recreated = FALSE;
  // Mode 2 is opened as mode 4, and the log names the change.
  EXPECT_EQ(codec.dllSetRatio(2, FALSE, &recreated), TRUE);
  EXPECT_EQ(recreated, TRUE);
  EXPECT_EQ(codec.GetCurAudioMode(), 4);
  EXPECT_NE(log.Text().find("so change 2-mp3 to 4-mp3"), std::string::npos);
  recreated = FALSE;
  // A second request for mode 2 lands on the open mode 4, so recreated stays FALSE.
  EXPECT_EQ(codec.dllSetRatio(2, FALSE, &recreated), TRUE);
  EXPECT_EQ(recreated, FALSE);
}

TEST_F(AudCodecTest, ModeOutsideTheTableIsRefused) {
  TelnetCapture log;
  CAudCodec codec;
  BOOL32 recreated = FALSE;
  // 29 is past the last mode 28; it is refused with recreated left FALSE.
  EXPECT_EQ(codec.dllSetRatio(29, FALSE, &recreated), FALSE);
  EXPECT_EQ(recreated, FALSE);
  EXPECT_NE(log.Text().find("Input AudioMode is not in the legal range of 0~28!:byMode=29"), std::string::npos);
}

TEST_F(AudCodecTest, AacLcFlagOnlyForAacLcDecoders) {
  const struct {
    u8 mode;
    BOOL32 encoder;
    u32 flag;
  } kCases[] = {{14, FALSE, 5}, {16, FALSE, 5}, {15, FALSE, 0}, {5, FALSE, 0}, {16, TRUE, 0}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(GetAudioModeName(c.mode));
    CAudCodec codec;
    BOOL32 recreated = FALSE;
    ASSERT_EQ(codec.dllSetRatio(c.mode, c.encoder, &recreated), TRUE);
    EXPECT_EQ(codec.GetAacLcFlag(), c.flag);
  }
}

TEST_F(AudCodecTest, EncoderSourceCapacityDependsOnTheModeAndBoundsInput) {
  for (const auto& [mode, capacity] : {std::pair<u8, s32>{11, 5120}, {5, 10000}, {16, 10000}}) {
    SCOPED_TRACE(GetAudioModeName(mode));
    CAudCodec codec;
    BOOL32 recreated = FALSE;
    ASSERT_EQ(codec.dllSetRatio(mode, TRUE, &recreated), TRUE);
    EXPECT_EQ(codec.GetMaxSrcLen(), capacity);
    // One byte past the mode's limit is refused by the adapter with its own message.
    std::vector<u8> big(capacity + 1);
    u8* des = nullptr;
    s32 len = 0;
    TelnetCapture log;
    EXPECT_EQ(codec.dllConvert(big.data(), capacity + 1, &des, &len), 0);
    EXPECT_NE(log.Text().find("Input param is invalid!"), std::string::npos);
  }
}

TEST_F(AudCodecTest, EncoderRefusesAnythingButOneFrame) {
  CAudCodec codec;
  BOOL32 recreated = FALSE;
  ASSERT_EQ(codec.dllSetRatio(16, TRUE, &recreated), TRUE);
  // 2047 bytes is one short of a mode-16 frame (1024 mono samples = 2048 bytes); the failure comes
  // from the library's process call.
  std::vector<u8> pcm(2047);
  u8* des = nullptr;
  s32 len = 0;
  TelnetCapture log;
  EXPECT_EQ(codec.dllConvert(pcm.data(), 2047, &des, &len), 0);
  EXPECT_NE(log.Text().find("m_pDllAudEncProcess() failed!"), std::string::npos);
}

// A library that reports more output than the adapter's buffer holds is
// not believed (the caller would read past the buffer).
s32 OverlongDecode(ZqAudHandle, TAudDecInput* in, TAudDecOutput* out) {
  // Reports one sample more than half the capacity given and returns 0, as a successful call
  // would.
  out->dwSamples = in->dwDstCapacity / 2 + 1;
  return 0;
}
s32 OverlongEncode(ZqAudHandle, TAudEncInput* in, TAudEncOutput* out) {
  out->dwOutLen = in->dwDstCapacity + 1;
  return 0;
}

TEST_F(AudCodecTest, OutputLongerThanTheBufferIsRefused) {
  // The real entry points are saved so they can be put back for the tests that follow.
  void* const real_dec = g_pcLoadDll->EntryPoint(LOAD_DLL_AUDCODEC, AUDC_DecProcess);
  void* const real_enc = g_pcLoadDll->EntryPoint(LOAD_DLL_AUDCODEC, AUDC_EncProcess);
  CAudCodec dec, enc;
  BOOL32 recreated = FALSE;
  ASSERT_EQ(dec.dllSetRatio(5, FALSE, &recreated), TRUE);
  ASSERT_EQ(enc.dllSetRatio(5, TRUE, &recreated), TRUE);
  // Stubs go in only after both adapters opened, so opening used the real plug-in and only process
  // calls hit the stubs.
  g_pcLoadDll->SetEntryPoint(LOAD_DLL_AUDCODEC, AUDC_DecProcess, reinterpret_cast<void*>(&OverlongDecode));
  g_pcLoadDll->SetEntryPoint(LOAD_DLL_AUDCODEC, AUDC_EncProcess, reinterpret_cast<void*>(&OverlongEncode));
  TelnetCapture log;
  u8 frame[480] = {0};
  u8* des = nullptr;
  s32 len = 0;
  EXPECT_EQ(dec.dllConvert(frame, 240, &des, &len), 0);
  EXPECT_EQ(enc.dllConvert(frame, 480, &des, &len), 0);
  g_pcLoadDll->SetEntryPoint(LOAD_DLL_AUDCODEC, AUDC_DecProcess, real_dec);
  g_pcLoadDll->SetEntryPoint(LOAD_DLL_AUDCODEC, AUDC_EncProcess, real_enc);
  // Each adapter refuses and logs once.
  EXPECT_EQ(CountOf(log.Text(), "output too long!"), 2u);
}

TEST(AudioModeTableTest, PcmHeadsNamesAndPayloadTypes) {
  const struct {
    u8 mode;
    TPcmHead head;
    u8 payload;
    const char* name;
  } kCases[] = {
      {0, {11025, 1, 16, 40, 441}, 96, "0: MP3_WORST"},     {4, {32000, 2, 16, 36, 1152}, 96, "4: MP3_BEST"},
      {6, {8000, 1, 16, 30, 240}, 0, "6: G711_U"},          {10, {16000, 1, 16, 36, 576}, 9, "10: G722"},
      {11, {8000, 1, 16, 10, 80}, 18, "11: G729"},          {13, {8000, 1, 16, 32, 256}, 5, "13: ADPCM"},
      {16, {32000, 1, 16, 32, 1024}, 102, "16: AACLC_32K_MO"}, {19, {48000, 1, 16, 20, 960}, 99, "19: G719"},
      {22, {48000, 1, 16, 20, 960}, 255, "22: ISAC_16K "},  {24, {48000, 1, 16, 20, 960}, 120, "24: OPUS"},
      {28, {48000, 2, 16, 10, 480}, 103, "28: STDAACLD_48K_STE"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TPcmHead head{};
    ASSERT_TRUE(GetPcmHeadFromMode(c.mode, &head));
    // Heads compare byte for byte; in each the fourth value is the fifth over the rate in ms, e.g.
    // 1152 / 32000 = 36 ms for mode 4.
    EXPECT_EQ(std::memcmp(&head, &c.head, sizeof(head)), 0);
    EXPECT_EQ(GetPayloadFromAudioMode(c.mode), c.payload);
    // Names must match exactly, including mode 22's trailing space.
    EXPECT_STREQ(GetAudioModeName(c.mode), c.name);
  }
  TPcmHead head{};
  EXPECT_FALSE(GetPcmHeadFromMode(29, &head));
  EXPECT_STREQ(GetAudioModeName(29), "Unknown Mode");
  EXPECT_EQ(GetPayloadFromAudioMode(200), 255);
  // 4096 = 1024 samples * 2 channels * 2 bytes for mode 14; 160 = 80 mono samples for mode 11.
  EXPECT_EQ(GetPcmFrameBytes(14), 4096u);
  EXPECT_EQ(GetPcmFrameBytes(11), 160u);
}

TEST(AudioModeTableTest, PayloadTypeOverridesTheModeOnlyWhereItDisagrees) {
  const struct {
    u8 payload, given, expected;
  } kCases[] = {
      {103, 26, 26}, {103, 14, 15}, {103, 20, 20}, {102, 16, 16}, {102, 15, 14}, {98, 17, 17}, {98, 5, 12},
      {4, 8, 8},     {4, 5, 7},     {0, 5, 6},     {8, 6, 5},     {96, 2, 4},    {127, 24, 21}, {120, 21, 24},
      {77, 13, 13},  {255, 22, 22},
  };
  for (const auto& c : kCases) {
    u8 mode = c.given;
    // The mode is changed in place only where the payload disagrees; e.g. payload 102 keeps 16 but
    // turns 15 into 14, and payload 0 turns 5 into 6.
    GetAudioModeFromPayload(c.payload, &mode);
    EXPECT_EQ(mode, c.expected) << "payload " << int(c.payload) << " given " << int(c.given);
  }
}

TEST(AudioModeTableTest, OpenRecordsCarryTheModeValues) {
  TAudEncParam enc;
  GetAudEncParamOfMode(14, &enc);
  EXPECT_EQ(enc.dwSize, sizeof(TAudEncParam));
  EXPECT_EQ(enc.dwCodecType, 10u);
  EXPECT_EQ(enc.dwChannels, 2u);
  EXPECT_EQ(enc.dwSampleRate, 32000u);
  EXPECT_EQ(enc.dwBitrate, 72000u);
  EXPECT_EQ(enc.dwSamplesPerFrame, 2048u);
  EXPECT_EQ(enc.pvExtParam, nullptr);

  GetAudEncParamOfMode(24, &enc);
  ASSERT_NE(enc.pvExtParam, nullptr);
  // Mode 24's extension record must equal these ten words byte for byte.
  const u32 kOpus[10] = {2048, 32000, 1105, static_cast<u32>(-1000), 1, 1, 0, 9, 0, 0};
  EXPECT_EQ(std::memcmp(enc.pvExtParam, kOpus, sizeof(kOpus)), 0);

  TAudDecParam dec;
  GetAudDecParamOfMode(27, &dec);
  EXPECT_EQ(dec.dwCodecType, 21u);
  EXPECT_EQ(dec.dwBitrate, 64000u);
  ASSERT_NE(dec.pvExtParam, nullptr);
  const u32 kAacLd[12] = {48, 21, 23, 6, 2, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(dec.pvExtParam, kAacLd, sizeof(kAacLd)), 0);

  // No codec in that direction: an all-zero record.
  for (u8 mode : {7, 22, 23}) {
    // dec is overwritten each time; a mode without a decoder must clear every byte, pvExtParam
    // included.
    GetAudDecParamOfMode(mode, &dec);
    const TAudDecParam zero{};
    EXPECT_EQ(std::memcmp(&dec, &zero, sizeof(dec)), 0) << int(mode);
  }
}

// The codec families the decoder and the encoder branch on: Opus is 21..24
// only, and no mode is both.
TEST(AudioModeTableTest, OpusModesAreTwentyOneToTwentyFourAndNeverAac) {
  // A u32 counter, because a u8 counter never exceeds 255 and the loop would not end.
  for (u32 m = 0; m <= 255; ++m) {
    SCOPED_TRACE(m);
    const u8 mode = static_cast<u8>(m);
    EXPECT_EQ(m >= 21 && m <= 24, IsOpusAudioMode(mode));
    EXPECT_FALSE(IsOpusAudioMode(mode) && IsAacAudioMode(mode));
  }
}

}  // namespace
