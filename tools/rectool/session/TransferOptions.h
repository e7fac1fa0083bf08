// The output choices of a transfer that `transfer`, `submit` and the
// worker's child share: picture size, frame rate, bit rate, layout type,
// loudness and the participants' names as captions. Each is parsed once here, travels through the job queue as the
// same options, and reaches the library through TransferRunner.
#ifndef RECTOOL_TRANSFEROPTIONS_H
#define RECTOOL_TRANSFEROPTIONS_H

#include <string>
#include <vector>

#include "commands/Commands.h"
#include "recordtransfer/recordtransfer.h"

struct TransferOptions {
  // 0: the library's own (1920x1080, 15 fps, 2048 kbit/s scaled to the
  // picture, the recorded layout types).
  u32 width = 0;
  u32 height = 0;
  u32 fps = 0;
  u32 bitrateKbps = 0;
  u32 layoutType = 0;
  bool loudness = false;
  double loudnessLufs = 0;
  bool names = false;  // captions from the names beside the recording

  // Any picture setting given (the library then gets a video record).
  bool VideoGiven() const { return width != 0 || fps != 0 || bitrateKbps != 0 || layoutType != 0; }
  // The library's video record, with its defaults where nothing was given.
  TRtTransVideoParam VideoParam() const;
  // The options again, as they are given on a command line.
  std::vector<std::string> ToArgs() const;
};

// The usage words and help lines of these options, for the commands' help
// texts (string literals, joined with theirs at compile time).
#define RECTOOL_TRANSFER_OPTIONS_USAGE \
  "[--size WxH] [--fps N] [--bitrate KBPS] [--layout-type N] [--loudness LUFS] [--names]"
#define RECTOOL_TRANSFER_OPTIONS_HELP                                                      \
  "  --size WxH             picture size of the MP4 (default 1920x1080): even, 160x90\n" \
  "                         to 1920x1088, e.g. 1280x720 for phones\n"                    \
  "  --fps N                frame rate of the MP4: 15 (default), 25 or 30\n"             \
  "  --bitrate KBPS         H.264 bit rate in kbit/s, 64 to 20000 (default 2048 at\n"    \
  "                         1920x1080 15 fps, in proportion to width x height x fps)\n" \
  "  --layout-type N        lay out every composition as type 1 or 2 (default: the\n"   \
  "                         type each composition was recorded with)\n"                 \
  "  --loudness LUFS        normalise the mix to LUFS (EBU R128, e.g. -23; -70 to -5)\n" \
  "                         with a slow gain and a true-peak limiter, so a voice keeps\n" \
  "                         its level however many take part (default: each of N\n"    \
  "                         ports at 1/N)\n"                                          \
  "  --names                draw each participant's name (record --name, listen, or a\n" \
  "                         host's RtSetParticipantName; kept in RECORD.names) as a\n"   \
  "                         caption along the bottom of its window\n"

// When args[*i] is one of these options, takes it and its value if it has
// one (moving *i past the value) and answers 1, or -1 with *error for a value that is not
// allowed; 0 when it is not one of them.
int ParseTransferOption(const Args& args, size_t* i, TransferOptions* options, std::string* error);

#endif  // RECTOOL_TRANSFEROPTIONS_H
