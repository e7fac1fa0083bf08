// No stall: whichever stage stops taking input (decode, compose, encode,
// audio), the transfer ends with the stall's error id soon after the stall
// limit instead of hanging in a cycle of full and empty pools, and the
// pipeline goes down cleanly.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>

#include "base/PipelineProgress.h"
#include "base/Platform.h"
#include "base/TestDir.h"
#include "recordtransfer/rt_console.h"
#include "recordtransfer/rt_results.h"
#include "transfer/TransferTestMedia.h"
#include "transfer/TransferWrapper.h"

namespace {

using namespace transtest;
namespace fs = std::filesystem;

constexpr u32 kStallLimitMs = 400;
// Far more than a stalled transfer needs (the stall limit and the drain of
// what the other stages still hold); a guard, not a speed figure.
constexpr int kGuardMs = kStallLimitMs + 30000;

std::atomic<int> g_ended{0};
std::atomic<u32> g_errorId{0};

void OnOver(wchar_t*, wchar_t*, u32, u32 dwErrorId) {
  g_errorId = dwErrorId;
  ++g_ended;
}

TEST(StageStall, AStageThatStopsTakingInputEndsTheTransferWithTheStallError) {
  struct Case {
    const char* name;
    u32 stage;
  } const kCases[] = {
      {"decode", CPipelineProgress::kStageDecode},
      {"compose", CPipelineProgress::kStageCompose},
      {"encode", CPipelineProgress::kStageEncode},
      {"audio", CPipelineProgress::kStageAudio},
  };
  initgloble();
  TestDir dir;
  // More pictures and sound than all pools between the stages hold together.
  const std::string tmp = RecordMeeting(SmallMeeting(6000), dir.File("meeting"));
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string out = dir.File(std::string("out_") + c.name);
    fs::create_directories(out);
    const int before = g_ended;
    {
      CTransferWrapper transfer;
      transfer.SetStallLimitMs(kStallLimitMs);
      transfer.HoldStagesForTest(c.stage);
      const std::wstring wtmp = plat::Utf8ToWide(tmp.c_str());
      std::wstring wdst = plat::Utf8ToWide(out.c_str());
      ASSERT_EQ(0, transfer.SetDstFilePath(wtmp.c_str(), &wdst[0]));
      ASSERT_EQ(0, transfer.SetRecTransOverCB(OnOver));
      const auto start = std::chrono::steady_clock::now();
      ASSERT_EQ(0, transfer.StartTrans(TRUE, TRUE));
      for (int i = 0; i < kGuardMs / 5 && g_ended == before; ++i) plat::SleepMs(5);
      const auto ms =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
      ASSERT_EQ(before + 1, g_ended.load()) << "the transfer hung";
      EXPECT_EQ(u32{RT_TRANS_ERR_MODE}, g_errorId.load());
      EXPECT_LT(ms, kGuardMs);
    }  // the held stage's thread is stopped and joined here
  }
  // Released, the same orchestrator kind transfers the recording whole.
  CTransferWrapper transfer;
  const std::string out = dir.File("out_free");
  fs::create_directories(out);
  const int before = g_ended;
  const std::wstring wtmp = plat::Utf8ToWide(tmp.c_str());
  std::wstring wdst = plat::Utf8ToWide(out.c_str());
  ASSERT_EQ(0, transfer.SetDstFilePath(wtmp.c_str(), &wdst[0]));
  ASSERT_EQ(0, transfer.SetRecTransOverCB(OnOver));
  ASSERT_EQ(0, transfer.StartTrans(TRUE, TRUE));
  for (int i = 0; i < kGuardMs / 5 && g_ended == before; ++i) plat::SleepMs(5);
  ASSERT_EQ(before + 1, g_ended.load());
  EXPECT_EQ(u32{RT_OK}, g_errorId.load());
}

}  // namespace
