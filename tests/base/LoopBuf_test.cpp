/*
 * Exercises CLoopBuf, a byte ring buffer over caller-supplied storage whose size must be a power
 * of two. Each put and get is all-or-nothing: it moves the whole requested length or returns 0 and
 * leaves the contents untouched. Fixture tests call Init first, because an uninitialised buffer
 * refuses both directions. Rejections are logged to stdout, which several tests capture and
 * search. The last test runs one producer thread and one consumer thread against the same buffer
 * with no extra locking.
 */
#include "base/LoopBuf.h"

#include <gtest/gtest.h>

#include <numeric>
#include <thread>
#include <vector>

#include "base/Platform.h"

namespace {

// Returns n bytes counting up from start and wrapping past 255, so any misplaced or reordered byte
// changes a comparison.
std::vector<u8> Pattern(size_t n, u8 start) {
  std::vector<u8> v(n);
  std::iota(v.begin(), v.end(), start);
  return v;
}

// A loop buffer of `size` bytes, initialised.
class LoopBufTest : public testing::Test {
 protected:
  // The storage is not freed here: the tests treat storage that LoopBuf_init accepts as handed to
  // buf_, and only refused storage is deleted by the caller.
  void Init(u32 size) { ASSERT_TRUE(buf_.LoopBuf_init(new u8[size], size)); }
  CLoopBuf buf_;
};

TEST(LoopBufInit, AcceptsPowersOfTwoAndRejectsBadArguments) {
  struct Case {
    u32 size;
    bool null_buffer;
    BOOL32 ok;
    const char* message;
  };
  // 4096 and 0x100000 are powers of two and succeed, 3000 is refused with its own message, and a
  // null buffer or a zero size gives the generic invalid-parameter message.
  const Case kCases[] = {
      {4096, false, TRUE, nullptr},
      {0x100000, false, TRUE, nullptr},
      {3000, false, FALSE, "Input param \"dwSize\" isn't power of 2!:dwSize=3000\n"},
      {4096, true, FALSE, "Input param is invalid!"},
      {0, false, FALSE, "Input param is invalid!"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << "size " << c.size << " null " << c.null_buffer);
    CLoopBuf buf;
    // A zero size still gets a one-byte, non-null allocation, so that case fails on the size and
    // not on the pointer.
    u8* storage = c.null_buffer ? nullptr : new u8[c.size == 0 ? 1 : c.size];
    testing::internal::CaptureStdout();
    BOOL32 ok = buf.LoopBuf_init(storage, c.size);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(ok, c.ok);
    if (c.message != nullptr) {
      EXPECT_NE(out.find(c.message), std::string::npos) << out;
    }
    if (!ok) delete[] storage;  // refused storage stays the caller's
  }
}

TEST_F(LoopBufTest, ExactFillSucceedsAndFurtherPutIsRefused) {
  Init(4096);
  std::vector<u8> block = Pattern(4096, 0);
  EXPECT_EQ(buf_.LoopBuf_put(block.data(), 4096), 4096u);
  EXPECT_EQ(buf_.LoopBuf_dataLen(), 4096u);
  u8 one = 1;
  // The buffer holds its full capacity, and once it is full a put of even one byte returns 0.
  EXPECT_EQ(buf_.LoopBuf_put(&one, 1), 0u);
  std::vector<u8> out(4096);
  EXPECT_EQ(buf_.LoopBuf_get(out.data(), 4096), 4096u);
  EXPECT_EQ(out, block);
}

TEST_F(LoopBufTest, PutLargerThanFreeSpaceStoresNothing) {
  Init(1024);
  std::vector<u8> a = Pattern(1000, 0);
  ASSERT_EQ(buf_.LoopBuf_put(a.data(), 1000), 1000u);
  std::vector<u8> b = Pattern(100, 7);  // 24 bytes would fit
  EXPECT_EQ(buf_.LoopBuf_put(b.data(), 100), 0u);
  EXPECT_EQ(buf_.LoopBuf_dataLen(), 1000u);
}

TEST_F(LoopBufTest, GetLargerThanHeldConsumesNothing) {
  Init(1024);
  std::vector<u8> a = Pattern(100, 3);
  ASSERT_EQ(buf_.LoopBuf_put(a.data(), 100), 100u);
  std::vector<u8> out(101, 0xEE);
  EXPECT_EQ(buf_.LoopBuf_get(out.data(), 101), 0u);
  // The untouched 0xEE sentinel shows that a refused get writes nothing to the destination.
  EXPECT_EQ(out[0], 0xEE);
  EXPECT_EQ(buf_.LoopBuf_dataLen(), 100u);
  EXPECT_EQ(buf_.LoopBuf_get(out.data(), 100), 100u);
  EXPECT_TRUE(std::equal(a.begin(), a.end(), out.begin()));
}

TEST_F(LoopBufTest, BlockStraddlingTheEndComesOutIntact) {
  Init(1024);
  std::vector<u8> first = Pattern(700, 0);
  std::vector<u8> out(1024);
  ASSERT_EQ(buf_.LoopBuf_put(first.data(), 700), 700u);
  ASSERT_EQ(buf_.LoopBuf_get(out.data(), 600), 600u);  // 100 held, read position 600
  std::vector<u8> wrap = Pattern(600, 50);            // written at 700..1023 and 0..275
  ASSERT_EQ(buf_.LoopBuf_put(wrap.data(), 600), 600u);
  ASSERT_EQ(buf_.LoopBuf_get(out.data(), 100), 100u);
  EXPECT_TRUE(std::equal(first.begin() + 600, first.end(), out.begin()));
  // These 600 bytes were stored across the end of the storage and must come back joined and in
  // order.
  ASSERT_EQ(buf_.LoopBuf_get(out.data(), 600), 600u);
  EXPECT_TRUE(std::equal(wrap.begin(), wrap.end(), out.begin()));
}

TEST_F(LoopBufTest, EmptyingGetRestartsAtTheBeginningOfTheStorage) {
  Init(1024);
  std::vector<u8> a = Pattern(1000, 0);
  std::vector<u8> out(1024);
  ASSERT_EQ(buf_.LoopBuf_put(a.data(), 1000), 1000u);
  ASSERT_EQ(buf_.LoopBuf_get(out.data(), 1000), 1000u);
  // Counts are back to 0, so the whole capacity is free in one piece.
  std::vector<u8> full = Pattern(1024, 9);
  EXPECT_EQ(buf_.LoopBuf_put(full.data(), 1024), 1024u);
  EXPECT_EQ(buf_.LoopBuf_get(out.data(), 1024), 1024u);
  EXPECT_EQ(out, full);
}

TEST_F(LoopBufTest, ResetDropsEverything) {
  Init(1024);
  std::vector<u8> a = Pattern(512, 0);
  std::vector<u8> out(512);
  ASSERT_EQ(buf_.LoopBuf_put(a.data(), 512), 512u);
  buf_.LoopBuf_reset();
  // After reset, a get of one byte and a get of the former 512 bytes both return 0, so nothing
  // remains readable.
  for (u32 len : {1u, 512u}) EXPECT_EQ(buf_.LoopBuf_get(out.data(), len), 0u);
}

TEST_F(LoopBufTest, InvalidPutAndGetAreLoggedAndRefused) {
  Init(1024);
  u8 byte = 0;
  testing::internal::CaptureStdout();
  EXPECT_EQ(buf_.LoopBuf_put(nullptr, 10), 0u);
  EXPECT_EQ(buf_.LoopBuf_put(&byte, 0), 0u);
  EXPECT_EQ(buf_.LoopBuf_get(nullptr, 10), 0u);
  std::string out = testing::internal::GetCapturedStdout();
  // The null-source put is matched with its pointer and size, and the null-destination get only by
  // its dwLen=10 tail.
  EXPECT_NE(out.find("Input param is invalid!:pBuffer=0x0,dwSize=10\n"), std::string::npos) << out;
  EXPECT_NE(out.find("dwLen=10\n"), std::string::npos) << out;
}

TEST(LoopBufUninitialised, RefusesPutAndGet) {
  CLoopBuf buf;
  u8 data[4] = {1, 2, 3, 4};
  EXPECT_EQ(buf.LoopBuf_put(data, 4), 0u);
  EXPECT_EQ(buf.LoopBuf_get(data, 4), 0u);
}

TEST(LoopBufThreads, ProducerAndConsumerPassEveryByteInOrder) {
  CLoopBuf buf;
  ASSERT_TRUE(buf.LoopBuf_init(new u8[4096], 4096));
  constexpr u32 kBlocks = 2000;
  constexpr u32 kPut = 300, kGet = 512;  // different block sizes, as in the audio path
  std::thread producer([&] {
    std::vector<u8> block(kPut);
    u32 next = 0;
    for (u32 b = 0; b < kBlocks; ++b) {
      // Byte k of the stream is k*7 truncated to u8, and the consumer recomputes the same value
      // from its own counter, so any loss, duplication or reordering shows up as mismatches.
      for (u8& x : block) x = static_cast<u8>(next++ * 7);
      while (buf.LoopBuf_put(block.data(), kPut) == 0) plat::SleepMs(0);
    }
  });
  std::vector<u8> got(kGet);
  u32 expect = 0;
  u32 mismatches = 0;
  // The loop stops at the last whole 512-byte get: 600000 bytes are produced and 1171 gets take
  // 599552 of them. The final 448 bytes fit in the buffer, so the producer can finish and join.
  for (u32 total = 0; total + kGet <= kBlocks * kPut; total += kGet) {
    while (buf.LoopBuf_get(got.data(), kGet) == 0) plat::SleepMs(0);
    for (u8 x : got) mismatches += (x != static_cast<u8>(expect++ * 7));
  }
  producer.join();
  EXPECT_EQ(mismatches, 0u);
}

}  // namespace
