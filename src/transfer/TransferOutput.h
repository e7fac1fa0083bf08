// CTransferOutput: the picture a transfer writes (size, frame rate, H.264
// bit rate, layout type). Starts at the library's defaults, 1920x1080 at
// 15 fps and 2048 kbit/s in the recorded layout types; a host may change
// them for one transfer with a TRtTransVideoParam. Every stage that sizes,
// times or encodes the output takes its values from here.
//
// Plain value; its owner says which lock guards it.
#ifndef RT_TRANSFER_TRANSFEROUTPUT_H
#define RT_TRANSFER_TRANSFEROUTPUT_H

#include "recordtransfer/rt_records.h"
#include "recordtransfer/rt_results.h"

class CTransferOutput {
 public:
  static constexpr u32 kDefaultWidth = 1920;
  static constexpr u32 kDefaultHeight = 1080;
  static constexpr u32 kDefaultFrameRate = 15;
  static constexpr u32 kDefaultBitrateKbps = 2048;
  static constexpr u32 kMinWidth = RT_TRANS_MIN_WIDTH;
  static constexpr u32 kMinHeight = RT_TRANS_MIN_HEIGHT;
  static constexpr u32 kMaxWidth = RT_TRANS_MAX_WIDTH;
  static constexpr u32 kMaxHeight = RT_TRANS_MAX_HEIGHT;
  static constexpr u32 kMinBitrateKbps = RT_TRANS_MIN_KBPS;
  static constexpr u32 kMaxBitrateKbps = RT_TRANS_MAX_KBPS;
  // A key frame every ten seconds at any rate (150 pictures at 15 fps).
  static constexpr u32 kKeyFrameSeconds = 10;

  // Takes the record's values. RT_OK; RT_ERR_GENERIC (logged, the settings
  // unchanged) for a record of another version or size or a value out of
  // range.
  u16 Set(const TRtTransVideoParam& tParam);
  // Back to the defaults.
  void Reset() { *this = CTransferOutput(); }

  u32 Width() const { return m_dwWidth; }
  u32 Height() const { return m_dwHeight; }
  u32 FrameRate() const { return m_dwFrameRate; }
  // The given bit rate, or the default scaled by the pixel rate.
  u32 BitrateKbps() const;
  u32 KeyFrameInterval() const { return m_dwFrameRate * kKeyFrameSeconds; }
  // The layout type of a composition the recording asked for in
  // dwRecordedType.
  u32 LayoutType(u32 dwRecordedType) const { return m_dwLayoutType != 0 ? m_dwLayoutType : dwRecordedType; }

  // The default bit rate for a picture of this size and rate: 2048 kbit/s
  // at 1920x1080 15 fps, in proportion to pixels per second.
  static u32 ScaledBitrateKbps(u32 dwWidth, u32 dwHeight, u32 dwFrameRate);

 private:
  u32 m_dwWidth = kDefaultWidth;
  u32 m_dwHeight = kDefaultHeight;
  u32 m_dwFrameRate = kDefaultFrameRate;
  u32 m_dwBitrateKbps = 0;  // 0: scaled
  u32 m_dwLayoutType = 0;   // 0: as recorded
};

#endif  // RT_TRANSFER_TRANSFEROUTPUT_H
