/*
 * Cuts a layer III byte stream into frames using only header fields, buffering until a whole frame
 * is present. Push appends bytes and drops everything before the next plausible header, so the
 * buffer starts at a header whenever one is held; TakeFrame cuts the length that header gives, and
 * TakeFrames repeats this until a frame is incomplete.
 */
#include "Mp3Framer.h"

namespace zqaud {

size_t Mp3FrameLength(const uint8_t* p) {
  static const int kKbpsV1[16] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
  static const int kKbpsV2[16] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0};
  static const int kRateV1[4] = {44100, 48000, 32000, 0};
  // The first byte plus the top three bits of the second form the frame sync.
  if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0) return 0;
  const int nVersion = (p[1] >> 3) & 3;  // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
  const int nLayer = (p[1] >> 1) & 3;    // 1 layer III
  const int nBitrate = (p[2] >> 4) & 15;
  const int nRate = (p[2] >> 2) & 3;
  const int nPadding = (p[2] >> 1) & 1;
  if (nVersion == 1 || nLayer != 1 || nBitrate == 0 || nBitrate == 15 || nRate == 3) return 0;
  const bool bV1 = nVersion == 3;
  // MPEG-2 halves and MPEG-2.5 quarters the MPEG-1 rate, so rate index 2 gives 32000, 16000 or
  // 8000 Hz.
  const int nHz = kRateV1[nRate] >> (bV1 ? 0 : (nVersion == 2 ? 1 : 2));
  const int nKbps = bV1 ? kKbpsV1[nBitrate] : kKbpsV2[nBitrate];
  // For MPEG-1 at 128 kbit/s and 32 kHz this is 144000 * 128 / 32000 = 576 bytes, plus one when
  // the padding bit is set.
  return static_cast<size_t>((bV1 ? 144000 : 72000) * nKbps / nHz + nPadding);
}

void CMp3Framer::Push(const uint8_t* pby, size_t n) {
  m_vecBuf.insert(m_vecBuf.end(), pby, pby + n);
  SkipToHeader();
}

void CMp3Framer::SkipToHeader() {
  size_t i = 0;
  while (i + 4 <= m_vecBuf.size() && Mp3FrameLength(&m_vecBuf[i]) == 0) ++i;
  // With no header found, the last three bytes are kept from their first 0xFF on, in case a header
  // continues in the next chunk.
  if (i + 4 > m_vecBuf.size()) {
    // Keep a possible header start split across chunks.
    i = m_vecBuf.size() > 3 ? m_vecBuf.size() - 3 : 0;
    while (i < m_vecBuf.size() && m_vecBuf[i] != 0xFF) ++i;
  }
  m_vecBuf.erase(m_vecBuf.begin(), m_vecBuf.begin() + static_cast<std::ptrdiff_t>(i));
}

std::vector<uint8_t> CMp3Framer::TakeFrame() {
  if (m_vecBuf.size() < 4) return {};
  const size_t nLen = Mp3FrameLength(m_vecBuf.data());
  if (nLen == 0 || m_vecBuf.size() < nLen) return {};
  std::vector<uint8_t> vecFrame(m_vecBuf.begin(), m_vecBuf.begin() + static_cast<std::ptrdiff_t>(nLen));
  m_vecBuf.erase(m_vecBuf.begin(), m_vecBuf.begin() + static_cast<std::ptrdiff_t>(nLen));
  SkipToHeader();
  return vecFrame;
}

std::vector<uint8_t> CMp3Framer::TakeFrames() {
  std::vector<uint8_t> vecOut;
  for (std::vector<uint8_t> f = TakeFrame(); !f.empty(); f = TakeFrame()) {
    vecOut.insert(vecOut.end(), f.begin(), f.end());
  }
  return vecOut;
}

}  // namespace zqaud
