// CVidWindowPools: one pool of decoded-picture records per layout window
// (at most 16). A window's decoder fills its pool; the compositor takes the
// pictures and gives them back. Pools are created when a layout first needs
// them and kept until the decode manager goes.
//
// Threads: the read thread creates pools; decoder and compositor threads
// look them up. The lock guards the table, not the pools' contents (each
// pool list has its own lock).
#ifndef RT_VIDEO_VIDWINDOWPOOLS_H
#define RT_VIDEO_VIDWINDOWPOOLS_H

#include <memory>

#include "base/DataListExt.h"
#include "base/SemaphoreCom.h"
#include "video/VideoTypes.h"

class CVidWindowPools {
 public:
  CVidWindowPools();
  ~CVidWindowPools();
  CVidWindowPools(const CVidWindowPools&) = delete;
  CVidWindowPools& operator=(const CVidWindowPools&) = delete;

  // Window dwWindow's pool, or null when it has none (yet).
  CDataListExt* Get(u32 dwWindow);
  // Pools created so far.
  u32 Count();
  // Creates the pools of windows 0 .. dwWindows-1 that do not exist yet.
  // RT_OK; RT_ERR_NO_OBJECT no memory.
  u32 Ensure(u32 dwWindows);
  // Every record back to free: pictures of an aborted transfer must not
  // reach the next one.
  void Refill();
  // Deletes every pool.
  void Clear();

 private:
  struct TWindowPool {
    CDataListExt cList;
    TVidDecOutData atRec[VID_POOL_RECORDS];
    std::unique_ptr<u8[]> apBuf[VID_POOL_RECORDS];
  };

  // Guards the table below.
  CSemaphoreCom m_cLock;
  u32 m_dwPoolNum = 0;
  std::unique_ptr<TWindowPool> m_apPools[VID_MAX_WINDOWS];
};

#endif  // RT_VIDEO_VIDWINDOWPOOLS_H
