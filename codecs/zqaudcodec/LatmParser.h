// Parsing of LATM AudioMuxElements (ISO/IEC 14496-3, 1.7.3) whose stream
// configuration travels in band (muxConfigPresent = 1), as AAC-LD streams
// carry them: the AudioSpecificConfig and the access units of every
// subframe. Only one program and one layer, audioMuxVersionA 0.
#ifndef ZQAUDCODEC_LATMPARSER_H
#define ZQAUDCODEC_LATMPARSER_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zqaud {

class CLatmParser {
 public:
  // Splits one AudioMuxElement into its access units. A packet that reuses
  // the stream configuration needs an earlier one that carried it. False
  // for anything this parser does not take; nothing is kept then.
  bool Parse(const uint8_t* pby, size_t n, std::vector<std::vector<uint8_t>>* pvecUnits);
  // The AudioSpecificConfig last seen, re-aligned to whole bytes.
  const std::vector<uint8_t>& Config() const { return m_vecConfig; }

 private:
  std::vector<uint8_t> m_vecConfig;
  uint32_t m_dwSubFrames = 0;  // numSubFrames + 1
  bool m_bHaveConfig = false;
};

}  // namespace zqaud

#endif  // ZQAUDCODEC_LATMPARSER_H
