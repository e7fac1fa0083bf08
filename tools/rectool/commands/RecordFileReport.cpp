// rectool inspect: what a record file holds, read as far as it is whole.
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "commands/CommandHelp.h"
#include "commands/Commands.h"
#include "commands/JsonText.h"
#include "session/ParticipantNames.h"
#include "session/TransferRunner.h"
#include "recordtransfer/recordtransfer.h"

namespace {

const CommandHelpEntry kHelp("inspect",
    "usage: rectool inspect RECORD.tmp [--json] [--frames]\n"
    "Shows the header, the streams (payload types, audio modes, frames, key\n"
    "frames, time stamps, frame id gaps, SSRCs), mode changes and pause markers of\n"
    "a record file, read as far as it is whole, and the participants' names kept\n"
    "beside it (RECORD.names).\n"
    "Options:\n"
    "  --json                 one JSON object: file, size, header, frames, complete,\n"
    "                         endOffset (where reading stopped), streams, names\n"
    "                         ([{port, name}]), events\n"
    "  --frames               also list every frame (with --json: frameList, one\n"
    "                         object per frame: frame, offset, kind, port, payloadType, id,\n"
    "                         time, bytes, key, modeChange, timeSkip)\n");

// Tallies for one stream, keyed in CmdInspect by the video flag and the decoder port. The sets
// gather distinct values in ascending order. firstTs comes from the stream's first frame. lastTs
// and lastId come from its latest frame.
struct StreamInfo {
  bool video = false;
  u32 port = 0;
  std::set<u32> payloadTypes;
  std::set<u32> audioModes;
  std::set<u32> ssrcs;
  std::set<std::pair<u32, u32>> sizes;
  u32 frames = 0, keyFrames = 0, bytes = 0;
  u32 firstTs = 0, lastTs = 0;
  // idGaps counts frames whose id is not the previous id plus one, and idsMissing adds up the ids
  // skipped. For example, ids 4, 5, 9 give one gap and three missing ids (6, 7, 8).
  u32 lastId = 0, idGaps = 0, idsMissing = 0;
};

// One line of the events list, with the frame's time stamp. Events stay in the order their frames
// were read and are not sorted by time.
struct Event {
  u32 ts;
  std::string text;
};

// Joins the values in the set's ascending order with commas, in decimal or as 0x-prefixed hex. An
// empty set gives an empty string, which prints as [] in JSON. The 16-byte buffer holds any u32
// either way: ten decimal digits, or "0x" plus eight hex digits.
std::string SetText(const std::set<u32>& s, bool hex = false) {
  std::string o;
  for (u32 v : s) {
    if (!o.empty()) o += ",";
    char b[16];
    std::snprintf(b, sizeof(b), hex ? "0x%x" : "%u", v);
    o += b;
  }
  return o;
}

}  // namespace

// Reads the header, then frame after frame until a read fails, and prints text or JSON. The exit
// code is 2 for a wrong command line and 1 when the file cannot be opened or its header is wrong.
// Otherwise it is 0, even for a damaged file, whose damage is only reported.
int CmdInspect(const Args& args) {
  std::string path;
  bool json = false, frames = false;
  // Every argument that is not an option replaces path, so only the last one given is inspected.
  for (const std::string& a : args) {
    if (a == "--json") json = true;
    else if (a == "--frames") frames = true;
    else if (!a.empty() && a[0] == '-') {
      std::fprintf(stderr, "rectool inspect: unknown option %s\n", a.c_str());
      return 2;
    } else path = a;
  }
  if (path.empty()) {
    std::fprintf(stderr, "usage: rectool inspect RECORD.tmp [--json] [--frames]\n");
    return 2;
  }
  CFilePro file;
  std::wstring w = ToWide(path);
  unsigned int size = 0;
  u16 rc = file.Open(w.c_str(), 1, size);
  if (rc != 0) {
    // RecordFileProblem's explanation takes precedence. Only when it has nothing to say does the
    // open's result code pick the message, with 200 read as a path that is too long.
    std::string why = RecordFileProblem(path);
    if (why.empty()) why = rc == 200 ? "the path is too long" : "the file cannot be opened";
    std::fprintf(stderr, "rectool: cannot open %s as a record file: %s\n", path.c_str(), why.c_str());
    return 1;
  }
  TMcFileHdr hdr{};
  if (file.Read(&hdr) != 0) {
    std::fprintf(stderr, "rectool: %s: the file header cannot be read\n", path.c_str());
    return 1;
  }
  // Every record file begins with version 1 and its header's size.
  if (hdr.dwVer != 1 || hdr.dwSize != MC_FILE_HDR_DISK_SIZE) {
    std::fprintf(stderr,
                 "rectool: %s is not a record file: its header does not begin with version 1 and size %u "
                 "(it holds %u and %u)\n",
                 path.c_str(), MC_FILE_HDR_DISK_SIZE, hdr.dwVer, hdr.dwSize);
    return 1;
  }
  // One 1 MiB buffer is reused for every frame's payload.
  const unsigned int kBuf = 1 << 20;
  std::unique_ptr<unsigned char[]> buf(new unsigned char[kBuf]);
  // Keying on the video flag as well as the port keeps audio and video on the same port apart. The
  // map's order lists all audio streams (false) before video streams, each group by ascending
  // port.
  std::map<std::pair<bool, u32>, StreamInfo> streams;
  std::vector<Event> events;
  std::string frameList;  // --json --frames: the frames' objects
  // Byte position of the next frame header, starting right after the file header. After the loop
  // it is where reading stopped, reported as endOffset or as the damage position.
  u64 offset = MC_FILE_HDR_DISK_SIZE;
  u32 count = 0;
  bool whole = false;
  if (frames && !json) std::printf("%8s %10s %-5s %4s %4s %8s %10s %7s %s\n", "frame", "offset", "kind", "port", "pt",
                                   "id", "time", "bytes", "flags");
  while (true) {
    TMCFRAMEHDR f{};
    // The first failed read ends the loop. The file counts as whole only if that failure is the
    // end of the file; any other failure marks it damaged at offset.
    rc = file.Read(&f, buf.get(), kBuf);
    if (rc != 0) {
      whole = file.IsFileEnd() != 0;
      break;
    }
    ++count;
    // operator[] creates the stream's entry on its first frame, so every stream seen has at least
    // one frame.
    StreamInfo& s = streams[{f.bVideo != 0, f.dwDecPort}];
    s.video = f.bVideo != 0;
    s.port = f.dwDecPort;
    s.payloadTypes.insert(f.dwPayloadType);
    // Audio frames contribute the low 8 bits of dwHeight as their audio mode. Video frames
    // contribute width and height pairs instead.
    if (!s.video) s.audioModes.insert(f.dwHeight & 0xFF);
    else s.sizes.insert({f.dwWidth, f.dwHeight});
    s.ssrcs.insert(f.dwReserved1);
    // A stream's first frame only sets firstTs. There is no earlier id to compare it with, so it
    // can never count as a gap.
    if (s.frames == 0) s.firstTs = f.dwTimeStamp;
    else if (f.dwFrameID != s.lastId + 1) {
      ++s.idGaps;
      s.idsMissing += f.dwFrameID - s.lastId - 1;
    }
    s.lastId = f.dwFrameID;
    s.lastTs = f.dwTimeStamp;
    ++s.frames;
    s.bytes += f.dwDataLen;
    if (f.bKeyFrame) ++s.keyFrames;
    // snprintf cuts the event text at 159 characters rather than overrunning the buffer.
    char text[160];
    if (f.bModeChange) {
      if (f.bVideo)
        std::snprintf(text, sizeof(text), "layout change: %u video streams, layout type %u (video port %u)",
                      f.dwStreamNum, f.dwLayoutType, f.dwDecPort);
      else
        std::snprintf(text, sizeof(text), "audio mix change: %u ports (audio port %u)", f.dwStreamNum, f.dwDecPort);
      events.push_back({f.dwTimeStamp, text});
    }
    if (f.bTimeSkip) events.push_back({f.dwTimeStamp, "pause marker (recording resumed)"});
    if (frames && !json)
      std::printf("%8u %10llu %-5s %4u %4u %8u %10u %7u%s%s%s\n", count, static_cast<unsigned long long>(offset),
                  f.bVideo ? "video" : "audio", f.dwDecPort, f.dwPayloadType, f.dwFrameID, f.dwTimeStamp, f.dwDataLen,
                  f.bKeyFrame ? " key" : "", f.bModeChange ? " mode" : "", f.bTimeSkip ? " skip" : "");
    if (frames && json) {
      char line[320];
      // Every object but the first is preceded by ",\n", so the joined list needs no trailing
      // comma removed.
      std::snprintf(line, sizeof(line),
                    "%s    {\"frame\": %u, \"offset\": %llu, \"kind\": \"%s\", \"port\": %u, \"payloadType\": %u, \"id\": %u, "
                    "\"time\": %u, \"bytes\": %u, \"key\": %s, \"modeChange\": %s, \"timeSkip\": %s}",
                    frameList.empty() ? "" : ",\n", count, static_cast<unsigned long long>(offset), f.bVideo ? "video" : "audio",
                    f.dwDecPort, f.dwPayloadType, f.dwFrameID, f.dwTimeStamp, f.dwDataLen, f.bKeyFrame ? "true" : "false",
                    f.bModeChange ? "true" : "false", f.bTimeSkip ? "true" : "false");
      frameList += line;
    }
    // Each frame takes its fixed on-disk header size plus its payload length. For example, a
    // 1000-byte frame moves offset forward by MC_FRAME_HDR_DISK_SIZE + 1000.
    offset += MC_FRAME_HDR_DISK_SIZE + f.dwDataLen;
  }
  file.Close();
  // The names come from the file kept beside the recording. Being a map, they print in ascending
  // port order.
  const std::map<u32, std::string> names = LoadParticipantNames(path);

  if (json) {
    std::printf("{\n  \"file\": \"%s\",\n  \"size\": %u,\n", JsonEscape(path).c_str(), size);
    std::printf("  \"header\": {\"ver\": %u, \"size\": %u, \"width\": %u, \"height\": %u, \"frameRate\": %u, "
                "\"maxSizePerFile\": %u, \"mode\": %u},\n",
                hdr.dwVer, hdr.dwSize, hdr.dwWidth, hdr.dwHeight, hdr.dwFrameRate, hdr.dwMaxSizePerMp4, hdr.dwMode);
    std::printf("  \"frames\": %u,\n  \"complete\": %s,\n  \"endOffset\": %llu,\n  \"streams\": [\n", count,
                whole ? "true" : "false", static_cast<unsigned long long>(offset));
    size_t i = 0;
    for (const auto& kv : streams) {
      const StreamInfo& s = kv.second;
      std::printf("    {\"kind\": \"%s\", \"port\": %u, \"payloadTypes\": [%s], \"audioModes\": [%s], \"frames\": %u, "
                  "\"keyFrames\": %u, \"bytes\": %u, \"firstTimeStamp\": %u, \"lastTimeStamp\": %u, \"idGaps\": %u, "
                  "\"idsMissing\": %u, \"ssrcs\": [%s]}%s\n",
                  s.video ? "video" : "audio", s.port, SetText(s.payloadTypes).c_str(), SetText(s.audioModes).c_str(),
                  s.frames, s.keyFrames, s.bytes, s.firstTs, s.lastTs, s.idGaps, s.idsMissing,
                  SetText(s.ssrcs).c_str(), ++i < streams.size() ? "," : "");
    }
    std::printf("  ],\n  \"names\": [");
    size_t k = 0;
    for (const auto& kv : names)
      std::printf("%s{\"port\": %u, \"name\": \"%s\"}", k++ == 0 ? "" : ", ", kv.first, JsonEscape(kv.second).c_str());
    std::printf("],\n  \"events\": [\n");
    for (size_t k = 0; k < events.size(); ++k)
      std::printf("    {\"time\": %u, \"text\": \"%s\"}%s\n", events[k].ts, JsonEscape(events[k].text).c_str(),
                  k + 1 < events.size() ? "," : "");
    std::printf("  ]");
    // frameList appears only with --frames. The newline before the closing bracket is added only
    // when the list has entries, so an empty list prints as an empty array.
    if (frames) std::printf(",\n  \"frameList\": [\n%s%s  ]", frameList.c_str(), frameList.empty() ? "" : "\n");
    std::printf("\n}\n");
  } else {
    std::printf("%s: %u bytes\n", path.c_str(), size);
    std::printf("Header: ver %u, size %u, %ux%u @ %u fps, mode %u (%s), size limit %u bytes\n", hdr.dwVer, hdr.dwSize,
                hdr.dwWidth, hdr.dwHeight, hdr.dwFrameRate, hdr.dwMode,
                hdr.dwMode == 1 ? "video and audio" : hdr.dwMode == 2 ? "audio only" : "unknown", hdr.dwMaxSizePerMp4);
    std::printf("Frames: %u\n", count);
    std::printf("%-5s %4s %-8s %-6s %7s %5s %10s %10s %9s %s\n", "kind", "port", "payload", "mode", "frames", "keys",
                "first ms", "last ms", "id gaps", "ssrc");
    for (const auto& kv : streams) {
      const StreamInfo& s = kv.second;
      // Video rows show "-" as the mode. SSRCs print here in hex but in decimal in the JSON
      // output.
      std::printf("%-5s %4u %-8s %-6s %7u %5u %10u %10u %4u (%u) %s\n", s.video ? "video" : "audio", s.port,
                  SetText(s.payloadTypes).c_str(), s.video ? "-" : SetText(s.audioModes).c_str(), s.frames,
                  s.keyFrames, s.firstTs, s.lastTs, s.idGaps, s.idsMissing, SetText(s.ssrcs, true).c_str());
    }
    if (!names.empty()) std::printf("Names:\n");
    for (const auto& kv : names) std::printf("  port %2u  %s\n", kv.first, kv.second.c_str());
    if (!events.empty()) std::printf("Events:\n");
    for (const Event& e : events) std::printf("  %10u  %s\n", e.ts, e.text.c_str());
    // Both outcomes still return 0. The damaged case names the byte where reading stopped, for
    // example the offset just past the last whole frame.
    if (whole) std::printf("The file is whole: it ends after frame %u.\n", count);
    else
      std::printf("The file is damaged: it stops being readable at byte %llu, after frame %u.\n",
                  static_cast<unsigned long long>(offset), count);
  }
  return 0;
}
