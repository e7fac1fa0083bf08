// The version a host finds at run time, next to the one it was built with.
#include "recordtransfer/rt_version.h"

const char* RecordTransferVersion() { return RECORDTRANSFER_VERSION_STRING; }
