// H.264 encoding on libx264: Annex B with SPS/PPS before every IDR, no
// B-frames. Without look-ahead every picture comes out of the call that takes
// it in; with it (extension 420) x264 holds pictures back for the rate
// planning and its frame threads and hands them out in order later.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <stdint.h>
extern "C" {
#include <x264.h>
}

#include "MbChangeFinder.h"
#include "MbSkipMap.h"
#include "VuCommon.h"
#include "VuEncoder.h"

namespace zqcodec {

namespace {

// x264 refuses a longer look-ahead.
const u32 kMaxLookAhead = 250;

struct X264Deleter {
  void operator()(x264_t* h) const { x264_encoder_close(h); }
};

class CX264Encoder : public CVuEncoder {
 public:
  l32 Open(const TVideoUnitEncParam& p, const ExtValues& ext) {
    x264_param_t xp;
    const bool bLookAhead = ext.lookAhead != 0;
    // Tuned for fidelity (no psycho-visual rate-distortion, variance-based
    // adaptive quantisation): at these rates it gives a higher SSIM for less
    // time than the psycho-visual default.
    if (x264_param_default_preset(&xp, PresetOfQuality(p.u32Quality), bLookAhead ? "ssim" : "ssim,zerolatency") < 0) {
      return ZQ_ERR_VU_OPEN;
    }
    // "superfast" with P 8x8 partitions: +0.0003 SSIM for 10 % more time,
    // the cheapest step up from the bare preset.
    if (p.u32Quality < 2048) xp.analyse.inter |= X264_ANALYSE_PSUB16x16;
    xp.i_log_level = X264_LOG_ERROR;
    xp.i_threads = ext.threads > 1 ? static_cast<int>(ext.threads) : 1;
    if (bLookAhead) {
      // Rate planned over the coming pictures with the macroblock tree;
      // frame threads keep both cores busy where slices would wait.
      xp.rc.i_lookahead = static_cast<int>(std::min<u32>(ext.lookAhead, kMaxLookAhead));
      xp.rc.b_mb_tree = 1;
      // Chosen by per-window SSIM on composed conference pictures: hexagon
      // search with sub-pixel level 2 gives detailed windows +0.0006 to
      // +0.0014 for about 20 % more encoder time, three reference pictures
      // another +0.0006 on the most detailed one for about 15 %; variance AQ
      // instead of auto-variance leaves fine detail more bits; a lower qcomp
      // and a tighter rate tolerance keep the average within a few percent
      // of the target where the scene grows harder over time.
      xp.analyse.i_me_method = X264_ME_HEX;
      xp.analyse.i_subpel_refine = std::max(xp.analyse.i_subpel_refine, 2);
      xp.i_frame_reference = std::max(xp.i_frame_reference, 3);
      xp.rc.i_aq_mode = X264_AQ_VARIANCE;
      xp.rc.f_qcompress = 0.5f;
      xp.rc.f_rate_tolerance = 0.5f;
      xp.b_sliced_threads = 0;
      // The planning runs in the calling thread: no second queue of
      // pictures waiting for it (about 8 MB less at 1080p).
      xp.i_sync_lookahead = 0;
    } else {
      xp.b_sliced_threads = xp.i_threads > 1 ? 1 : 0;
    }
    xp.i_width = static_cast<int>(p.u32Width);
    xp.i_height = static_cast<int>(p.u32Height);
    xp.i_csp = X264_CSP_I420;
    const u32 fps = p.u32MaxFrameRate != 0 ? p.u32MaxFrameRate : 25;
    xp.i_fps_num = fps;
    xp.i_fps_den = 1;
    xp.i_timebase_num = 1;
    xp.i_timebase_den = fps;
    xp.b_vfr_input = 0;
    xp.i_bframe = 0;  // output order stays input order: no composition offsets
    xp.b_annexb = 1;
    xp.b_repeat_headers = 1;
    xp.b_aud = 0;
    // Key frames are placed here (every IDRInterval pictures and on request),
    // never by x264 itself.
    xp.i_keyint_max = X264_KEYINT_MAX_INFINITE;
    xp.i_scenecut_threshold = 0;
    m_dwIdrInterval = p.u32IDRInterval;
    xp.b_intra_refresh = 0;
    // Average bit rate; the VBV (peaks up to twice the rate, two seconds of
    // buffer) bounds bursts but leaves key frames the bits they need.
    // The host gives its kbit/s times 1024.
    const int kbps = std::max(1, static_cast<int>(p.u32MaxBitRate / 1024));
    xp.rc.i_rc_method = X264_RC_ABR;
    xp.rc.i_bitrate = kbps;
    // With frame threads the VBV makes the output depend on the threads'
    // timing (two runs of one transfer would differ); a file needs no VBV.
    if (!bLookAhead) {
      xp.rc.i_vbv_max_bitrate = 2 * kbps;
      xp.rc.i_vbv_buffer_size = 2 * kbps;
    }
    if (p.u32MinQP != 0 || p.u32MaxQP != 0) {
      const int qmin = std::min<int>(static_cast<int>(p.u32MinQP), 51);
      const int qmax = p.u32MaxQP != 0 ? std::min<int>(static_cast<int>(p.u32MaxQP), 69) : 69;
      xp.rc.i_qp_min = std::min(qmin, qmax);
      xp.rc.i_qp_max = std::max(qmin, qmax);
    }
    if (ext.slice != 0) {
      if (ext.slice >= 0x10000) {
        xp.i_slice_count = static_cast<int>(ext.slice >> 16);
      } else {
        xp.i_slice_max_size = static_cast<int>(ext.slice);
      }
    }
    m_dwKeyQp = std::min<u32>(ext.keyFrameQp, 51);
    if (ext.mbUnchanged > ZQ_MB_UNCHANGED_FOUND) return ZQ_ERR_VU_PARAM;
    if (ext.mbUnchanged != 0) {
      // x264 skips a marked macroblock only while its reference was coded
      // at the same or a finer quantiser; CMbSkipMap adds the pictures of
      // refinement before it is marked at all.
      xp.analyse.b_mb_info = 1;
      xp.analyse.b_mb_info_update = 0;
      const u32 mbs = ((p.u32Width + 15) / 16) * ((p.u32Height + 15) / 16);
      m_skipMap.reset(new CMbSkipMap(mbs));
      if (ext.mbUnchanged == ZQ_MB_UNCHANGED_FOUND) {
        m_finder.reset(new CMbChangeFinder(p.u32Width, p.u32Height));
        m_found.resize(mbs);
      }
    }
    if (x264_param_apply_profile(&xp, "high") < 0) return ZQ_ERR_VU_OPEN;
    m_enc.reset(x264_encoder_open(&xp));
    if (!m_enc) return ZQ_ERR_VU_OPEN;
    m_width = xp.i_width;
    m_height = xp.i_height;
    m_yStride = static_cast<int>(p.u32InYStride != 0 ? p.u32InYStride : p.u32Width);
    m_uvStride = static_cast<int>(p.u32InUVStride != 0 ? p.u32InUVStride : p.u32Width / 2);
    m_inHeight = static_cast<int>(p.u32InHeight != 0 ? p.u32InHeight : p.u32Height);
    return 0;
  }

  l32 Encode(const TVideoUnitEncInput& in, TVideoUnitEncOutput* out) override {
    x264_picture_t pic;
    x264_picture_init(&pic);
    pic.img.i_csp = X264_CSP_I420;
    pic.img.i_plane = 3;
    u8* y = const_cast<u8*>(in.pu8YUV);
    u8* u = y + static_cast<size_t>(m_yStride) * m_inHeight;
    u8* v = u + static_cast<size_t>(m_uvStride) * (m_inHeight / 2);
    pic.img.plane[0] = y;
    pic.img.plane[1] = u;
    pic.img.plane[2] = v;
    pic.img.i_stride[0] = m_yStride;
    pic.img.i_stride[1] = m_uvStride;
    pic.img.i_stride[2] = m_uvStride;
    pic.i_pts = m_pts++;
    const bool key = in.u32KeyRequest != 0 || m_dwPictures == 0 ||
                     (m_dwIdrInterval != 0 && m_dwSinceKey >= m_dwIdrInterval);
    pic.i_type = key ? X264_TYPE_IDR : X264_TYPE_P;
    if (key && m_dwKeyQp != 0) pic.i_qpplus1 = static_cast<int>(m_dwKeyQp) + 1;
    if (m_skipMap) {
      const l32 ret = MarkUnchanged(in, key, &pic);
      if (ret != 0) return ret;
    }

    x264_nal_t* nals = nullptr;
    int nalCount = 0;
    x264_picture_t picOut;
    const int size = x264_encoder_encode(m_enc.get(), &nals, &nalCount, &pic, &picOut);
    if (size < 0) return ZQ_ERR_VU_ENCODE;
    ++m_dwPictures;
    m_dwSinceKey = key ? 1 : m_dwSinceKey + 1;
    return HandOut(size, nals, picOut, out);
  }

  l32 Flush(TVideoUnitEncOutput* out) override {
    // With frame threads a flushing call may finish no picture yet while
    // others are still delayed: an empty answer would read as "none left"
    // and the pictures still inside would be lost.
    for (;;) {
      if (x264_encoder_delayed_frames(m_enc.get()) <= 0) return CVuEncoder::Flush(out);
      x264_nal_t* nals = nullptr;
      int nalCount = 0;
      x264_picture_t picOut;
      const int size = x264_encoder_encode(m_enc.get(), &nals, &nalCount, nullptr, &picOut);
      if (size < 0) return ZQ_ERR_VU_ENCODE;
      if (size > 0) return HandOut(size, nals, picOut, out);
    }
  }

 private:
  // Hands x264 the flags of this picture's macroblocks (a copy it frees when
  // it is done with the picture, which look-ahead holds back).
  l32 MarkUnchanged(const TVideoUnitEncInput& in, bool key, x264_picture_t* pic) {
    const TVideoUnitEncInputV2* v2 =
        in.au32Reserved[0] == ZQ_ENC_INPUT_V2 ? reinterpret_cast<const TVideoUnitEncInputV2*>(&in) : nullptr;
    const u8* unchanged = v2 != nullptr ? v2->pu8MbUnchanged : nullptr;
    if (m_finder) {
      m_finder->Next(pic->img.plane[0], static_cast<u32>(m_yStride), pic->img.plane[1], pic->img.plane[2],
                     static_cast<u32>(m_uvStride), m_found.data());
      unchanged = m_found.data();
    } else if (unchanged != nullptr && (v2->u32MbCols != static_cast<u32>((m_width + 15) / 16) ||
                                        v2->u32MbRows != static_cast<u32>((m_height + 15) / 16))) {
      return ZQ_ERR_VU_PARAM;
    }
    u8* flags = static_cast<u8*>(std::malloc(m_skipMap->Size()));
    if (flags == nullptr) return ZQ_ERR_VU_NO_MEMORY;
    if (m_skipMap->Next(unchanged, v2 != nullptr ? v2->u32SkipFrom : 0, key, flags) == 0) {
      std::free(flags);
      return 0;
    }
    pic->prop.mb_info = flags;
    pic->prop.mb_info_free = std::free;
    return 0;
  }

  l32 HandOut(int size, const x264_nal_t* nals, const x264_picture_t& picOut, TVideoUnitEncOutput* out) {
    out->u32FrameType = 0;
    out->u32Held = static_cast<u32>(std::max(0, x264_encoder_delayed_frames(m_enc.get())));
    if (size == 0) {
      out->u32BitStreamLen = 0;
      return 0;
    }
    if (static_cast<u32>(size) > out->u32BitStreamLen) return ZQ_ERR_VU_BUFFER;
    // The NAL payloads are contiguous in x264's buffer.
    std::memcpy(out->pu8BitStream, nals[0].p_payload, static_cast<size_t>(size));
    out->u32BitStreamLen = static_cast<u32>(size);
    out->u32FrameType = picOut.b_keyframe ? 1 : 0;
    m_dwBytes += static_cast<u32>(size);
    return 0;
  }

  std::unique_ptr<x264_t, X264Deleter> m_enc;
  int m_width = 0, m_height = 0, m_yStride = 0, m_uvStride = 0, m_inHeight = 0;
  s64 m_pts = 0;
  u32 m_dwKeyQp = 0;
  u32 m_dwIdrInterval = 0;
  u32 m_dwSinceKey = 0;  // pictures since the last key frame, counting it
  std::unique_ptr<CMbSkipMap> m_skipMap;  // with entry 421 only
  std::unique_ptr<CMbChangeFinder> m_finder;  // with entry 421 = ZQ_MB_UNCHANGED_FOUND only
  std::vector<u8> m_found;  // the finder's map of the current picture
};

}  // namespace

std::unique_ptr<CVuEncoder> OpenX264Encoder(const TVideoUnitEncParam& param, const ExtValues& ext, l32* pError) {
  std::unique_ptr<CX264Encoder> enc(new CX264Encoder());
  *pError = enc->Open(param, ext);
  if (*pError != 0) return nullptr;
  return enc;
}

}  // namespace zqcodec
