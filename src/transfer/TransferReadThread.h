// CTransferReadThread: what the transfer's read thread reads, frame by
// frame: a recording from its first record file on. Beyond the one file it
// can
//  - join the pieces a size limit split the recording into (the first file,
//    then outname::RecordPieceName 1 .. 9), so the meeting comes out as one;
//    a missing piece is logged, counted and passed over;
//  - follow a recording still being written: at the end of the written data
//    Next answers kWaiting instead of ending, a frame the recorder is still
//    writing is waited for, and the reading ends only when the recording is
//    over: the host says so (EndFollow), the recorder's end marker
//    (outname::RecordOverMarkerName) appears, or nothing new was written
//    for the quiet-time limit (a recorder that died).
// Next and Open/Close run on the read thread; EndFollow and the figures
// (atomics) may be used from any thread.
#ifndef RT_TRANSFER_TRANSFERREADTHREAD_H
#define RT_TRANSFER_TRANSFERREADTHREAD_H

#include <atomic>
#include <string>

#include "record/RecordFrameReader.h"
#include "recordtransfer/rt_records.h"

class CTransferReadThread {
 public:
  enum Result {
    kFrame,      // a whole frame
    kWaiting,    // following: nothing new yet; ask again a little later
    kEnd,        // the recording ended after its last whole frame
    kCutShort,   // the recording ends inside a frame
    kReadError,  // a record file cannot be read (logged)
  };
  // A recorder silent this long is taken to have stopped.
  static constexpr u32 kDefaultQuietLimitMs = 30000;
  // The highest piece number a recording has.
  static constexpr u32 kLastPiece = 9;

  struct TSetup {
    bool bJoinPieces = false;
    bool bFollow = false;  // implies bJoinPieces
    u32 dwQuietLimitMs = kDefaultQuietLimitMs;
  };

  CTransferReadThread() = default;
  CTransferReadThread(const CTransferReadThread&) = delete;
  CTransferReadThread& operator=(const CTransferReadThread&) = delete;

  // strFirstTmp: the recording's first file, whose header was read and
  // names dwMode; the next pieces must name the same. dwMaxFrameBytes: the
  // largest payload handed on. True when the file opened.
  bool Open(const std::string& strFirstTmp, u32 dwMode, const TSetup& tSetup, u32 dwMaxFrameBytes);
  void Close();
  // The next frame: *ptFrame with pData into the reader's buffer, valid
  // until the next call. Never blocks.
  Result Next(TMCFRAMEHDR* ptFrame);
  // The host: the recording is over; what has been written is all there is.
  // Kept from the call on, across Open, so it cannot be lost to a transfer
  // that starts late; ClearEndFollow when the next transfer is prepared.
  void EndFollow() { m_bHostEnded = true; }
  void ClearEndFollow() { m_bHostEnded = false; }

  // Bytes consumed over all pieces, file headers included, and the bytes
  // of the pieces known so far (both as the status record counts them).
  u64 ReadBytes() const { return m_qwDoneBytes + m_cFrames.Position(); }
  u64 KnownBytes() const { return m_qwDoneBytes + m_cFrames.FileSize(); }
  // Bytes written to the last piece after it was read to its end (a
  // recorder still writing a file this transfer did not follow).
  u64 UnreadGrowth() const;
  u32 DamagedStretches() const { return m_dwDamagedBefore + m_cFrames.DamagedStretches(); }
  u64 DamagedBytes() const { return m_qwDamagedBytesBefore + m_cFrames.DamagedBytes(); }
  u32 OversizedFrames() const { return m_dwOversizedBefore + m_cFrames.OversizedFrames(); }

  // Any thread: the piece being read (0: the first file).
  u32 Piece() const { return m_dwPiece.load(); }
  // Any thread: bit k set when piece k was missing and passed over.
  u32 MissingPieces() const { return m_dwMissing.load(); }
  // Any thread: how far the reading is behind the recording (real time
  // passed since it last caught up, less recording time read since), now
  // and at worst in this transfer; 0 until it first caught up.
  u32 BehindMs() const { return m_dwBehindMs.load(); }
  u32 WorstBehindMs() const { return m_dwWorstBehindMs.load(); }
  // Any thread: following, and at the end of what has been written.
  bool CaughtUp() const { return m_bCaughtUp.load(); }

 private:
  enum PieceOpen { kOpened, kNotYet, kUnusable };
  // Moves to piece dwPiece: kNotYet while a recorder is still writing its header.
  PieceOpen OpenPiece(u32 dwPiece, u32 dwNowMs);
  // The first piece after dwAfter that exists; kLastPiece + 1 when none.
  u32 NextPieceAfter(u32 dwAfter) const;
  // Following: the recording is over (host, marker, or quiet-time limit).
  bool RecordingOver(u32 dwNowMs);
  void NoteFrame(u32 dwTimeStamp, u32 dwNowMs);
  void NoteCaughtUp(u32 dwNowMs);

  std::string m_strFirstTmp;
  std::string m_strPiece;  // path of the piece being read
  u32 m_dwMode = 0;
  TSetup m_tSetup;
  u32 m_dwMaxFrameBytes = 0;
  CRecordFrameReader m_cFrames;
  u64 m_qwDoneBytes = 0;  // bytes of the pieces finished
  u32 m_dwDamagedBefore = 0;
  u64 m_qwDamagedBytesBefore = 0;
  u32 m_dwOversizedBefore = 0;
  bool m_bOver = false;          // following: the recording is known to be over
  u32 m_dwLastNewsMs = 0;        // tick of the last frame, growth or new piece
  u32 m_dwLastLogMs = 0;
  bool m_bAnchored = false;      // caught up once: m_dwAnchor* hold
  u32 m_dwAnchorWallMs = 0;      // tick when the reading last caught up
  u32 m_dwAnchorStampMs = 0;     // the latest frame time read then
  u32 m_dwLatestStampMs = 0;     // the latest frame time read
  bool m_bStampSeen = false;
  std::atomic<bool> m_bHostEnded{false};
  std::atomic<u32> m_dwPiece{0};
  std::atomic<u32> m_dwMissing{0};
  std::atomic<u32> m_dwBehindMs{0};
  std::atomic<u32> m_dwWorstBehindMs{0};
  std::atomic<bool> m_bCaughtUp{false};
};

#endif  // RT_TRANSFER_TRANSFERREADTHREAD_H
