// Video for Windows stand-in. The system codecs that the Windows build opens
// by FOURCC do not exist here: ICOpen finds none, so every caller takes its
// "ICOpen() failed" path. The rest keeps the callers' code paths compilable
// and answers "bad handle".
#ifndef RT_VIDEO_VFW_H
#define RT_VIDEO_VFW_H

#include <stdint.h>

#include "recordtransfer/rt_types.h"

typedef void* HIC;
typedef u32 FOURCC;

#define mmioFOURCC(a, b, c, d) \
  ((u32)(u8)(a) | ((u32)(u8)(b) << 8) | ((u32)(u8)(c) << 16) | ((u32)(u8)(d) << 24))

// Bitmap header (40 bytes).
struct BITMAPINFOHEADER {
  u32 biSize;
  s32 biWidth;
  s32 biHeight;
  u16 biPlanes;
  u16 biBitCount;
  u32 biCompression;
  u32 biSizeImage;
  s32 biXPelsPerMeter;
  s32 biYPelsPerMeter;
  u32 biClrUsed;
  u32 biClrImportant;
};
typedef BITMAPINFOHEADER TVfwBitmapInfoHeader;

enum : u32 {
  ICMODE_COMPRESS = 1,
  ICMODE_DECOMPRESS = 2,
};

// Messages.
enum : u32 {
  ICM_USER = 0x4000,
  ICM_GETSTATE = 0x5000,
  ICM_SETSTATE = 0x5001,
  ICM_COMPRESS_BEGIN = 0x4007,
  ICM_COMPRESS_END = 0x4009,
  ICM_DECOMPRESS_BEGIN = 0x400C,
  ICM_DECOMPRESS_END = 0x400E,
  ICM_COMPRESS_FRAMES_INFO = 0x4046,
};

// Results.
enum : s32 {
  ICERR_OK = 0,
  ICERR_DONTDRAW = 1,
  ICERR_GOTOKEYFRAME = 3,
  ICERR_UNSUPPORTED = -1,
  ICERR_BADHANDLE = -8,
};

#define ICCOMPRESS_KEYFRAME 0x00000001u
#define AVIIF_KEYFRAME 0x00000010u

struct ICCOMPRESSFRAMES {
  u32 dwFlags;
  void* lpbiOutput;
  s32 lOutput;
  void* lpbiInput;
  s32 lInput;
  s32 lStartFrame;
  s32 lFrameCount;
  s32 lQuality;
  s32 lDataRate;
  s32 lKeyRate;
  u32 dwRate;
  u32 dwScale;
  u32 dwOverheadPerFrame;
  u32 dwReserved2;
};

// Finds no codec: always null.
HIC ICOpen(u32 fccType, u32 fccHandler, u32 wMode);
s32 ICClose(HIC hic);
intptr_t ICSendMessage(HIC hic, u32 msg, intptr_t dw1, intptr_t dw2);
s32 ICCompress(HIC hic, u32 dwFlags, BITMAPINFOHEADER* lpbiOutput, void* lpData, BITMAPINFOHEADER* lpbiInput,
               void* lpBits, u32* lpckid, u32* lpdwFlags, s32 lFrameNum, u32 dwFrameSize, u32 dwQuality,
               BITMAPINFOHEADER* lpbiPrev, void* lpPrev);
s32 ICDecompress(HIC hic, u32 dwFlags, BITMAPINFOHEADER* lpbiFormat, void* lpData, BITMAPINFOHEADER* lpbi,
                 void* lpBits);

#endif  // RT_VIDEO_VFW_H
