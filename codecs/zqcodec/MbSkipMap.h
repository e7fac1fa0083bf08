// Which macroblocks x264 may skip in a picture: the caller's map of
// unchanged macroblocks, held back per macroblock until it has stayed
// unchanged for a number of pictures in a row, so that a change coded at a
// low quality is refined before the encoder stops coding it.
#ifndef ZQCODEC_MBSKIPMAP_H
#define ZQCODEC_MBSKIPMAP_H

#include <vector>

#include "zq_video_api.h"

namespace zqcodec {

class CMbSkipMap {
 public:
  explicit CMbSkipMap(u32 mbCount) : m_runs(mbCount, 0) {}
  u32 Size() const { return static_cast<u32>(m_runs.size()); }
  // One picture: unchanged (Size() bytes; null = every macroblock changed),
  // skipFrom as in TVideoUnitEncInputV2 (0: the default). A key picture
  // codes everything anew, so it counts as a change everywhere. Writes
  // X264_MBINFO_CONSTANT or 0 per macroblock into flags (Size() bytes);
  // returns the number of macroblocks marked.
  u32 Next(const u8* unchanged, u32 skipFrom, bool key, u8* flags);

 private:
  std::vector<u8> m_runs;  // unchanged pictures in a row per macroblock, saturating at 255
};

}  // namespace zqcodec

#endif  // ZQCODEC_MBSKIPMAP_H
