/*
 * Wraps the dynamically bound image library for three separate jobs: composing several inputs into
 * one picture (MultiMergeZoom), scaling one picture (MergeZoom), and converting formats (SetParam,
 * then Process). Each job keeps its own library handle and the records it opened it with. The
 * file-local Fill helpers zero and refill those records before every open or process call.
 * Composition opens a handle for each call and closes it after a successful process. Scaling keeps
 * its handle while the input size, input mode and output size stay the same. Conversion keeps its
 * handle until the parameters change, and Destroy or the destructor closes whatever is left open.
 */
#include "video/VidCompTool.h"

#include <cstring>

#include "base/CodecWrapperLog.h"
#include "base/LoadDll.h"
#include "base/StageResults.h"
#include "recordtransfer/rt_results.h"

namespace {

// Holds two layout codes for each window count. SelectMergeLayoutCode returns type1 for layout
// type 1 or any unknown type, and type2 for layout type 2.
struct LayoutCodes {
  u32 type1;
  u32 type2;
};
// Index: number of windows (1..16).
const LayoutCodes kLayoutCodes[17] = {
    {20000, 20000}, {20100, 20100}, {20200, 20304}, {20301, 20304}, {20400, 20401}, {20502, 20500},
    {20600, 20603}, {20701, 20706}, {20801, 20800}, {20900, 20901}, {21006, 21005}, {21100, 21101},
    {21201, 21200}, {21306, 21306}, {21402, 21400}, {21500, 21501}, {21600, 21601},
};

// Layout code MergeZoom opens its one-input instance with; it equals both codes of
// kLayoutCodes[1].
constexpr u32 kScaleLayoutCode = 20100;
// Background colour written into every merge input record and passed to the library unchanged.
constexpr u32 kBackColor = 16574153;

// Fills a composition open record with the constants of MultiMergeZoom (or,
// with bSingle, of MergeZoom).
void FillMergeOpen(TImgMergeOpen* ptOpen, u32 n, u32 code, u32 w, u32 h, BOOL32 bSingle, TImgMergeInput* ptInputs) {
  // Zeroing first leaves every field not set here at 0, so a reused member record (m_tMergeOpen,
  // m_tScaleOpen) keeps nothing from an earlier open.
  std::memset(ptOpen, 0, sizeof(*ptOpen));
  ptOpen->u32InputNum = n;
  ptOpen->u32LayoutCode = code;
  ptOpen->u32OutWidth = w;
  ptOpen->u32OutHeight = h;
  ptOpen->u32Const1 = 1;
  ptOpen->u32Format = ZQ_YUV420;
  // bSingle chooses the scaling constants: Reserved6 0, filter 2, stretch 1. Composition gets 1, 4
  // and 0 instead.
  ptOpen->u32Reserved6 = bSingle ? 0 : 1;
  ptOpen->u32Filter = bSingle ? 2 : 4;
  ptOpen->u32Stretch = bSingle ? 1 : 0;
  // Only the pointer is stored; callers fill the input records after this call and before
  // IMG_Open.
  ptOpen->ptInputs = ptInputs;
}

// index is 1-based: MultiMergeZoom passes i + 1 and MergeZoom passes 1. The aspect hint comes from
// MergeAspectOfSize, so 1920x1080 gives 16:9 and 640x480 gives 0:0.
void FillMergeInput(TImgMergeInput* ptIn, u32 mode, u32 index, u32 w, u32 h) {
  std::memset(ptIn, 0, sizeof(*ptIn));
  ptIn->u32Enable = 1;
  ptIn->u32InputMode = mode;
  MergeAspectOfSize(w, h, &ptIn->u32AspectW, &ptIn->u32AspectH);
  ptIn->u32Index = index;
  ptIn->u32Width = w;
  ptIn->u32Height = h;
  ptIn->u32Const1 = 1;
  ptIn->u32Format = ZQ_YUV420;
  ptIn->u32Const1b = 1;
  ptIn->u32BackColor = kBackColor;
  ptIn->u32Const4 = 4;
}

// Derives U and V addresses from one contiguous I420 buffer. For 352x288, Y takes 101376 bytes, so
// U starts at pY + 101376 and V at U + 25344. The Y stride is taken as the width, and the UV
// stride as half the stride passed in.
void FillMergePicture(TImgMergePicture* ptPic, const u8* pY, u32 w, u32 h, u32 stride) {
  std::memset(ptPic, 0, sizeof(*ptPic));
  ptPic->pu8Y = pY;
  ptPic->pu8U = pY + static_cast<size_t>(w) * h;
  ptPic->pu8V = ptPic->pu8U + static_cast<size_t>(w) * h / 4;
  ptPic->u32YStride = w;
  ptPic->u32UVStride = stride / 2;
}

// Format code of an emImgType; 0 when refused.
u32 FormatOfImgType(u32 emImgType) {
  switch (emImgType) {
    case 0: return 420;
    case 1: return 4202;
    case 2: return 4201;
    case 3: return 422;
    case 11: return 42012;
    case 12: return 42021;
    // Any other type, 4 to 10 included, gives 0, which SetParam answers with RT_IMG_ERR_TYPE.
    default: return 0;
  }
}

}  // namespace

// A count of 0 or above 16 returns 20000 before the type is looked at, so type 2 with 17 windows
// still reports no extra input. Type 2 with 3 windows returns kLayoutCodes[3].type2 and leaves
// *pdwExtraInputs at 0.
u32 SelectMergeLayoutCode(u32 dwLayoutType, u32 dwInputNum, u32* pdwExtraInputs) {
  // Cleared first so every return path, the out-of-range one included, leaves a defined 0.
  if (pdwExtraInputs != nullptr) *pdwExtraInputs = 0;
  if (dwInputNum == 0 || dwInputNum > 16) return 20000;
  if (dwLayoutType == 2) {
    if (dwInputNum == 2 && pdwExtraInputs != nullptr) *pdwExtraInputs = 1;
    return kLayoutCodes[dwInputNum].type2;
  }
  return kLayoutCodes[dwInputNum].type1;
}

// Only these five exact sizes are recognised; anything else, even 1280x721, yields 0:0. Either
// output pointer may be null.
void MergeAspectOfSize(u32 dwWidth, u32 dwHeight, u32* pdwAspectW, u32* pdwAspectH) {
  u32 aw = 0, ah = 0;
  if ((dwWidth == 1280 && dwHeight == 720) || (dwWidth == 1920 && dwHeight == 1080) ||
      (dwWidth == 1024 && dwHeight == 576)) {
    aw = 16;
    ah = 9;
  } else if ((dwWidth == 352 && dwHeight == 288) || (dwWidth == 704 && dwHeight == 576)) {
    aw = 4;
    ah = 3;
  }
  if (pdwAspectW != nullptr) *pdwAspectW = aw;
  if (pdwAspectH != nullptr) *pdwAspectH = ah;
}

// Member records are zeroed and both per-input arrays are value-initialised to VIDCOMP_MAX_INPUTS
// entries. All three handles start null from their member initialisers.
CVidCompTool::CVidCompTool() {
  std::memset(&m_tImgParam, 0, sizeof(m_tImgParam));
  std::memset(&m_tConvertOpen, 0, sizeof(m_tConvertOpen));
  std::memset(&m_tScaleOpen, 0, sizeof(m_tScaleOpen));
  std::memset(&m_tScaleInput, 0, sizeof(m_tScaleInput));
  std::memset(&m_tScalePicture, 0, sizeof(m_tScalePicture));
  std::memset(&m_tMergeOpen, 0, sizeof(m_tMergeOpen));
  std::memset(&m_tMergeProcess, 0, sizeof(m_tMergeProcess));
  m_ptMergeInputs = new TImgMergeInput[VIDCOMP_MAX_INPUTS]();
  m_ptMergePictures = new TImgMergePicture[VIDCOMP_MAX_INPUTS]();
}

CVidCompTool::~CVidCompTool() {
  // Destroy runs only when some handle is open, because it logs an error whenever the library is
  // not bound.
  if (m_pConvertHandle != nullptr || m_pScaleHandle != nullptr || m_pMergeHandle != nullptr) Destroy();
  delete[] m_ptMergeInputs;
  delete[] m_ptMergePictures;
}

// pchText must hold at least 256 bytes. It is emptied first, so a library that writes nothing
// leaves an empty string, and index 255 is always terminated afterwards.
void CVidCompTool::LogImgError(void* pHandle, l32 nRet, char* pchText) {
  pchText[0] = '\0';
  g_pcLoadDll->Entry<PFN_ImageUnitAnalyzeErrorCode>(LOAD_DLL_ZQIMG, IMG_AnalyzeErrorCode)(
      pHandle, static_cast<u32>(nRet), 256, pchText);
  pchText[255] = '\0';
}

// Validation comes before any library call. Null arrays, a count of 0 or above VIDCOMP_MAX_INPUTS,
// or any null source return null. The width, height and stride arrays must hold at least
// dwInputNum entries.
u8* CVidCompTool::MultiMergeZoom(u8** ppbySrc, u32* pdwWidth, u32* pdwHeight, u32* pdwStride, u8* pbyDst,
                                 u32 dwOutWidth, u32 dwOutHeight, u32 dwOutStride, u32 dwInputMode,
                                 u32 dwLayoutCode, u32 dwInputNum) {
  if (!g_pcLoadDll->IsLoadedOK(LOAD_DLL_ZQIMG)) {
    LOG_ERROR("[Rec]\"zqimg.dll\" located API failed.\n");
    return nullptr;
  }
  if (ppbySrc == nullptr || pbyDst == nullptr) {
    LOG_ERROR("[Rec]Input param is error. pbySrc=0x%p, pbyDst=0x%p\n", static_cast<void*>(ppbySrc),
              static_cast<void*>(pbyDst));
    return nullptr;
  }
  // The per-input arrays hold 16 entries; more inputs would overrun them.
  if (dwInputNum == 0 || dwInputNum > VIDCOMP_MAX_INPUTS || pdwWidth == nullptr || pdwHeight == nullptr ||
      pdwStride == nullptr) {
    LOG_ERROR("[Rec]Input param is error. dwInputNum=%u\n", dwInputNum);
    return nullptr;
  }
  for (u32 i = 0; i < dwInputNum; ++i) {
    if (ppbySrc[i] == nullptr) {
      LOG_ERROR("[Rec]Input param is error. pbySrc[%u]=NULL\n", i);
      return nullptr;
    }
  }
  char achErr[256];
  // Without a handle, a new instance is opened for this count and layout code. The input records
  // are filled after the open record but before IMG_Open, which reads them through ptInputs.
  if (m_pMergeHandle == nullptr) {
    FillMergeOpen(&m_tMergeOpen, dwInputNum, dwLayoutCode, dwOutWidth, dwOutHeight, FALSE, m_ptMergeInputs);
    for (u32 i = 0; i < dwInputNum; ++i) {
      FillMergeInput(&m_ptMergeInputs[i], dwInputMode, i + 1, pdwWidth[i], pdwHeight[i]);
    }
    l32 nRet = g_pcLoadDll->Entry<PFN_ImageUnitOpen>(LOAD_DLL_ZQIMG, IMG_Open)(&m_pMergeHandle, &m_tMergeOpen, 1,
                                                                              IMG_PROC_MERGE);
    // A non-zero code and a null handle both count as failure. A handle the library did return is
    // closed, so the next call opens afresh.
    if (nRet != 0 || m_pMergeHandle == nullptr) {
      LogImgError(m_pMergeHandle, nRet, achErr);
      LOG_ERROR("[Rec]CLoadDll.m_pImgUnit_Open () failed. ret=%d\n", nRet);
      if (m_pMergeHandle != nullptr) {
        g_pcLoadDll->Entry<PFN_ImageUnitClose>(LOAD_DLL_ZQIMG, IMG_Close)(m_pMergeHandle);
        m_pMergeHandle = nullptr;
      }
      return nullptr;
    }
  } else if (m_tMergeOpen.u32InputNum != dwInputNum) {
    // A handle left open by a failed call was made for another input count;
    // its picture array would not match these inputs.
    g_pcLoadDll->Entry<PFN_ImageUnitClose>(LOAD_DLL_ZQIMG, IMG_Close)(m_pMergeHandle);
    m_pMergeHandle = nullptr;
    // The recursion goes one level only: the handle is now null, so the second call takes the open
    // branch.
    return MultiMergeZoom(ppbySrc, pdwWidth, pdwHeight, pdwStride, pbyDst, dwOutWidth, dwOutHeight, dwOutStride,
                          dwInputMode, dwLayoutCode, dwInputNum);
  }

  // The process record and picture array are rebuilt on every call, so a reused handle sees this
  // call's source pointers and sizes.
  std::memset(&m_tMergeProcess, 0, sizeof(m_tMergeProcess));
  m_tMergeProcess.ptPictures = m_ptMergePictures;
  m_tMergeProcess.pu8OutY = pbyDst;
  // The output Y stride is the width and the UV stride is half dwOutStride, the same rule
  // FillMergePicture applies to inputs.
  m_tMergeProcess.u32OutYStride = dwOutWidth;
  m_tMergeProcess.u32OutUVStride = dwOutStride / 2;
  for (u32 i = 0; i < dwInputNum; ++i) {
    FillMergePicture(&m_ptMergePictures[i], ppbySrc[i], pdwWidth[i], pdwHeight[i], pdwStride[i]);
  }
  l32 nRet = g_pcLoadDll->Entry<PFN_ImageUnitProcess>(LOAD_DLL_ZQIMG, IMG_Process)(m_pMergeHandle, &m_tMergeProcess,
                                                                                  nullptr);
  // After a failed process the handle stays open. The next call with the same input count reuses
  // it without refilling the input records.
  if (nRet != 0) {
    LogImgError(m_pMergeHandle, nRet, achErr);
    LOG_ERROR("[Rec]CLoadDll.m_pImgUnit_Process () failed. ret=%d\n", nRet);
    return nullptr;
  }
  // A successful compose closes the handle, so each later call opens a new instance with the
  // layout code it is given.
  g_pcLoadDll->Entry<PFN_ImageUnitClose>(LOAD_DLL_ZQIMG, IMG_Close)(m_pMergeHandle);
  m_pMergeHandle = nullptr;
  return pbyDst;
}

// Unlike composition, the scaling handle survives success. It is reused while input width, height,
// input mode and output size match the open records, and any change among these closes it. The
// stride is not compared; it reaches only the per-call picture record.
u8* CVidCompTool::MergeZoom(u8* pbySrc, u32 dwWidth, u32 dwHeight, u32 dwStride, u8* pbyDst, u32 dwOutWidth,
                            u32 dwOutHeight, u32 dwOutStride, u32 dwInputMode) {
  if (!g_pcLoadDll->IsLoadedOK(LOAD_DLL_ZQIMG)) {
    LOG_ERROR("[Rec]\"zqimg.dll\" located API failed.\n");
    return nullptr;
  }
  if (pbySrc == nullptr || pbyDst == nullptr) {
    LOG_ERROR("[Rec]Input param is error. pbySrc=0x%p, pbyDst=0x%p\n", static_cast<void*>(pbySrc),
              static_cast<void*>(pbyDst));
    return nullptr;
  }
  char achErr[256];
  if (m_pScaleHandle != nullptr &&
      (m_tScaleInput.u32Width != dwWidth || m_tScaleInput.u32Height != dwHeight ||
       m_tScaleInput.u32InputMode != dwInputMode || m_tScaleOpen.u32OutWidth != dwOutWidth ||
       m_tScaleOpen.u32OutHeight != dwOutHeight)) {
    g_pcLoadDll->Entry<PFN_ImageUnitClose>(LOAD_DLL_ZQIMG, IMG_Close)(m_pScaleHandle);
    m_pScaleHandle = nullptr;
  }
  if (m_pScaleHandle == nullptr) {
    // The open record is filled first because it only stores &m_tScaleInput; FillMergeInput then
    // fills that record before IMG_Open.
    FillMergeOpen(&m_tScaleOpen, 1, kScaleLayoutCode, dwOutWidth, dwOutHeight, TRUE, &m_tScaleInput);
    FillMergeInput(&m_tScaleInput, dwInputMode, 1, dwWidth, dwHeight);
    l32 nRet = g_pcLoadDll->Entry<PFN_ImageUnitOpen>(LOAD_DLL_ZQIMG, IMG_Open)(&m_pScaleHandle, &m_tScaleOpen, 1,
                                                                              IMG_PROC_MERGE);
    if (nRet != 0 || m_pScaleHandle == nullptr) {
      LogImgError(m_pScaleHandle, nRet, achErr);
      LOG_ERROR("[Rec]CLoadDll.m_pImgUnit_Open () failed. ret=%d\n", nRet);
      if (m_pScaleHandle != nullptr) {
        g_pcLoadDll->Entry<PFN_ImageUnitClose>(LOAD_DLL_ZQIMG, IMG_Close)(m_pScaleHandle);
        m_pScaleHandle = nullptr;
      }
      return nullptr;
    }
  }
  // The process record here is local; only the picture record it points at is a member.
  TImgMergeProcess tProcess;
  std::memset(&tProcess, 0, sizeof(tProcess));
  tProcess.ptPictures = &m_tScalePicture;
  tProcess.pu8OutY = pbyDst;
  tProcess.u32OutYStride = dwOutWidth;
  tProcess.u32OutUVStride = dwOutStride / 2;
  FillMergePicture(&m_tScalePicture, pbySrc, dwWidth, dwHeight, dwStride);
  l32 nRet = g_pcLoadDll->Entry<PFN_ImageUnitProcess>(LOAD_DLL_ZQIMG, IMG_Process)(m_pScaleHandle, &tProcess, nullptr);
  // A failed process keeps the handle for the next call.
  if (nRet != 0) {
    LogImgError(m_pScaleHandle, nRet, achErr);
    LOG_ERROR("[Rec]CLoadDll.m_pImgUnit_Process () failed. ret=%d\n", nRet);
    return nullptr;
  }
  return pbyDst;
}

// If a handle is open and the parameters match the stored m_tImgParam byte for byte, this returns
// RT_OK without reopening. Any difference closes the handle before validation. A rejected type or
// scan therefore leaves no conversion open, and Process then returns RT_OK without writing
// anything.
u16 CVidCompTool::SetParam(TImgParam tParam, u8 ImgProcessType) {
  if (!g_pcLoadDll->IsLoadedOK(LOAD_DLL_ZQIMG)) {
    LOG_ERROR("[Rec]\"zqimg.dll\" located API failed.\n");
    return RT_ERR_GENERIC;
  }
  if (m_pConvertHandle != nullptr && std::memcmp(&tParam, &m_tImgParam, sizeof(tParam)) == 0) return RT_OK;
  if (m_pConvertHandle != nullptr) {
    g_pcLoadDll->Entry<PFN_ImageUnitClose>(LOAD_DLL_ZQIMG, IMG_Close)(m_pConvertHandle);
    m_pConvertHandle = nullptr;
  }
  const u32 dwFormat = FormatOfImgType(tParam.emImgType);
  if (dwFormat == 0) {
    LOG_ERROR("[Rec]Input param is error. tParam.emImgType=%d\n", tParam.emImgType);
    return RT_IMG_ERR_TYPE;
  }
  u32 dwSrcScan = 0, dwDstScan = 0;
  // ImgProcessType chooses the source and destination scan modes: 0 gives 1 and 1, 1 gives 1 and
  // 2, 2 gives 2 and 1.
  switch (ImgProcessType) {
    case 0: dwSrcScan = 1; dwDstScan = 1; break;
    case 1: dwSrcScan = 1; dwDstScan = 2; break;
    case 2: dwSrcScan = 2; dwDstScan = 1; break;
    default:
      LOG_ERROR("[Rec]Input param is error. ImgProcessType=%d\n", ImgProcessType);
      return RT_IMG_ERR_SCAN;
  }
  // Stored before the open so the next identical call is recognised. Source and destination share
  // one format, so only size and scan differ.
  m_tImgParam = tParam;
  std::memset(&m_tConvertOpen, 0, sizeof(m_tConvertOpen));
  // Extents are right minus left and bottom minus top, in unsigned arithmetic. A source from 0 to
  // 1920 by 0 to 1080 gives 1920x1080.
  m_tConvertOpen.u32SrcWidth = tParam.dwSrcRight - tParam.dwSrcLeft;
  m_tConvertOpen.u32SrcHeight = tParam.dwSrcBottom - tParam.dwSrcTop;
  m_tConvertOpen.u32SrcFormat = dwFormat;
  m_tConvertOpen.u32SrcScan = dwSrcScan;
  m_tConvertOpen.u32DstWidth = tParam.dwDstRight - tParam.dwDstLeft;
  m_tConvertOpen.u32DstHeight = tParam.dwDstBottom - tParam.dwDstTop;
  m_tConvertOpen.u32DstFormat = dwFormat;
  m_tConvertOpen.u32DstScan = dwDstScan;

  char achErr[256];
  l32 nRet = g_pcLoadDll->Entry<PFN_ImageUnitOpen>(LOAD_DLL_ZQIMG, IMG_Open)(&m_pConvertHandle, &m_tConvertOpen, 1,
                                                                            IMG_PROC_CONVERT);
  if (nRet != 0 || m_pConvertHandle == nullptr) {
    LogImgError(m_pConvertHandle, nRet, achErr);
    LOG_ERROR("[Rec]g_pcDll->m_pImgUnit_Open()  failed! %d-%s\n", nRet, achErr);
    if (m_pConvertHandle != nullptr) {
      g_pcLoadDll->Entry<PFN_ImageUnitClose>(LOAD_DLL_ZQIMG, IMG_Close)(m_pConvertHandle);
      m_pConvertHandle = nullptr;
    }
    // Library codes come back truncated to u16. A zero code with a null handle becomes
    // RT_ERR_GENERIC.
    return static_cast<u16>(nRet != 0 ? nRet : RT_ERR_GENERIC);
  }
  // The same record is applied again after the open. If this step fails, both the handle and the
  // stored parameters are kept.
  nRet = g_pcLoadDll->Entry<PFN_ImageUnitSetParam>(LOAD_DLL_ZQIMG, IMG_SetParam)(m_pConvertHandle, &m_tConvertOpen);
  if (nRet != 0) {
    LogImgError(m_pConvertHandle, nRet, achErr);
    LOG_ERROR("[Rec]g_pcDll->m_pImgUnit_SetParam() failed! %d-%s\n", nRet, achErr);
    return static_cast<u16>(nRet);
  }
  return RT_OK;
}

// Both plane records and their first planes must be non-null, even when no conversion is open.
// With no handle, RT_OK is returned and nothing is written.
u16 CVidCompTool::Process(TImgPlaneParam* ptInput, TImgPlaneParam* ptOutput) {
  if (!g_pcLoadDll->IsLoadedOK(LOAD_DLL_ZQIMG)) {
    LOG_ERROR("[Rec]\"zqimg.dll\" located API failed.\n");
    return RT_ERR_GENERIC;
  }
  if (ptInput == nullptr || ptOutput == nullptr) {
    LOG_ERROR("[Rec]Input param is error.tInputParam.pData=0x%p, tOutputParam.pData=0x%p\n",
              static_cast<void*>(ptInput), static_cast<void*>(ptOutput));
    return RT_ERR_GENERIC;
  }
  if (ptInput->pData[0] == nullptr || ptOutput->pData[0] == nullptr) {
    LOG_ERROR("[Rec]Input param is error.tInputParam.pData[0]=0x%p, tOutputParam.pData[0]=0x%p\n",
              static_cast<void*>(ptInput->pData[0]), static_cast<void*>(ptOutput->pData[0]));
    return RT_ERR_GENERIC;
  }
  if (m_pConvertHandle == nullptr) return RT_OK;
  // Copies go to the library, so the UV stride override below never changes the caller's records.
  TImgPlanes tIn = *ptInput;
  TImgPlanes tOut = *ptOutput;
  // For type 0, both UV strides are forced to half the Y stride, e.g. a Y stride of 1920 gives
  // 960. Other types keep the caller's UV strides.
  if (m_tImgParam.emImgType == 0) {
    tIn.u32UVStride = tIn.u32YStride / 2;
    tOut.u32UVStride = tOut.u32YStride / 2;
  }
  l32 nRet = g_pcLoadDll->Entry<PFN_ImageUnitProcess>(LOAD_DLL_ZQIMG, IMG_Process)(m_pConvertHandle, &tIn, &tOut);
  if (nRet != 0) {
    char achErr[256];
    LogImgError(m_pConvertHandle, nRet, achErr);
    LOG_ERROR("[Rec]g_pcDll->m_pImgUnit_Process() failed! Err:%d-%s,InputStride=%d\n", nRet, achErr,
              tIn.u32YStride);
    return static_cast<u16>(nRet);
  }
  return RT_OK;
}

// Closes and nulls each open handle, so a second call finds nothing to close. If the library is
// not bound, it returns RT_ERR_GENERIC and the handles stay set.
u16 CVidCompTool::Destroy() {
  if (!g_pcLoadDll->IsLoadedOK(LOAD_DLL_ZQIMG)) {
    LOG_ERROR("[Rec]\"zqimg.dll\" located API failed.\n");
    return RT_ERR_GENERIC;
  }
  auto pfnClose = g_pcLoadDll->Entry<PFN_ImageUnitClose>(LOAD_DLL_ZQIMG, IMG_Close);
  // Pointers to the three members let one loop close and clear them all.
  void** handles[3] = {&m_pConvertHandle, &m_pScaleHandle, &m_pMergeHandle};
  for (void** h : handles) {
    if (*h != nullptr) {
      pfnClose(*h);
      *h = nullptr;
    }
  }
  return RT_OK;
}
