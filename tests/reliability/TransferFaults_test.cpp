// Faults during a transfer: the MP4 file cannot be written, codec plug-ins
// are missing or fail to open, the host stops or destroys the transfer at
// every stage. Each transfer ends with exactly one transfer-over callback,
// nothing hangs, the MP4 file is closed and no thread touches freed memory
// (the sanitizer runs check the last).
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "base/LoadDll.h"
#include "base/TelnetCapture.h"
#include "base/TestDir.h"
#include "mp4/Mp4TestMedia.h"
#include "record/RecordTestUtil.h"
#include "recordtransfer/rt_results.h"
#include "reliability/ReliabilityUtil.h"
#include "zq_audio_api.h"
#include "zq_video_api.h"

namespace {

using namespace reltest;

class TransferFaults : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    StartLibraryOnce();
    ShortRecording();
  }
  void SetUp() override {
    out = dir.File("out");
    fs::create_directories(out);
    facade = std::make_unique<CZovRecordTransfer>();
    ASSERT_EQ(facade->Init(), 0);
  }

  // Runs one transfer to its callback; false on a hang.
  bool RunOne(u32* error_id) {
    const int before = Over().count;
    if (BeginTransfer(*facade, ShortRecording(), out) != 0) return false;
    if (!WaitForOver(before + 1)) return false;
    SettleAfterOver();
    EXPECT_EQ(Over().count, before + 1) << "exactly one transfer-over callback";
    *error_id = Over().lastError;
    return true;
  }

  TestDir dir;
  std::string out;
  std::unique_ptr<CZovRecordTransfer> facade;
};

TEST_F(TransferFaults, HealthyTransferSucceeds) {
  u32 error_id = 0;
  ASSERT_TRUE(RunOne(&error_id));
  EXPECT_EQ(error_id, 0u);
  EXPECT_GT(plat::FileSizeOfPath(Over().Dst()), 1000);
}

// The MP4 file stops growing (a full disk, as seen by the MP4 writer).
TEST_F(TransferFaults, Mp4WriteFailureEndsWithAnErrorAndClosesTheFile) {
  u32 error_id = 0;
  {
    FileSizeLimit limit(16 * 1024);
    ASSERT_TRUE(RunOne(&error_id)) << "the transfer hung";
  }
  EXPECT_NE(error_id, 0u) << "a transfer whose MP4 could not be written reported success";
  const std::string dst = Over().Dst();
  EXPECT_FALSE(IsOpen(dst)) << dst;
  // What is left plays, or nothing is left.
  if (fs::exists(dst)) {
    EXPECT_EQ(mp4test::DecodeErrors(dst), "") << dst;
  }
  // The next transfer on a healthy disk succeeds.
  ASSERT_TRUE(RunOne(&error_id));
  EXPECT_EQ(error_id, 0u);
}

// Plug-in entry points replaced by failing ones for the life of the object.
class FailingEntry {
 public:
  FailingEntry(u8 dll, u32 entry, void* fake) : dll_(dll), entry_(entry) {
    original_ = g_pcLoadDll->EntryPoint(dll, entry);
    g_pcLoadDll->SetEntryPoint(dll, entry, fake);
  }
  ~FailingEntry() { g_pcLoadDll->SetEntryPoint(dll_, entry_, original_); }

 private:
  u8 dll_;
  u32 entry_;
  void* original_;
};

l32 FailVideoDecoderOpen(void** handle, TVideoUnitDecParam*, u32) {
  if (handle) *handle = nullptr;
  return -1;
}
l32 FailVideoEncoderOpen(void** handle, TVideoUnitEncParam*, u32) {
  if (handle) *handle = nullptr;
  return -1;
}

int32_t FailAudioEncoderOpen(ZqAudHandle* handle, const TAudEncParam*, void*) {
  if (handle) *handle = nullptr;
  return -1;
}
int32_t FailAudioDecoderOpen(ZqAudHandle* handle, const TAudDecParam*, void*) {
  if (handle) *handle = nullptr;
  return -1;
}
uint32_t FailResamplerOpen(ZqAudHandle* handle, const TAudProcOpenParam*, uint32_t*) {
  if (handle) *handle = nullptr;
  return 1;
}
l32 FailImageOpen(void** handle, void*, u32, u32) {
  if (handle) *handle = nullptr;
  return -1;
}

struct OpenFault {
  const char* name;
  u8 dll;
  u32 entry;
  void* fake;
};

void PrintTo(const OpenFault& f, std::ostream* os) { *os << f.name; }

class TransferOpenFaults : public TransferFaults, public ::testing::WithParamInterface<OpenFault> {};

TEST_P(TransferOpenFaults, EndsWithOneCallback) {
  const OpenFault f = GetParam();
  u32 error_id = 0;
  {
    FailingEntry fail(f.dll, f.entry, f.fake);
    ASSERT_TRUE(RunOne(&error_id)) << "the transfer hung";
  }
  RecordProperty("error_id", static_cast<int>(error_id));
  EXPECT_FALSE(IsOpen(Over().Dst()));
  ASSERT_TRUE(RunOne(&error_id));
  EXPECT_EQ(error_id, 0u) << "the transfer after the fault";
}

INSTANTIATE_TEST_SUITE_P(
    Plugins, TransferOpenFaults,
    ::testing::Values(
        OpenFault{"VideoDecoderOpen", LOAD_DLL_ZQCODEC, VU_DecoderOpen, reinterpret_cast<void*>(&FailVideoDecoderOpen)},
        OpenFault{"VideoEncoderOpen", LOAD_DLL_ZQCODEC, VU_EncoderOpen, reinterpret_cast<void*>(&FailVideoEncoderOpen)},
        OpenFault{"ImageOpen", LOAD_DLL_ZQIMG, IMG_Open, reinterpret_cast<void*>(&FailImageOpen)},
        OpenFault{"AudioDecoderOpen", LOAD_DLL_AUDCODEC, AUDC_DecOpen, reinterpret_cast<void*>(&FailAudioDecoderOpen)},
        OpenFault{"AudioEncoderOpen", LOAD_DLL_AUDCODEC, AUDC_EncOpen, reinterpret_cast<void*>(&FailAudioEncoderOpen)},
        OpenFault{"ResamplerOpen", LOAD_DLL_AUDPROC, AUDP_Open, reinterpret_cast<void*>(&FailResamplerOpen)}),
    [](const ::testing::TestParamInfo<OpenFault>& info) { return info.param.name; });

// Codec libraries missing: a loader that found only some stands in for the
// process' loader while the transfer runs. Streams that cannot be decoded
// would still give black pictures and silence, but a track that cannot be
// encoded at all leaves the MP4 without it: that transfer fails with 403 and
// a line naming the missing library, never with 0.
struct MissingLibraries {
  const char* name;
  std::vector<u8> present;  // libraries copied into the plug-in directory
  bool audioTrack;          // the MP4 keeps an audio track
  const char* reason;
};

void PrintTo(const MissingLibraries& m, std::ostream* os) { *os << m.name; }

class TransferMissingLibraries : public TransferFaults, public ::testing::WithParamInterface<MissingLibraries> {};

TEST_P(TransferMissingLibraries, EndWithAnErrorNamingTheMissingLibrary) {
  const MissingLibraries& m = GetParam();
  const std::string plugins = dir.File("plugins");
  fs::create_directories(plugins);
  for (u8 lib : m.present) {
    fs::copy_file(std::string(RT_BIN_DIR) + "/" + CLoadDll::DllName(lib), plugins + "/" + CLoadDll::DllName(lib));
  }
  u32 error_id = 0;
  std::string log;
  {
    CLoadDll partial;
    partial.SetDllDirectory(plugins + "/");
    partial.LoadAllDll();
    CLoadDll* saved = g_pcLoadDll;
    g_pcLoadDll = &partial;
    TelnetCapture telnet;
    const bool ended = RunOne(&error_id);
    log = telnet.Text();
    // Every pipeline object made with the partial loader goes before it does.
    facade.reset();
    g_pcLoadDll = saved;
    ASSERT_TRUE(ended) << "the transfer hung";
  }
  EXPECT_EQ(error_id, RT_TRANS_ERR_DATA);
  EXPECT_NE(log.find(m.reason), std::string::npos) << log;
  const std::string dst = Over().Dst();
  EXPECT_FALSE(IsOpen(dst));
  // The file the failed transfer left has no video track.
  const mp4test::ProbeMap probe = mp4test::Probe(dst);
  std::string types;
  for (int i = 0; i < 2; ++i) {
    auto it = probe.find("streams.stream." + std::to_string(i) + ".codec_type");
    if (it != probe.end()) types += it->second + ";";
  }
  EXPECT_EQ(types.find("video"), std::string::npos) << types;
  EXPECT_EQ(types.find("audio") != std::string::npos, m.audioTrack) << types;
  facade = std::make_unique<CZovRecordTransfer>();
  ASSERT_EQ(facade->Init(), 0);
  ASSERT_TRUE(RunOne(&error_id));
  EXPECT_EQ(error_id, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Plugins, TransferMissingLibraries,
    ::testing::Values(
        MissingLibraries{"NoCodecLibrary", {}, false,
                         "has no track: the video codec library zqcodec.so is not loaded, the audio codec library "
                         "zqaudcodec.so is not loaded."},
        MissingLibraries{"NoVideoCodecLibrary",
                         {LOAD_DLL_ZQIMG, LOAD_DLL_AUDCODEC, LOAD_DLL_AUDPROC},
                         true,
                         "has no video track although the recording has video: the video codec library zqcodec.so "
                         "is not loaded."}),
    [](const ::testing::TestParamInfo<MissingLibraries>& info) { return info.param.name; });

// ---- Stop and Destroy at every stage ----

// Stages of a running transfer, by the share of the record file read.
struct Stage {
  const char* name;
  int percent;  // -1: before StartRecTrans; 101: after reading, before the callback
};

const Stage kStages[] = {{"BeforeStart", -1}, {"AtStart", 0},       {"QuarterRead", 25},
                         {"HalfRead", 50},    {"NearlyRead", 90},   {"AfterReading", 101}};

void PrintTo(const Stage& s, std::ostream* os) { *os << s.name; }

// Prepares a transfer and waits until it reaches the stage (or ends).
void ReachStage(CZovRecordTransfer& facade, const std::string& out, const Stage& stage) {
  std::wstring wtmp = plat::Utf8ToWide(ShortRecording().c_str());
  std::wstring wdst = plat::Utf8ToWide(out.c_str());
  ASSERT_EQ(facade.SetDstFilePath(wtmp.c_str(), &wdst[0]), 0);
  ASSERT_EQ(facade.SetRecTransOverCB(OnOver), 0);
  if (stage.percent < 0) return;
  const int before = Over().count;
  ASSERT_EQ(facade.StartRecTrans(TRUE, TRUE), 0);
  for (int i = 0; i < 60000 && Over().count == before; ++i) {
    tagTransStatus st;
    facade.GetTransStatus(st);
    if (stage.percent <= 100 && st.dwTotalSize > 0 &&
        static_cast<u64>(st.dwReadSize) * 100 >= static_cast<u64>(st.dwTotalSize) * stage.percent) {
      return;
    }
    if (stage.percent > 100 && st.dwTotalSize > 0 && st.dwReadSize >= st.dwTotalSize) return;
    plat::SleepMs(1);
  }
}

class StopAtStage : public TransferFaults, public ::testing::WithParamInterface<Stage> {};

TEST_P(StopAtStage, EndsWithExactlyOneCallback) {
  const int before = Over().count;
  ReachStage(*facade, out, GetParam());
  ASSERT_EQ(facade->StartRecTrans(FALSE, TRUE), 0);
  // Read after the stop: a record file not read to its end then means the
  // stop came before the end (the status is zeroed once the transfer ended).
  tagTransStatus st;
  facade->GetTransStatus(st);
  const bool stoppedBeforeEnd = GetParam().percent < 0 || (st.dwTotalSize > 0 && st.dwReadSize < st.dwTotalSize);
  if (GetParam().percent < 0) {
    // Stopped before it started: starting it now ends it at once.
    ASSERT_EQ(facade->StartRecTrans(TRUE, TRUE), 0);
  }
  ASSERT_TRUE(WaitForOver(before + 1)) << "the stopped transfer never called back";
  SettleAfterOver();
  EXPECT_EQ(Over().count, before + 1);
  const u32 error_id = Over().lastError;
  if (stoppedBeforeEnd) {
    EXPECT_EQ(error_id, RT_TRANS_ERR_READ) << "stopped at " << st.dwReadSize << " of " << st.dwTotalSize << " bytes";
  } else {
    // Stopped as the last frames were read: either outcome is honest.
    EXPECT_TRUE(error_id == 0 || error_id == 401) << error_id;
  }
  EXPECT_FALSE(IsOpen(Over().Dst()));
  // The facade stays usable.
  u32 next = 0;
  ASSERT_TRUE(RunOne(&next));
  EXPECT_EQ(next, 0u);
}

INSTANTIATE_TEST_SUITE_P(Stages, StopAtStage, ::testing::ValuesIn(kStages),
                         [](const ::testing::TestParamInfo<Stage>& info) { return info.param.name; });

class DestroyAtStage : public TransferFaults, public ::testing::WithParamInterface<Stage> {};

TEST_P(DestroyAtStage, NoCallbackAfterDestroyAndTheLibraryStaysUsable) {
  const int before = Over().count;
  ReachStage(*facade, out, GetParam());
  facade->Destroy();
  const int after_destroy = Over().count;
  EXPECT_LE(after_destroy, before + 1) << "more than one callback for one transfer";
  plat::SleepMs(300);
  EXPECT_EQ(Over().count, after_destroy) << "a callback after Destroy returned";
  facade.reset();
  // A new facade transfers normally.
  facade = std::make_unique<CZovRecordTransfer>();
  ASSERT_EQ(facade->Init(), 0);
  u32 next = 0;
  ASSERT_TRUE(RunOne(&next));
  EXPECT_EQ(next, 0u);
}

INSTANTIATE_TEST_SUITE_P(Stages, DestroyAtStage, ::testing::ValuesIn(kStages),
                         [](const ::testing::TestParamInfo<Stage>& info) { return info.param.name; });

}  // namespace
