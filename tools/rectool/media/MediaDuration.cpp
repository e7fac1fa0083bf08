/*
 * Opens the file with FFmpeg, probes its streams and rescales the container duration from
 * AV_TIME_BASE units to milliseconds; -1 when opening fails or no duration is known.
 */
#include "media/MediaDuration.h"

extern "C" {
#include <libavformat/avformat.h>
}

long MediaDurationMs(const std::string& path) {
  AVFormatContext* fmt = nullptr;
  if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return -1;
  long ms = -1;
  if (avformat_find_stream_info(fmt, nullptr) >= 0 && fmt->duration != AV_NOPTS_VALUE)
    ms = static_cast<long>(av_rescale(fmt->duration, 1000, AV_TIME_BASE));
  avformat_close_input(&fmt);
  return ms;
}
