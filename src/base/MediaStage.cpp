/*
 * Maps each StageStatus to a short lowercase name for log lines; a value outside the enum gives
 * "unknown".
 */
#include "base/MediaStage.h"

const char* StageStatusName(StageStatus eStatus) {
  switch (eStatus) {
    case StageStatus::kOk:
      return "ok";
    case StageStatus::kIdle:
      return "idle";
    case StageStatus::kEnded:
      return "ended";
    case StageStatus::kStopped:
      return "stopped";
    case StageStatus::kFailed:
      return "failed";
  }
  return "unknown";
}
