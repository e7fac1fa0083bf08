// CVidPictureQueue: the decoded-picture records of one layout window. The
// read thread numbers the frames it gives a window for composition (0, 1,
// ...); a decoder files each picture under its number and the compositor
// takes them in that order, whichever decoder finishes first (a window
// changing streams is fed by two decoders for a moment). So what a window
// shows depends on the recording only, not on which thread ran first.
//
// A decoder gets a record only for a number fewer than the records ahead of
// the compositor's next one, one record kept for the picture the compositor
// holds: the picture the compositor waits for can always be decoded, and a
// decoder running ahead waits instead of taking its records.
//
// Threads: decoders call Acquire and Publish, the compositor TakeNext and
// GiveBack; Restart only when no thread uses the queue. Every wait ends
// when its stop test says so (checked at least every kStopCheckMs) or
// when Wake is called.
#ifndef RT_VIDEO_VIDPICTUREQUEUE_H
#define RT_VIDEO_VIDPICTUREQUEUE_H

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "video/VideoTypes.h"

class CVidPictureQueue {
 public:
  // Answers whether a wait should give up.
  using StopTest = std::function<bool()>;
  static constexpr u32 kStopCheckMs = 5;

  CVidPictureQueue() = default;
  CVidPictureQueue(const CVidPictureQueue&) = delete;
  CVidPictureQueue& operator=(const CVidPictureQueue&) = delete;

  // dwRecords records (at least 2) of VID_BUF_SIZE bytes each, all free.
  // RT_OK; RT_ERR_NO_OBJECT no memory; RT_ERR_GENERIC fewer than 2.
  u32 Init(u32 dwRecords);

  // Decoder: a record for picture dwSeq, waiting while dwSeq is too far
  // ahead of the compositor or no record is free. Null when fnStop answered
  // true first. The record is the caller's until Publish.
  TVidDecOutData* Acquire(u32 dwSeq, const StopTest& fnStop);
  // Decoder: ptRec (from Acquire) now holds picture dwSeq (dwYuvSize 0: none).
  void Publish(TVidDecOutData* ptRec, u32 dwSeq);

  // Compositor: the next picture in order, waiting until it is published.
  // Null when fnStop answered true first. The record is the caller's until
  // GiveBack.
  TVidDecOutData* TakeNext(const StopTest& fnStop);
  void GiveBack(TVidDecOutData* ptRec);

  // Ends every wait now; each waiter then asks its stop test.
  void Wake();
  // Every record free, numbering from 0 again (pictures of an ended or
  // aborted transfer never reach the next one).
  void Restart();

  // For tests and diagnostics.
  u32 PublishedCount();
  u32 NextSeq();

 private:
  bool MayAcquireLocked(u32 dwSeq) const;

  // Guards every member below; m_cv signals a record freed, a picture
  // published or a wake.
  std::mutex m_mtx;
  std::condition_variable m_cv;
  std::vector<TVidDecOutData> m_atRec;
  std::vector<std::unique_ptr<u8[]>> m_apBuf;
  std::vector<TVidDecOutData*> m_vecFree;
  std::map<u32, TVidDecOutData*> m_mapPublished;  // by picture number
  u32 m_dwNext = 0;  // the number the compositor takes next
};

#endif  // RT_VIDEO_VIDPICTUREQUEUE_H
