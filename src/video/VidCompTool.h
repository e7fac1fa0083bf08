// Picture composition, scaling and conversion through the image library
// (zqimg.so). Each instance is used by one thread (the compositor's or the
// encoder's) and holds up to three library instances.
#ifndef RT_VIDEO_VIDCOMPTOOL_H
#define RT_VIDEO_VIDCOMPTOOL_H

#include "base/StageResults.h"
#include "recordtransfer/rt_types.h"
#include "zq_video_api.h"

#define VIDCOMP_MAX_INPUTS 16

// Conversion parameters (passed by value, compared as a whole).
// Extents: width = right - left, height = bottom - top.
struct TImgParam {
  u32 emImgType;      // 0 I420, 1 NV21, 2 NV12, 3 I422, 11 I420, 12 YV12
  u32 dwSrcTop;
  u32 dwSrcBottom;
  u32 dwSrcLeft;
  u32 dwSrcRight;
  u32 dwDstTop;
  u32 dwDstBottom;
  u32 dwDstLeft;
  u32 dwDstRight;
  u32 dwReserved;
};

// Picture planes of Process: pData[3] (Y, U, V) then the Y and UV strides.
typedef TImgPlanes TImgPlaneParam;

// Layout code for a layout type (1 equal windows, 2 one large window) and
// n windows; *pdwExtraInputs gets the number of black inputs the caller must
// add (1 for type 2 with two windows, else 0). Unknown n gives 20000; an
// unknown layout type is treated as type 1.
u32 SelectMergeLayoutCode(u32 dwLayoutType, u32 dwInputNum, u32* pdwExtraInputs);
// Aspect hint of an input size: 16:9, 4:3 or 0:0.
void MergeAspectOfSize(u32 dwWidth, u32 dwHeight, u32* pdwAspectW, u32* pdwAspectH);

class CVidCompTool {
 public:
  CVidCompTool();
  virtual ~CVidCompTool();
  CVidCompTool(const CVidCompTool&) = delete;
  CVidCompTool& operator=(const CVidCompTool&) = delete;

  // Composes n I420 inputs into pbyDst by layout code. Returns pbyDst, or null
  // on failure.
  u8* MultiMergeZoom(u8** ppbySrc, u32* pdwWidth, u32* pdwHeight, u32* pdwStride, u8* pbyDst,
                     u32 dwOutWidth, u32 dwOutHeight, u32 dwOutStride, u32 dwInputMode,
                     u32 dwLayoutCode, u32 dwInputNum);
  // Scales one I420 picture into pbyDst (kept open while the input is the same).
  u8* MergeZoom(u8* pbySrc, u32 dwWidth, u32 dwHeight, u32 dwStride, u8* pbyDst, u32 dwOutWidth,
                u32 dwOutHeight, u32 dwOutStride, u32 dwInputMode);
  // Conversion: RT_OK, RT_IMG_ERR_TYPE, RT_IMG_ERR_SCAN, RT_ERR_GENERIC (library not
  // bound, bad planes) or the library's code.
  u16 SetParam(TImgParam tParam, u8 ImgProcessType);
  u16 Process(TImgPlaneParam* ptInput, TImgPlaneParam* ptOutput);
  u16 Destroy();

 private:
  void LogImgError(void* pHandle, l32 nRet, char* pchText);

  TImgParam m_tImgParam;
  void* m_pConvertHandle = nullptr;
  void* m_pScaleHandle = nullptr;
  void* m_pMergeHandle = nullptr;
  TImgConvertOpen m_tConvertOpen;
  TImgMergeOpen m_tScaleOpen;
  TImgMergeInput m_tScaleInput;
  TImgMergePicture m_tScalePicture;
  TImgMergeOpen m_tMergeOpen;
  TImgMergeInput* m_ptMergeInputs = nullptr;      // VIDCOMP_MAX_INPUTS
  TImgMergePicture* m_ptMergePictures = nullptr;  // VIDCOMP_MAX_INPUTS
  TImgMergeProcess m_tMergeProcess;
};

#endif  // RT_VIDEO_VIDCOMPTOOL_H
