// CVidWindowPools: one queue of decoded-picture records per layout window
// (at most 16, CVidPictureQueue). A window's decoders fill its queue; the
// compositor takes the pictures in order and gives them back. Queues are
// created when a layout first needs them and kept until the decode manager
// goes.
//
// Threads: the read thread creates queues; decoder and compositor threads
// look them up. The lock guards the table, not the queues' contents (each
// queue has its own lock).
#ifndef RT_VIDEO_VIDWINDOWPOOLS_H
#define RT_VIDEO_VIDWINDOWPOOLS_H

#include <memory>

#include "base/SemaphoreCom.h"
#include "video/VidPictureQueue.h"
#include "video/VideoTypes.h"

class CVidWindowPools {
 public:
  CVidWindowPools();
  ~CVidWindowPools();
  CVidWindowPools(const CVidWindowPools&) = delete;
  CVidWindowPools& operator=(const CVidWindowPools&) = delete;

  // Window dwWindow's queue, or null when it has none (yet).
  CVidPictureQueue* Get(u32 dwWindow);
  // Queues created so far.
  u32 Count();
  // Creates the queues of windows 0 .. dwWindows-1 that do not exist yet.
  // RT_OK; RT_ERR_NO_OBJECT no memory.
  u32 Ensure(u32 dwWindows);
  // Every record back to free and the numbering from 0: pictures of one
  // transfer must not reach the next one.
  void Refill();
  // Ends every wait on the queues now.
  void WakeAll();
  // Deletes every queue.
  void Clear();

 private:
  // Guards the table below.
  CSemaphoreCom m_cLock;
  u32 m_dwPoolNum = 0;
  std::unique_ptr<CVidPictureQueue> m_apPools[VID_MAX_WINDOWS];
};

#endif  // RT_VIDEO_VIDWINDOWPOOLS_H
