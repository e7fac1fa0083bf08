// The transfer's frame reader: a damaged size word or header costs only the
// damaged frame, a frame too large for the paths is left out and reading
// goes on, and a file that ends inside a frame is told apart from a whole one.
#include "record/RecordFrameReader.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "record/RecordLayout.h"
#include "record/RecordTestUtil.h"

namespace {

// Frames carry ids 1 to 12.
constexpr u32 kFrames = 12;
// The largest frame the reader takes here; frame index 6 at 200 KiB is over it, so id 7 is left
// out.
constexpr u32 kMaxFrame = 64 * 1024;

// Frame i carries id i + 1 and a payload of bytes i, 100 + 37 * i long
// (frame 6 is 200 KiB: larger than the reader takes).
std::string MakeRecording(std::vector<size_t>* frame_offsets) {
  // The file header is packed with reclayout, and the reader is opened with kFileHdrBytes to skip
  // exactly that much.
  std::string bytes(reclayout::kFileHdrBytes, '\0');
  TMcFileHdr hdr = MakeFileHdr();
  reclayout::PackFileHdr(hdr, reinterpret_cast<u8*>(&bytes[0]));
  for (u32 i = 0; i < kFrames; ++i) {
    std::vector<u8> payload(i == 6 ? 200 * 1024 : 100 + 37 * i, static_cast<u8>(i));
    TMCFRAMEHDR f = MakeFrame(i % 2 == 0, 0, i + 1, payload);
    u8 raw[reclayout::kFrameHdrBytes];
    reclayout::PackFrameHdr(f, raw);
    // The start of each frame header, which the damage lambdas index.
    frame_offsets->push_back(bytes.size());
    bytes.append(reinterpret_cast<char*>(raw), sizeof(raw));
    bytes.append(payload.begin(), payload.end());
  }
  return bytes;
}

// Writes a little-endian word over the recording bytes at `at`.
void PutLe32(std::string* bytes, size_t at, u32 v) { reclayout::PutLe32(reinterpret_cast<u8*>(&(*bytes)[at]), v); }

struct Case {
  const char* what;
  std::function<void(std::string*, const std::vector<size_t>&)> damage;
  std::vector<u32> ids;  // frame ids read, in order
  CRecordFrameReader::Result end;
  u32 damaged;    // stretches passed over
  u32 oversized;  // frames left out for their size
};

// Every id except 7, the oversized frame.
const std::vector<u32> kAllButLarge = {1, 2, 3, 4, 5, 6, 8, 9, 10, 11, 12};

TEST(RecordFrameReader, DamageCostsOnlyTheDamagedFrame) {
  // Offset 44 in a frame header is the size word. Damage at at[3] loses id 4, at at[8] loses id 9,
  // at at[4] loses id 5, and each counts as one damaged stretch. A cut inside the large frame ends
  // after id 6 with nothing counted as oversized.
  const Case kCases[] = {
      {"whole file", [](std::string*, const std::vector<size_t>&) {}, kAllButLarge, CRecordFrameReader::kEnd, 0, 1},
      {"size word 0x7fffffff mid-file",
       [](std::string* b, const std::vector<size_t>& at) { PutLe32(b, at[3] + 44, 0x7FFFFFFF); },
       {1, 2, 3, 5, 6, 8, 9, 10, 11, 12}, CRecordFrameReader::kEnd, 1, 1},
      {"size word 8 bytes too large",
       [](std::string* b, const std::vector<size_t>& at) { PutLe32(b, at[3] + 44, 100 + 37 * 3 + 8); },
       {1, 2, 3, 5, 6, 8, 9, 10, 11, 12}, CRecordFrameReader::kEnd, 1, 1},
      {"size word 16 KiB too large",
       [](std::string* b, const std::vector<size_t>& at) { PutLe32(b, at[3] + 44, 100 + 37 * 3 + 16384); },
       {1, 2, 3, 5, 6, 8, 9, 10, 11, 12}, CRecordFrameReader::kEnd, 1, 1},
      {"size word too small",
       [](std::string* b, const std::vector<size_t>& at) { PutLe32(b, at[8] + 44, 10); },
       {1, 2, 3, 4, 5, 6, 8, 10, 11, 12}, CRecordFrameReader::kEnd, 1, 1},
      {"version word of a header broken",
       [](std::string* b, const std::vector<size_t>& at) { (*b)[at[4]] = 7; },
       {1, 2, 3, 4, 6, 8, 9, 10, 11, 12}, CRecordFrameReader::kEnd, 1, 1},
      {"two damaged headers in a row",
       [](std::string* b, const std::vector<size_t>& at) {
         // The headers of ids 3 and 4 are both broken and lie next to each other; they count as a
         // single damaged stretch.
         PutLe32(b, at[2] + 44, 0x7FFFFFFF);
         PutLe32(b, at[3] + 4, 0);
       },
       {1, 2, 5, 6, 8, 9, 10, 11, 12}, CRecordFrameReader::kEnd, 1, 1},
      {"size word of the first frame damaged",
       [](std::string* b, const std::vector<size_t>& at) { PutLe32(b, at[0] + 44, 100 + 8); },
       {2, 3, 4, 5, 6, 8, 9, 10, 11, 12}, CRecordFrameReader::kEnd, 1, 1},
      {"cut inside the last payload",
       [](std::string* b, const std::vector<size_t>&) { b->resize(b->size() - 50); },
       {1, 2, 3, 4, 5, 6, 8, 9, 10, 11}, CRecordFrameReader::kCutShort, 0, 1},
      {"cut inside the last header",
       [](std::string* b, const std::vector<size_t>& at) { b->resize(at[11] + 60); },
       {1, 2, 3, 4, 5, 6, 8, 9, 10, 11}, CRecordFrameReader::kCutShort, 0, 1},
      {"cut inside the large frame",
       [](std::string* b, const std::vector<size_t>& at) { b->resize(at[6] + 5000); },
       {1, 2, 3, 4, 5, 6}, CRecordFrameReader::kCutShort, 0, 0},
  };
  TestDir dir;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    std::vector<size_t> offsets;
    std::string bytes = MakeRecording(&offsets);
    c.damage(&bytes, offsets);
    const std::string path = dir.File("r.tmp");
    // trunc replaces the previous case's file.
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));

    CRecordFrameReader reader;
    // Open takes the file header length to skip and the largest frame it will return.
    ASSERT_TRUE(reader.Open(path, reclayout::kFileHdrBytes, kMaxFrame));
    std::vector<u32> ids;
    TMCFRAMEHDR f;
    CRecordFrameReader::Result r;
    while ((r = reader.Next(&f)) == CRecordFrameReader::kFrame) {
      ids.push_back(f.dwFrameID);
      // The payload is the frame's own, whole.
      const u32 i = f.dwFrameID - 1;
      // ASSERT stops this case before pData is indexed with a wrong length.
      ASSERT_EQ(f.dwDataLen, 100 + 37 * i);
      EXPECT_EQ(f.pData[0], static_cast<u8>(i));
      EXPECT_EQ(f.pData[f.dwDataLen - 1], static_cast<u8>(i));
    }
    EXPECT_EQ(ids, c.ids);
    EXPECT_EQ(r, c.end);
    EXPECT_EQ(reader.DamagedStretches(), c.damaged);
    EXPECT_EQ(reader.OversizedFrames(), c.oversized);
    // Damaged, oversized and cut-off bytes are all passed over, so the position ends at the file's
    // end in every case.
    EXPECT_EQ(reader.Position(), bytes.size()) << "every byte is accounted for";
  }
}

TEST(RecordFrameReader, AFrameUpToTheLimitIsReadWhole) {
  TestDir dir;
  std::vector<size_t> offsets;
  const std::string bytes = MakeRecording(&offsets);
  const std::string path = dir.File("r.tmp");
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  CRecordFrameReader reader;
  // Raising the limit to exactly 200 KiB lets frame id 7 through, so all 12 frames arrive.
  ASSERT_TRUE(reader.Open(path, reclayout::kFileHdrBytes, 200 * 1024));
  TMCFRAMEHDR f;
  u32 frames = 0;
  while (reader.Next(&f) == CRecordFrameReader::kFrame) {
    ++frames;
    if (f.dwFrameID == 7) {
      EXPECT_EQ(f.dwDataLen, 200u * 1024);
      EXPECT_EQ(f.pData[200 * 1024 - 1], 6);
    }
  }
  EXPECT_EQ(frames, kFrames);
  EXPECT_EQ(reader.OversizedFrames(), 0u);
}

// A file still being written, looked at with its end anywhere: a frame cut
// off there is waited for and read whole once the rest is written; only
// real damage is passed over.
TEST(RecordFrameReader, ALiveFileCutAnywhereIsWaitedForNotTakenAsDamage) {
  struct LiveCase {
    const char* what;
    std::function<size_t(const std::vector<size_t>&)> cut;  // bytes written at the first look
    bool damageFrame4;  // frame 4's size word broken (real damage)
    u32 damaged;
  } const kCases[] = {
      {"only the file header", [](const std::vector<size_t>& at) { return at[0]; }, false, 0},
      {"three bytes of a header", [](const std::vector<size_t>& at) { return at[3] + 3; }, false, 0},
      {"inside a header", [](const std::vector<size_t>& at) { return at[3] + 60; }, false, 0},
      {"header whole, payload not", [](const std::vector<size_t>& at) { return at[3] + 108 + 20; }, false, 0},
      {"inside the large frame", [](const std::vector<size_t>& at) { return at[6] + 5000; }, false, 0},
      {"at a frame boundary", [](const std::vector<size_t>& at) { return at[5]; }, false, 0},
      {"after real damage, inside the next frame", [](const std::vector<size_t>& at) { return at[5] + 30; }, true, 1},
  };
  const std::vector<u32> kWithoutFour = {1, 2, 3, 5, 6, 8, 9, 10, 11, 12};
  TestDir dir;
  for (const LiveCase& c : kCases) {
    SCOPED_TRACE(c.what);
    std::vector<size_t> offsets;
    std::string bytes = MakeRecording(&offsets);
    // Breaks frame 4's size word before cutting, so real damage lies before the cut.
    if (c.damageFrame4) PutLe32(&bytes, offsets[3] + 44, 0x7FFFFFFF);
    // The cut is counted in bytes from the start of the file.
    const size_t first = c.cut(offsets);
    const std::string path = dir.File("live.tmp");
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(first));

    CRecordFrameReader reader;
    ASSERT_TRUE(reader.Open(path, reclayout::kFileHdrBytes, kMaxFrame));
    // In live mode an incomplete tail gives kPending instead of kCutShort.
    reader.SetLive(true);
    std::vector<u32> ids;
    TMCFRAMEHDR f;
    CRecordFrameReader::Result r;
    while ((r = reader.Next(&f)) == CRecordFrameReader::kFrame) ids.push_back(f.dwFrameID);
    EXPECT_EQ(r, CRecordFrameReader::kPending);
    // Refresh returns false when nothing was written since, and Next stays pending.
    EXPECT_FALSE(reader.Refresh()) << "nothing was written since";
    EXPECT_EQ(reader.Next(&f), CRecordFrameReader::kPending);

    std::ofstream(path, std::ios::binary | std::ios::app)
        .write(bytes.data() + first, static_cast<std::streamsize>(bytes.size() - first));
    // After the rest is appended, Refresh returns true and reading resumes at the frame that was
    // cut.
    EXPECT_TRUE(reader.Refresh());
    while ((r = reader.Next(&f)) == CRecordFrameReader::kFrame) ids.push_back(f.dwFrameID);
    // A live file that ends cleanly is still pending; only SetLive(false) turns that into kEnd.
    EXPECT_EQ(r, CRecordFrameReader::kPending);
    reader.SetLive(false);
    EXPECT_EQ(reader.Next(&f), CRecordFrameReader::kEnd);
    EXPECT_EQ(ids, c.damageFrame4 ? kWithoutFour : kAllButLarge);
    EXPECT_EQ(reader.DamagedStretches(), c.damaged);
    // One in every case, even when the first look ended inside the large frame: it is waited for
    // and then still left out for its size.
    EXPECT_EQ(reader.OversizedFrames(), 1u);
  }
}

// Once the writer is gone the same cut is what it always was: the end of a
// recording cut short.
TEST(RecordFrameReader, ALiveFileNoLongerWrittenEndsCutShort) {
  TestDir dir;
  std::vector<size_t> offsets;
  const std::string bytes = MakeRecording(&offsets);
  const std::string path = dir.File("cut.tmp");
  // Ends 60 bytes into the header of id 5, so ids 1 to 4 are read whole.
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(offsets[4] + 60));
  CRecordFrameReader reader;
  ASSERT_TRUE(reader.Open(path, reclayout::kFileHdrBytes, kMaxFrame));
  reader.SetLive(true);
  TMCFRAMEHDR f;
  u32 frames = 0;
  CRecordFrameReader::Result r;
  while ((r = reader.Next(&f)) == CRecordFrameReader::kFrame) ++frames;
  EXPECT_EQ(r, CRecordFrameReader::kPending);
  reader.SetLive(false);
  // With live mode off, the same cut is reported as kCutShort, and no damage is counted.
  EXPECT_EQ(reader.Next(&f), CRecordFrameReader::kCutShort);
  EXPECT_EQ(frames, 4u);
  EXPECT_EQ(reader.DamagedStretches(), 0u);
}

}  // namespace
