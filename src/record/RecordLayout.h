// Field-by-field little-endian encoding of the record file's two records.
// The in-memory structs differ from the disk layout (pData is a pointer),
// so nothing ever copies a struct to or from the file directly.
#ifndef RT_RECORD_RECORDLAYOUT_H
#define RT_RECORD_RECORDLAYOUT_H

#include "recordtransfer/rt_records.h"

namespace reclayout {

constexpr u32 kFileHdrBytes = MC_FILE_HDR_DISK_SIZE;    // 156
constexpr u32 kFrameHdrBytes = MC_FRAME_HDR_DISK_SIZE;  // 108
constexpr u32 kWavHdrBytes = 44;

inline void PutLe32(u8* p, u32 v) {
  p[0] = static_cast<u8>(v);
  p[1] = static_cast<u8>(v >> 8);
  p[2] = static_cast<u8>(v >> 16);
  p[3] = static_cast<u8>(v >> 24);
}
inline void PutLe16(u8* p, u16 v) {
  p[0] = static_cast<u8>(v);
  p[1] = static_cast<u8>(v >> 8);
}
inline u32 GetLe32(const u8* p) {
  return static_cast<u32>(p[0]) | (static_cast<u32>(p[1]) << 8) | (static_cast<u32>(p[2]) << 16) |
         (static_cast<u32>(p[3]) << 24);
}

void PackFileHdr(const TMcFileHdr& tHdr, u8 out[kFileHdrBytes]);
void UnpackFileHdr(const u8 in[kFileHdrBytes], TMcFileHdr* ptHdr);
// The pData word is stored as 0: an address means nothing in the file.
void PackFrameHdr(const TMCFRAMEHDR& tFrame, u8 out[kFrameHdrBytes]);
// pData is left null; the reader points it at its own buffer.
void UnpackFrameHdr(const u8 in[kFrameHdrBytes], TMCFRAMEHDR* ptFrame);
// The 44-byte PCM WAV header; both size words are 0 until the file is closed.
void PackWavHdr(const TRtWaveFormat& tFmt, u8 out[kWavHdrBytes]);

}  // namespace reclayout

#endif  // RT_RECORD_RECORDLAYOUT_H
