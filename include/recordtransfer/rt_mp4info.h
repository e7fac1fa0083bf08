// TMp4TrackInfo: the properties of one track of an MP4 file, as the
// diagnostic reader CMp4Extract reports them.
#ifndef RECORDTRANSFER_RT_MP4INFO_H
#define RECORDTRANSFER_RT_MP4INFO_H

#include "recordtransfer/rt_types.h"

// One track's properties; zeroed, then filled by Analysis.
struct TMp4TrackInfo {
  u32 dwTrackId;
  char achTrackType[5];           // "vide", "soun"
  char achTrackMediaDataName[5];  // sample entry: "avc1", "mp4a"
  char achTrackInfo[260];         // one-line description
  char achTrackLanguage[4];
  char achTrackName[262];         // handler name
  u32 dwTrackTimeScale;
  u64 qwTrackDuration;            // media duration, dwTrackTimeScale units
  u32 dwTrackDurationMs;
  u64 qwFixedSampleDuration;      // 0 when the durations differ
  u32 dwTrackNumberOfSamples;
  u32 dwTrackMaxSampleSize;
  u32 dwTrackBitRate;
  union {
    u8 byVideoProfileLevel;       // from the initial object descriptor
    u8 byAudioProfileLevel;
  };
  u8 byTrackAudioMpeg4Type;       // audio: object type of the configuration
  union {
    u32 dwTrackWidth;
    u32 byAudioChannels;
  };
  union {
    u32 dwTrackHeight;
    u8 achTrackESConfiguration[2];  // audio: first two configuration bytes
  };
  u32 dwTrackFrameRate;           // truncated
  u32 dwTrackH264LengthSize;
  u8 byTrackH264Profile;
  u8 byTrackH264Level;
  u32 dwIdrCount;                 // SPS count, set by StartExtract
};

#endif  // RECORDTRANSFER_RT_MP4INFO_H
