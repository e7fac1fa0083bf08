/*
 * Converts the file header, frame header and WAV header between in-memory structs and their
 * little-endian byte images, one u32 word at a time. A frame header goes through FrameWords, which
 * lays the struct out as 27 words in disk order with the pData slot zeroed, and PackFrameHdr
 * stores those words. UnpackFrameHdr reads the same order back and skips the pData word. The file
 * header is its 7 named words followed by the reserved array, in both directions. Each Pack and
 * its Unpack must list fields in the same order: the static_assert checks only the word count.
 */
#include "record/RecordLayout.h"

#include <cstring>

namespace reclayout {

namespace {

// The u32 words of a frame header in disk order; pData (word 10) is handled
// apart.
constexpr int kPDataWord = 10;

// Reads consecutive little-endian words.
struct LeWords {
  // Cursor into the caller's bytes. Each Next advances it by 4, so the caller must supply 4 bytes
  // per call: 27 calls (108 bytes) for a frame header.
  const u8* p;
  u32 Next() {
    u32 v = GetLe32(p);
    p += 4;
    return v;
  }
};

// Fills w[0..26]: words 0-9 come from head, word 10 is the zeroed pData slot, and words 11-26 come
// from tail. BOOL32 fields are cast to u32 so that every slot is a plain word.
void FrameWords(const TMCFRAMEHDR& t, u32 w[27]) {
  const u32 head[] = {t.dwVer,       t.dwSize,    t.dwDecPort,     t.dwStreamNum, static_cast<u32>(t.bVideo),
                      static_cast<u32>(t.bModeChange), static_cast<u32>(t.bTimeSkip), t.dwPayloadType,
                      t.dwFrameID,   t.dwReserved1};
  std::memcpy(w, head, sizeof(head));
  w[kPDataWord] = 0;
  const u32 tail[] = {t.dwDataLen,   t.dwTimeStamp,   static_cast<u32>(t.bKeyFrame), t.dwWidth,
                      t.dwHeight,    t.dwLayoutType,  t.dwPosition,  t.dwReserved2,
                      t.adwAudPort[0], t.adwAudPort[1], t.adwAudPort[2], t.adwAudPort[3],
                      t.adwAudPort[4], t.adwAudPort[5], t.dwReserved3, t.dwReserved4};
  // The two lists plus the pData word must total 27, the count PackFrameHdr writes; adding a field
  // to a list without removing one fails the build.
  static_assert(sizeof(head) / 4 + 1 + sizeof(tail) / 4 == 27, "frame header words");
  std::memcpy(w + kPDataWord + 1, tail, sizeof(tail));
}

}  // namespace

void PackFileHdr(const TMcFileHdr& t, u8 out[kFileHdrBytes]) {
  const u32 head[] = {t.dwVer, t.dwSize, t.dwWidth, t.dwHeight, t.dwFrameRate, t.dwMaxSizePerMp4, t.dwMode};
  u8* p = out;
  for (u32 v : head) {
    PutLe32(p, v);
    p += 4;
  }
  // The reserved words follow the 7 named words with no gap, so the bytes written are 4 × (7 + the
  // number of reserved words).
  for (u32 v : t.adwReserved) {
    PutLe32(p, v);
    p += 4;
  }
}

void UnpackFileHdr(const u8 in[kFileHdrBytes], TMcFileHdr* t) {
  LeWords words{in};
  auto next = [&words]() { return words.Next(); };
  t->dwVer = next();
  t->dwSize = next();
  t->dwWidth = next();
  t->dwHeight = next();
  t->dwFrameRate = next();
  t->dwMaxSizePerMp4 = next();
  t->dwMode = next();
  for (u32& v : t->adwReserved) v = next();
}

void PackFrameHdr(const TMCFRAMEHDR& t, u8 out[kFrameHdrBytes]) {
  u32 w[27];
  FrameWords(t, w);
  for (int i = 0; i < 27; ++i) PutLe32(out + 4 * i, w[i]);
}

void UnpackFrameHdr(const u8 in[kFrameHdrBytes], TMCFRAMEHDR* t) {
  LeWords words{in};
  auto next = [&words]() { return words.Next(); };
  t->dwVer = next();
  t->dwSize = next();
  t->dwDecPort = next();
  t->dwStreamNum = next();
  t->bVideo = static_cast<BOOL32>(next());
  t->bModeChange = static_cast<BOOL32>(next());
  t->bTimeSkip = static_cast<BOOL32>(next());
  t->dwPayloadType = next();
  t->dwFrameID = next();
  t->dwReserved1 = next();
  next();  // the writer's address: meaningless here
  t->pData = nullptr;
  t->dwDataLen = next();
  t->dwTimeStamp = next();
  t->bKeyFrame = static_cast<BOOL32>(next());
  t->dwWidth = next();
  t->dwHeight = next();
  t->dwLayoutType = next();
  t->dwPosition = next();
  t->dwReserved2 = next();
  for (u32& v : t->adwAudPort) v = next();
  t->dwReserved3 = next();
  t->dwReserved4 = next();
}

// Layout: "RIFF" at 0 with its size word at 4, "WAVE" at 8, a 16-byte fmt chunk at 12..35, then
// "data" at 36 with its size word at 40. CRecordStream::Close patches both size words.
void PackWavHdr(const TRtWaveFormat& f, u8 out[kWavHdrBytes]) {
  std::memcpy(out, "RIFF", 4);
  PutLe32(out + 4, 0);
  std::memcpy(out + 8, "WAVE", 4);
  std::memcpy(out + 12, "fmt ", 4);
  PutLe32(out + 16, 16);
  PutLe16(out + 20, 1);  // always PCM
  // Channels, block align and bits per sample keep only their low 8 bits before going into 16-bit
  // fields, so 0x102 is stored as 2.
  PutLe16(out + 22, static_cast<u16>(f.nChannels & 0xFF));
  PutLe32(out + 24, f.nSamplesPerSec);
  PutLe32(out + 28, f.nAvgBytesPerSec);
  PutLe16(out + 32, static_cast<u16>(f.nBlockAlign & 0xFF));
  PutLe16(out + 34, static_cast<u16>(f.wBitsPerSample & 0xFF));
  std::memcpy(out + 36, "data", 4);
  PutLe32(out + 40, 0);
}

}  // namespace reclayout
