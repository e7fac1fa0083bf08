#include "video/VidDecVfw.h"

#include "base/CodecWrapperLog.h"
#include "video/VideoCommon.h"
#include "video/VideoTypes.h"

namespace {

// What the system's decompress call answers for a handle that is not open.
constexpr s32 kVfwBadHandle = -8;

}  // namespace

u32 CVidDecVfw::Open(u32 dwPayload, u32 dwWidth, u32 dwHeight, u8* pbyOut) {
  if (dwWidth < 1 || dwWidth > VID_MAX_WIDTH || dwHeight < 1 || dwHeight > VID_MAX_HEIGHT) {
    LOG_ERROR("[Rec][VFW] Input param is error. %dx%d (max valid size: %dx%d)\n", dwWidth, dwHeight, VID_MAX_WIDTH,
              VID_MAX_HEIGHT);
    return VIDDEC_OPEN_REFUSED;
  }
  if (pbyOut == nullptr) {
    LOG_ERROR("[quit]>>> m_lpOut is NULL.\n");
    return VIDDEC_OPEN_NO_BUFFER;
  }
  PaintBlackI420(pbyOut, VID_MAX_WIDTH, VID_MAX_HEIGHT);
  // A system codec would exist for each known payload type.
  if (!VidPayloadKnown(dwPayload)) return VIDDEC_OPEN_REFUSED;
  LOG_ERROR("[Rec][VFW] ICOpen() Failed!:m_hic=0x%x\n", 0);
  return VIDDEC_OPEN_REFUSED;
}

BOOL32 CVidDecVfw::Decode(const u8*, u32, u8*, BOOL32, BOOL32* pbPicture) {
  *pbPicture = FALSE;
  LOG_ERROR("[Rec][VFW] ICDecompress() failed!:dwRet=0x%x\n", static_cast<u32>(kVfwBadHandle));
  return FALSE;
}
