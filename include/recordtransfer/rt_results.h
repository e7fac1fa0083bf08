// Result codes a host sees. The facade, the file classes and the recorder
// answer u16 codes (first table); the MP4 writer and the MP4 analyzer answer
// signed codes (second table). The transfer's error ids reach the host
// through the transfer-over callback and the status record.
//
// A few small values mean different things at different calls (1: no
// recorder, a failed close, a bad port): each meaning has its own name, and
// a caller compares with the name of the call it made. The stages' codes
// among themselves are internal and never reach a host.
#ifndef RECORDTRANSFER_RT_RESULTS_H
#define RECORDTRANSFER_RT_RESULTS_H

#include "recordtransfer/rt_types.h"

enum : u16 {
  RT_OK = 0,
  RT_ERR_NO_RECORDER = 1,           // facade: no recorder (before Init)
  RT_ERR_NO_TRANSFER = 2,           // facade: no transfer orchestrator
  // Per-frame recording results.
  RT_REC_NULL_FRAME = 100,          // the frame pointer is null
  RT_REC_BAD_PORT = 101,            // dwDecPort >= 16
  RT_REC_WAIT_KEYFRAME = 102,       // video dropped until the next key frame
  RT_REC_BAD_PAYLOAD = 103,         // pData null, dwDataLen 0 or >= 0x80000000
  RT_REC_WRITE_STOPPED = 104,       // write or file switch failed; recording stopped
  RT_REC_NEW_FILE = 105,            // written, then moved to a new file; stream waits for a key frame
  RT_ERR_PATH = 200,                // path missing, too long or malformed
  RT_ERR_OPEN = 201,                // opening a file failed
  RT_ERR_WRITE_HDR = 202,           // writing a file header failed
  RT_REC_NOT_READY = 300,           // Start(TRUE) before a successful SetParam
  RT_ERR_NO_OBJECT = 10001,         // a required object is missing or could not be created
  // File classes.
  RT_FILE_ERR_NO_DATA = 65531,      // CFilePro: read found no data / write was partial
  RT_FILE_ERR_IO = 65532,           // system read or write failed
  RT_FILE_ERR_SPACE = 65533,        // too little free space, create failed, bad handle (Flush: failed)
  RT_FILE_ERR_DIR = 65534,          // no directory in the name, bad buffer, size query failed (Flush: no handle)
  RT_ERR_GENERIC = 65535,           // bad argument, wrong state or generic failure

  // ---- Class-specific meanings of reused values ----
  // CFilePro::Close: the system reported a failed close (a deferred write may be lost).
  RT_FILE_ERR_CLOSE = 1,
  // Recorder (CZqRecord) through the facade.
  RT_REC_STATIS_BAD_PORT = 1,       // GetStatis: port >= 16
  // MP4 writer's private file switch: all numbered names used, or no name to number.
  RT_MP4_SWITCH_NO_NAME = 2,

  // Transfer error ids (transfer-over callback, status record).
  RT_TRANS_ERR_HEADER = 400,        // the record file header was unreadable or of an unknown mode
  RT_TRANS_ERR_READ = 401,          // reading ended before the end of the file
  RT_TRANS_ERR_MODE = 402,          // a schedule change or the flush was refused, or the pipeline stalled
  RT_TRANS_ERR_DATA = 403,          // a frame was refused, a path gave up, or the output lacks a track
  RT_TRANS_ERR_NO_FRAME = 404,      // the record file ended before any frame was handled

  // Participant names kept beside a recording (rt_names.h).
  RT_NAME_ERR_PORT = 500,           // port not 0-15
  RT_NAME_ERR_EMPTY = 501,          // null or empty name
  RT_NAME_ERR_TOO_LONG = 502,       // name longer than RT_NAME_MAX_BYTES bytes
  RT_NAME_ERR_UTF8 = 503,           // not valid UTF-8, or holds a control character
  RT_NAME_ERR_FILE = 504,           // the record file name does not end in ".tmp", or the names file cannot be written
  RT_NAME_NONE = 505,               // the port has no name
  RT_NAME_ERR_BUFFER = 506,         // null buffer, or one too small for the name and its terminating 0
};

// Signed results (int, s32).
enum : int {
  RT_S_OK = 0,
  RT_S_FAIL = -1,                   // bad argument, wrong state, or the call failed
  // MP4 writer (CMp4Recorder) and analyzer (CMp4Extract); see their headers.
  RT_MP4_ERR_WRITE = -2,            // no NAL unit, a sample write failed, audio timing inconsistent
  RT_MP4_ERR_STOPPED = -3,          // past its last file, or the next file could not start
  RT_MP4_NEW_FILE = 105,            // written; the current file is full, the next one follows
};

#endif  // RECORDTRANSFER_RT_RESULTS_H
