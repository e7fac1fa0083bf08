// A complete host of librecordtransfer: records one H.264 video stream and
// one G.711 u-law audio stream as if their frames arrived live, then
// transfers the recording into an MP4 file.
//
//   minimal_host VIDEO.h264 AUDIO.ul OUT_DIR
//
// VIDEO.h264: H.264 Annex B, 640x360 at 25 fps, an access unit delimiter in
//             front of every picture (x264's aud=1)
// AUDIO.ul:   G.711 u-law, 8000 Hz, mono, no header
// OUT_DIR:    an existing directory; meeting.tmp and meeting.mp4 go there
//
// Build: g++ -std=c++17 minimal_host.cpp $(pkg-config --cflags --libs recordtransfer) \
//            -Wl,-rpath,$(pkg-config --variable=libdir recordtransfer)
//    or: find_package(recordtransfer) and link recordtransfer::recordtransfer.
#include <recordtransfer/recordtransfer.h>

#include <atomic>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr u32 kVideoWidth = 640, kVideoHeight = 360, kVideoFrameMs = 40;
constexpr u32 kPayloadH264 = 106, kPayloadPcmu = 0;
constexpr u32 kAudioModePcmu = 6;  // G.711 u-law, 8000 Hz
constexpr u32 kAudioFrameMs = 20, kAudioFrameBytes = 160;
constexpr u32 kStartMs = 1000;  // time stamps start here; 0 means "no time yet"

std::vector<u8> ReadWholeFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<u8>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// NAL unit type at position i, just after a 00 00 01 start code; -1 if none.
int NalTypeAt(const std::vector<u8>& es, size_t i) {
  if (i + 3 >= es.size() || es[i] != 0 || es[i + 1] != 0 || es[i + 2] != 1) return -1;
  return es[i + 3] & 0x1F;
}

// Cuts an Annex B stream into access units in front of each delimiter (NAL
// type 9), as a host's RTP depacketiser would hand them over.
std::vector<std::vector<u8>> AccessUnits(const std::vector<u8>& es) {
  std::vector<size_t> starts;
  for (size_t i = 0; i + 3 < es.size(); ++i) {
    if (NalTypeAt(es, i) == 9) starts.push_back(i > 0 && es[i - 1] == 0 ? i - 1 : i);
  }
  std::vector<std::vector<u8>> units;
  for (size_t k = 0; k < starts.size(); ++k) {
    size_t end = k + 1 < starts.size() ? starts[k + 1] : es.size();
    units.emplace_back(es.begin() + starts[k], es.begin() + end);
  }
  return units;
}

bool HasIdrSlice(const std::vector<u8>& unit) {
  for (size_t i = 0; i + 3 < unit.size(); ++i)
    if (NalTypeAt(unit, i) == 5) return true;
  return false;
}

std::wstring Wide(const std::string& text) {
  std::wstring out(text.size() + 1, L'\0');
  size_t n = std::mbstowcs(&out[0], text.c_str(), out.size());
  out.resize(n == static_cast<size_t>(-1) ? 0 : n);
  return out;
}

// The library calls these on its own threads (see the host guide); they only
// copy what they need and signal the main thread.
std::atomic<bool> g_transferOver{false};
std::atomic<u32> g_errorId{0};

void OnTransferOver(wchar_t* /*tmpFile*/, wchar_t* dstFile, u32 /*bufSize*/, u32 errorId) {
  std::printf("transfer over: %ls, error id %u\n", dstFile, errorId);
  g_errorId = errorId;
  g_transferOver = true;
}

void OnNewFile(wchar_t* fileName, u32 /*bufSize*/, emFileType type, u32 /*userData*/) {
  std::printf("new %s file: %ls\n", type == emFileType_Wav ? "WAV" : type == emFileType_Mp4 ? "MP4" : "record",
              fileName);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: minimal_host VIDEO.h264 AUDIO.ul OUT_DIR\n");
    return 2;
  }
  std::setlocale(LC_CTYPE, "C.UTF-8");  // UTF-8 file names to wide paths
  std::vector<std::vector<u8>> pictures = AccessUnits(ReadWholeFile(argv[1]));
  std::vector<u8> audio = ReadWholeFile(argv[2]);
  if (pictures.empty() || audio.size() < kAudioFrameBytes) {
    std::fprintf(stderr, "minimal_host: no pictures in %s or no audio in %s\n", argv[1], argv[2]);
    return 1;
  }
  std::string dir = argv[3];

  CZovRecordTransfer rt;
  rt.Init();

  // ---- Recording: a header, a base path (".tmp" is added), then frames.
  TMcFileHdr hdr;
  std::memset(&hdr, 0, sizeof(hdr));
  hdr.dwVer = 1;
  hdr.dwSize = MC_FILE_HDR_DISK_SIZE;
  hdr.dwWidth = 1920;
  hdr.dwHeight = 1080;
  hdr.dwFrameRate = 15;
  hdr.dwMode = 1;  // video and audio
  std::wstring base = Wide(dir + "/meeting");
  u16 rc = rt.SetParam(hdr, &base[0]);
  if (rc == 0) rc = rt.Start(TRUE);
  if (rc != 0) {
    std::fprintf(stderr, "minimal_host: cannot record into %s/meeting.tmp (code %u)\n", dir.c_str(), rc);
    return 1;
  }

  size_t audioFrames = audio.size() / kAudioFrameBytes;
  size_t nextPicture = 0, nextAudio = 0;
  u32 refused = 0;
  // Frames go in time order, as they would arrive: video every 40 ms,
  // audio every 20 ms.
  while (nextPicture < pictures.size() || nextAudio < audioFrames) {
    u32 videoMs = static_cast<u32>(nextPicture) * kVideoFrameMs;
    u32 audioMs = static_cast<u32>(nextAudio) * kAudioFrameMs;
    bool video = nextPicture < pictures.size() && (nextAudio >= audioFrames || videoMs <= audioMs);
    TMCFRAMEHDR f;
    std::memset(&f, 0, sizeof(f));
    f.dwVer = 1;
    f.dwSize = MC_FRAME_HDR_DISK_SIZE;
    f.dwDecPort = 0;     // first video stream / first audio stream
    f.dwStreamNum = 1;   // one stream of its kind in the composition / mix
    if (video) {
      std::vector<u8>& picture = pictures[nextPicture++];
      f.bVideo = 1;
      f.bModeChange = nextPicture == 1 ? 1 : 0;  // the first frame opens the layout
      f.dwPayloadType = kPayloadH264;
      f.dwFrameID = static_cast<u32>(nextPicture);
      f.dwReserved1 = 0x1111;  // RTP SSRC
      f.pData = picture.data();
      f.dwDataLen = static_cast<u32>(picture.size());
      f.dwTimeStamp = kStartMs + videoMs;
      f.bKeyFrame = HasIdrSlice(picture) ? 1 : 0;
      f.dwWidth = kVideoWidth;
      f.dwHeight = kVideoHeight;
      f.dwLayoutType = 1;  // equal windows
      f.dwPosition = 0;    // window 0
    } else {
      u8* frame = audio.data() + nextAudio++ * kAudioFrameBytes;
      f.bVideo = 0;
      f.bModeChange = nextAudio == 1 ? 1 : 0;  // the first frame opens the mix
      f.dwPayloadType = kPayloadPcmu;
      f.dwFrameID = static_cast<u32>(nextAudio);
      f.dwReserved1 = 0x2222;
      f.pData = frame;
      f.dwDataLen = kAudioFrameBytes;
      f.dwTimeStamp = kStartMs + audioMs + kAudioFrameMs;  // audio: the frame's end
      f.dwHeight = kAudioModePcmu;
      f.dwPosition = kAudioFrameMs;
      f.adwAudPort[0] = 0;  // the ports mixed
    }
    // The payload is copied into the record file before SetData returns.
    rc = rt.SetData(&f);
    if (rc != 0 && rc != 105) ++refused;  // 105: written, a new record file began
  }
  rt.Start(FALSE);
  std::printf("recorded %zu pictures and %zu audio frames (%u refused)\n", pictures.size(), audioFrames, refused);

  // ---- Transfer: record file and destination directory, callbacks, start.
  std::wstring tmp = base + L".tmp";
  std::wstring dst = Wide(dir + "/");
  rc = rt.SetDstFilePath(tmp.c_str(), &dst[0]);
  if (rc != 0) {
    std::fprintf(stderr, "minimal_host: the transfer cannot start (code %u)\n", rc);
    return 1;
  }
  rt.SetNewMp4CB(OnNewFile, 0);
  rt.SetRecTransOverCB(OnTransferOver);
  rt.StartRecTrans(TRUE, TRUE);
  while (!g_transferOver) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    tagTransStatus status;
    if (rt.GetTransStatus(status) == 0 && status.dwTotalSize != 0)
      std::printf("progress %u of %u bytes\n", status.dwReadSize, status.dwTotalSize);
  }
  rt.Destroy();
  return g_errorId == 0 ? 0 : 1;
}
