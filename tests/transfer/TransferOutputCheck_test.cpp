/*
 * Checks, case by case, the verdict CTransferOutputCheck's Judge gives on facts gathered about a
 * produced MP4 file. When every track the recording had came out, the verdict is 0 with an empty
 * Reason. Otherwise it is 403, with a reason naming the missing track and its cause: a codec
 * library not loaded, nothing encoded, or a file that cannot be read back. Each case starts from
 * Make and then adjusts the fields Make leaves alone.
 */
#include "transfer/TransferOutputCheck.h"

#include <gtest/gtest.h>

namespace {

using Facts = CTransferOutputCheck::TFacts;

// Builds facts for a readable file; the codec-loaded flags are not touched here, so cases about a
// missing library clear them afterwards.
Facts Make(bool video, bool audio, u32 videoSamples, u32 audioSamples) {
  Facts f;
  f.bVideoFrames = video;
  f.bAudioFrames = audio;
  f.bReadable = TRUE;
  f.dwVideoSamples = videoSamples;
  f.dwAudioSamples = audioSamples;
  return f;
}

TEST(TransferOutputCheck, AFileLackingATrackOfTheRecordingFailsAndNamesTheMissingPiece) {
  struct Case {
    const char* name;
    Facts facts;
    u32 id;
    const char* reason;  // "" for a pass
  };
  // Zero samples on both sides with both libraries cleared: the reason names each library instead
  // of an encode failure.
  Facts noCodecs = Make(true, true, 0, 0);
  noCodecs.bVideoCodecLoaded = FALSE;
  noCodecs.bAudioCodecLoaded = FALSE;
  // Audio samples are present, so only the video side fails, and its reason names the library
  // rather than lost pictures.
  Facts noVideoCodec = Make(true, true, 0, 90);
  noVideoCodec.bVideoCodecLoaded = FALSE;
  Facts unreadable = Make(true, true, 45, 90);
  unreadable.bReadable = FALSE;
  const Case kCases[] = {
      {"both tracks", Make(true, true, 45, 90), 0, ""},
      {"audio-only recording", Make(false, true, 0, 90), 0, ""},
      {"video-only recording without audio track", Make(true, false, 45, 0), 0, ""},
      {"no codec library",
       noCodecs,
       403,
       "the MP4 file has no track: the video codec library zqcodec.so is not loaded, the audio codec library "
       "zqaudcodec.so is not loaded.\n"},
      {"no video codec library", noVideoCodec, 403,
       "the MP4 file has no video track although the recording has video: the video codec library zqcodec.so is "
       "not loaded.\n"},
      {"pictures lost with the library there", Make(true, true, 0, 90), 403,
       "the MP4 file has no video track although the recording has video: no picture could be encoded.\n"},
      {"no audio samples", Make(true, true, 45, 0), 403,
       "the MP4 file has no audio track although the recording has audio: no audio frame could be encoded.\n"},
      {"empty file of an audio-only recording", Make(false, true, 0, 0), 403,
       "the MP4 file has no track: no audio frame could be encoded.\n"},
      {"unreadable", unreadable, 403, "the MP4 file cannot be read back.\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // A fresh checker per case, so a Reason left by an earlier verdict cannot show through.
    CTransferOutputCheck check;
    EXPECT_EQ(c.id, check.Judge(c.facts));
    EXPECT_EQ(c.reason, check.Reason());
  }
}

}  // namespace
