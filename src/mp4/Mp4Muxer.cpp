/*
 * Writes one MP4 through libavformat: Open creates the file, the Add calls describe streams and
 * collect parameter sets, and the Write calls add samples. WriteHeader runs once, on the first
 * video sample, on the audio queue's time limit or on Close. It builds the avcC from the sets kept
 * so far and sends out the queued audio. WritePacket derives every timestamp from the track's
 * sample count, so samples must come in order. Close writes the trailer only after a good header.
 * FreeContext resets the state so the object can be opened again.
 */
#include "mp4/Mp4Muxer.h"

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
}

#include "base/CodecWrapperLog.h"
#include "base/Platform.h"
#include "recordtransfer/rt_results.h"

namespace {

const int kMovieTimeScale = 90000;
const int kVideoTimeScale = 90000;
// MPEG-4 profile levels kept in the initial object descriptor.
const int kIodsAudioProfile = 2;
const int kIodsVideoProfile = 0x7F;
// Fragments: at every key frame and at least every second.
const char* const kFragmentDurationUs = "1000000";

// Turns an AVERROR code into libavutil's message for the logs; the zeroed buffer keeps the text
// terminated.
std::string AvErrorText(int err) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {0};
  av_strerror(err, buf, sizeof(buf));
  return buf;
}

// Lets a unique_ptr own an AVPacket, so every return path in WritePacket frees the packet and its
// data.
struct PacketDeleter {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};

// Replaces earlier extradata with a copy plus libavcodec's zeroed padding; on a failed allocation
// the parameters are left with null extradata and size 0.
bool SetExtradata(AVCodecParameters* par, const u8* data, size_t len) {
  av_freep(&par->extradata);
  par->extradata_size = 0;
  par->extradata = static_cast<uint8_t*>(av_mallocz(len + AV_INPUT_BUFFER_PADDING_SIZE));
  if (!par->extradata) {
    return false;
  }
  memcpy(par->extradata, data, len);
  par->extradata_size = static_cast<int>(len);
  return true;
}

// Reads exp-Golomb codes from an SPS payload, skipping emulation
// prevention bytes.
class SpsBitReader {
 public:
  // Drops each 0x03 that follows two zero bytes of the input, e.g. 00 00 03 01 is read as 00 00
  // 01.
  SpsBitReader(const u8* data, size_t size) {
    for (size_t i = 0; i < size; ++i) {
      if (i >= 2 && data[i] == 3 && data[i - 1] == 0 && data[i - 2] == 0) {
        continue;
      }
      rbsp_.push_back(data[i]);
    }
  }
  bool ok() const { return ok_; }
  // Reads n bits, most significant first; running past the end clears ok_ and returns 0, and every
  // later read fails the same way.
  u32 Bits(int n) {
    u32 v = 0;
    for (int i = 0; i < n; ++i) {
      if (pos_ >= rbsp_.size() * 8) {
        ok_ = false;
        return 0;
      }
      v = (v << 1) | ((rbsp_[pos_ / 8] >> (7 - pos_ % 8)) & 1u);
      ++pos_;
    }
    return v;
  }
  // Counts leading zero bits, then reads that many more, e.g. 00111 gives 2 zeros and suffix 3, so
  // (1<<2)-1+3 = 6; more than 31 zeros fails.
  u32 Ue() {
    int zeros = 0;
    while (ok_ && Bits(1) == 0) {
      if (++zeros > 31) {
        ok_ = false;
        return 0;
      }
    }
    return ok_ ? ((1u << zeros) - 1 + Bits(zeros)) : 0;
  }

 private:
  std::vector<u8> rbsp_;
  size_t pos_ = 0;
  bool ok_ = true;
};

// High profiles carry chroma format and bit depths in the avcC as well.
bool IsHighProfile(u8 profile) {
  return profile == 100 || profile == 110 || profile == 122 || profile == 144;
}

}  // namespace

CMp4Muxer::CMp4Muxer() = default;

// Closing here writes the header if it is still due and the index, so dropping the object also
// finishes the file.
CMp4Muxer::~CMp4Muxer() { Close(); }

int CMp4Muxer::Open(const char* pchPathUtf8, bool bFragmented) {
  // Reopening finishes and releases any earlier file first.
  Close();
  AVFormatContext* ctx = nullptr;
  int ret = avformat_alloc_output_context2(&ctx, nullptr, "mp4", pchPathUtf8);
  if (ret < 0 || !ctx) {
    LOG_ERROR("alloc mp4 context failed: %s\n", AvErrorText(ret).c_str());
    // A null context with a non-negative code is reported as ENOMEM, so callers always see a
    // negative code.
    return ret < 0 ? ret : AVERROR(ENOMEM);
  }
  // Made here, new and never through a link: an existing file or a link
  // with the name (one pointing out of the directory too) is refused.
  const plat::FileHandle hNew = plat::FileOpen(pchPathUtf8, plat::OpenMode::kCreateNew);
  if (hNew == plat::kNoFile) {
    const int err = plat::LastError();
    LOG_ERROR("cannot create %s: it exists or cannot be made (errno %d)\n", pchPathUtf8, err);
    avformat_free_context(ctx);
    // An errno of 0 is reported as EEXIST.
    return AVERROR(err != 0 ? err : EEXIST);
  }
  // Only the exclusive create is needed here; avio_open then writes into the empty file.
  plat::FileClose(hNew);
  ret = avio_open(&ctx->pb, pchPathUtf8, AVIO_FLAG_WRITE);
  if (ret < 0) {
    LOG_ERROR("cannot create %s: %s\n", pchPathUtf8, AvErrorText(ret).c_str());
    avformat_free_context(ctx);
    return ret;
  }
  m_pCtx = ctx;
  m_strPath = pchPathUtf8;
  m_bFragmented = bFragmented;
  return RT_S_OK;
}

u32 CMp4Muxer::AddAudioTrack(u32 dwSampleRate, u32 dwChannels, u32 dwSamplesPerFrame,
                             const u8 abyAsc[2], u32 dwPrimingSamples) {
  // Only before the header and only once per file; a zero rate, channel count or frame size
  // returns 0.
  if (!m_pCtx || m_bHeaderDone || m_tAudio.pStream || dwSampleRate == 0 || dwChannels == 0 ||
      dwSamplesPerFrame == 0) {
    return 0;
  }
  AVStream* st = avformat_new_stream(m_pCtx, nullptr);
  if (!st) {
    return 0;
  }
  AVCodecParameters* par = st->codecpar;
  par->codec_type = AVMEDIA_TYPE_AUDIO;
  par->codec_id = AV_CODEC_ID_AAC;
  par->profile = FF_PROFILE_AAC_LOW;
  par->sample_rate = static_cast<int>(dwSampleRate);
  av_channel_layout_default(&par->ch_layout, static_cast<int>(dwChannels));
  par->frame_size = static_cast<int>(dwSamplesPerFrame);
  if (!SetExtradata(par, abyAsc, 2)) {
    return 0;
  }
  // With a time base of 1/rate, each frame advances dwSamplesPerFrame ticks.
  st->time_base = AVRational{1, static_cast<int>(dwSampleRate)};
  m_tAudio.pStream = st;
  m_tAudio.dwTimeScale = dwSampleRate;
  m_tAudio.dwSampleDuration = dwSamplesPerFrame;
  // E.g. 1024 priming samples at 48000 Hz put the first frame at pts -1024, about -21 ms.
  m_tAudio.llStartPts = -static_cast<s64>(dwPrimingSamples);
  m_tAudio.qwSamples = 0;
  // Audio and video share the counter, so ids follow the order the tracks were added.
  return ++m_dwTracks;
}

u32 CMp4Muxer::AddVideoTrack(u32 dwWidth, u32 dwHeight, u32 dwFrameRate, u8 byProfile,
                             u8 byCompat, u8 byLevel) {
  if (!m_pCtx || m_bHeaderDone || m_tVideo.pStream || dwWidth == 0 || dwHeight == 0 ||
      dwFrameRate == 0 || dwFrameRate > kVideoTimeScale) {
    return 0;
  }
  AVStream* st = avformat_new_stream(m_pCtx, nullptr);
  if (!st) {
    return 0;
  }
  AVCodecParameters* par = st->codecpar;
  par->codec_type = AVMEDIA_TYPE_VIDEO;
  par->codec_id = AV_CODEC_ID_H264;
  // The sample entry carries 16-bit sizes.
  par->width = static_cast<int>(dwWidth & 0xFFFF);
  par->height = static_cast<int>(dwHeight & 0xFFFF);
  st->time_base = AVRational{1, kVideoTimeScale};
  st->avg_frame_rate = AVRational{static_cast<int>(dwFrameRate), 1};
  m_tVideo.pStream = st;
  m_tVideo.dwTimeScale = kVideoTimeScale;
  // Integer division: 25 fps gives exactly 3600 ticks, but 7 fps gives 12857, so the file's time
  // falls one tick behind every 7 frames.
  m_tVideo.dwSampleDuration = kVideoTimeScale / dwFrameRate;
  m_tVideo.llStartPts = 0;
  m_tVideo.qwSamples = 0;
  m_abyAvcProfile[0] = byProfile;
  m_abyAvcProfile[1] = byCompat;
  m_abyAvcProfile[2] = byLevel;
  // Sets kept before the video track are discarded; the SPS must be added after AddVideoTrack.
  m_vecSps.clear();
  m_vecPps.clear();
  return ++m_dwTracks;
}

bool CMp4Muxer::AddParamSet(const u8* pbyNalu, u32 dwLen) {
  if (!pbyNalu || dwLen == 0) {
    // Null or empty input counts as accepted.
    return true;
  }
  // Type 7 goes to the SPS list, every other type to the PPS list.
  std::vector<std::vector<u8>>& sets = ((pbyNalu[0] & 0x1F) == 7) ? m_vecSps : m_vecPps;
  // Exact repeats are accepted before and after the header.
  for (const std::vector<u8>& s : sets) {
    if (s.size() == dwLen && memcmp(s.data(), pbyNalu, dwLen) == 0) {
      return true;
    }
  }
  if (m_bHeaderDone) {
    return false;
  }
  // The avcC counts SPS in 5 bits and PPS in 8.
  if (sets.size() >= ((&sets == &m_vecSps) ? 31u : 255u) || dwLen > 0xFFFF) {
    return false;
  }
  sets.emplace_back(pbyNalu, pbyNalu + dwLen);
  return true;
}

std::vector<u8> CMp4Muxer::BuildAvcC(u8 byProfile, u8 byCompat, u8 byLevel,
                                     const std::vector<std::vector<u8>>& sps,
                                     const std::vector<std::vector<u8>>& pps) {
  // Version 1, profile, compatibility, level, 0xFF (length size minus one = 3, so 4-byte lengths),
  // then 0xE0 with the SPS count.
  std::vector<u8> out = {1, byProfile, byCompat, byLevel, 0xFC | 3,
                         static_cast<u8>(0xE0 | (sps.size() & 0x1F))};
  // Each set goes out behind its 16-bit big-endian length.
  auto put = [&out](const std::vector<u8>& set) {
    out.push_back(static_cast<u8>(set.size() >> 8));
    out.push_back(static_cast<u8>(set.size()));
    out.insert(out.end(), set.begin(), set.end());
  };
  for (const std::vector<u8>& s : sps) {
    put(s);
  }
  out.push_back(static_cast<u8>(pps.size()));
  for (const std::vector<u8>& p : pps) {
    put(p);
  }
  // At least one payload byte must follow the first four bytes.
  if (IsHighProfile(byProfile) && !sps.empty() && sps[0].size() > 4) {
    // header byte, profile, compatibility, level, then seq_parameter_set_id
    SpsBitReader br(sps[0].data() + 4, sps[0].size() - 4);
    br.Ue();
    const u32 chroma = br.Ue();
    if (chroma == 3) {
      br.Bits(1);  // separate_colour_plane_flag
    }
    const u32 lumaDepth = br.Ue();
    const u32 chromaDepth = br.Ue();
    // Depths are read as minus-8 values, e.g. 8-bit video reads 0 and gives 0xF8; a short SPS or a
    // value out of range leaves out the extension.
    if (br.ok() && chroma <= 3 && lumaDepth <= 6 && chromaDepth <= 6) {
      out.push_back(static_cast<u8>(0xFC | chroma));
      out.push_back(static_cast<u8>(0xF8 | lumaDepth));
      out.push_back(static_cast<u8>(0xF8 | chromaDepth));
      out.push_back(0);  // no SPS extensions
    }
  }
  return out;
}

int CMp4Muxer::WriteHeader() {
  if (m_bHeaderDone) {
    return m_nHeaderError;
  }
  // Marked done before any step can fail, so a failed header is never retried and m_nHeaderError
  // fails every later write.
  m_bHeaderDone = true;
  if (m_pCtx->nb_streams == 0) {
    m_nHeaderError = AVERROR(EINVAL);
    return m_nHeaderError;
  }
  // The avcC holds only the parameter sets kept up to now; later differing sets are refused by
  // AddParamSet.
  if (m_tVideo.pStream) {
    std::vector<u8> avcc =
        BuildAvcC(m_abyAvcProfile[0], m_abyAvcProfile[1], m_abyAvcProfile[2], m_vecSps, m_vecPps);
    if (!SetExtradata(m_tVideo.pStream->codecpar, avcc.data(), avcc.size())) {
      m_nHeaderError = AVERROR(ENOMEM);
      return m_nHeaderError;
    }
  }
  AVDictionary* opts = nullptr;
  av_dict_set_int(&opts, "movie_timescale", kMovieTimeScale, 0);
  av_dict_set_int(&opts, "skip_iods", 0, 0);
  av_dict_set_int(&opts, "iods_audio_profile", kIodsAudioProfile, 0);
  av_dict_set_int(&opts, "iods_video_profile", kIodsVideoProfile, 0);
  if (m_bFragmented) {
    // delay_moov: the moov goes out with the first fragment, so the edit
    // list that trims the audio priming is still written.
    av_dict_set(&opts, "movflags", "+frag_keyframe+delay_moov+default_base_moof", 0);
    av_dict_set(&opts, "frag_duration", kFragmentDurationUs, 0);
  } else {
    av_dict_set(&opts, "movflags", "+faststart", 0);
  }
  int ret = avformat_write_header(m_pCtx, &opts);
  // libavformat takes the options it knows; whatever is left in opts is freed here.
  av_dict_free(&opts);
  if (ret < 0) {
    LOG_ERROR("mp4 header of %s failed: %s\n", m_strPath.c_str(), AvErrorText(ret).c_str());
    m_nHeaderError = ret;
    return ret;
  }
  // Queued audio, in order.
  while (!m_queAudio.empty()) {
    QueuedSample s = std::move(m_queAudio.front());
    m_queAudio.pop_front();
    ret = WritePacket(m_tAudio, s.data.data(), static_cast<u32>(s.data.size()), true);
    // The rest of the queue is dropped; m_nHeaderError stays 0, so later writes still go ahead.
    if (ret < 0) {
      m_queAudio.clear();
      return ret;
    }
  }
  return RT_S_OK;
}

int CMp4Muxer::WritePacket(Track& track, const u8* pbyData, u32 dwLen, bool bSync) {
  std::unique_ptr<AVPacket, PacketDeleter> pkt(av_packet_alloc());
  if (!pkt || av_new_packet(pkt.get(), static_cast<int>(dwLen)) < 0) {
    return AVERROR(ENOMEM);
  }
  memcpy(pkt->data, pbyData, dwLen);
  const AVRational native{1, static_cast<int>(track.dwTimeScale)};
  // The muxer may have changed the stream's time base in the header.
  const AVRational tb = track.pStream->time_base;
  // E.g. 48000 Hz, 1024 samples per frame and 1024 priming: the third sample (count 2) gets 2048 -
  // 1024 = 1024.
  const s64 pts = track.llStartPts + static_cast<s64>(track.qwSamples * track.dwSampleDuration);
  // Rescaled from the track's own units into the stream's current time base.
  pkt->pts = av_rescale_q(pts, native, tb);
  // Equal pts and dts: samples go out in the order written, with no reordering offset.
  pkt->dts = pkt->pts;
  pkt->duration = av_rescale_q(track.dwSampleDuration, native, tb);
  pkt->stream_index = track.pStream->index;
  if (bSync) {
    pkt->flags |= AV_PKT_FLAG_KEY;
  }
  int ret = av_interleaved_write_frame(m_pCtx, pkt.get());
  if (ret < 0) {
    LOG_ERROR("mp4 sample write to %s failed: %s\n", m_strPath.c_str(), AvErrorText(ret).c_str());
    return ret;
  }
  // The count advances only on success, so a failed sample leaves no gap in the timestamps.
  ++track.qwSamples;
  if (m_bFragmented) {
    // Complete fragments reach the file at once, not when the buffer fills.
    avio_flush(m_pCtx->pb);
  }
  return RT_S_OK;
}

int CMp4Muxer::WriteAudioSample(const u8* pbyData, u32 dwLen) {
  if (!m_pCtx || !m_tAudio.pStream || !pbyData || dwLen == 0) {
    return AVERROR(EINVAL);
  }
  if (!m_bHeaderDone) {
    // At 48000 Hz and 1024 samples per frame, 1407 queued frames reach 30016 ms, so the 1408th
    // frame forces the header.
    const u64 waitingMs =
        static_cast<u64>(m_queAudio.size()) * m_tAudio.dwSampleDuration * 1000 / m_tAudio.dwTimeScale;
    if (waitingMs < kMaxQueuedAudioMs) {
      m_queAudio.push_back(QueuedSample{std::vector<u8>(pbyData, pbyData + dwLen)});
      return RT_S_OK;
    }
    LOG_WARN("no video after %u ms of audio: %s has no video track\n", kMaxQueuedAudioMs,
             m_strPath.c_str());
    // The queued audio goes out inside WriteHeader, before this frame, so the order is kept.
    int ret = WriteHeader();
    if (ret < 0) {
      return ret;
    }
  }
  if (m_nHeaderError < 0) {
    return m_nHeaderError;
  }
  return WritePacket(m_tAudio, pbyData, dwLen, true);
}

int CMp4Muxer::WriteVideoSample(const u8* pbyData, u32 dwLen, bool bSync) {
  if (!m_pCtx || !m_tVideo.pStream || !pbyData || dwLen == 0) {
    return AVERROR(EINVAL);
  }
  // The first call writes the header and the queued audio ahead of this sample; later calls return
  // the stored result.
  int ret = WriteHeader();
  if (ret < 0) {
    return ret;
  }
  return WritePacket(m_tVideo, pbyData, dwLen, bSync);
}

int CMp4Muxer::Close() {
  if (!m_pCtx) {
    return RT_S_OK;
  }
  // A header still due is written now, so a file with tracks but no samples still gets one; the
  // trailer needs a good header.
  int ret = WriteHeader();
  if (ret == 0) {
    ret = av_write_trailer(m_pCtx);
    if (ret < 0) {
      LOG_ERROR("mp4 index of %s failed: %s\n", m_strPath.c_str(), AvErrorText(ret).c_str());
    }
  } else if (m_pCtx->nb_streams == 0) {
    LOG_WARN("%s closed without any track\n", m_strPath.c_str());
  }
  // The context is freed whatever the outcome.
  FreeContext();
  return ret;
}

// Resets header state, tracks, parameter sets and the audio queue; the path, the fragmented flag
// and the profile bytes remain until the next Open or AddVideoTrack.
void CMp4Muxer::FreeContext() {
  if (m_pCtx) {
    avio_closep(&m_pCtx->pb);
    avformat_free_context(m_pCtx);
    m_pCtx = nullptr;
  }
  m_bHeaderDone = false;
  m_nHeaderError = 0;
  m_dwTracks = 0;
  m_tAudio = Track();
  m_tVideo = Track();
  m_vecSps.clear();
  m_vecPps.clear();
  m_queAudio.clear();
}
