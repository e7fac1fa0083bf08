#include "LatmParser.h"

namespace zqaud {
namespace {

// Most significant bit first; reading past the end sets the failure flag.
class CBitReader {
 public:
  CBitReader(const uint8_t* p, size_t n) : m_p(p), m_nBits(n * 8) {}
  uint32_t Get(int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) {
      if (m_nPos >= m_nBits) {
        m_bFail = true;
        return 0;
      }
      v = (v << 1) | ((m_p[m_nPos >> 3] >> (7 - (m_nPos & 7))) & 1u);
      ++m_nPos;
    }
    return v;
  }
  size_t Pos() const { return m_nPos; }
  bool Failed() const { return m_bFail; }

 private:
  const uint8_t* m_p;
  size_t m_nBits;
  size_t m_nPos = 0;
  bool m_bFail = false;
};

// Copies bits [from, to) of the packet into whole bytes, zero-padded.
std::vector<uint8_t> CopyBits(const uint8_t* p, size_t n, size_t from, size_t to) {
  CBitReader r(p, n);
  r.Get(static_cast<int>(from % 8));
  for (size_t skip = from / 8; skip > 0; --skip) r.Get(8);
  std::vector<uint8_t> out((to - from + 7) / 8, 0);
  for (size_t i = 0; i < to - from; ++i) {
    if (r.Get(1)) out[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
  }
  return out;
}

// Reads an AudioSpecificConfig of the AAC family far enough to know its
// length; false for object types or forms not handled here.
bool SkipAudioSpecificConfig(CBitReader& r) {
  uint32_t aot = r.Get(5);
  if (aot == 31) aot = 32 + r.Get(6);
  if (r.Get(4) == 0xF) r.Get(24);  // explicit sampling rate
  const uint32_t ch = r.Get(4);
  if (ch == 0) return false;  // program_config_element not handled
  const bool bGa = aot == 1 || aot == 2 || aot == 3 || aot == 4 || aot == 6 || aot == 7 || aot == 17 ||
                   (aot >= 19 && aot <= 23);
  if (!bGa) return false;
  r.Get(1);                 // frameLengthFlag
  if (r.Get(1)) r.Get(14);  // dependsOnCoreCoder: coreCoderDelay
  const uint32_t ext = r.Get(1);
  if (aot == 6 || aot == 20) r.Get(3);  // layerNr
  if (ext) {
    if (aot == 22) r.Get(16);  // numOfSubFrame, layer_length
    if (aot == 17 || aot == 19 || aot == 20 || aot == 23) r.Get(3);  // resilience flags
    r.Get(1);  // extensionFlag3
  }
  if (aot == 17 || (aot >= 19 && aot <= 27)) {
    if (r.Get(2) != 0) return false;  // epConfig: error protection not handled
  }
  return !r.Failed();
}

}  // namespace

bool CLatmParser::Parse(const uint8_t* pby, size_t n, std::vector<std::vector<uint8_t>>* pvecUnits) {
  pvecUnits->clear();
  CBitReader r(pby, n);
  std::vector<uint8_t> vecConfig = m_vecConfig;
  uint32_t dwSubFrames = m_dwSubFrames;
  if (r.Get(1) == 0) {  // useSameStreamMux = 0: StreamMuxConfig follows
    if (r.Get(1) != 0) return false;  // audioMuxVersion 1 not handled
    if (r.Get(1) != 1) return false;  // allStreamsSameTimeFraming
    dwSubFrames = r.Get(6) + 1;
    if (r.Get(4) != 0 || r.Get(3) != 0) return false;  // one program, one layer
    const size_t nAscStart = r.Pos();
    if (!SkipAudioSpecificConfig(r)) return false;
    vecConfig = CopyBits(pby, n, nAscStart, r.Pos());
    if (r.Get(3) != 0) return false;  // frameLengthType 0: lengths in PayloadLengthInfo
    r.Get(8);                          // latmBufferFullness
    if (r.Get(1) != 0) return false;  // otherDataPresent
    if (r.Get(1)) r.Get(8);            // crcCheckSum
  } else if (!m_bHaveConfig) {
    return false;
  }
  std::vector<std::vector<uint8_t>> vecUnits;
  for (uint32_t i = 0; i < dwSubFrames; ++i) {
    size_t nLen = 0;
    uint32_t tmp;
    do {
      tmp = r.Get(8);
      nLen += tmp;
    } while (tmp == 255 && !r.Failed());
    if (r.Failed() || nLen == 0 || r.Pos() + nLen * 8 > n * 8) return false;
    vecUnits.push_back(CopyBits(pby, n, r.Pos(), r.Pos() + nLen * 8));
    for (size_t b = 0; b < nLen; ++b) r.Get(8);
  }
  if (r.Failed()) return false;
  m_vecConfig = vecConfig;
  m_dwSubFrames = dwSubFrames;
  m_bHaveConfig = true;
  *pvecUnits = std::move(vecUnits);
  return true;
}

}  // namespace zqaud
