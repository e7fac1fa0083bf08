// Reads an ordinary media file and cuts its packets into the frames a live
// host would receive for one stream.
#ifndef RECTOOL_MEDIAREADER_H
#define RECTOOL_MEDIAREADER_H

#include <string>
#include <vector>

#include "session/SessionRecorder.h"

// Reads every packet of the first stream of the kind (video or audio) of
// `path`. Fills the stream's payload type (and audio mode) and appends the
// packets with session times starting at offsetMs. Video is timed at
// rateFps pictures per second when it is not 0; else by the container's
// times, or for raw H.263/H.261 by the pictures' temporal references.
// False with *error naming the problem (missing file, unreadable media,
// unsupported codec).
bool ReadMediaStream(const std::string& path, bool video, u32 offsetMs, size_t streamIndex, SessionStream* stream,
                     std::vector<SessionPacket>* out, std::string* error, double rateFps = 0);

#endif  // RECTOOL_MEDIAREADER_H
