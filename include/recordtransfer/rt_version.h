// Version of the library interface. The build reads these numbers, so they
// are the one place a release changes them. The major number is the
// SONAME's: it changes when the records, classes or exports change in a way
// an already built host would notice.
#ifndef RECORDTRANSFER_RT_VERSION_H
#define RECORDTRANSFER_RT_VERSION_H

#define RECORDTRANSFER_VERSION_MAJOR 1
#define RECORDTRANSFER_VERSION_MINOR 0
#define RECORDTRANSFER_VERSION_PATCH 0
#define RECORDTRANSFER_VERSION_STRING "1.0.0"

#include "recordtransfer/rt_types.h"

extern "C" {
// Version of the library actually loaded ("1.0.0"); compare with
// RECORDTRANSFER_VERSION_STRING, the one a host was built against.
RT_API const char* RecordTransferVersion();
}

#endif  // RECORDTRANSFER_RT_VERSION_H
