/*
 * Turns per-stream packets into the library's frame headers and hands them to the recording facade
 * one at a time. On each packet, Push works out the composition again: the video streams taking
 * part and the number of audio ports. A change sets a mode-change flag that travels on the next
 * accepted frame of that kind. Per-stream counters number the frames and count them as pushed,
 * written or refused. The free functions name recording pieces, protect an existing recording from
 * being overwritten and start a recording.
 */
#include "session/SessionRecorder.h"

#include "session/TransferRunner.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

// A layout type of 0 becomes 1. Every stream starts as present, and frame ids start at 0, so the
// first frame sent is 1.
SessionRecorder::SessionRecorder(CZovRecordTransfer& facade, std::vector<SessionStream> streams,
                                 u32 layoutType)
    : m_facade(facade),
      m_streams(std::move(streams)),
      m_counters(m_streams.size()),
      m_frameIds(m_streams.size(), 0),
      m_present(m_streams.size(), true),
      m_layoutType(layoutType == 0 ? 1 : layoutType) {}

// A stream counts from its join time for as long as it is present. Video is listed in stream
// order; the audio count is the highest port plus one, so ports 0 and 3 give 4.
void SessionRecorder::UpdateComposition(u32 timeMs, bool* videoChanged, bool* audioChanged) {
  std::vector<size_t> video;
  u32 audioPorts = 0;
  for (size_t i = 0; i < m_streams.size(); ++i) {
    if (m_streams[i].joinMs > timeMs || !m_present[i]) continue;
    if (m_streams[i].video) video.push_back(i);
    else audioPorts = std::max(audioPorts, m_streams[i].port + 1);
  }
  *videoChanged = video != m_activeVideo;
  *audioChanged = audioPorts != m_audioPorts;
  m_activeVideo = video;
  m_audioPorts = audioPorts;
}

void SessionRecorder::SetSource(size_t stream, u32 ssrc, u32 payloadType, u32 audioMode) {
  SessionStream& s = m_streams[stream];
  s.ssrc = ssrc;
  s.payloadType = payloadType;
  s.audioMode = audioMode;
}

void SessionRecorder::SetPresent(size_t stream, bool present) { m_present[stream] = present; }

u16 SessionRecorder::Push(const SessionPacket& p) {
  // A stream index out of range returns 65535 without calling the facade.
  if (p.stream >= m_streams.size()) return 65535;
  const SessionStream& s = m_streams[p.stream];
  // Returns 0 before the stream joins, and neither counts the packet nor changes the composition.
  if (p.timeMs < s.joinMs) return 0;  // not in the meeting yet
  bool videoChanged = false, audioChanged = false;
  UpdateComposition(p.timeMs, &videoChanged, &audioChanged);
  m_videoModePending |= videoChanged;
  m_audioModePending |= audioChanged;

  TMCFRAMEHDR f;
  std::memset(&f, 0, sizeof(f));
  f.dwVer = 1;
  f.dwSize = MC_FRAME_HDR_DISK_SIZE;
  f.dwDecPort = s.port;
  f.bVideo = s.video ? 1 : 0;
  f.dwPayloadType = s.payloadType;
  // Pre-incremented, so ids start at 1, and MarkLoss leaves a gap in them.
  f.dwFrameID = ++m_frameIds[p.stream];
  f.dwReserved1 = s.ssrc;
  // The header points into the packet's own bytes; it is used only during the SetData call below,
  // while p is still alive.
  f.pData = const_cast<u8*>(p.data.data());
  f.dwDataLen = static_cast<u32>(p.data.size());
  if (s.video) {
    f.dwStreamNum = static_cast<u32>(m_activeVideo.size());
    f.bModeChange = m_videoModePending ? 1 : 0;
    f.dwTimeStamp = kBaseMs + p.timeMs;
    f.bKeyFrame = p.key ? 1 : 0;
    f.dwWidth = p.width;
    f.dwHeight = p.height;
    f.dwLayoutType = m_layoutType;
    f.dwPosition = s.window;
    if (m_compactWindows) {
      // The position is the stream's index among the active streams. A stream pushed while absent
      // is not in the list and gets the list's size.
      auto at = std::find(m_activeVideo.begin(), m_activeVideo.end(), p.stream);
      f.dwPosition = static_cast<u32>(at - m_activeVideo.begin());
    }
  } else {
    f.dwStreamNum = m_audioPorts;
    f.bModeChange = m_audioModePending ? 1 : 0;
    // An audio time stamp marks the end of the frame: the schedule starts
    // at dwTimeStamp - dwPosition.
    f.dwTimeStamp = kBaseMs + p.timeMs + p.durationMs;
    f.dwHeight = s.audioMode;
    f.dwPosition = p.durationMs;
    // Lists at most six ports, each mapped to itself.
    for (u32 i = 0; i < m_audioPorts && i < 6; ++i) f.adwAudPort[i] = i;
    // The WAV copy is one port's decoded audio: only that port's frames are marked.
    f.dwReserved3 = s.wavCopy ? 1 : 0;
  }
  u16 rc = m_facade.SetData(&f);
  StreamCounters& c = m_counters[p.stream];
  ++c.pushed;
  if (c.pushed == 1) c.firstMs = p.timeMs;
  c.lastMs = p.timeMs;
  // Both 0 and 105 count as written and clear the pending flag. Any other code counts as refused
  // and keeps the flag, so the mode change goes out on the next frame.
  if (rc == 0 || rc == 105) {
    ++c.written;
    // The mode change travels on the first frame written after it.
    if (s.video) m_videoModePending = false;
    else m_audioModePending = false;
  } else {
    ++c.refused;
  }
  return rc;
}

std::vector<SessionPacket> MergeByTime(std::vector<std::vector<SessionPacket>> lists) {
  std::vector<SessionPacket> all;
  size_t total = 0;
  for (auto& l : lists) total += l.size();
  all.reserve(total);
  for (auto& l : lists)
    for (auto& p : l) all.push_back(std::move(p));
  // A stable sort keeps each stream's own order, and at equal times the lists given first come
  // first.
  std::stable_sort(all.begin(), all.end(),
                   [](const SessionPacket& a, const SessionPacket& b) { return a.timeMs < b.timeMs; });
  return all;
}

std::string RecordPieceName(const std::string& base, u32 piece) {
  // Example: base "a" gives "a.tmp" for piece 0 and "a-2.tmp" for piece 2.
  return base + (piece == 0 ? "" : "-" + std::to_string(piece)) + ".tmp";
}

std::vector<std::string> ExistingRecordingFiles(const std::string& base) {
  std::vector<std::string> found;
  for (u32 n = 0; n <= 9; ++n) {
    const std::string name = RecordPieceName(base, n);
    struct stat st;
    // lstat counts a link whose target is gone as an existing file.
    if (lstat(name.c_str(), &st) == 0) found.push_back(name);
  }
  return found;
}

std::string RecordStartFailureText(u16 rc) {
  switch (rc) {
    case RT_ERR_PATH: return "the path is too long or has no directory part";
    case RT_ERR_OPEN: return "the file cannot be created (missing directory, no permission or a full disk)";
    case RT_ERR_WRITE_HDR: return "the file header cannot be written (a full disk?)";
    default: return "the recorder refused to start (its code " + std::to_string(rc) + ")";
  }
}

bool ClaimRecordingName(const std::string& who, const std::string& base, bool force) {
  const std::vector<std::string> existing = ExistingRecordingFiles(base);
  if (existing.empty()) return true;
  if (!force) {
    std::fprintf(stderr,
                 "%s: %s already exists and a recording is never overwritten; choose another OUT_BASE, or give "
                 "--force to replace it\n",
                 who.c_str(), existing.front().c_str());
    return false;
  }
  // The names beside the replaced recording were its participants'.
  std::vector<std::string> replaced = existing;
  struct stat st;
  // The names file is removed only on the force path, along with the pieces.
  if (lstat((base + ".names").c_str(), &st) == 0) replaced.push_back(base + ".names");
  for (const std::string& f : replaced) {
    // Stops at the first file that cannot be removed; any files removed before it stay removed.
    if (std::remove(f.c_str()) != 0) {
      std::fprintf(stderr, "%s: %s cannot be replaced: %s\n", who.c_str(), f.c_str(), std::strerror(errno));
      return false;
    }
  }
  return true;
}

u16 StartRecording(CZovRecordTransfer& facade, const std::string& base, u32 mode, u32 maxSizePerFile) {
  TMcFileHdr hdr;
  std::memset(&hdr, 0, sizeof(hdr));
  hdr.dwVer = 1;
  hdr.dwSize = MC_FILE_HDR_DISK_SIZE;
  hdr.dwWidth = 1920;
  hdr.dwHeight = 1080;
  hdr.dwFrameRate = 15;
  hdr.dwMaxSizePerMp4 = maxSizePerFile;
  hdr.dwMode = mode;
  // The library wants a directory in the path; a bare name means here.
  std::wstring baseW = ToWide(base.find('/') == std::string::npos ? "./" + base : base);
  u16 rc = facade.SetParam(hdr, &baseW[0]);
  // Start runs only when SetParam returned 0.
  return rc != 0 ? rc : facade.Start(TRUE);
}
