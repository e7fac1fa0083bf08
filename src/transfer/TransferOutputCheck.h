// CTransferOutputCheck: whether a finished transfer's MP4 file holds what
// its recording had. The paths go on after a failed write or a codec
// library that is not there (a full disk, a missing plug-in), so their end
// reports alone cannot tell success: a file that cannot be read back, or
// that lacks the video or audio track of a recording with video or audio
// frames, fails the transfer with a one-line reason naming the missing piece.
// A stream that only could not be decoded still gives pictures or silence,
// and its file passes.
#ifndef RT_TRANSFER_TRANSFEROUTPUTCHECK_H
#define RT_TRANSFER_TRANSFEROUTPUTCHECK_H

#include <string>

#include "recordtransfer/rt_types.h"

class CTransferOutputCheck {
 public:
  // What the recording handed to the paths and what the file holds.
  struct TFacts {
    BOOL32 bVideoFrames = FALSE;  // video frames reached the video path
    BOOL32 bAudioFrames = FALSE;  // audio frames reached the audio path
    BOOL32 bReadable = FALSE;     // the MP4 file opens and reads back
    u32 dwVideoSamples = 0;       // samples of its video track (0: no track)
    u32 dwAudioSamples = 0;       // samples of its audio track (0: no track)
    BOOL32 bVideoCodecLoaded = TRUE;  // zqcodec.so (video encoding)
    BOOL32 bAudioCodecLoaded = TRUE;  // zqaudcodec.so (audio encoding)
  };

  // Reads the file and the codec library table; then Judge. RT_OK or RT_TRANS_ERR_DATA.
  u32 Check(const std::string& strMp4Path, BOOL32 bVideoFrames, BOOL32 bAudioFrames);
  // RT_OK when the file holds a track for every kind of frame the recording
  // had (and some track at all); else RT_TRANS_ERR_DATA and Reason() says
  // what is missing.
  u32 Judge(const TFacts& tFacts);
  // One line ending in '\n'; empty after a pass.
  const std::string& Reason() const { return m_strReason; }

 private:
  std::string m_strReason;
};

#endif  // RT_TRANSFER_TRANSFEROUTPUTCHECK_H
