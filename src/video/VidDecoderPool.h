// CVidDecoderPool: the decode manager's decoders (at most 16) and which
// stream each decodes into which window. A decoder is created when a layout
// or a stream first needs one and kept: working (decoding a stream), idle
// (kept for the stream it decoded last, so that stream finds it again) or
// spare. Owns the decoders; borrows the window pools.
//
// Threads: the read thread only, under the decode manager's step lock.
#ifndef RT_VIDEO_VIDDECODERPOOL_H
#define RT_VIDEO_VIDDECODERPOOL_H

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <vector>

#include "video/VidDecoder.h"
#include "video/VidWindowPools.h"

class CVidDecoderPool {
 public:
  // pcPools: the windows the decoders fill; pbAbort: the path's abort flag
  // handed to every decoder. Both borrowed; they outlive this pool.
  CVidDecoderPool(CVidWindowPools* pcPools, std::atomic<BOOL32>* pbAbort);
  // The transfer's progress for decoders made from now on (borrowed).
  void SetProgress(CPipelineProgress* pcProgress) { m_pcProgress = pcProgress; }

  // Creates decoders until dwCount exist. RT_OK; RT_ERR_GENERIC at the
  // maximum or a decoder failed to initialise; RT_ERR_NO_OBJECT no memory.
  u32 EnsureDecoders(u32 dwCount);
  // Gives stream dwPort a decoder filling window dwWindow. RT_OK;
  // RT_ERR_GENERIC (already working, no such window, no decoder);
  // RT_ERR_NO_OBJECT no memory.
  u32 StartStream(u32 dwPort, u32 dwWindow, BOOL32* pbRedirected);
  // Points the working stream dwPort at window dwWindow if it moved there
  // (*pbRedirected then set). RT_OK; RT_ERR_GENERIC not working or no such window.
  u32 FollowStreamToWindow(u32 dwPort, u32 dwWindow, BOOL32* pbRedirected);
  // Every working decoder goes idle. RT_OK; RT_ERR_GENERIC when one could
  // not be kept as idle (it is kept as a spare).
  u32 IdleAll();
  // Stops, joins and deletes every decoder; the next are created afresh.
  void Clear();

  // Stream dwPort's working decoder, or null.
  CVidDecoder* Working(u32 dwPort);
  u32 Count() const { return m_dwVidDecoderNum; }

 private:
  u32 CreateDecoder(u32 dwIndex, BOOL32 bForPort, u32 dwPort, CVidDecoder** ppcDec);

  CVidWindowPools* m_pcPools;
  std::atomic<BOOL32>* m_pbAbort;
  CPipelineProgress* m_pcProgress = nullptr;  // borrowed; handed to each decoder
  u32 m_dwVidDecoderNum = 0;
  std::vector<std::unique_ptr<CVidDecoder>> m_vecDecoders;  // owner
  std::deque<CVidDecoder*> m_dqSpareDecoders;
  std::map<u32, CVidDecoder*> m_mapIdleDecoders;
  std::map<u32, CVidDecoder*> m_mapWorkingDecoders;
  std::map<u32, u32> m_mapStreamWindow;
};

#endif  // RT_VIDEO_VIDDECODERPOOL_H
