// rectool analyze: the MP4 analyser's values, readable.
#include <cstdio>

#include "Commands.h"

int CmdAnalyze(const Args& args) {
  std::fprintf(stderr, "rectool analyze: not available in this build\n");
  return 1;
}
