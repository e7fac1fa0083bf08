// IMediaStage: what every stage of a transfer graph offers its graph. A stage
// sees only the links it was given (its in links and out links); the graph
// that owns the stages and links is the only place that knows who follows
// whom.
//
// Calling order: the graph gives a stage its links and settings (through the
// stage's own setters), then Configure, Start, Process as often as wanted,
// Stop. Process is called from one thread at a time (the stage's own worker
// or a test driving it); Stop may come from any thread and ends the waits of
// a Process in progress.
#ifndef RT_BASE_MEDIASTAGE_H
#define RT_BASE_MEDIASTAGE_H

#include "recordtransfer/rt_types.h"

enum class StageStatus : u8 {
  kOk,       // done: for Process, one item went through
  kIdle,     // Process: nothing arrived within the wait
  kEnded,    // Process: the end of the stream has passed this stage
  kStopped,  // the stage was stopped or a link aborted
  kFailed,   // refused: links or settings missing, or the stage cannot go on
};

const char* StageStatusName(StageStatus eStatus);

class IMediaStage {
 public:
  virtual ~IMediaStage() = default;
  // For log lines: the stage's class name (a literal).
  virtual const char* StageName() const = 0;
  // Checks the links and settings for the next stream. kOk; kFailed.
  virtual StageStatus Configure() = 0;
  // A new stream begins: per-stream state is cleared. kOk; kFailed when not
  // configured.
  virtual StageStatus Start() = 0;
  // Takes at most one item from the in links, waiting up to nWaitMs for one,
  // and hands what it makes to the out links.
  virtual StageStatus Process(u32 nWaitMs) = 0;
  // Ends every wait of the stage; later Process calls answer kStopped.
  virtual void Stop() = 0;
};

#endif  // RT_BASE_MEDIASTAGE_H
