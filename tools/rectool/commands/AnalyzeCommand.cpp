// rectool analyze: the MP4 analyser's values, readable.
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "commands/CommandHelp.h"
#include "commands/Commands.h"
#include "recordtransfer/recordtransfer.h"

namespace {

// Registers this text with the help registry during static initialisation.
const CommandHelpEntry kHelp("analyze",
    "usage: rectool analyze FILE.mp4 [--extract DIR]\n"
    "Shows what the library's MP4 analyser reads from an MP4 file.\n"
    "Options:\n"
    "  --extract DIR          also write the raw video and audio streams into DIR\n");

// A null track prints "none". The video flag chooses the H.264 line over the AAC line, and only
// the first two configuration bytes are shown.
void PrintTrack(const char* title, const TMp4TrackInfo* t, bool video) {
  if (t == nullptr) {
    std::printf("%s track: none\n", title);
    return;
  }
  std::printf("%s track %u (%s, %s): %s\n", title, t->dwTrackId, t->achTrackType, t->achTrackMediaDataName,
              t->achTrackInfo);
  std::printf("  time scale %u, duration %llu (%u ms), samples %u, fixed sample duration %llu\n", t->dwTrackTimeScale,
              static_cast<unsigned long long>(t->qwTrackDuration), t->dwTrackDurationMs, t->dwTrackNumberOfSamples,
              static_cast<unsigned long long>(t->qwFixedSampleDuration));
  std::printf("  max sample %u bytes, bit rate %u bit/s, name \"%s\", language \"%s\"\n", t->dwTrackMaxSampleSize,
              t->dwTrackBitRate, t->achTrackName, t->achTrackLanguage);
  if (video) {
    std::printf("  %ux%u at %u fps, H.264 profile %u level %u, NAL length size %u\n", t->dwTrackWidth,
                t->dwTrackHeight, t->dwTrackFrameRate, t->byTrackH264Profile, t->byTrackH264Level,
                t->dwTrackH264LengthSize);
  } else {
    std::printf("  AAC object type %u, %u channel(s), configuration %02X %02X\n", t->byTrackAudioMpeg4Type,
                t->byAudioChannels, t->achTrackESConfiguration[0], t->achTrackESConfiguration[1]);
  }
}

}  // namespace

// The last non-option argument wins as the path. A trailing --extract with no value is reported as
// an unknown option and exits with 2.
int CmdAnalyze(const Args& args) {
  std::string path, extractDir;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--extract" && i + 1 < args.size()) extractDir = args[++i];
    else if (!args[i].empty() && args[i][0] == '-') {
      std::fprintf(stderr, "rectool analyze: unknown option %s\n", args[i].c_str());
      return 2;
    } else path = args[i];
  }
  if (path.empty()) {
    std::fprintf(stderr, "usage: rectool analyze FILE.mp4 [--extract DIR]\n");
    return 2;
  }
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    std::fprintf(stderr, "rectool: %s: no such file\n", path.c_str());
    return 1;
  }
  CMp4Extract mp4;
  // The copy supplies the mutable char pointer that Analysis takes, leaving path unchanged for the
  // messages.
  std::string name = path;
  if (mp4.Analysis(&name[0]) != 0) {
    std::fprintf(stderr, "rectool: %s: not a readable MP4 file\n", path.c_str());
    return 1;
  }
  mp4.Stats();
  std::printf("%s: %u tracks, movie time scale %u, duration %llu (%u ms)\n", path.c_str(), mp4.GetTrackCount(),
              mp4.GetTimeScale(), static_cast<unsigned long long>(mp4.GetDuration()), mp4.GetDurationMs());
  PrintTrack("Video", mp4.GetVideoTrackInfo(), true);
  PrintTrack("Audio", mp4.GetAudioTrackInfo(), false);
  // The extraction directory is checked only after the report is printed, so a bad directory still
  // shows the report but exits with 1.
  if (!extractDir.empty()) {
    if (stat(extractDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      std::fprintf(stderr, "rectool: %s is not a directory\n", extractDir.c_str());
      return 1;
    }
    // StartExtract runs only when SetExtractDir returned 0.
    if (mp4.SetExtractDir(extractDir.c_str()) != 0 || mp4.StartExtract(1) != 0) {
      std::fprintf(stderr, "rectool: extraction into %s failed\n", extractDir.c_str());
      return 1;
    }
    // An empty output path means no stream was written for that track.
    if (!mp4.GetVideoOutPath().empty()) std::printf("Wrote %s\n", mp4.GetVideoOutPath().c_str());
    if (!mp4.GetAudioOutPath().empty()) std::printf("Wrote %s\n", mp4.GetAudioOutPath().c_str());
  }
  return 0;
}
