// rectool layouts: every picture layout of the image library in one picture.
#include <cstdio>

#include "Commands.h"

int CmdLayouts(const Args& args) {
  std::fprintf(stderr, "rectool layouts: not available in this build\n");
  return 1;
}
