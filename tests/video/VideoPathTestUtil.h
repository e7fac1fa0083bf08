// Helpers for the video path tests: real compressed streams made by the
// ffmpeg program (a solid colour with a moving white box), recorded-frame
// headers for them, and reading pictures back from an output MP4.
#ifndef RT_TESTS_VIDEO_VIDEOPATHTESTUTIL_H
#define RT_TESTS_VIDEO_VIDEOPATHTESTUTIL_H

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "base/Platform.h"
#include "recordtransfer/rt_records.h"
#include "video/VideoTypes.h"
#include "video/VideoTestUtil.h"

namespace vptest {

struct Stream {
  std::vector<std::vector<uint8_t>> pictures;
  u32 dwPayloadType = 0;
  u32 dwWidth = 0;
  u32 dwHeight = 0;
  u32 dwGop = 0;  // every dwGop-th picture is a key frame
  bool IsKey(size_t i) const { return dwGop != 0 && i % dwGop == 0; }
};

// Colours as the test names them, with their I420 values (BT.601, limited).
struct Colour {
  const char* name;
  int y, u, v;
};
inline const Colour kRed{"red", 81, 90, 240};
inline const Colour kBlue{"blue", 41, 240, 110};
inline const Colour kGreen{"0x00FF00", 145, 54, 34};
inline const Colour kYellow{"yellow", 210, 16, 146};

// Encodes dwSeconds of `colour` with a white 16x16 box moving right at 60 px/s.
// codec: "h264", "h263" or "mpeg4". Streams are cached per test program.
inline Stream MakeStream(const std::string& codec, const Colour& colour, u32 w, u32 h, u32 fps, u32 seconds,
                         u32 gop = 25) {
  static std::map<std::string, Stream> cache;
  const std::string key = codec + colour.name + std::to_string(w) + "x" + std::to_string(h) + "@" +
                          std::to_string(fps) + "/" + std::to_string(seconds) + "g" + std::to_string(gop);
  auto it = cache.find(key);
  if (it != cache.end()) return it->second;

  const std::string dir = testing::TempDir();
  std::string file = dir + "/vp_" + codec + "_" + colour.name + "_" + std::to_string(w) + "_" + std::to_string(h) +
                     "_" + std::to_string(fps) + "_" + std::to_string(seconds) + "_" + std::to_string(gop) + "_" +
                     // Test programs run in parallel: one file per process.
                     std::to_string(plat::CurrentThreadId()) + ".es";
  std::string enc;
  AVCodecID id = AV_CODEC_ID_NONE;
  Stream s;
  if (codec == "h264") {
    enc = "-c:v libx264 -bf 0 -g " + std::to_string(gop) + " -x264-params scenecut=0 -f h264";
    id = AV_CODEC_ID_H264;
    s.dwPayloadType = VID_PT_H264;
  } else if (codec == "h263") {
    enc = "-c:v h263 -g " + std::to_string(gop) + " -sc_threshold 1000000000 -f h263";
    id = AV_CODEC_ID_H263;
    s.dwPayloadType = VID_PT_H263;
  } else {
    enc = "-c:v mpeg4 -bf 0 -g " + std::to_string(gop) + " -sc_threshold 1000000000 -f m4v";
    id = AV_CODEC_ID_MPEG4;
    s.dwPayloadType = VID_PT_MPEG4;
  }
  const std::string size = std::to_string(w) + "x" + std::to_string(h);
  const std::string cmd = "ffmpeg -hide_banner -loglevel error -y -f lavfi -i \"color=c=" + std::string(colour.name) +
                          ":s=" + size + ":r=" + std::to_string(fps) + ":d=" + std::to_string(seconds) +
                          "[bg];color=c=white:s=16x16:r=" + std::to_string(fps) +
                          "[box];[bg][box]overlay=x='mod(t*60\\," + std::to_string(w > 32 ? w - 32 : 1) +
                          ")':y=8:shortest=1\" -pix_fmt yuv420p " + enc + " " + file;
  EXPECT_EQ(0, vtest::Shell(cmd)) << cmd;
  s.pictures = vtest::SplitPictures(vtest::ReadFile(file), id);
  std::filesystem::remove(file);
  s.dwWidth = w;
  s.dwHeight = h;
  s.dwGop = gop;
  EXPECT_EQ(static_cast<size_t>(fps) * seconds, s.pictures.size()) << cmd;
  cache[key] = s;
  return s;
}

// The recorded-frame header of picture i of a stream.
inline TMCFRAMEHDR FrameHdr(const Stream& s, size_t i, u32 dwPort, u32 dwWindow, u32 dwTimeMs, u32 dwSsrc = 1000,
                            u32 dwFrameId = 0xFFFFFFFF) {
  TMCFRAMEHDR h{};
  h.dwVer = 1;
  h.dwSize = 108;
  h.dwDecPort = dwPort;
  h.bVideo = TRUE;
  h.dwPayloadType = s.dwPayloadType;
  h.dwFrameID = dwFrameId == 0xFFFFFFFF ? static_cast<u32>(i + 1) : dwFrameId;
  h.dwReserved1 = dwSsrc;
  h.pData = const_cast<u8*>(s.pictures[i].data());
  h.dwDataLen = static_cast<u32>(s.pictures[i].size());
  h.dwTimeStamp = dwTimeMs;
  h.bKeyFrame = s.IsKey(i) ? TRUE : FALSE;
  h.dwWidth = s.dwWidth;
  h.dwHeight = s.dwHeight;
  h.dwLayoutType = 1;
  h.dwPosition = dwWindow;
  return h;
}

inline tagRecordVidMode Layout(u32 dwStartMs, u32 dwStreamNum, u32 dwLayoutType = 1) {
  tagRecordVidMode m{};
  m.dwVer = 1;
  m.dwSize = 292;
  m.dwStartTime = dwStartMs;
  m.dwMode = 1;
  m.dwLayoutType = dwLayoutType;
  m.dwStreamNum = dwStreamNum;
  m.dwWidth = 1920;
  m.dwHeight = 1080;
  return m;
}

// Mean Y, U, V of a w x h block at (x, y) of an I420 picture.
struct Yuv {
  double y, u, v;
};
inline Yuv MeanAt(const uint8_t* pic, u32 picW, u32 picH, u32 x, u32 y, u32 w, u32 h) {
  double sy = 0, su = 0, sv = 0;
  const uint8_t* pu = pic + static_cast<size_t>(picW) * picH;
  const uint8_t* pv = pu + static_cast<size_t>(picW / 2) * (picH / 2);
  for (u32 j = y; j < y + h; ++j) {
    for (u32 i = x; i < x + w; ++i) {
      sy += pic[static_cast<size_t>(j) * picW + i];
      su += pu[static_cast<size_t>(j / 2) * (picW / 2) + i / 2];
      sv += pv[static_cast<size_t>(j / 2) * (picW / 2) + i / 2];
    }
  }
  const double n = static_cast<double>(w) * h;
  return {sy / n, su / n, sv / n};
}

inline bool Near(const Yuv& m, const Colour& c, double tol = 12) {
  return std::fabs(m.y - c.y) < tol && std::fabs(m.u - c.u) < tol && std::fabs(m.v - c.v) < tol;
}
inline bool IsBlack(const Yuv& m, double tol = 12) {
  return m.y < 24 && std::fabs(m.u - 128) < tol && std::fabs(m.v - 128) < tol;
}

// All pictures of an MP4's video track decoded by the ffmpeg program (I420).
inline std::vector<std::vector<uint8_t>> DecodeMp4(const std::string& mp4, u32 w, u32 h) {
  const std::string raw = mp4 + ".yuv";
  vtest::Shell("ffmpeg -hide_banner -loglevel error -y -i " + mp4 + " -map 0:v:0 -f rawvideo -pix_fmt yuv420p " + raw);
  std::vector<uint8_t> all = vtest::ReadFile(raw);
  const size_t sz = static_cast<size_t>(w) * h * 3 / 2;
  std::vector<std::vector<uint8_t>> pics;
  for (size_t off = 0; off + sz <= all.size(); off += sz) pics.emplace_back(all.begin() + off, all.begin() + off + sz);
  return pics;
}

}  // namespace vptest

#endif  // RT_TESTS_VIDEO_VIDEOPATHTESTUTIL_H
