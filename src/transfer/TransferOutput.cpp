/*
 * Checks a host's per-transfer video record field by field and copies it only after every check
 * passes, so a refused record leaves every setting as it was. A bit rate left at 0 falls back to
 * the default, scaled by pixels per second.
 */
#include "transfer/TransferOutput.h"

#include "base/CodecWrapperLog.h"
#include "video/VideoTypes.h"

static_assert(CTransferOutput::kMaxWidth <= VID_MAX_WIDTH && CTransferOutput::kMaxHeight <= VID_MAX_HEIGHT,
              "every output picture fits the compositor's buffers");

u16 CTransferOutput::Set(const TRtTransVideoParam& t) {
  // Version and size must both match, so a record laid out differently is refused before any of
  // its fields is read.
  if (t.dwVer != 1 || t.dwSize != sizeof(TRtTransVideoParam)) {
    LOG_ERROR("[Rec]SetTransVideoParam refused: not a version 1 record of %u bytes.\n",
              static_cast<unsigned>(sizeof(TRtTransVideoParam)));
    return RT_ERR_GENERIC;
  }
  // I420 pictures and the H.264 encoder need even sizes.
  if (t.dwWidth % 2 != 0 || t.dwHeight % 2 != 0 || t.dwWidth < kMinWidth || t.dwWidth > kMaxWidth ||
      t.dwHeight < kMinHeight || t.dwHeight > kMaxHeight) {
    LOG_ERROR("[Rec]SetTransVideoParam refused: picture size %ux%u is not even or not within %ux%u to %ux%u.\n",
              t.dwWidth, t.dwHeight, kMinWidth, kMinHeight, kMaxWidth, kMaxHeight);
    return RT_ERR_GENERIC;
  }
  if (t.dwFrameRate != 15 && t.dwFrameRate != 25 && t.dwFrameRate != 30) {
    LOG_ERROR("[Rec]SetTransVideoParam refused: frame rate %u is not 15, 25 or 30.\n", t.dwFrameRate);
    return RT_ERR_GENERIC;
  }
  // 0 is accepted and means the bit rate is scaled from the picture size and rate.
  if (t.dwBitrateKbps != 0 && (t.dwBitrateKbps < kMinBitrateKbps || t.dwBitrateKbps > kMaxBitrateKbps)) {
    LOG_ERROR("[Rec]SetTransVideoParam refused: bit rate %u kbit/s is not within %u to %u (or 0).\n",
              t.dwBitrateKbps, kMinBitrateKbps, kMaxBitrateKbps);
    return RT_ERR_GENERIC;
  }
  // Layout 0 keeps each composition's recorded type, while 1 and 2 replace it.
  if (t.dwLayoutType > 2) {
    LOG_ERROR("[Rec]SetTransVideoParam refused: layout type %u is not 1, 2 or 0 (as recorded).\n", t.dwLayoutType);
    return RT_ERR_GENERIC;
  }
  m_dwWidth = t.dwWidth;
  m_dwHeight = t.dwHeight;
  m_dwFrameRate = t.dwFrameRate;
  m_dwBitrateKbps = t.dwBitrateKbps;
  m_dwLayoutType = t.dwLayoutType;
  LOG_INFO("[Rec][Status]transfer video: %ux%u at %u fps, %u kbit/s, layout type %u\n", m_dwWidth, m_dwHeight,
           m_dwFrameRate, BitrateKbps(), m_dwLayoutType);
  return RT_OK;
}

u32 CTransferOutput::BitrateKbps() const {
  return m_dwBitrateKbps != 0 ? m_dwBitrateKbps : ScaledBitrateKbps(m_dwWidth, m_dwHeight, m_dwFrameRate);
}

u32 CTransferOutput::ScaledBitrateKbps(u32 dwWidth, u32 dwHeight, u32 dwFrameRate) {
  // Rounds to nearest: 1280x720 at 30 fps gives (27,648,000 x 2048 + 15,552,000) / 31,104,000 =
  // 1820 before clamping; u64 keeps the product from overflowing 32 bits.
  const u64 qwRef = u64{kDefaultWidth} * kDefaultHeight * kDefaultFrameRate;
  const u64 qwRate = u64{dwWidth} * dwHeight * dwFrameRate;
  const u64 qwKbps = (qwRate * kDefaultBitrateKbps + qwRef / 2) / qwRef;
  if (qwKbps < kMinBitrateKbps) return kMinBitrateKbps;
  return qwKbps > kMaxBitrateKbps ? kMaxBitrateKbps : static_cast<u32>(qwKbps);
}
