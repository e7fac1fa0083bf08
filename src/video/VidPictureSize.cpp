/*
 * Reads a frame's picture width and height from its own bitstream headers without decoding it.
 * VidPictureSizeOf picks the parser by payload type: H.264 and MPEG-4 frames are walked by start
 * code, and the bytes after an SPS or VOL start go to H264Sps or Mpeg4Vol, while H.263 is scanned
 * for a picture start code. BitReader turns any read past the end into zeros and a flag, so a cut
 * header fails the final checks.
 */
#include "video/VidPictureSize.h"

#include <vector>

#include "video/VideoTypes.h"

namespace {

constexpr u32 kMinSide = 16;
constexpr u32 kMaxSide = 8192;
// An SPS or VOL header is far shorter than this.
constexpr u32 kMaxHeaderBytes = 512;

// MSB-first bit reader; reading past the end sets a flag and yields zeros.
class BitReader {
 public:
  BitReader(const u8* p, size_t n) : m_p(p), m_n(n) {}
  u32 Bits(u32 count) {
    u32 v = 0;
    for (u32 i = 0; i < count; ++i) {
      if (m_pos >= m_n * 8) {
        m_bOver = true;
        return 0;
      }
      v = (v << 1) | ((m_p[m_pos / 8] >> (7 - m_pos % 8)) & 1);
      ++m_pos;
    }
    return v;
  }
  // Exp-Golomb reads the zeros up to the first 1, then as many more bits; 00111 gives (2^2 - 1) +
  // 3 = 6. More than 31 zeros, or reaching the end, sets the flag.
  u32 Ue() {
    u32 zeros = 0;
    while (Bits(1) == 0) {
      if (m_bOver || ++zeros > 31) {
        m_bOver = true;
        return 0;
      }
    }
    return zeros == 0 ? 0 : ((1u << zeros) - 1 + Bits(zeros));
  }
  // Maps 1, 2, 3, 4 to 1, -1, 2, -2.
  s32 Se() {
    const u32 k = Ue();
    return (k & 1) ? static_cast<s32>((k + 1) / 2) : -static_cast<s32>(k / 2);
  }
  bool Over() const { return m_bOver; }

 private:
  const u8* m_p;
  size_t m_n;
  size_t m_pos = 0;
  bool m_bOver = false;
};

bool Plausible(u32 w, u32 h) { return w >= kMinSide && h >= kMinSide && w <= kMaxSide && h <= kMaxSide; }

// Start codes 00 00 01: offset of the byte after each.
std::vector<u32> StartCodes(const u8* p, u32 n) {
  std::vector<u32> at;
  for (u32 i = 0; i + 3 <= n; ++i) {
    if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1) {
      at.push_back(i + 3);
      // The next search starts after the 01 byte; 00 00 00 01 yields 4.
      i += 2;
    }
  }
  return at;
}

// Once the next value reaches 0, the remaining entries repeat the last one and read no bits.
void SkipScalingList(BitReader& br, int size) {
  int last = 8, next = 8;
  for (int j = 0; j < size; ++j) {
    if (next != 0) next = (last + br.Se() + 256) % 256;
    last = next == 0 ? last : next;
  }
}

bool H264Sps(const u8* p, u32 n, u32* w, u32* h) {
  // Without emulation prevention bytes.
  std::vector<u8> rbsp;
  // Drops each 03 that follows two zero input bytes, keeping at most kMaxHeaderBytes.
  for (u32 i = 0; i < n && rbsp.size() < kMaxHeaderBytes; ++i) {
    if (i >= 2 && p[i] == 3 && p[i - 1] == 0 && p[i - 2] == 0) continue;
    rbsp.push_back(p[i]);
  }
  BitReader br(rbsp.data(), rbsp.size());
  const u32 profile = br.Bits(8);
  br.Bits(16);  // constraint flags, level
  br.Ue();      // seq_parameter_set_id
  u32 chroma = 1;
  bool separate = false;
  // Only these profiles code chroma format, bit depths and scaling matrices; the others stay 4:2:0
  // (chroma 1).
  switch (profile) {
    case 100: case 110: case 122: case 244: case 44: case 83: case 86: case 118: case 128: case 138: case 139:
    case 134: case 135:
      chroma = br.Ue();
      if (chroma == 3) separate = br.Bits(1) != 0;
      br.Ue();
      br.Ue();
      br.Bits(1);
      if (br.Bits(1)) {
        // 4:4:4 has 12 lists and the others 8; the first 6 hold 16 entries, the rest 64.
        for (int i = 0; i < (chroma == 3 ? 12 : 8); ++i) {
          if (br.Bits(1)) SkipScalingList(br, i < 6 ? 16 : 64);
        }
      }
      break;
    default:
      break;
  }
  br.Ue();  // log2_max_frame_num_minus4
  const u32 poc = br.Ue();
  if (poc == 0) {
    br.Ue();
  } else if (poc == 1) {
    br.Bits(1);
    br.Se();
    br.Se();
    const u32 cycle = br.Ue();
    // Bounds the offset loop below.
    if (cycle > 255) return false;
    for (u32 i = 0; i < cycle; ++i) br.Se();
  }
  br.Ue();      // max_num_ref_frames
  br.Bits(1);   // gaps_in_frame_num_value_allowed_flag
  const u32 wMbs = br.Ue() + 1;
  const u32 hMaps = br.Ue() + 1;
  const u32 frameMbsOnly = br.Bits(1);
  // With field coding a map unit is two macroblock rows, and one more flag follows.
  if (!frameMbsOnly) br.Bits(1);
  br.Bits(1);   // direct_8x8_inference_flag
  u32 cl = 0, cr = 0, ct = 0, cb = 0;
  if (br.Bits(1)) {
    cl = br.Ue();
    cr = br.Ue();
    ct = br.Ue();
    cb = br.Ue();
  }
  if (br.Over() || wMbs > kMaxSide / 16 || hMaps > kMaxSide / 16) return false;
  // Crop units follow the chroma layout and double for field coding: 120x68 macroblocks
  // (1920x1088) in 4:2:0 with bottom crop 4 loses 2 * 4 rows, leaving 1920x1080.
  const u32 arrayType = separate ? 0 : chroma;
  const u32 subW = (arrayType == 1 || arrayType == 2) ? 2 : 1;
  const u32 subH = arrayType == 1 ? 2 : 1;
  const u32 unitX = arrayType == 0 ? 1 : subW;
  const u32 unitY = (arrayType == 0 ? 1 : subH) * (2 - frameMbsOnly);
  const u32 fullW = wMbs * 16, fullH = (2 - frameMbsOnly) * hMaps * 16;
  // Held in 64 bits because a coded offset may approach 2^32.
  const unsigned long long cropW = static_cast<unsigned long long>(unitX) * (cl + cr);
  const unsigned long long cropH = static_cast<unsigned long long>(unitY) * (ct + cb);
  if (cropW >= fullW || cropH >= fullH) return false;
  *w = fullW - static_cast<u32>(cropW);
  *h = fullH - static_cast<u32>(cropH);
  return Plausible(*w, *h);
}

bool Mpeg4Vol(const u8* p, u32 n, u32* w, u32* h) {
  BitReader br(p, n < kMaxHeaderBytes ? n : kMaxHeaderBytes);
  br.Bits(1);  // random_accessible_vol
  br.Bits(8);  // video_object_type_indication
  u32 verid = 1;
  if (br.Bits(1)) {
    verid = br.Bits(4);
    br.Bits(3);
  }
  if (br.Bits(4) == 15) br.Bits(16);  // extended pixel aspect ratio
  if (br.Bits(1)) {                   // vol_control_parameters
    br.Bits(3);
    if (br.Bits(1)) br.Bits(79);      // vbv parameters with their markers
  }
  const u32 shape = br.Bits(2);
  if (shape == 3 && verid != 1) br.Bits(4);
  br.Bits(1);
  const u32 resolution = br.Bits(16);
  br.Bits(1);
  // Takes as many bits as the resolution needs, at least 1: 30000 needs 15, since 2^15 = 32768.
  if (br.Bits(1)) {
    u32 bits = 1;
    while (bits < 16 && (1u << bits) < resolution) ++bits;
    br.Bits(bits);
  }
  if (shape != 0) return false;  // only rectangular layers state a size
  br.Bits(1);
  *w = br.Bits(13);
  br.Bits(1);
  *h = br.Bits(13);
  return !br.Over() && Plausible(*w, *h);
}

// Decides on the first picture start code alone (00 00, then 100000 in the top bits); format codes
// 1 to 5 index the fixed sizes, 3 giving 352x288.
bool H263Picture(const u8* p, u32 n, u32* w, u32* h) {
  static const u32 kFormats[][2] = {{0, 0}, {128, 96}, {176, 144}, {352, 288}, {704, 576}, {1408, 1152}};
  for (u32 i = 0; i + 2 < n; ++i) {
    if (p[i] != 0 || p[i + 1] != 0 || (p[i + 2] & 0xFC) != 0x80) continue;
    BitReader br(p + i, n - i);
    br.Bits(22);  // picture start code
    br.Bits(8);   // temporal reference
    if (br.Bits(2) != 2) return false;
    br.Bits(3);
    u32 format = br.Bits(3);
    if (format >= 1 && format <= 5) {
      *w = kFormats[format][0];
      *h = kFormats[format][1];
      return true;
    }
    // Code 7 is an extended type; the real format code is present only when its update field is
    // 001.
    if (format != 7 || br.Bits(3) != 1) return false;  // the size is only in full extended headers
    format = br.Bits(3);
    br.Bits(15);  // rest of the optional part
    br.Bits(9);   // mandatory part
    if (br.Bits(1)) br.Bits(2);  // continuous presence multipoint
    if (format >= 1 && format <= 5) {
      *w = kFormats[format][0];
      *h = kFormats[format][1];
      return true;
    }
    if (format != 6) return false;
    // Custom size: width (n + 1) * 4, a marker bit, then height n * 4.
    br.Bits(4);
    *w = (br.Bits(9) + 1) * 4;
    br.Bits(1);
    *h = br.Bits(9) * 4;
    return !br.Over() && Plausible(*w, *h);
  }
  return false;
}

}  // namespace

bool VidPictureSizeOf(u32 dwPayloadType, const u8* pbyData, u32 dwLen, u32* pdwWidth, u32* pdwHeight) {
  if (pbyData == nullptr || dwLen == 0 || pdwWidth == nullptr || pdwHeight == nullptr) return false;
  switch (dwPayloadType) {
    case VID_PT_H264:
      for (u32 at : StartCodes(pbyData, dwLen)) {
        // NAL type 7 in the low five bits is a sequence parameter set; at < dwLen guards a start
        // code that ends the data.
        if (at < dwLen && (pbyData[at] & 0x1F) == 7 && H264Sps(pbyData + at + 1, dwLen - at - 1, pdwWidth, pdwHeight)) {
          return true;
        }
      }
      return false;
    case VID_PT_MPEG4:
      for (u32 at : StartCodes(pbyData, dwLen)) {
        if (at < dwLen && (pbyData[at] & 0xF0) == 0x20 && Mpeg4Vol(pbyData + at + 1, dwLen - at - 1, pdwWidth, pdwHeight)) {
          return true;
        }
      }
      return false;
    case VID_PT_H263:
    case VID_PT_H263P:
      return H263Picture(pbyData, dwLen, pdwWidth, pdwHeight);
    default:
      return false;
  }
}
