// The per-frame path of a transfer: a record file of arbitrary frame headers
// and payloads (payload types, sizes, ports, modes, time stamps, layout
// changes) is transferred into MP4 by one orchestrator kept across inputs,
// as a host keeps it. The input's last byte may choose a damage of the
// whole file as a receiver produces it (clock near the wrap, every frame
// twice, flag floods, one frame far ahead, times that never advance), a
// damaged size word or an oversized frame mid-file, or an MP4 size limit so
// small that the writer runs out of files.
// Findings: not exactly one transfer-over callback (a transfer that never
// ends included), resident memory above kRssLimitMiB, a success whose MP4
// files do not decode or together are far shorter than the span of the
// recording's undamaged frames, and a damaged frame header or a large frame
// mid-file that ends the transfer (it must cost only that frame).
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "FuzzInput.h"
#include "FuzzMediaCheck.h"
#include "FuzzTarget.h"
#include "FuzzUtil.h"
#include "recordtransfer/FilePro.h"
#include "transfer/TransferWrapper.h"

namespace {

std::atomic<int> g_overCount{0};
std::atomic<u32> g_lastError{0};

void OnOver(wchar_t*, wchar_t*, u32, u32 dwErrorId) {
  g_lastError = dwErrorId;
  ++g_overCount;
}

const u32 kVideoTypes[] = {106, 97, 34, 101, 31, 33, 108};
const u32 kAudioTypes[] = {8, 0, 9, 18, 127, 120, 97, 102, 14, 5};

constexpr long long kRssLimitMiB = 1536;

// A finding: what was wrong, then the crash libFuzzer records.
[[noreturn]] void Finding(const char* what) {
  fprintf(stderr, "transfer_frames finding: %s\n", what);
  __builtin_trap();
}

// Damage of the whole file, chosen by a last input byte 0xA0 | n.
enum Damage : int {
  kNone = 0,
  kWrapCrossed,   // starts 5 s before the 32-bit clock wraps
  kWrapBelow,     // starts 20 s before it, ends before it
  kEveryFrameTwice,
  kModeChangeFlood,
  kPauseFlood,
  kSsrcFlood,
  kAllTimesEqual,
  kLoneOutlier,   // the eleventh frame 11 min ahead
  kSizeWordHuge,  // the eleventh frame's size word reads 0x7fffffff
  kSizeWordFlip,  // the eleventh frame's size word has one bit flipped
  kLargeFrame,    // the eleventh frame carries 1.5 MiB
  kTinyMp4Limit,  // MP4 files of 2 KiB: the writer runs out of files
};

// The frame the damages of one frame touch.
constexpr int kDamagedFrame = 10;

// What the written file should give.
struct Recording {
  bool plain = true;   // times only advance in small steps: the span is known
  u32 first_ms = 0, last_ms = 0;
  u32 frames = 0;      // frames a path takes
  bool video_mode = false;  // mode 1: the pictures span the whole recording
  Damage damage = kNone;
  long long damaged_at = -1;  // file offset of the damaged frame's header
  bool damaged_mid_file = false;  // whole frames follow the damaged one
};

bool SizeWordDamage(Damage d) { return d == kSizeWordHuge || d == kSizeWordFlip; }

u32 PickFrom(FuzzInput& in, const u32* table, size_t n) {
  // Mostly a known value, sometimes anything.
  if (in.ConsumeIntegralInRange<int>(0, 15) == 0) return in.ConsumeIntegral<u32>();
  return table[in.ConsumeIntegralInRange<size_t>(0, n - 1)];
}

// Builds the record file from the input through the library's own writer.
bool WriteRecording(const uint8_t* data, size_t size, const std::wstring& path, Recording* rec) {
  FuzzInput in(data, size);
  const uint8_t trailer = size > 0 ? data[size - 1] : 0;
  rec->damage = (trailer & 0xF0) == 0xA0 ? static_cast<Damage>(trailer & 0x0F) : kNone;
  CFilePro file;
  if (file.Open(path.c_str(), 0) != 0) return false;
  TMcFileHdr hdr;
  memset(&hdr, 0, sizeof(hdr));
  hdr.dwVer = 1;
  hdr.dwSize = 156;
  hdr.dwWidth = 1920;
  hdr.dwHeight = 1080;
  hdr.dwFrameRate = 15;
  hdr.dwMaxSizePerMp4 = 0x7FFFFFFF;
  const int mode = in.ConsumeIntegralInRange<int>(0, 9);
  hdr.dwMode = mode < 6 ? 1 : mode < 9 ? 2 : in.ConsumeIntegral<u32>();
  if (file.Write(&hdr) != 0) return false;

  u32 ts = rec->damage == kWrapCrossed ? 0xFFFFFFFFu - 5000 : rec->damage == kWrapBelow ? 0xFFFFFFFFu - 20000 : 100000;
  u32 ids[32] = {0};
  u32 ssrc_flap = 0;
  long long offset = 156;
  for (int i = 0; i < 48 && in.remaining_bytes() > 0; ++i) {
    TMCFRAMEHDR f;
    memset(&f, 0, sizeof(f));
    f.dwVer = 1;
    f.dwSize = 108;
    f.bVideo = in.ConsumeBool();
    f.dwDecPort = in.ConsumeIntegralInRange<int>(0, 31) == 0 ? in.ConsumeIntegral<u32>()
                                                             : in.ConsumeIntegralInRange<u32>(0, 3);
    f.dwStreamNum = in.ConsumeIntegralInRange<u32>(0, 5);
    f.bModeChange = in.ConsumeIntegralInRange<int>(0, 3) == 0;
    f.bTimeSkip = in.ConsumeIntegralInRange<int>(0, 15) == 0;
    f.dwPayloadType = f.bVideo ? PickFrom(in, kVideoTypes, sizeof(kVideoTypes) / 4)
                               : PickFrom(in, kAudioTypes, sizeof(kAudioTypes) / 4);
    f.dwFrameID = ++ids[f.dwDecPort & 31] + (in.ConsumeIntegralInRange<int>(0, 15) == 0 ? 5 : 0);
    f.dwReserved1 = 0x1000 + (f.dwDecPort & 31);
    // Time: mostly forward in small steps, sometimes a jump either way.
    const int step = in.ConsumeIntegralInRange<int>(0, 31);
    ts = step < 28 ? ts + step * 5 : step < 30 ? ts - 500 : in.ConsumeIntegral<u32>();
    if (step >= 28) rec->plain = false;
    f.dwTimeStamp = rec->damage == kAllTimesEqual ? 123456 : ts;
    if (rec->damage == kLoneOutlier && i == 10) f.dwTimeStamp = ts + 660000;
    if (rec->damage == kModeChangeFlood) f.bModeChange = 1;
    if (rec->damage == kPauseFlood) f.bTimeSkip = 1;
    if (rec->damage == kSsrcFlood) f.dwReserved1 = 0x5000 + ++ssrc_flap;
    f.bKeyFrame = in.ConsumeBool();
    if (f.bVideo) {
      static const u32 kSizes[][2] = {{320, 240}, {176, 144}, {1920, 1088}, {0, 0}, {4000, 3000}};
      const size_t k = in.ConsumeIntegralInRange<size_t>(0, 4);
      f.dwWidth = kSizes[k][0];
      f.dwHeight = kSizes[k][1];
      f.dwLayoutType = in.ConsumeIntegralInRange<u32>(0, 3);
      f.dwPosition = in.ConsumeIntegralInRange<u32>(0, 17);
    } else {
      f.dwHeight = in.ConsumeIntegralInRange<u32>(0, 30);  // audio mode
      f.dwPosition = in.ConsumeIntegralInRange<int>(0, 3) == 0 ? in.ConsumeIntegralInRange<u32>(0, 200) : 0;
      for (u32& port : f.adwAudPort) port = in.ConsumeIntegralInRange<u32>(0, 7);
      f.dwReserved3 = in.ConsumeBool();
    }
    std::vector<u8> payload = in.ConsumeBytes<u8>(in.ConsumeIntegralInRange<u32>(1, 3000));
    if (payload.empty()) payload.push_back(0);
    if (rec->damage == kLargeFrame && i == kDamagedFrame) payload.resize(1536 * 1024, 0);
    if (i == kDamagedFrame) rec->damaged_at = offset;
    if (i > kDamagedFrame) rec->damaged_mid_file = true;
    offset += 108 + static_cast<long long>(payload.size()) * (rec->damage == kEveryFrameTwice ? 2 : 1);
    f.pData = payload.data();
    f.dwDataLen = static_cast<u32>(payload.size());
    if (file.Write(&f, payload.data(), f.dwDataLen) != 0) return false;
    if (rec->damage == kEveryFrameTwice && file.Write(&f, payload.data(), f.dwDataLen) != 0) return false;
    const bool taken = f.bVideo ? hdr.dwMode == 1 && f.dwDecPort < 16 && f.dwPosition < 16 : f.dwDecPort < 6;
    if (taken && !((rec->damage == kLoneOutlier || SizeWordDamage(rec->damage)) && i == kDamagedFrame)) {
      if (rec->frames == 0) rec->first_ms = ts;
      rec->last_ms = ts;
      ++rec->frames;
    }
  }
  if (hdr.dwMode != 1 && hdr.dwMode != 2) rec->plain = false;
  rec->video_mode = hdr.dwMode == 1;
  file.Close();
  if (SizeWordDamage(rec->damage) && rec->damaged_at >= 0) {
    // The size word (offset 44 of the frame header), as a disk damages it.
    std::fstream f(plat::WideToUtf8(path.c_str()), std::ios::in | std::ios::out | std::ios::binary);
    u8 word[4];
    f.seekg(rec->damaged_at + 44);
    f.read(reinterpret_cast<char*>(word), 4);
    u32 len = word[0] | word[1] << 8 | word[2] << 16 | static_cast<u32>(word[3]) << 24;
    len = rec->damage == kSizeWordHuge ? 0x7FFFFFFFu : len ^ 8u;
    for (int k = 0; k < 4; ++k) word[k] = static_cast<u8>(len >> (8 * k));
    f.seekp(rec->damaged_at + 44);
    f.write(reinterpret_cast<const char*>(word), 4);
  }
  return true;
}

// One orchestrator for the process; made after the logger and the codec
// libraries, so it is destroyed (its threads stopped) before them at exit.
CTransferWrapper& Orchestrator() {
  static std::unique_ptr<CTransferWrapper> wrapper = [] {
    fuzzutil::QuietLog();
    initgloble();
    std::unique_ptr<CTransferWrapper> w(new CTransferWrapper());
    w->SetStallLimitMs(5000);
    return w;
  }();
  return *wrapper;
}

}  // namespace

RT_FUZZ_TARGET(transfer_frames) {
  CTransferWrapper& trans = Orchestrator();
  const std::string dir = fuzzutil::ScratchDir() + "/transfer";
  plat::MakeDirectory(dir);
  for (const std::string& name : plat::ListRegularFiles(dir)) plat::FileDelete(dir + "/" + name);
  const std::wstring tmp = plat::Utf8ToWide((dir + "/in.tmp").c_str());
  std::wstring dst = plat::Utf8ToWide((dir + "/").c_str());
  Recording rec;
  if (!WriteRecording(data, size, tmp, &rec)) return 0;

  const int before = g_overCount;
  trans.SetMp4SizeLimitForTest(rec.damage == kTinyMp4Limit ? 2048 : 0);
  if (trans.SetDstFilePath(tmp.c_str(), &dst[0]) != 0) return 0;
  trans.SetRecTransOverCB(OnOver);
  trans.SaveOneAudToWav(size > 0 && (data[0] & 1));
  if (trans.StartTrans(TRUE, TRUE) != 0) __builtin_trap();
  // A hang is a finding: two minutes is far beyond any input here.
  for (int i = 0; i < 120000 && g_overCount == before; ++i) {
    plat::SleepMs(1);
    if (i % 100 == 0 && fuzzutil::ResidentMiB() > kRssLimitMiB) Finding("memory above the bound");
  }
  if (g_overCount != before + 1) Finding("no transfer-over callback");
  // The reset after the callback finishes on the read thread; a second
  // callback would show up here.
  plat::SleepMs(20);
  if (g_overCount != before + 1) Finding("a second transfer-over callback");
  if (fuzzutil::ResidentMiB() > kRssLimitMiB) Finding("memory above the bound");
  // Damage inside the file costs the damaged frame, never the rest.
  if (g_lastError == 401 && rec.damaged_mid_file && (SizeWordDamage(rec.damage) || rec.damage == kLargeFrame))
    Finding("a damaged size word or a large frame mid-file ended the transfer");
  if (g_lastError != 0) return 0;
  // Times that never advance place nothing on a timeline: no success.
  if (rec.damage == kAllTimesEqual && rec.frames >= 24) Finding("success with times that never advance");
  std::vector<std::string> mp4s;
  for (const std::string& name : plat::ListRegularFiles(dir)) {
    if (name.size() >= 4 && name.compare(name.size() - 4, 4, ".mp4") == 0) mp4s.push_back(name);
  }
  double seconds = 0, video_seconds = 0;
  for (const std::string& name : mp4s) {
    const fuzzutil::DecodedMp4 mp4 = fuzzutil::DecodeMp4(dir + "/" + name);
    if (!mp4.ok || mp4.frames == 0) Finding("success with an MP4 that does not decode");
    seconds += mp4.seconds;
    video_seconds += mp4.video_seconds;
  }
  // The files together far shorter than the recording: most of the meeting
  // was lost (a writer that stopped, a damaged frame that ended the reading).
  // With video, the pictures span the whole meeting (black where no stream
  // is), so they too must.
  const u32 span_ms = rec.last_ms - rec.first_ms;
  if (rec.plain && rec.frames >= 8 && span_ms >= 2000 && !mp4s.empty()) {
    if (seconds * 1000 < span_ms * 0.75 - 300) Finding("success with MP4 files far shorter than the recording");
    if (rec.video_mode && video_seconds * 1000 < span_ms * 0.75 - 300)
      Finding("success with pictures far shorter than the recording");
  }
  return 0;
}
