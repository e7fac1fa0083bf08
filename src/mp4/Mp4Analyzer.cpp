/*
 * Describes an MP4 file and splits its first video and first audio track into raw
 * elementary-stream files. Analysis opens the file with libavformat and reads movie timescale,
 * duration and profile levels straight from the mvhd and iods boxes. It fills one TMp4TrackInfo
 * per kept track and stores the avcC parameter sets on the way. StartExtract needs a successful
 * Analysis with both tracks and builds the output names from those records. ExtractAll then
 * reopens the file with edit lists ignored, and ReadOneFrame writes each packet, rewriting video
 * from length-prefixed NAL units to start-code form. Destory resets this state at the start of
 * Analysis, on StartExtract(0) and in the destructor.
 */
#include "mp4/Mp4Analyzer.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <new>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/mathematics.h>
}

#include "base/CodecWrapperLog.h"
#include "base/Platform.h"
#include "record/RecordFile.h"
#include "recordtransfer/rt_results.h"

namespace {

const u8 kStartCode[4] = {0, 0, 0, 1};

struct FormatCloser {
  void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct PacketDeleter {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};

// What the movie header and the initial object descriptor say; libavformat
// keeps neither.
struct MovieBoxes {
  u32 dwTimeScale = 0;
  u64 qwDuration = 0;
  u8 byAudioProfileLevel = 0;
  u8 byVideoProfileLevel = 0;
};

// Walks the boxes between llPos and llEnd by their 32-bit size and type. A size of 1 means a
// 64-bit size follows, giving a 16-byte header, and a size of 0 means the box runs to llEnd. A
// size below its header or past llEnd ends the walk, which also keeps llPos always advancing.
// Example: a 24-byte ftyp at 0 and a 1000-byte moov at 24 step to 24, then recurse into 32..1024.
// The walk returns after moov, so boxes behind it are never visited.
void ReadMovieBox(AVIOContext* pb, s64 llPos, s64 llEnd, MovieBoxes* out) {
  while (llPos + 8 <= llEnd) {
    if (avio_seek(pb, llPos, SEEK_SET) < 0) {
      return;
    }
    u64 qwSize = avio_rb32(pb);
    const u32 dwType = avio_rb32(pb);
    s64 llHeader = 8;
    if (qwSize == 1) {
      qwSize = avio_rb64(pb);
      llHeader = 16;
    } else if (qwSize == 0) {
      qwSize = static_cast<u64>(llEnd - llPos);
    }
    if (qwSize < static_cast<u64>(llHeader) || qwSize > static_cast<u64>(llEnd - llPos)) {
      return;
    }
    if (dwType == MKBETAG('m', 'o', 'o', 'v')) {
      ReadMovieBox(pb, llPos + llHeader, llPos + static_cast<s64>(qwSize), out);
      return;
    }
    // Version 1 stores 64-bit creation and modification times (16 bytes) and a 64-bit duration;
    // version 0 stores 32-bit ones (8 bytes) and a 32-bit duration.
    if (dwType == MKBETAG('m', 'v', 'h', 'd')) {
      const int version = avio_r8(pb);
      avio_skip(pb, 3);
      if (version == 1) {
        avio_skip(pb, 16);
        out->dwTimeScale = avio_rb32(pb);
        out->qwDuration = avio_rb64(pb);
      } else {
        avio_skip(pb, 8);
        out->dwTimeScale = avio_rb32(pb);
        out->qwDuration = avio_rb32(pb);
      }
    } else if (dwType == MKBETAG('i', 'o', 'd', 's')) {
      avio_skip(pb, 4);  // version, flags
      avio_r8(pb);       // descriptor tag
      // The descriptor length takes up to 4 bytes, each flagging a further byte with 0x80; its
      // value is not needed, only skipped.
      for (int i = 0; i < 4 && (avio_r8(pb) & 0x80); ++i) {
      }
      const int idAndFlags = avio_rb16(pb);
      if (!(idAndFlags & 0x20)) {  // no URL: the profile levels follow
        avio_skip(pb, 2);          // object descriptor, scene
        out->byAudioProfileLevel = static_cast<u8>(avio_r8(pb));
        out->byVideoProfileLevel = static_cast<u8>(avio_r8(pb));
      }
    }
    llPos += static_cast<s64>(qwSize);
  }
}

// Opens the file a second time through avio, apart from the demuxer; if it cannot be opened, every
// field stays 0. A negative avio_size (size unknown) skips the walk.
MovieBoxes ReadMovieBoxes(const char* pchPath) {
  MovieBoxes boxes;
  AVIOContext* pb = nullptr;
  if (avio_open(&pb, pchPath, AVIO_FLAG_READ) < 0) {
    return boxes;
  }
  ReadMovieBox(pb, 0, avio_size(pb), &boxes);
  avio_closep(&pb);
  return boxes;
}

// Null becomes an empty string; snprintf always terminates and truncates to size.
void CopyText(char* dst, size_t size, const char* src) {
  snprintf(dst, size, "%s", src ? src : "");
}

const char* MetaValue(AVStream* st, const char* key) {
  AVDictionaryEntry* e = av_dict_get(st->metadata, key, nullptr, 0);
  return e ? e->value : "";
}

// 900000 units at timescale 90000 give 10000 ms; a zero timescale gives 0 instead of dividing by
// zero.
u32 DurationMs(u64 qwDuration, u32 dwTimeScale) {
  return dwTimeScale == 0 ? 0 : static_cast<u32>(qwDuration * 1000 / dwTimeScale);
}

// Parameter sets of an avcC; false when it is not one.
bool ParseAvcC(const u8* p, int size, u32* pdwLengthSize, std::vector<std::vector<u8>>* sps,
               std::vector<std::vector<u8>>* pps) {
  // Byte 0 must be 1. The low 2 bits of byte 4 are the length size minus one, so 0xFF gives 4. The
  // low 5 bits of byte 5 count the SPS, each a 16-bit length and its bytes, and then a full byte
  // counts the PPS. Sets are appended, and entries added before a truncation is detected remain.
  if (!p || size < 7 || p[0] != 1) {
    return false;
  }
  *pdwLengthSize = (p[4] & 3) + 1u;
  int pos = 5;
  for (int list = 0; list < 2; ++list) {
    if (pos >= size) {
      return false;
    }
    int count = list == 0 ? (p[pos] & 0x1F) : p[pos];
    ++pos;
    for (int i = 0; i < count; ++i) {
      if (pos + 2 > size) {
        return false;
      }
      const int len = (p[pos] << 8) | p[pos + 1];
      pos += 2;
      if (pos + len > size) {
        return false;
      }
      (list == 0 ? sps : pps)->emplace_back(p + pos, p + pos + len);
      pos += len;
    }
  }
  return true;
}

}  // namespace

CMp4Analyzer::CMp4Analyzer()
    : m_pFile(nullptr),
      m_bAnalysed(FALSE),
      dwTimeScale(0),
      qwDuration(0),
      dwDurationMs(0),
      dwTrackCount(0),
      m_nVideoStream(-1),
      m_nAudioStream(-1) {}

CMp4Analyzer::~CMp4Analyzer() { Destory(); }

// The directory must be shorter than MAX_MC_PATH; null clears the setting, so StartExtract falls
// back to the input file's directory.
int CMp4Analyzer::SetExtractDir(const char* pchDir) {
  if (pchDir && strnlen(pchDir, MAX_MC_PATH) >= MAX_MC_PATH) {
    LOG_ERROR("[Out] extract directory too long\n");
    return RT_ERR_PATH;
  }
  m_strExtractDir = pchDir ? pchDir : "";
  return RT_S_OK;
}

// ".mp4" may occur anywhere in the name and is case-sensitive, so "a.mp4.bak" passes and "A.MP4"
// fails. Earlier results are released only after these checks, so a rejected name leaves the last
// analysis intact.
int CMp4Analyzer::Analysis(char* pchFileName) {
  if (!pchFileName) {
    LOG_ERROR("[Out] Input pbyFileName is NULL\n");
    return RT_S_FAIL;
  }
  if (!strstr(pchFileName, ".mp4")) {
    LOG_ERROR("[Out] Input pbyFileName doesn't include substring \".mp4\"\n");
    return RT_ERR_PATH;
  }
  if (strnlen(pchFileName, MAX_MC_PATH) >= MAX_MC_PATH) {
    LOG_ERROR("[Out] Input pbyFileName is too long\n");
    return RT_ERR_PATH;
  }
  Destory();
  AVFormatContext* ctx = nullptr;
  if (avformat_open_input(&ctx, pchFileName, nullptr, nullptr) < 0) {
    LOG_ERROR("[Out] MP4Read() fail.\n");
    return RT_S_FAIL;
  }
  m_pFile = ctx;
  m_strFileName = pchFileName;
  // Probes packets to fill in the codec parameters and frame rates used below.
  avformat_find_stream_info(ctx, nullptr);

  const MovieBoxes boxes = ReadMovieBoxes(pchFileName);
  dwTimeScale = boxes.dwTimeScale;
  qwDuration = boxes.qwDuration;
  // ctx->duration is in AV_TIME_BASE (microsecond) units, so 10000000 at timescale 1000 becomes
  // 10000.
  if (qwDuration == 0 && dwTimeScale != 0 && ctx->duration > 0) {
    // Fragmented files leave the movie header's duration at 0.
    qwDuration = static_cast<u64>(av_rescale(ctx->duration, dwTimeScale, AV_TIME_BASE));
  }
  dwDurationMs = DurationMs(qwDuration, dwTimeScale);
  dwTrackCount = ctx->nb_streams;

  for (unsigned i = 0; i < ctx->nb_streams; ++i) {
    AVStream* st = ctx->streams[i];
    const bool bVideo = st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
    const bool bAudio = st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO;
    // Only the first video and the first audio stream are described; later ones and other media
    // types are skipped, though dwTrackCount counts them.
    if ((bVideo && m_ptVideo) || (bAudio && m_ptAudio) || (!bVideo && !bAudio)) {
      continue;
    }
    // On allocation failure the method returns with m_bAnalysed still FALSE and the file left
    // open.
    std::unique_ptr<TMp4TrackInfo> info(new (std::nothrow) TMp4TrackInfo);
    if (!info) {
      LOG_ERROR("[quit]>>> m_pvTrackInfo is NULL.\n");
      return RT_ERR_NO_OBJECT;
    }
    // Zeroing first means fields not filled below, such as the H.264 fields of an audio track,
    // read 0.
    memset(info.get(), 0, sizeof(TMp4TrackInfo));
    TMp4TrackInfo& t = *info;
    AVCodecParameters* par = st->codecpar;
    t.dwTrackId = static_cast<u32>(st->id);
    CopyText(t.achTrackType, sizeof(t.achTrackType), bVideo ? "vide" : "soun");
    // codec_tag holds the four characters lowest byte first, so an 'avc1' tag yields "avc1"; zero
    // bytes become spaces.
    for (int b = 0; b < 4; ++b) {
      const char c = static_cast<char>((par->codec_tag >> (8 * b)) & 0xFF);
      t.achTrackMediaDataName[b] = c ? c : ' ';
    }
    CopyText(t.achTrackLanguage, sizeof(t.achTrackLanguage), MetaValue(st, "language"));
    CopyText(t.achTrackName, sizeof(t.achTrackName), MetaValue(st, "handler_name"));
    // Only a 1/den time base maps to a track timescale; any other leaves it 0, which also makes
    // the millisecond duration 0.
    t.dwTrackTimeScale = st->time_base.num == 1 ? static_cast<u32>(st->time_base.den) : 0;
    t.qwTrackDuration = st->duration == AV_NOPTS_VALUE ? 0 : static_cast<u64>(st->duration);
    t.dwTrackDurationMs = DurationMs(t.qwTrackDuration, t.dwTrackTimeScale);
    const int entries = avformat_index_get_entries_count(st);
    t.dwTrackNumberOfSamples = st->nb_frames > 0 ? static_cast<u32>(st->nb_frames) : static_cast<u32>(entries);
    // Index timestamps 0, 1024, 2048 give a fixed duration of 1024, while 0, 1024, 2000 give 0. A
    // single entry also gives 0, since bFixed starts false then. llDelta of -1 marks that no gap
    // has been seen yet, and the same pass keeps the largest entry size.
    s64 llDelta = -1;
    bool bFixed = entries > 1;
    for (int e = 0; e < entries; ++e) {
      const AVIndexEntry* ie = avformat_index_get_entry(st, e);
      if (static_cast<u32>(ie->size) > t.dwTrackMaxSampleSize) {
        t.dwTrackMaxSampleSize = static_cast<u32>(ie->size);
      }
      if (e > 0) {
        const s64 d = ie->timestamp - avformat_index_get_entry(st, e - 1)->timestamp;
        bFixed = bFixed && (llDelta < 0 || d == llDelta);
        llDelta = d;
      }
    }
    t.qwFixedSampleDuration = (bFixed && llDelta > 0) ? static_cast<u64>(llDelta) : 0;
    t.dwTrackBitRate = static_cast<u32>(par->bit_rate);
    const double dSecs = t.dwTrackTimeScale ? static_cast<double>(t.qwTrackDuration) / t.dwTrackTimeScale : 0.0;
    const char* pchProfile = avcodec_profile_name(par->codec_id, par->profile);
    if (bVideo) {
      t.byVideoProfileLevel = boxes.byVideoProfileLevel;
      t.dwTrackWidth = static_cast<u32>(par->width);
      t.dwTrackHeight = static_cast<u32>(par->height);
      t.dwTrackFrameRate = st->avg_frame_rate.den ? static_cast<u32>(av_q2d(st->avg_frame_rate)) : 0;
      // For extradata that is not an avcC, the length size stays 0 (ReadOneFrame then assumes 4)
      // and profile and level stay 0. Otherwise bytes 1 and 3 hold the profile and level.
      if (ParseAvcC(par->extradata, par->extradata_size, &t.dwTrackH264LengthSize, &m_vecSps, &m_vecPps)) {
        t.byTrackH264Profile = par->extradata[1];
        t.byTrackH264Level = par->extradata[3];
      }
      // The level prints as tens and units: level 31 shows as "3.1".
      snprintf(t.achTrackInfo, sizeof(t.achTrackInfo),
               "%u\tvideo\t%s %s@%u.%u, %.3f secs, %u kbps, %ux%u @ %f fps", t.dwTrackId,
               avcodec_get_name(par->codec_id), pchProfile ? pchProfile : "",
               t.byTrackH264Level / 10u, t.byTrackH264Level % 10u, dSecs, t.dwTrackBitRate / 1000,
               t.dwTrackWidth, t.dwTrackHeight, st->avg_frame_rate.den ? av_q2d(st->avg_frame_rate) : 0.0);
      m_nVideoStream = static_cast<int>(i);
      m_ptVideo = std::move(info);
    } else {
      t.byAudioProfileLevel = boxes.byAudioProfileLevel;
      t.byAudioChannels = static_cast<u32>(par->ch_layout.nb_channels);
      // The top 5 bits of the first config byte are the audio object type: 0x12 gives 2.
      if (par->extradata && par->extradata_size >= 2) {
        t.achTrackESConfiguration[0] = par->extradata[0];
        t.achTrackESConfiguration[1] = par->extradata[1];
        t.byTrackAudioMpeg4Type = static_cast<u8>(par->extradata[0] >> 3);
      }
      snprintf(t.achTrackInfo, sizeof(t.achTrackInfo),
               "%u\taudio\tMPEG-4 %s %s, %.3f secs, %u kbps, %u Hz", t.dwTrackId,
               avcodec_get_name(par->codec_id), pchProfile ? pchProfile : "", dSecs,
               t.dwTrackBitRate / 1000, static_cast<u32>(par->sample_rate));
      m_nAudioStream = static_cast<int>(i);
      m_ptAudio = std::move(info);
    }
  }
  m_bAnalysed = TRUE;
  return RT_S_OK;
}

int CMp4Analyzer::Stats() {
  LOG_INFO("[MP4] dwTrackCount: %u\n", dwTrackCount);
  LOG_INFO("[MP4]  dwTimeScale: %u\n", dwTimeScale);
  LOG_INFO("[MP4]   qwDuration: %" PRIu64 "\n", qwDuration);
  LOG_INFO("[MP4] dwDurationMs: %u\n", dwDurationMs);
  const struct {
    const char* tag;
    const TMp4TrackInfo* t;
  } kTracks[] = {{"[Video]", m_ptVideo.get()}, {"[Audio]", m_ptAudio.get()}};
  for (const auto& k : kTracks) {
    if (!k.t) {
      continue;
    }
    const char* g = k.tag;
    const TMp4TrackInfo& t = *k.t;
    LOG_INFO("%s              dwTrackId: %u\n", g, t.dwTrackId);
    LOG_INFO("%s           achTrackType: %s\n", g, t.achTrackType);
    LOG_INFO("%s  achTrackMediaDataName: %s\n", g, t.achTrackMediaDataName);
    LOG_INFO("%s           achTrackInfo: %s\n", g, t.achTrackInfo);
    LOG_INFO("%s       achTrackLanguage: %s\n", g, t.achTrackLanguage);
    LOG_INFO("%s           achTrackName: %s\n", g, t.achTrackName);
    LOG_INFO("%s       dwTrackTimeScale: %u\n", g, t.dwTrackTimeScale);
    LOG_INFO("%s        qwTrackDuration: %" PRIu64 "\n", g, t.qwTrackDuration);
    LOG_INFO("%s      dwTrackDurationMs: %u\n", g, t.dwTrackDurationMs);
    LOG_INFO("%s  qwFixedSampleDuration: %" PRIu64 "\n", g, t.qwFixedSampleDuration);
    LOG_INFO("%s dwTrackNumberOfSamples: %u\n", g, t.dwTrackNumberOfSamples);
    LOG_INFO("%s   dwTrackMaxSampleSize: %u\n", g, t.dwTrackMaxSampleSize);
    LOG_INFO("%s         dwTrackBitRate: %u\n", g, t.dwTrackBitRate);
    if (k.t == m_ptVideo.get()) {
      LOG_INFO("[Video]    byVideoProfileLevel: %X\n", t.byVideoProfileLevel);
      LOG_INFO("[Video]           dwTrackWidth: %u\n", t.dwTrackWidth);
      LOG_INFO("[Video]          dwTrackHeight: %u\n", t.dwTrackHeight);
      LOG_INFO("[Video]       dwTrackFrameRate: %u\n", t.dwTrackFrameRate);
      LOG_INFO("[Video]  dwTrackH264LengthSize: %u\n", t.dwTrackH264LengthSize);
      LOG_INFO("[Video]     byTrackH264Profile: %u\n", t.byTrackH264Profile);
      LOG_INFO("[Video]       byTrackH264Level: %u\n", t.byTrackH264Level);
      LOG_INFO("[Video]             dwIdrCount: %u\n", t.dwIdrCount);
    } else {
      LOG_INFO("[Audio]    byAudioProfileLevel: %X\n", t.byAudioProfileLevel);
      LOG_INFO("[Audio]  byTrackAudioMpeg4Type: %u\n", t.byTrackAudioMpeg4Type);
      LOG_INFO("[Audio]        byAudioChannels: %u\n", t.byAudioChannels);
      LOG_INFO("[Audio]achTrackESConfiguration: %X,%X\n", t.achTrackESConfiguration[0],
               t.achTrackESConfiguration[1]);
    }
  }
  return RT_S_OK;
}

// nStart 0 releases everything, the analysis included, so Analysis must run again before the next
// extraction.
int CMp4Analyzer::StartExtract(int nStart) {
  if (nStart == 0) {
    Destory();
    return RT_S_OK;
  }
  if (!m_bAnalysed) {
    LOG_ERROR("[Out] no successful Analysis: nothing to extract\n");
    return RT_S_FAIL;
  }
  if (!m_ptVideo || !m_ptAudio) {
    LOG_ERROR("[Out] the file lacks a %s track\n", m_ptVideo ? "audio" : "video");
    return RT_S_FAIL;
  }
  const TMp4TrackInfo& v = *m_ptVideo;
  const TMp4TrackInfo& a = *m_ptAudio;
  // dwIdrCount is set to the number of SPS entries that ParseAvcC stored.
  m_ptVideo->dwIdrCount = static_cast<u32>(m_vecSps.size());

  // Without an extract directory the input's directory is used: "/rec/a.mp4" gives "/rec/",
  // "/a.mp4" gives "/" and "a.mp4" gives "./". dir is never empty here, so back() is valid.
  std::string dir = m_strExtractDir;
  if (dir.empty()) {
    const size_t slash = m_strFileName.rfind('/');
    dir = slash == std::string::npos ? "." : m_strFileName.substr(0, slash == 0 ? 1 : slash);
  }
  if (dir.back() != '/') {
    dir += '/';
  }
  char achName[MAX_MC_PATH];
  snprintf(achName, sizeof(achName), "%ux%u@%u_%uF.%.4s", v.dwTrackWidth, v.dwTrackHeight,
           v.dwTrackFrameRate, v.dwTrackNumberOfSamples, v.achTrackMediaDataName);
  const std::string videoPath = dir + achName;
  snprintf(achName, sizeof(achName), "%uHz_%uchl_%uF.%.4s", a.dwTrackTimeScale, a.byAudioChannels,
           a.dwTrackNumberOfSamples, a.achTrackMediaDataName);
  const std::string audioPath = dir + achName;
  return ExtractAll(videoPath.c_str(), audioPath.c_str());
}

// Both output files must open before anything is read; if either fails, both are dropped.
int CMp4Analyzer::ExtractAll(const char* pchVideoName, const char* pchAudioName) {
  m_pcVideoOut.reset(new (std::nothrow) CRecordFile);
  m_pcAudioOut.reset(new (std::nothrow) CRecordFile);
  if (!m_pcVideoOut || !m_pcAudioOut ||
      m_pcVideoOut->Open(plat::Utf8ToWide(pchVideoName).c_str(), 0) != RT_OK ||
      m_pcAudioOut->Open(plat::Utf8ToWide(pchAudioName).c_str(), 0) != RT_OK) {
    LOG_ERROR("[Out] cannot create %s or %s\n", pchVideoName, pchAudioName);
    m_pcVideoOut.reset();
    m_pcAudioOut.reset();
    return RT_S_FAIL;
  }
  m_strVideoOut = pchVideoName;
  m_strAudioOut = pchAudioName;
  // A second reader that hands out every stored sample (the edit lists
  // would hide the audio priming).
  AVFormatContext* raw = nullptr;
  AVDictionary* opts = nullptr;
  av_dict_set_int(&opts, "ignore_editlist", 1, 0);
  const int ret = avformat_open_input(&raw, m_strFileName.c_str(), nullptr, &opts);
  av_dict_free(&opts);
  if (ret < 0) {
    LOG_ERROR("[Out] MP4Read() fail.\n");
    m_pcVideoOut.reset();
    m_pcAudioOut.reset();
    return RT_S_FAIL;
  }
  std::unique_ptr<AVFormatContext, FormatCloser> reader(raw);
  u32 dwVideo = 0;
  u32 dwAudio = 0;
  // Reads until ReadOneFrame returns 0, at end of file or on a read error alike; the result is
  // RT_S_OK either way.
  while (ReadOneFrame(reader.get(), &dwVideo, &dwAudio) == 1) {
  }
  LOG_INFO("mp4 inlcude %d video fame, %d audio frame\n", static_cast<int>(dwVideo),
           static_cast<int>(dwAudio));
  m_pcVideoOut.reset();
  m_pcAudioOut.reset();
  return RT_S_OK;
}

// Returns 0 only when no packet could be allocated or read. Packets of other streams are consumed
// and return 1, so the loop goes on, and audio packets are written unchanged.
int CMp4Analyzer::ReadOneFrame(AVFormatContext* pCtx, u32* pdwVideo, u32* pdwAudio) {
  std::unique_ptr<AVPacket, PacketDeleter> pkt(av_packet_alloc());
  if (!pkt || av_read_frame(pCtx, pkt.get()) < 0) {
    return 0;
  }
  if (pkt->stream_index == m_nAudioStream && m_pcAudioOut) {
    m_pcAudioOut->Write(pkt->data, static_cast<unsigned>(pkt->size));
    ++*pdwAudio;
    return 1;
  }
  if (pkt->stream_index != m_nVideoStream || !m_pcVideoOut) {
    return 1;
  }
  ++*pdwVideo;
  // Before each key frame the first SPS and first PPS are written, each behind a start code, so
  // every key frame in the output is preceded by its parameter sets.
  if ((pkt->flags & AV_PKT_FLAG_KEY) && !m_vecSps.empty() && !m_vecPps.empty()) {
    std::vector<u8> head(kStartCode, kStartCode + 4);
    head.insert(head.end(), m_vecSps[0].begin(), m_vecSps[0].end());
    head.insert(head.end(), kStartCode, kStartCode + 4);
    head.insert(head.end(), m_vecPps[0].begin(), m_vecPps[0].end());
    m_pcVideoOut->Write(head.data(), static_cast<unsigned>(head.size()));
  }
  // Every length field becomes a start code, not only the first.
  const u32 dwLenSize = m_ptVideo->dwTrackH264LengthSize ? m_ptVideo->dwTrackH264LengthSize : 4;
  std::vector<u8> out;
  out.reserve(static_cast<size_t>(pkt->size) + 16);
  size_t pos = 0;
  const size_t size = static_cast<size_t>(pkt->size);
  // With a length size of 4, 00 00 00 05 + 5 bytes + 00 00 00 03 + 3 bytes becomes 00 00 00 01 + 5
  // bytes + 00 00 00 01 + 3 bytes. Trailing bytes shorter than one length field are dropped.
  while (pos + dwLenSize <= size) {
    size_t len = 0;
    for (u32 b = 0; b < dwLenSize; ++b) {
      len = (len << 8) | pkt->data[pos + b];
    }
    pos += dwLenSize;
    if (len > size - pos) {
      len = size - pos;  // a damaged length: keep what is there
    }
    out.insert(out.end(), kStartCode, kStartCode + 4);
    out.insert(out.end(), pkt->data + pos, pkt->data + pos + len);
    pos += len;
  }
  m_pcVideoOut->Write(out.data(), static_cast<unsigned>(out.size()));
  return 1;
}

// Resets everything Analysis and extraction set but keeps the extract directory; it can be called
// repeatedly, since each step only clears or releases.
int CMp4Analyzer::Destory() {
  m_vecSps.clear();
  m_vecPps.clear();
  if (m_pFile) {
    LOG_INFO("close mp4 file\n");
    avformat_close_input(&m_pFile);
  }
  m_pcVideoOut.reset();
  m_pcAudioOut.reset();
  m_ptVideo.reset();
  m_ptAudio.reset();
  m_nVideoStream = -1;
  m_nAudioStream = -1;
  m_bAnalysed = FALSE;
  dwTimeScale = 0;
  qwDuration = 0;
  dwDurationMs = 0;
  dwTrackCount = 0;
  m_strFileName.clear();
  return RT_S_OK;
}
