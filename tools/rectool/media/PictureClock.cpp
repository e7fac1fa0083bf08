#include "media/PictureClock.h"

namespace {

// Bit `i` (from the most significant bit of data[0]) onwards, `n` bits.
unsigned Bits(const uint8_t* data, size_t bit, unsigned n) {
  unsigned v = 0;
  for (unsigned k = 0; k < n; ++k, ++bit) v = (v << 1) | ((data[bit / 8] >> (7 - bit % 8)) & 1u);
  return v;
}

}  // namespace

bool PictureClock::PictureMs(const uint8_t* data, size_t size, double* ms) {
  // H.263: 22-bit start code 0000 0000 0000 0000 1000 00, byte-aligned, then
  // an 8-bit reference. H.261: 20-bit 0000 0000 0000 0001 0000, then 5 bits,
  // not necessarily byte-aligned.
  const bool h263 = m_syntax == Syntax::kH263;
  const unsigned codeBits = h263 ? 22 : 20, code = h263 ? 0x20u : 0x10u, trBits = h263 ? 8 : 5;
  const size_t lastOffset = h263 ? 0 : 7;
  for (size_t off = 0; off <= lastOffset && (off + codeBits + trBits + 7) / 8 <= size; ++off) {
    if (Bits(data, off, codeBits) != code) continue;
    const unsigned tr = Bits(data, off + codeBits, trBits);
    if (m_started) m_ticks += (tr - m_lastTr) & ((1u << trBits) - 1);
    m_started = true;
    m_lastTr = tr;
    *ms = static_cast<double>(m_ticks) * 1001.0 / 30.0;
    return true;
  }
  return false;
}
