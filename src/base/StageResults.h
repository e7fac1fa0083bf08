// Result codes the library's stages answer one another. None of them
// reaches a host: the pipeline and the facade turn a stage's result into a
// host's code (recordtransfer/rt_results.h) where it crosses. Values are
// reused from class to class; each meaning has its own name.
#ifndef RT_BASE_STAGERESULTS_H
#define RT_BASE_STAGERESULTS_H

#include "recordtransfer/rt_results.h"

enum : u16 {
  // Recorder (CZqRecord).
  RT_REC_SWITCH_NO_FILE = 1,        // SwitchToNextFile: no file writer
  RT_REC_SWITCH_NO_NAME = 2,        // SwitchToNextFile: all numbered names used, or no name to number
  // Stage calls that answer "not now": the caller tries again later
  // (video decode manager: next layout still pending, no step ready yet).
  RT_AGAIN = 1,
  // Image tool parameters.
  RT_IMG_ERR_TYPE = 1,              // unknown image type
  RT_IMG_ERR_SCAN = 2,              // unknown processing (scan) type
  // Picture file loader (BMP -> I420).
  RT_BMP_ERR_OPEN = 65534,          // the file cannot be opened
  RT_BMP_ERR_SIZE = 65533,          // size or geometry wrong, short read
  RT_BMP_ERR_MEMORY = 65532,        // no memory for the file or the picture
  RT_BMP_ERR_NOT_BMP = 65531,       // the file does not begin with "BM"
  RT_BMP_ERR_NOT_24BIT = 65530,     // not 24 bits per pixel, uncompressed
  // Video encoder.
  RT_VENC_ERR_NO_CODEC = 65534,     // unknown media type, no back-end could be made, bad back-end argument
  RT_VENC_ERR_ENCODE = 65533,       // bit rate 0, scaling or encoding failed
  RT_VENC_ERR_BACKEND = 65532,      // no back-end selected, or the hardware encoder failed
  // Audio encoder.
  RT_AENC_MODE_SET = 1,             // SetAudioMode: the mode was set (changed); RT_OK: already set
  RT_AENC_ERR_MODE = 65534,         // audio mode out of range
  RT_AENC_ERR_SIZE = 65533,         // PCM size does not match the mode's frame
  RT_AENC_ERR_OPEN = 65436,         // the codec could not be (re)opened for the mode
  RT_AENC_ERR_ENCODE = 65435,       // the codec failed to encode
  // PCM resampler.
  RT_RESAMP_ERR_NOT_LOADED = 65535, // the processing library is not bound
  RT_RESAMP_ERR_PARAM = 65534,      // bad argument, or the library refused to open
  RT_RESAMP_ERR_PROCESS = 65533,    // the library failed to process
};

enum : int {
  // Video decoder (one stream).
  RT_VDEC_NEED_KEY = 1,             // waits for a key frame: nothing decoded
  RT_VDEC_ERR_INIT = -2,            // no decoder back-end could be opened
  RT_VDEC_ERR_DECODE = -3,          // the back-end failed to decode
  RT_VDEC_ERR_NO_DECODER = -4,      // no back-end selected
};

#endif  // RT_BASE_STAGERESULTS_H
