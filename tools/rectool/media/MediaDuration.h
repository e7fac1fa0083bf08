// How long an output file plays, as FFmpeg reads it.
#ifndef RECTOOL_MEDIADURATION_H
#define RECTOOL_MEDIADURATION_H

#include <string>

// Milliseconds, or -1 when the file cannot be read as media.
long MediaDurationMs(const std::string& path);

#endif  // RECTOOL_MEDIADURATION_H
