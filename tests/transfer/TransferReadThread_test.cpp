// The transfer's reading of a recording: the pieces a size limit split it
// into read as one, a missing piece passed over and reported, and a
// recording still being written followed to its end, however it ends.
#include "transfer/TransferReadThread.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/Platform.h"
#include "record/OutputFileName.h"
#include "record/RecordTestUtil.h"
#include "record/ZqRecord.h"

namespace {

constexpr u32 kPayloadBytes = 1000;
// Four frames and a header fill a piece: 5 pieces for 18 frames.
constexpr u32 kPieceLimit = 156 + 4 * (108 + kPayloadBytes);
constexpr u32 kMaxFrame = 64 * 1024;

class Recording {
 public:
  explicit Recording(const std::string& base) : base_(base) {
    TMcFileHdr hdr = MakeFileHdr(kPieceLimit);
    EXPECT_EQ(rec_.SetParam(hdr, W(base).c_str()), 0);
    EXPECT_EQ(rec_.Start(TRUE), 0);
  }
  // Writes frames up to id `last` (ids from 1, one video stream).
  void WriteUpTo(u32 last) {
    for (; next_ <= last; ++next_) {
      std::vector<u8> payload(kPayloadBytes, static_cast<u8>(next_));
      TMCFRAMEHDR f = MakeFrame(true, 0, next_, payload);
      const u16 r = rec_.SetData(&f);
      EXPECT_TRUE(r == 0 || r == 105) << r;
    }
  }
  void Close() { rec_.Start(FALSE); }
  std::string First() const { return base_ + ".tmp"; }

 private:
  std::string base_;
  CZqRecord rec_;
  u32 next_ = 1;
};

std::vector<u32> Ids(u32 from, u32 to) {
  std::vector<u32> v;
  for (u32 i = from; i <= to; ++i) v.push_back(i);
  return v;
}

// Reads until anything but a frame; the frame ids read go to *ids.
CTransferReadThread::Result ReadAvailable(CTransferReadThread* reader, std::vector<u32>* ids) {
  TMCFRAMEHDR f;
  CTransferReadThread::Result r;
  while ((r = reader->Next(&f)) == CTransferReadThread::kFrame) {
    ids->push_back(f.dwFrameID);
    EXPECT_EQ(f.dwDataLen, kPayloadBytes);
    EXPECT_EQ(f.pData[kPayloadBytes - 1], static_cast<u8>(f.dwFrameID));
  }
  return r;
}

TEST(TransferReadThread, PiecesAreReadAsOneRecordingWhenJoined) {
  struct Case {
    const char* what;
    bool join;
    std::vector<u32> ids;
  } const kCases[] = {
      {"joined: every piece in order", true, Ids(1, 18)},
      {"one file: the first piece alone", false, Ids(1, 4)},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    TestDir dir;
    Recording rec(dir.File("meet"));
    rec.WriteUpTo(18);
    rec.Close();
    ASSERT_TRUE(plat::FileExists(outname::RecordPieceName(rec.First(), 4)));
    CTransferReadThread reader;
    CTransferReadThread::TSetup setup;
    setup.bJoinPieces = c.join;
    ASSERT_TRUE(reader.Open(rec.First(), 1, setup, kMaxFrame));
    std::vector<u32> ids;
    EXPECT_EQ(ReadAvailable(&reader, &ids), CTransferReadThread::kEnd);
    EXPECT_EQ(ids, c.ids);
    EXPECT_EQ(reader.MissingPieces(), 0u);
    EXPECT_EQ(reader.ReadBytes(), reader.KnownBytes());
  }
}

TEST(TransferReadThread, AMissingMiddlePieceIsReportedAndTheRestRead) {
  TestDir dir;
  Recording rec(dir.File("gap"));
  rec.WriteUpTo(18);
  rec.Close();
  ASSERT_EQ(std::remove(outname::RecordPieceName(rec.First(), 2).c_str()), 0);
  CTransferReadThread reader;
  CTransferReadThread::TSetup setup;
  setup.bJoinPieces = true;
  ASSERT_TRUE(reader.Open(rec.First(), 1, setup, kMaxFrame));
  std::vector<u32> ids;
  EXPECT_EQ(ReadAvailable(&reader, &ids), CTransferReadThread::kEnd);
  std::vector<u32> want = Ids(1, 8);
  for (u32 i = 13; i <= 18; ++i) want.push_back(i);
  EXPECT_EQ(ids, want) << "piece 2 held frames 9-12";
  EXPECT_EQ(reader.MissingPieces(), 1u << 2);
  EXPECT_EQ(reader.Piece(), 4u);
}

// A follower keeps up with the recorder across its pieces, waits at the end
// of what is written, and ends once the recording is over, by whichever
// sign: the recorder's marker, the host's word, or the quiet-time limit.
TEST(TransferReadThread, AFollowerReadsEverythingAndEndsWhenTheRecordingIsOver) {
  enum End { kMarker, kHost, kQuiet };
  struct Case {
    const char* what;
    End end;
  } const kCases[] = {
      {"the recorder closes the recording", kMarker},
      {"the host says it is over", kHost},
      {"the recorder dies (nothing written for the quiet-time limit)", kQuiet},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    TestDir dir;
    Recording rec(dir.File("live"));
    rec.WriteUpTo(1);
    CTransferReadThread reader;
    CTransferReadThread::TSetup setup;
    setup.bFollow = true;
    setup.dwQuietLimitMs = c.end == kQuiet ? 1000 : 60000;
    ASSERT_TRUE(reader.Open(rec.First(), 1, setup, kMaxFrame));
    std::vector<u32> ids;
    for (u32 last : {1u, 3u, 4u, 5u, 9u, 14u}) {
      rec.WriteUpTo(last);
      EXPECT_EQ(ReadAvailable(&reader, &ids), CTransferReadThread::kWaiting);
      EXPECT_EQ(ids, Ids(1, last)) << "caught up with every whole frame written";
      EXPECT_TRUE(reader.CaughtUp());
    }
    EXPECT_EQ(reader.Piece(), 3u);
    if (c.end == kMarker) rec.Close();
    if (c.end == kHost) reader.EndFollow();
    if (c.end == kQuiet) plat::SleepMs(1200);
    EXPECT_EQ(ReadAvailable(&reader, &ids), CTransferReadThread::kEnd);
    EXPECT_EQ(ids, Ids(1, 14));
    EXPECT_EQ(reader.MissingPieces(), 0u);
  }
}

// Behind: real time since the follower last caught up, less the recording
// time it has read since. A follower that reads 40 ms of recording after
// at least 600 ms is at least 560 ms behind (the sleep bounds it from
// below however loaded the machine); caught up again, it is 0 behind and
// remembers its worst.
TEST(TransferReadThread, AFollowerTellsHowFarBehindTheRecordingItIs) {
  TestDir dir;
  Recording rec(dir.File("lag"));
  rec.WriteUpTo(1);
  CTransferReadThread reader;
  CTransferReadThread::TSetup setup;
  setup.bFollow = true;
  setup.dwQuietLimitMs = 60000;
  ASSERT_TRUE(reader.Open(rec.First(), 1, setup, kMaxFrame));
  std::vector<u32> ids;
  ASSERT_EQ(ReadAvailable(&reader, &ids), CTransferReadThread::kWaiting);
  EXPECT_EQ(reader.BehindMs(), 0u);
  plat::SleepMs(600);
  rec.WriteUpTo(2);  // 40 ms of recording after the first frame
  TMCFRAMEHDR f;
  ASSERT_EQ(reader.Next(&f), CTransferReadThread::kFrame);
  EXPECT_GE(reader.BehindMs(), 560u);
  EXPECT_FALSE(reader.CaughtUp());
  EXPECT_EQ(reader.Next(&f), CTransferReadThread::kWaiting);
  EXPECT_EQ(reader.BehindMs(), 0u);
  EXPECT_TRUE(reader.CaughtUp());
  EXPECT_GE(reader.WorstBehindMs(), 560u);
}

// The recorder leaves its marker only when the recording ends, and a new
// recording of the same name does not inherit an old one.
TEST(TransferReadThread, TheEndMarkerBelongsToTheRecordingThatEnded) {
  TestDir dir;
  const std::string marker = outname::RecordOverMarkerName(dir.File("m.tmp"));
  {
    Recording first(dir.File("m"));
    first.WriteUpTo(2);
    EXPECT_FALSE(plat::FileExists(marker));
    first.Close();
    EXPECT_TRUE(plat::FileExists(marker));
    Recording second(dir.File("m"));
    EXPECT_FALSE(plat::FileExists(marker)) << "the next recording of the name removes it";
  }
  EXPECT_TRUE(plat::FileExists(marker)) << "a recorder that goes away ends its recording";
}

}  // namespace
