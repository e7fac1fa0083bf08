// Records and callback types that cross the library boundary.
//
// The versioned records begin with dwVer (always 1) and dwSize (the record's
// size in bytes); whoever creates one zero-fills it and sets these two words
// first. TMcFileHdr and TMCFRAMEHDR are also the record file's on-disk layout
// (little-endian, no padding); the library reads and writes them field by
// field, so in memory TMCFRAMEHDR::pData is a real pointer while the file
// keeps a 4-byte word in its place.
#ifndef RECORDTRANSFER_RT_RECORDS_H
#define RECORDTRANSFER_RT_RECORDS_H

#include "recordtransfer/rt_types.h"

// Size in bytes of the path buffer handed to every callback.
#define RT_CB_PATH_BUF_SIZE ((u32)(MAX_MC_PATH * sizeof(wchar_t)))

// On-disk sizes of the two record file records.
#define MC_FILE_HDR_DISK_SIZE 156
#define MC_FRAME_HDR_DISK_SIZE 108

// The largest frame payload (dwDataLen) a transfer reads back (a decoder's
// input buffer, 1920 x 1088 x 2); a larger frame is left out of the transfer.
#define MC_FRAME_MAX_DATA_LEN 0x3FC000u

// Record file header (156 bytes, 39 u32 words).
struct TMcFileHdr {
  u32 dwVer;            // 1
  u32 dwSize;           // 156
  u32 dwWidth;          // picture width announced by the host
  u32 dwHeight;         // picture height announced by the host
  u32 dwFrameRate;      // frame rate announced by the host
  u32 dwMaxSizePerMp4;  // size limit in bytes of one record file
  u32 dwMode;           // 1 = video and audio, 2 = audio only
  u32 adwReserved[32];  // kept as the host gave them
};

// One media frame (108 bytes on disk, 27 u32 words; pData is a pointer in
// memory, so sizeof() is larger on 64-bit hosts while dwSize stays 108).
struct TMCFRAMEHDR {
  u32 dwVer;          // 1
  u32 dwSize;         // 108
  u32 dwDecPort;      // stream index, 0-15
  u32 dwStreamNum;    // streams in the composition this frame belongs to
  BOOL32 bVideo;      // non-zero video, 0 audio
  BOOL32 bModeChange; // the frame opens a new composition
  BOOL32 bTimeSkip;   // set by the recorder on the first frame after a resume
  u32 dwPayloadType;  // codec payload type
  u32 dwFrameID;      // one more than the previous frame of the stream
  u32 dwReserved1;    // the stream's RTP SSRC
  u8* pData;          // payload; on disk a meaningless 4-byte word
  u32 dwDataLen;      // payload bytes; the payload follows the header on disk
  u32 dwTimeStamp;    // milliseconds
  BOOL32 bKeyFrame;   // video key frame
  u32 dwWidth;        // video: picture width
  u32 dwHeight;       // video: picture height; audio: audio mode in the low byte
  u32 dwLayoutType;   // video: layout type (1 or 2)
  u32 dwPosition;     // video: window; audio: duration in ms (0: the mode's)
  u32 dwReserved2;
  u32 adwAudPort[6];  // audio: the ports mixed in the current mode
  u32 dwReserved3;    // audio: non-zero marks a frame for the WAV copy
  u32 dwReserved4;
};

// Statistics of one recorded stream (60 bytes).
struct TChannelStatis {
  u32 dwVer;             // 1
  u32 dwSize;            // 60
  BOOL32 bVideo;         // the last frame's bVideo
  u32 dwLastFrameID;     // dwFrameID of the last frame handed in
  u32 dwPayloadType;     // video: payload type of the current format
  u32 dwAudMode;         // audio: audio mode of the current format
  u32 dwWidth;           // video: picture size of the current format
  u32 dwHeight;
  BOOL32 bWaitKeyFrame;  // video frames are dropped until a key frame
  u32 dwRecvFrames;      // frames handed in while recording and not paused
  u32 dwWrittenFrames;   // frames written to the record file
  u32 dwLostFrames;      // size of the most recent gap in dwFrameID
  u32 dwInvalidFrames;   // frames refused for an unusable payload
  u32 dwFirstTimeStamp;  // time stamp of the first frame since the file opened
  u32 dwLastTimeStamp;   // time stamp of the last frame handed in
};

// One entry of the video composition schedule (292 bytes).
struct tagRecordVidMode {
  u32 dwVer;         // 1
  u32 dwSize;        // 292
  u32 dwStartTime;   // ms, clock of TMCFRAMEHDR::dwTimeStamp
  u32 dwEndTime;     // 0 while open-ended
  u32 dwMode;        // 1 = video and audio, 2 = audio only
  u32 dwLayoutType;  // 1 or 2
  u32 dwStreamNum;   // video streams in the composition
  u32 dwWidth;       // composed picture size
  u32 dwHeight;
  u32 adwReserved[64];
};

// One entry of the audio mixing schedule (44 bytes).
struct TRecordAudMode {
  u32 dwVer;        // 1
  u32 dwSize;       // 44
  u32 dwStartTime;
  u32 dwEndTime;
  u32 dwPortNum;    // ports mixed, at most 6
  u32 adwPort[6];
};

// Transfer status copied out whole by GetTransStatus (896 bytes).
struct tagTransStatus {
  u32 dwMode;                 // 1 = video and audio, 2 = audio only
  u32 dwReserved;
  u32 dwFrameRate;            // 15, or the rate SetTransVideoParam chose
  tagRecordVidMode tVidMode;  // the composition in force
  TRecordAudMode tAudMode;    // the audio mixing in force
  BOOL32 bVidOver;            // the video side has finished
  BOOL32 bAudOver;            // the audio side has finished
  char achDstFile[MAX_MC_PATH];  // MP4 being written, UTF-8
  char achTmpFile[MAX_MC_PATH];  // record file being read, UTF-8
  u8 abyReserved[12];
  u32 dwTotalSize;            // size of the record file in bytes
  u32 dwReadSize;             // bytes consumed: 108 + payload per frame
};

// Audio settings of one transfer (16 bytes), given with SetTransAudioParam
// after SetDstFilePath; a transfer without them mixes the ports at 1/N each.
struct TRtTransAudioParam {
  u32 dwVer;                // 1
  u32 dwSize;               // 16
  BOOL32 bLoudness;         // normalise the mix to nTargetLufsTenths (EBU R128)
  s32 nTargetLufsTenths;    // target loudness in 0.1 LUFS, -700..-50 (e.g. -230)
};

// How one transfer reads its recording (20 bytes), given with
// SetTransReadParam after SetDstFilePath and before StartRecTrans; a
// transfer without it reads the one record file, as it was when the
// transfer opened it.
struct TRtTransReadParam {
  u32 dwVer;           // 1
  u32 dwSize;          // 20
  BOOL32 bJoinPieces;  // go on into the recording's next pieces ("<name>-1.tmp" ... "<name>-9.tmp")
  BOOL32 bFollow;      // the recording is still being written: wait at its end
                       // until it is over (joins the pieces too)
  u32 dwQuietLimitMs;  // following: nothing written this long ends the transfer
                       // (a recorder that died); 0: 30000
};

// What a transfer knows of the recording it reads (28 bytes),
// GetTransFollowStatus.
struct TRtTransFollowStatus {
  u32 dwVer;            // 1
  u32 dwSize;           // 28
  u32 dwPiece;          // the piece being read: 0 the first file, k "<name>-k.tmp"
  u32 dwMissingPieces;  // bit k set: piece k was missing or unusable and was passed over
  u32 dwBehindMs;       // following: real time the reading still has to make up
  u32 dwWorstBehindMs;  // the most it was behind in this transfer
  BOOL32 bCaughtUp;     // following: at the end of what has been written
};

// Video settings of one transfer (28 bytes), given with SetTransVideoParam
// after SetDstFilePath; a transfer without them writes 1920x1080 at 15 fps,
// 2048 kbit/s, in the layout types the recording asked for.
struct TRtTransVideoParam {
  u32 dwVer;          // 1
  u32 dwSize;         // 28
  u32 dwWidth;        // even, RT_TRANS_MIN_WIDTH..RT_TRANS_MAX_WIDTH
  u32 dwHeight;       // even, RT_TRANS_MIN_HEIGHT..RT_TRANS_MAX_HEIGHT
  u32 dwFrameRate;    // 15, 25 or 30
  u32 dwBitrateKbps;  // RT_TRANS_MIN_KBPS..RT_TRANS_MAX_KBPS; 0: 2048 in
                      // proportion to width x height x rate against 1920x1080 at 15
  u32 dwLayoutType;   // 1 or 2 for every composition; 0: as recorded
};

// Limits of TRtTransVideoParam. The compositor's pictures hold 1920x1088;
// below 160x90 the windows of a sixteen-window layout are too small.
enum : u32 {
  RT_TRANS_MIN_WIDTH = 160,
  RT_TRANS_MAX_WIDTH = 1920,
  RT_TRANS_MIN_HEIGHT = 90,
  RT_TRANS_MAX_HEIGHT = 1088,
  RT_TRANS_MIN_KBPS = 64,
  RT_TRANS_MAX_KBPS = 20000,
};

// Kind of file announced by a new-file callback.
enum emFileType {
  emFileType_Tmp = 1,  // record file (".tmp")
  emFileType_Mp4 = 2,  // MP4 file
  emFileType_Wav = 3,  // WAV file
};

// A file of the given kind has been created. dwBufSize is the byte size of
// the name buffer (RT_CB_PATH_BUF_SIZE).
typedef void (*PFNewFileCB)(wchar_t* pwcFileName, u32 dwBufSize, emFileType eType, u32 dwUserData);
// A transfer has ended; dwErrorId is 0 or a transfer error id (400-404).
typedef void (*PFRecTransOverCB)(wchar_t* pwcTmpFile, wchar_t* pwcDstFile, u32 dwBufSize, u32 dwErrorId);
// Disk space alarm: level 2 or 1 while free space is low, 0 once it recovered.
typedef void (*PFDiskCheckCB)(u8 byAlarmLevel, u32 dwUserData);

// The WAV format handed to OpenWav (16 bytes).
struct TRtWaveFormat {
  u16 wFormatTag;  // not used: the file is always PCM
  u16 nChannels;
  u32 nSamplesPerSec;
  u32 nAvgBytesPerSec;
  u16 nBlockAlign;
  u16 wBitsPerSample;
};

#ifdef __cplusplus
static_assert(sizeof(TMcFileHdr) == 156, "TMcFileHdr layout");
static_assert(sizeof(TChannelStatis) == 60, "TChannelStatis layout");
static_assert(sizeof(tagRecordVidMode) == 292, "tagRecordVidMode layout");
static_assert(sizeof(TRecordAudMode) == 44, "TRecordAudMode layout");
static_assert(sizeof(tagTransStatus) == 896, "tagTransStatus layout");
static_assert(sizeof(TRtWaveFormat) == 16, "TRtWaveFormat layout");
static_assert(sizeof(TRtTransReadParam) == 20, "TRtTransReadParam layout");
static_assert(sizeof(TRtTransFollowStatus) == 28, "TRtTransFollowStatus layout");
#endif

#endif  // RECORDTRANSFER_RT_RECORDS_H
