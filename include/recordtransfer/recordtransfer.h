// Everything a host needs: include this one header and link
// -lrecordtransfer.
#ifndef RECORDTRANSFER_RECORDTRANSFER_H
#define RECORDTRANSFER_RECORDTRANSFER_H

#include "recordtransfer/rt_types.h"
#include "recordtransfer/rt_version.h"
#include "recordtransfer/rt_results.h"
#include "recordtransfer/rt_records.h"
#include "recordtransfer/FilePro.h"
#include "recordtransfer/FileProcess.h"
#include "recordtransfer/ZovRecordTransfer.h"
#include "recordtransfer/rt_console.h"
#include "recordtransfer/rt_layouts.h"
#include "recordtransfer/rt_names.h"

#if __has_include("recordtransfer/Mp4Recorder.h")
#include "recordtransfer/Mp4Recorder.h"
#endif
#if __has_include("recordtransfer/Mp4Extract.h")
#include "recordtransfer/Mp4Extract.h"
#endif

#endif  // RECORDTRANSFER_RECORDTRANSFER_H
