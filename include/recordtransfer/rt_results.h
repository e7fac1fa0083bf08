// Result codes returned across the library boundary (unsigned 16-bit).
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
  RT_FILE_ERR_SPACE = 65533,        // too little free space, create failed, bad handle
  RT_FILE_ERR_DIR = 65534,          // no directory in the name, bad buffer, size query failed
  RT_ERR_GENERIC = 65535,           // bad argument, wrong state or generic failure
};

#endif  // RECORDTRANSFER_RT_RESULTS_H
