// Records and entry-point types shared by the library and its video plug-ins:
// zqcodec.so (video encoder/decoder), zqimg.so (scaling and composition) and
// HwCodecWrapper.so (hardware H.264 encoder).
//
// All records are plain C structs. Pointer fields are real pointers, so the
// layouts are those of the compiler in use, not of any on-disk format.
// Every entry point is extern "C" and never lets an exception escape.
#ifndef ZQ_VIDEO_API_H
#define ZQ_VIDEO_API_H

#include <stdint.h>

#include "recordtransfer/rt_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define ZQ_EXPORT __attribute__((visibility("default")))
#else
#define ZQ_EXPORT
#endif

// ---------------------------------------------------------------------------
// Codec type numbers (zqcodec.so, both directions)
// ---------------------------------------------------------------------------
enum {
  VCODEC_H261 = 1,
  VCODEC_H263 = 2,
  VCODEC_H264 = 3,
  VCODEC_MPEG2 = 4,
  VCODEC_MPEG4 = 5,
  VCODEC_H265 = 11,
  VCODEC_SCC = 16,    // screen content coding, encoder only
  VCODEC_OTHER = 17,  // any other payload type; refused by the library
};

#define ZQ_YUV420 420  // planar Y, U, V (I420)

// ---------------------------------------------------------------------------
// Extension list: optional entries hung off a record's u32Reserved field.
// ---------------------------------------------------------------------------
#define ZQ_EXT_MAGIC 0xFEDCBA98u

typedef struct {
  u32 u32Magic;     // ZQ_EXT_MAGIC
  u32 u32Count;     // entries in ppEntries
  void** ppEntries; // each entry begins with its u32 identifier
} TZqExtHeader;

// Extension identifiers.
enum {
  ZQ_EXT_DEC_FIELD_HINT = 103,  // decoder: fourth word 2 = source was field coded
  ZQ_EXT_NUM_THREADS = 303,     // second word: thread count (encoder and decoder)
  ZQ_EXT_SET_SLICE = 404,       // encoder: second word = slice value (see below)
  ZQ_EXT_KEY_FRAME_QP = 413,    // encoder: second word = QP of key frames
  ZQ_EXT_LOOKAHEAD = 420,       // H.264 encoder: second word = pictures of look-ahead (see below)
  ZQ_EXT_MB_UNCHANGED = 421,    // H.264 encoder: second word ZQ_MB_UNCHANGED_* (see below)
};

typedef struct {  // 20 bytes
  u32 u32Id;      // 103
  u32 au32Value[4];
} TZqExt103;

typedef struct {  // 48 bytes
  u32 u32Id;      // 303
  u32 u32Threads;
  u32 au32Reserved[10];
} TZqExt303;

typedef struct {  // 12 bytes; 404 and 413
  u32 u32Id;
  u32 u32Value;
  u32 u32Reserved;
} TZqExtValue;

// Look-ahead (entry 420, H.264 only): 0 or absent, every picture comes out of
// the call that takes it in. Non-zero, the encoder plans the rate over that
// many pictures with the macroblock tree and runs frame threads: it holds
// pictures back and hands them out, in the order they came in, from later
// calls; a call with u32Flush hands out one held picture. The owner drains it
// (u32Flush until u32BitStreamLen is 0) before closing.

// Slice value of entry 404: below 0x10000 it is the largest slice in bytes;
// 0x10000 and above give the number of slices per picture in the high 16 bits
// (0x10000 = one slice, 0x20000 two, ...).

// ---------------------------------------------------------------------------
// zqcodec.so: decoder
// ---------------------------------------------------------------------------
#define ZQ_ERR_DEC_SIZE 0xA1C20013u  // the stream size is not acceptable

// Parameter record of VideoUnitDecoderOpen. Unused bytes are 0.
typedef struct {
  u32 u32DecType;     // codec type number
  u32 u32PacketMode;  // 1 = H.263+ packetisation
  u32 u32Width;       // largest stream size; even, 16..4096
  u32 u32Height;
  void* u32Reserved;  // TZqExtHeader* or null
  u32 au32Pad1[2];
  // Post-processing: every output picture is I420 of exactly W x H, written
  // at YStride/UVStride into the caller's buffer (scaled if the coded size
  // differs).
  u32 u32YUVType;     // 420
  u32 u32IsInterlace;
  u32 u32W;           // even, 2..4096
  u32 u32H;
  u32 u32YStride;     // >= W
  u32 u32UVStride;    // >= W / 2
  u32 u32ImgQuality;  // 0 bilinear, 1 bicubic scaling
  void* u32Reserved2; // 0
  u8 au8Reserved[5200];
} TVideoUnitDecParam;

typedef struct {
  const u8* pu8BitStream;  // one compressed picture
  u32 u32BitStreamLen;
  u32 u32NoOutput;         // 1: decode but write no picture (0 still says one was decoded)
  u32 au32Reserved[5];
} TVideoUnitDecInput;

typedef struct {
  u8* pu8YUV;        // in: I420 destination (Y, then U at YStride*H, V at UVStride*H/2)
  u32 u32Width;      // out: picture width written
  u32 u32Height;     // out: picture height written
  u32 u32FrameType;  // out: 1 = key picture
  u32 u32Extra;      // out: decoded pictures so far (copied back by the adapter)
  u32 au32Reserved[7];
} TVideoUnitDecOutput;

// Results of the library (VideoUnit*): 0 success; 1 no picture (decoder);
// other values are error codes whose text AnalyzeErrorCode gives.
typedef l32 (*PFN_VideoUnitDecoderGetVersion)(char* pchVer, l32 nBufLen, l32* pnVerLen, u32 u32DecType);
typedef l32 (*PFN_VideoUnitDecoderOpen)(void** ppHandle, TVideoUnitDecParam* ptParam, u32 u32Mode);
typedef l32 (*PFN_VideoUnitDecoderProcess)(void* pHandle, TVideoUnitDecInput* ptIn, TVideoUnitDecOutput* ptOut);
typedef l32 (*PFN_VideoUnitDecoderClose)(void* pHandle);
typedef l32 (*PFN_VideoUnitDecoderSetParam)(void* pHandle, TVideoUnitDecParam* ptParam);
typedef l32 (*PFN_VideoUnitDecoderGetStatus)(void* pHandle, u32* pu32Status);
typedef l32 (*PFN_VideoUnitDecoderGetStatis)(void* pHandle, u32* pu32Pictures, u32* pu32Errors);
typedef l32 (*PFN_VideoUnitDecoderDebug)(void* pHandle, u32 u32Level);
typedef l32 (*PFN_VideoUnitDecoderAnalyzeErrorCode)(void* pHandle, u32 u32Code, l32 nBufLen, char* pchText);

// ---------------------------------------------------------------------------
// zqcodec.so: encoder
// ---------------------------------------------------------------------------
// Quality word (u32Quality): how much time x264 may spend per picture.
//   0x40000 and above -> preset "medium"    (Level_13)
//   0x10000 and above -> preset "faster"    (Level_11)
//   2048 and above    -> preset "veryfast"  (Level_4)
//   below 2048        -> preset "superfast" (Level_2 = 512, the transfer's)
// x264 runs every preset with the tune "ssim" and without B-frames; without
// look-ahead (entry 420) also with "zerolatency", with it with the macroblock
// tree and frame threads. H.265 (x265) takes the same preset names with
// "zerolatency".
typedef struct {
  u32 u32EncType;
  u32 u32PacketMode;
  u32 u32Width;        // even
  u32 u32Height;       // even
  u32 u32MaxFrameRate;
  u32 u32MinFrameRate;
  u32 u32MaxBitRate;   // bit/s
  u32 u32MinBitRate;   // bit/s
  u32 u32MaxQP;
  u32 u32MinQP;
  u32 u32IDRInterval;  // pictures between key frames; 0 = only on request
  u32 u32Quality;      // see above
  u32 u32VideoMode;
  u32 u32Interlace;    // 1 frame, 2 field
  u32 au32Pad1[1];
  void* u32Reserved;   // TZqExtHeader* or null
  u32 au32Pad2[2];
  // input picture
  u32 u32InFormat;     // 420
  u32 u32InScan;
  u32 u32InWidth;
  u32 u32InHeight;
  u32 u32InYStride;
  u32 u32InUVStride;
  // output picture
  u32 u32OutFormat;
  u32 u32OutScan;
  u32 u32OutWidth;
  u32 u32OutHeight;
  u32 u32OutYStride;
  u32 u32OutUVStride;
  u8 au8Reserved[5240];
} TVideoUnitEncParam;

typedef struct {
  const u8* pu8YUV;      // I420: Y (InYStride x InHeight), U, V (InUVStride x InHeight/2)
  u32 u32KeyRequest;     // 1: make this picture a key frame
  u32 u32Flush;          // 1: no picture (pu8YUV may be null): hand out one held back
  u32 au32Reserved[3];   // 0; au32Reserved[0] = ZQ_ENC_INPUT_V2 marks a TVideoUnitEncInputV2
} TVideoUnitEncInput;

// Encode input, version 2: the caller tells which macroblocks did not change.
// A caller passes it (as TVideoUnitEncInput*) with tIn.au32Reserved[0] =
// ZQ_ENC_INPUT_V2; records whose first reserved word is 0 are version 1.
// The H.264 encoder reads the map only when it was opened with entry 421
// set to ZQ_MB_UNCHANGED_GIVEN; others ignore it. With ZQ_MB_UNCHANGED_FOUND
// the encoder compares each picture with the previous one itself (16x16
// blocks, exact pixels) and needs no map: version 1 records suffice, and
// a version 2 record's u32SkipFrom still counts.
#define ZQ_ENC_INPUT_V2 0x5A450002u
typedef struct {
  TVideoUnitEncInput tIn;
  // Null, or one byte per 16x16 macroblock in raster order (u32MbCols per
  // row): non-zero = its pixels are those of the previous picture given.
  // Read during the call only.
  const u8* pu8MbUnchanged;
  u32 u32MbCols;         // (width + 15) / 16
  u32 u32MbRows;         // (height + 15) / 16
  // The encoder may skip a macroblock from its n-th unchanged picture in a
  // row on (1: at once). Until then it codes it, so the rate control can
  // refine a change that was coded at a low quality (skipped at once, it
  // would stay so); 0: the encoder's choice, ZQ_MB_SKIP_FROM_DEFAULT.
  u32 u32SkipFrom;
  u32 au32Reserved[3];   // 0
} TVideoUnitEncInputV2;
#define ZQ_MB_SKIP_FROM_DEFAULT 2
// Second word of entry 421.
#define ZQ_MB_UNCHANGED_GIVEN 1u  // the caller's map (pu8MbUnchanged)
#define ZQ_MB_UNCHANGED_FOUND 2u  // the encoder finds them

// The picture handed out by a call is the oldest one taken in and not yet
// handed out (u32BitStreamLen 0: none this time).
typedef struct {
  u8* pu8BitStream;      // destination of the Annex B bitstream
  u32 u32BitStreamLen;   // in: capacity in bytes; out: bytes written
  u32 u32FrameType;      // out: 1 key frame, 0 other
  u32 u32Held;           // out: pictures the encoder holds back after this call
  u32 au32Reserved[2];
} TVideoUnitEncOutput;

typedef l32 (*PFN_VideoUnitEncoderGetVersion)(char* pchVer, l32 nBufLen, l32* pnVerLen, u32 u32EncType);
typedef l32 (*PFN_VideoUnitEncoderOpen)(void** ppHandle, TVideoUnitEncParam* ptParam, u32 u32Mode);
typedef l32 (*PFN_VideoUnitEncoderProcess)(void* pHandle, TVideoUnitEncInput* ptIn, TVideoUnitEncOutput* ptOut);
typedef l32 (*PFN_VideoUnitEncoderClose)(void* pHandle);
typedef l32 (*PFN_VideoUnitEncoderSetParam)(void* pHandle, TVideoUnitEncParam* ptParam);
typedef l32 (*PFN_VideoUnitEncoderGetStatus)(void* pHandle, u32* pu32Status);
typedef l32 (*PFN_VideoUnitEncoderGetStatis)(void* pHandle, u32* pu32Pictures, u32* pu32Bytes);
typedef l32 (*PFN_VideoUnitEncoderDebug)(void* pHandle, u32 u32Level);
typedef l32 (*PFN_VideoUnitEncoderAnalyzeErrorCode)(void* pHandle, u32 u32Code, l32 nBufLen, char* pchText);

// Error codes of zqcodec.so (besides ZQ_ERR_DEC_SIZE).
enum {
  ZQ_ERR_VU_PARAM = (l32)0xA1C20001,      // null or malformed argument
  ZQ_ERR_VU_CODEC_TYPE = (l32)0xA1C20002, // codec type not supported
  ZQ_ERR_VU_NO_MEMORY = (l32)0xA1C20003,
  ZQ_ERR_VU_OPEN = (l32)0xA1C20004,       // the codec could not be opened
  ZQ_ERR_VU_DECODE = (l32)0xA1C20005,     // the bitstream could not be decoded
  ZQ_ERR_VU_ENCODE = (l32)0xA1C20006,     // the encoder failed
  ZQ_ERR_VU_BUFFER = (l32)0xA1C20007,     // output buffer too small
  ZQ_ERR_VU_CONVERT = (l32)0xA1C20008,    // picture conversion failed
  ZQ_ERR_VU_EXT = (l32)0xA1C20009,        // malformed extension list
};

// ---------------------------------------------------------------------------
// zqimg.so
// ---------------------------------------------------------------------------
enum {
  IMG_PROC_MERGE = 21,    // composition and single-picture scaling
  IMG_PROC_CONVERT = 24,  // format/size conversion
};

// Per-input open entry of the composition.
typedef struct {
  u32 u32Enable;       // 1
  u32 u32InputMode;    // caller's value, passed through
  u32 u32AspectW;      // 16:9, 4:3 or 0:0 (0:0 = pixels are square, keep W:H)
  u32 u32AspectH;
  u32 u32Index;        // 1-based window number
  u32 u32Width;
  u32 u32Height;
  u32 u32Const1;       // 1
  u32 u32Format;       // 420
  u32 u32Const1b;      // 1
  u32 u32BackColor;    // 16574153 (0xFCE6C9)
  u32 u32Const4;       // 4
  u32 u32Reserved;
} TImgMergeInput;

// Open record of the composition (process type 21).
typedef struct {
  u32 u32InputNum;     // 1..16
  u32 u32LayoutCode;   // see zq_layout.h
  u32 u32OutWidth;     // even
  u32 u32OutHeight;    // even
  u32 u32Const1;       // 1
  u32 u32Format;       // 420
  u32 u32Reserved6;    // MultiMergeZoom 1, MergeZoom 0; not used
  u32 u32Reserved7;
  u32 u32Filter;       // 3 box; other values: by the ratio (area mean below half, Lanczos to enlarge)
  u32 u32Stretch;      // 0 keep aspect with black bars; 1 fill the window
  u32 u32Reserved10;
  TImgMergeInput* ptInputs;  // u32InputNum entries
} TImgMergeOpen;

typedef struct {
  const u8* pu8Y;
  const u8* pu8U;
  const u8* pu8V;
  u32 u32YStride;
  u32 u32UVStride;
  u32 u32Reserved;
} TImgMergePicture;

// Process record of the composition; passed as the input of ImageUnitProcess
// (the output argument is ignored).
typedef struct {
  TImgMergePicture* ptPictures;  // u32InputNum entries, in window order
  u8* pu8OutY;                   // I420 output: U at OutYStride*OutHeight, V after U
  u32 u32Reserved1;
  u32 u32Reserved2;
  u32 u32OutYStride;
  u32 u32OutUVStride;
} TImgMergeProcess;

// Open record of the conversion (process type 24); 128 bytes of u32.
typedef struct {
  u32 u32SrcWidth;
  u32 u32SrcHeight;
  u32 u32SrcFormat;  // 420, 4201, 4202, 422, 42012, 42021
  u32 u32SrcScan;    // 1 frame; 2 field (two fields one above the other)
  u32 au32Reserved1[4];
  u32 u32DstWidth;
  u32 u32DstHeight;
  u32 u32DstFormat;
  u32 u32DstScan;
  u32 au32Reserved2[20];
} TImgConvertOpen;

// Formats of the conversion:
//   420   I420 (Y, U, V planes)      4201 NV12 (Y, interleaved UV)
//   4202  NV21 (Y, interleaved VU)   422  I422 planar (chroma full height)
//   42012 I420 (explicit plane order Y,U,V)
//   42021 YV12 (Y, V, U: pData[1] holds V)
typedef struct {
  u8* pData[3];
  u32 u32YStride;
  u32 u32UVStride;
} TImgPlanes;

typedef l32 (*PFN_ImageUnitOpen)(void** ppHandle, void* pOpenRecord, u32 u32Mode, u32 u32ProcessType);
typedef l32 (*PFN_ImageUnitSetParam)(void* pHandle, void* pOpenRecord);
typedef l32 (*PFN_ImageUnitProcess)(void* pHandle, void* pInput, void* pOutput);
typedef l32 (*PFN_ImageUnitDebug)(void* pHandle, u32 u32Level);
typedef l32 (*PFN_ImageUnitAnalyzeErrorCode)(void* pHandle, u32 u32Code, l32 nBufLen, char* pchText);
typedef l32 (*PFN_ImageUnitGetStatus)(void* pHandle, u32* pu32Status);
typedef l32 (*PFN_ImageUnitGetVersion)(char* pchVer, l32 nBufLen, l32* pnVerLen);
typedef l32 (*PFN_ImageUnitClose)(void* pHandle);

enum {
  ZQ_ERR_IMG_PARAM = (l32)0xA1C30001,     // null or malformed argument
  ZQ_ERR_IMG_TYPE = (l32)0xA1C30002,      // process type not supported
  ZQ_ERR_IMG_LAYOUT = (l32)0xA1C30003,    // layout code unknown or too few windows
  ZQ_ERR_IMG_SIZE = (l32)0xA1C30004,      // a picture size is not acceptable
  ZQ_ERR_IMG_FORMAT = (l32)0xA1C30005,    // format or scan type not supported
  ZQ_ERR_IMG_NO_MEMORY = (l32)0xA1C30006,
  ZQ_ERR_IMG_SCALE = (l32)0xA1C30007,     // scaling failed
};

// ---------------------------------------------------------------------------
// Raw picture record (image tools; also the input of the hardware encoder)
// ---------------------------------------------------------------------------
typedef struct {
  u32 dwWidth;
  u32 dwHeight;
  u32 dwUser;
  u32 dwFlag;
  u8* pBufRealAddress;  // owned allocation (ReInitRawYuvData), else null
  u8* pY;
  u8* pU;               // NV12: interleaved UV
  u8* pV;
  u32 dwYStride;
  u32 dwUStride;
  u32 dwVStride;
  u32 dwBufSize;        // bytes available from pY on
  u32 dwUser2;
} TRawYuvData;

// ---------------------------------------------------------------------------
// HwCodecWrapper.so
// ---------------------------------------------------------------------------
// Encoding parameters of the video encoder (24 bytes; compared as a whole).
typedef struct {
  u8 m_byEncType;      // payload type: 31, 33, 34, 97, 101, 106, 108
  u8 m_byMode;
  u16 m_wIDRInterval;
  u8 m_byMaxQP;
  u8 m_byMinQP;
  u16 m_wBitRate;      // kbit/s
  u16 m_wMaxBitRate;   // kbit/s
  u16 m_wMinBitRate;   // kbit/s
  u8 m_abyReserved[4];
  u16 m_wWidth;
  u16 m_wHeight;
  u8 m_byFrameRate;
  u8 m_byLevelPreset;
} TVideoEncParam;

typedef void* (*PFN_HWEnc_CreateInstance)(void);
typedef void (*PFN_HWEnc_DestoryInstance)(void* pInstance);
// u32Mode 0. Fails (non-zero) when no hardware encoding device exists.
typedef s32 (*PFN_HWEnc_InitEncoder)(void* pInstance, u32 u32Mode, const TVideoEncParam* ptParam);
// *pdwOutSize: in, capacity of pbyOut in bytes (0 means 512000); out, bytes written.
// ptIn: NV12 picture of the encoding size.
typedef s32 (*PFN_HWEnc_EncodeFrame)(void* pInstance, u8* pbyOut, u32* pdwOutSize, BOOL32* pbKey,
                                     const TRawYuvData* ptIn);
typedef s32 (*PFN_HWEnc_CloseEncoder)(void* pInstance);
typedef s32 (*PFN_HWEnc_RequestIDR)(void* pInstance);

enum {
  ZQ_ERR_HW_PARAM = -1,
  ZQ_ERR_HW_NO_DEVICE = -2,   // no VA-API device or no H.264 encoder on it
  ZQ_ERR_HW_OPEN = -3,
  ZQ_ERR_HW_ENCODE = -4,
  ZQ_ERR_HW_NOT_OPEN = -5,
  ZQ_ERR_HW_BUFFER = -6,
};

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // ZQ_VIDEO_API_H
