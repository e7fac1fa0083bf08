// CVidEncQuro: the encoder of the video codec library (zqcodec plug-in)
// through CquroVidEncoder. The level preset chooses the Quality word.
#ifndef RT_VIDEO_VIDENCQURO_H
#define RT_VIDEO_VIDENCQURO_H

#include "video/QuroVidEncoder.h"
#include "video/VidEncBackend.h"

class CVidEncQuro : public IVidEncBackend {
 public:
  // wEncIndex: the owning encoder's number, for log lines. bSingleSlice
  // suppresses the thread-count extension for H.264.
  CVidEncQuro(u16 wEncIndex, BOOL32 bSingleSlice) : m_wEncIndex(wEncIndex), m_bSingleSlice(bSingleSlice) {}

  u8 Type() const override { return em_Enc_VU; }
  BOOL32 Open(TVideoEncParam* ptParam) override;
  void Close() override { m_cQuroEncoder.Destroy(); }
  u16 Encode(u8* pbyPic, TOutPutData* ptOut, BOOL32 bForce) override;
  BOOL32 MayHoldBack() const override { return m_bHoldsBack; }
  u16 Flush(TOutPutData* ptOut) override;

  // Pictures of look-ahead for H.264 from the next Open on (0: none).
  void SetLookAhead(u32 dwPictures) { m_dwLookAhead = dwPictures; }

  // The creation record of the last Open, for tests and diagnostics.
  const TQuroEncParam& QuroParam() const { return m_tQuroEncParam; }

 private:
  const u16 m_wEncIndex;
  const BOOL32 m_bSingleSlice;
  u32 m_dwLookAhead = 0;
  BOOL32 m_bHoldsBack = FALSE;  // opened with look-ahead
  u32 m_dwWidth = 0;
  u32 m_dwHeight = 0;
  CquroVidEncoder m_cQuroEncoder;
  TQuroEncParam m_tQuroEncParam{};
};

#endif  // RT_VIDEO_VIDENCQURO_H
