// Records that travel between the stages of the video path:
// read thread -> decoder (TVidDecInData), decoder -> compositor
// (TVidDecOutData), compositor -> encoder (TVidEncInData), and the
// encoder's input/output descriptions.
#ifndef RT_VIDEO_VIDEOTYPES_H
#define RT_VIDEO_VIDEOTYPES_H

#include "recordtransfer/rt_types.h"
#include "zq_video_api.h"  // TVideoEncParam, TRawYuvData

// Every picture and compressed-frame buffer of the video path.
#define VID_BUF_SIZE 0x3FC000u  // 1920 x 1088 x 2
#define VID_MAX_WIDTH 1920u
#define VID_MAX_HEIGHT 1088u
// Windows of a layout and decoders of the decode manager.
#define VID_MAX_WINDOWS 16u
#define VID_MAX_DECODERS 16u
// Records in each decoded-picture, composed-picture and input pool.
#define VID_POOL_RECORDS 10u
// Capacity of one encoded picture.
#define VID_ENC_OUT_SIZE 512000u

// Video payload types.
enum : u8 {
  VID_PT_H261 = 31,
  VID_PT_MPEG2 = 33,
  VID_PT_H263 = 34,
  VID_PT_MPEG4 = 97,
  VID_PT_H263P = 101,
  VID_PT_H264 = 106,
  VID_PT_H265 = 108,
};

// Rounds up to a multiple of dwAlign (a multiple stays as it is).
inline u32 RoundUp(u32 dwValue, u32 dwAlign) { return (dwValue + dwAlign - 1) / dwAlign * dwAlign; }

// The codec library's codec type of a payload type; H.263+ is H.263 in
// packet mode 1 (*pdwPacketMode), every other type packet mode 0.
inline u32 QuroCodecType(u32 dwPayload, u32* pdwPacketMode) {
  *pdwPacketMode = 0;
  switch (dwPayload) {
    case VID_PT_H261: return VCODEC_H261;
    case VID_PT_MPEG2: return VCODEC_MPEG2;
    case VID_PT_H263: return VCODEC_H263;
    case VID_PT_MPEG4: return VCODEC_MPEG4;
    case VID_PT_H263P: *pdwPacketMode = 1; return VCODEC_H263;
    case VID_PT_H264: return VCODEC_H264;
    case VID_PT_H265: return VCODEC_H265;
    default: return VCODEC_OTHER;
  }
}

// One of the payload types above (the media types a stream or an encoder
// may have).
inline bool VidPayloadKnown(u32 dwPayload) {
  u32 dwPacketMode = 0;
  return QuroCodecType(dwPayload, &dwPacketMode) != VCODEC_OTHER;
}

// One compressed frame waiting for a decoder. In a decoder's input pool
// pStreamData always points at the entry's own buffer.
struct TVidDecInData {
  u32 dwWidth;
  u32 dwHeight;
  u32 dwPayloadType;
  u8* pStreamData;
  u32 dwSize;
  u32 dwTimeStamp;      // ms; copied into the decoded picture
  u32 dwKeyFrame;       // 1 = key frame
  u32 dwSSRC;
  u32 dwFrameID;
  u32 dwReserved1;
  u32 dwReserved2;
  u32 dwForComposition; // non-zero: the picture goes to the output pool
  u32 dwModeStart;      // non-zero: first frame since a layout was announced
  u32 dwCompSeq;        // for composition: the picture's number in its window
  u32 dwPort;           // recording port; copied into the decoded picture
};

// A decoded picture, decoder -> compositor. dwYuvSize 0: no picture.
struct TVidDecOutData {
  u8* pbyYuvBuf;    // I420, VID_BUF_SIZE bytes, owned by the pool's owner
  u32 dwYuvSize;    // width * height * 3 / 2, or 0
  u32 dwWidth;
  u32 dwHeight;
  u32 dwTimeStamp;  // ms of the source frame
  u32 dwPort;       // recording port of the source frame (names the window's caption)
};

// A composed picture, compositor -> encoder.
struct TVidEncInData {
  u32 dwWidth;
  u32 dwHeight;
  u32 dwPtsMs;           // presentation time on the output timeline, ms
  u32 dwCompression;     // 0 = I420
  u8* pBufRealAddress;   // the record's own buffer, VID_BUF_SIZE bytes
  u8* pDataY;            // the picture (Y, U, V contiguous)
  u32 dwReserved1;
  u32 dwReserved2;
  u32 dwStrideY;
  u32 dwReserved3;
  u32 dwReserved4;
  u32 dwSize;            // width * height * 3 / 2
  u32 dwReserved5;
};

// Input of CVidEncoder::ResizeAndEncode and SendPicture.
struct TIn420Data {
  TVidEncInData* pInData;
  BOOL32 bForceKeyFrame;
  u32 dwPtsMs;         // presentation time on the output timeline, ms; comes back with it
};

// Output of CVidEncoder::ResizeAndEncode and ReceivePicture.
struct TOutPutData {
  u8* pOutStreamData;  // at least VID_ENC_OUT_SIZE bytes
  u32 dwOutSize;
  BOOL32 bKeyFrame;
  u32 dwPtsMs;         // that of the picture handed out
};


#endif  // RT_VIDEO_VIDEOTYPES_H
