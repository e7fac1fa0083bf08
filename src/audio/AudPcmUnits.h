// Sizes and durations of PCM in one format (TPcmHead), and the block of
// silence every stage of the audio transfer reads from.
#ifndef RT_AUDIO_AUDPCMUNITS_H
#define RT_AUDIO_AUDPCMUNITS_H

#include "audio/AudioCommon.h"
#include "recordtransfer/rt_types.h"

// PCM and silence blocks of the audio transfer, bytes.
#define AUD_PCM_BUF_LEN 36865

// Bytes of one sample frame (all channels).
u32 AudSampleFrameBytes(const TPcmHead& tFmt);
// Largest whole-sample block of silence that AudSilence() holds.
u32 AudSilenceChunkBytes(const TPcmHead& tFmt);
// PCM bytes -> ms (whole frames of tFmt as the unit; 0 for an empty format).
u32 AudBytesToMs(const TPcmHead& tFmt, u32 dwBytes);
// ms -> PCM bytes.
u32 AudMsToBytes(const TPcmHead& tFmt, u32 dwMs);
// AUD_PCM_BUF_LEN zero bytes, shared read-only by every thread.
const u8* AudSilence();

#endif  // RT_AUDIO_AUDPCMUNITS_H
