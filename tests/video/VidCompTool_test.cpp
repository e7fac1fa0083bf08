// CVidCompTool over the real zqimg.so (every layout composed and checked
// pixel by pixel, scaling, conversion) and over a fake library (records,
// re-opens, refusals).
#include "recordtransfer/rt_results.h"
#include "video/VidCompTool.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "base/TelnetCapture.h"
#include "video/VideoTestUtil.h"
#include "zq_layout.h"

namespace {

// Per the table, type 2 with two streams is the only case that sets extra to 1. Counts outside 1
// to 16 give 20000, and type 3 with four streams gives the same code as type 1. extra starts at
// 99, so every case proves it is written.
TEST(MergeLayoutCodeTest, CodesByTypeAndCount) {
  const struct {
    u32 type, n, code, extra;
  } kCases[] = {
      {1, 1, 20100, 0},  {2, 1, 20100, 0},  {1, 2, 20200, 0},  {2, 2, 20304, 1},  {1, 3, 20301, 0},
      {2, 3, 20304, 0},  {1, 4, 20400, 0},  {2, 4, 20401, 0},  {1, 5, 20502, 0},  {2, 5, 20500, 0},
      {1, 10, 21006, 0}, {2, 10, 21005, 0}, {1, 13, 21306, 0}, {2, 13, 21306, 0}, {1, 16, 21600, 0},
      {2, 16, 21601, 0}, {1, 17, 20000, 0}, {2, 0, 20000, 0},  {3, 4, 20400, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << " n " << c.n);
    u32 extra = 99;
    EXPECT_EQ(SelectMergeLayoutCode(c.type, c.n, &extra), c.code);
    EXPECT_EQ(extra, c.extra);
  }
}

TEST(MergeLayoutCodeTest, AspectHints) {
  const struct {
    u32 w, h, aw, ah;
  } kCases[] = {{1920, 1080, 16, 9}, {1280, 720, 16, 9}, {1024, 576, 16, 9}, {352, 288, 4, 3},
                {704, 576, 4, 3},    {720, 576, 0, 0},   {640, 480, 0, 0}};
  for (const auto& c : kCases) {
    u32 aw = 1, ah = 1;
    // aw and ah start at 1, so the 0:0 cases show that zeros are written for sizes such as 720 x
    // 576 and 640 x 480.
    MergeAspectOfSize(c.w, c.h, &aw, &ah);
    EXPECT_EQ(aw, c.aw) << c.w << "x" << c.h;
    EXPECT_EQ(ah, c.ah) << c.w << "x" << c.h;
  }
}

TEST(ZqLayoutTest, EveryCodeOfTheTableHasADesign) {
  for (u32 type = 1; type <= 2; ++type) {
    for (u32 n = 1; n <= 16; ++n) {
      const u32 code = SelectMergeLayoutCode(type, n, nullptr);
      const TZqLayoutDesign* d = ZqFindLayout(code);
      ASSERT_NE(d, nullptr) << code;
      // Type 2 with two streams needs a third window, matching the extra of 1 reported for its
      // code. A null extra pointer is accepted.
      EXPECT_GE(d->windows, n + (type == 2 && n == 2 ? 1 : 0)) << code;
    }
  }
}

TEST(ZqLayoutTest, WindowsAreEvenInsideAndDisjoint) {
  u32 count = 0;
  const TZqLayoutDesign* designs = ZqLayoutDesigns(&count);
  for (u32 k = 0; k < count; ++k) {
    // Each design is laid out at 1920 x 1080 for every window count from 1 to its maximum, and
    // exactly that many rectangles must come back.
    for (u32 used = 1; used <= designs[k].windows; ++used) {
      SCOPED_TRACE(testing::Message() << designs[k].code << " used " << used);
      TZqLayoutRect r[ZQ_LAYOUT_MAX_WINDOWS];
      const u32 n = ZqLayoutWindows(designs[k].code, 1920, 1080, used, r, ZQ_LAYOUT_MAX_WINDOWS);
      ASSERT_EQ(n, used);
      for (u32 i = 0; i < n; ++i) {
        // OR-ing the four values leaves bit 0 clear only when all of them are even.
        EXPECT_EQ((r[i].x | r[i].y | r[i].w | r[i].h) & 1, 0u);
        EXPECT_GT(r[i].w, 0u);
        EXPECT_LE(r[i].x + r[i].w, 1920u);
        EXPECT_LE(r[i].y + r[i].h, 1080u);
        for (u32 j = 0; j < i; ++j) {
          // Two rectangles are apart when one lies wholly left of, right of, above or below the
          // other; shared edges count as apart.
          const bool apart = r[i].x + r[i].w <= r[j].x || r[j].x + r[j].w <= r[i].x || r[i].y + r[i].h <= r[j].y ||
                             r[j].y + r[j].h <= r[i].y;
          EXPECT_TRUE(apart) << "windows " << j << " and " << i;
        }
      }
      if (designs[k].big > 0 && n > 1) EXPECT_GT(r[0].w, r[n - 1].w);  // window 1 is the large one
    }
  }
  // Full equal grids tile the whole picture.
  TZqLayoutRect r[ZQ_LAYOUT_MAX_WINDOWS];
  for (u32 code : {20100u, 20400u, 20900u, 21600u}) {
    // A count of 0 lays out every window of the design; for these equal grids the areas must add
    // up to 1920 * 1080.
    const u32 n = ZqLayoutWindows(code, 1920, 1080, 0, r, ZQ_LAYOUT_MAX_WINDOWS);
    u64 area = 0;
    for (u32 i = 0; i < n; ++i) area += static_cast<u64>(r[i].w) * r[i].h;
    EXPECT_EQ(area, 1920u * 1080u) << code;
  }
  EXPECT_EQ(ZqLayoutWindows(12345, 1920, 1080, 0, r, ZQ_LAYOUT_MAX_WINDOWS), 0u);
}

class VidCompToolRealTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { vtest::LoadVideoPlugins(); }
};

std::vector<uint8_t> SolidI420(u32 w, u32 h, uint8_t y, uint8_t u, uint8_t v) {
  // Fills the whole buffer with v, then overwrites the Y plane (w*h bytes) with y and the next
  // w*h/4 bytes with u, leaving the last quarter as V. At 4 x 2 that is 8, 2 and 2 bytes.
  std::vector<uint8_t> p(static_cast<size_t>(w) * h * 3 / 2, v);
  std::memset(p.data(), y, static_cast<size_t>(w) * h);
  std::memset(p.data() + static_cast<size_t>(w) * h, u, static_cast<size_t>(w) * h / 4);
  return p;
}

// Every layout code composed from solid inputs the size of their windows:
// each window shows exactly its input, everything else is black.
TEST_F(VidCompToolRealTest, EveryLayoutComposesItsWindowsAndNothingElse) {
  ASSERT_TRUE(g_pcLoadDll->IsLoadedOK(LOAD_DLL_ZQIMG));
  const u32 W = 640, H = 360;
  CVidCompTool tool;
  std::vector<uint8_t> out(W * H * 3 / 2);
  u32 count = 0;
  const TZqLayoutDesign* designs = ZqLayoutDesigns(&count);
  for (u32 k = 0; k < count; ++k) {
    const u32 code = designs[k].code;
    const u32 n = designs[k].windows;
    SCOPED_TRACE(code);
    TZqLayoutRect r[ZQ_LAYOUT_MAX_WINDOWS];
    ASSERT_EQ(ZqLayoutWindows(code, W, H, n, r, ZQ_LAYOUT_MAX_WINDOWS), n);
    std::vector<std::vector<uint8_t>> pics;
    std::vector<u8*> src;
    std::vector<u32> ws, hs, strides;
    for (u32 i = 0; i < n; ++i) {
      // Window i gets a solid input with luma 40 + 12*i at exactly its window's size, with stride
      // equal to width, so every window's expected luma is known.
      pics.push_back(SolidI420(r[i].w, r[i].h, static_cast<uint8_t>(40 + 12 * i), 90, 200));
      ws.push_back(r[i].w);
      hs.push_back(r[i].h);
      strides.push_back(r[i].w);
    }
    for (auto& p : pics) src.push_back(p.data());
    // On success MultiMergeZoom returns the output pointer; the refusal tests below show nullptr
    // on failure.
    ASSERT_EQ(tool.MultiMergeZoom(src.data(), ws.data(), hs.data(), strides.data(), out.data(), W, H, W, 0, code, n),
              out.data());
    u32 wrong = 0;
    for (u32 y = 0; y < H; ++y) {
      for (u32 x = 0; x < W; ++x) {
        // Only the luma plane is compared: 16 outside every window, and the window's value inside
        // it.
        uint8_t expect = 16;
        for (u32 i = 0; i < n; ++i) {
          if (x >= r[i].x && x < r[i].x + r[i].w && y >= r[i].y && y < r[i].y + r[i].h) expect = 40 + 12 * i;
        }
        if (out[y * W + x] != expect) ++wrong;
      }
    }
    EXPECT_EQ(wrong, 0u);
  }
}

TEST_F(VidCompToolRealTest, InputsKeepTheirAspectWithBlackBars) {
  // A 4:3 input in the single window of a 16:9 output: pillar-boxed.
  const u32 W = 640, H = 360;
  CVidCompTool tool;
  std::vector<uint8_t> pic = SolidI420(352, 288, 200, 128, 128);
  u8* src[1] = {pic.data()};
  u32 w = 352, h = 288, s = 352;
  std::vector<uint8_t> out(W * H * 3 / 2);
  ASSERT_NE(tool.MultiMergeZoom(src, &w, &h, &s, out.data(), W, H, W, 0, 20100, 1), nullptr);
  // 4:3 at height 360 is 480 wide: bars of 80 on each side.
  EXPECT_EQ(out[180 * W + 79], 16);
  EXPECT_EQ(out[180 * W + 80], 200);
  EXPECT_EQ(out[180 * W + 559], 200);
  EXPECT_EQ(out[180 * W + 560], 16);
}

TEST_F(VidCompToolRealTest, MergeZoomScalesToTheOutputSize) {
  CVidCompTool tool;
  // Left half dark, right half bright.
  std::vector<uint8_t> pic = SolidI420(320, 240, 50, 128, 128);
  for (u32 y = 0; y < 240; ++y) std::memset(pic.data() + y * 320 + 160, 220, 160);
  std::vector<uint8_t> out(640 * 480 * 3 / 2);
  // The output is twice the input size. Columns 10 and 630 of row 100 fall in the dark and bright
  // halves, and the bottom-left pixel is dark.
  ASSERT_EQ(tool.MergeZoom(pic.data(), 320, 240, 320, out.data(), 640, 480, 640, 0), out.data());
  EXPECT_EQ(out[100 * 640 + 10], 50);
  EXPECT_EQ(out[100 * 640 + 630], 220);
  EXPECT_EQ(out[479 * 640 + 0], 50);
  // Again with the same input (kept open), then another size (reopened).
  ASSERT_EQ(tool.MergeZoom(pic.data(), 320, 240, 320, out.data(), 640, 480, 640, 0), out.data());
  std::vector<uint8_t> small(160 * 120 * 3 / 2);
  // After halving, column 150 of 160 still lies in the bright half.
  ASSERT_EQ(tool.MergeZoom(pic.data(), 320, 240, 320, small.data(), 160, 120, 160, 0), small.data());
  EXPECT_EQ(small[60 * 160 + 150], 220);
  EXPECT_EQ(tool.Destroy(), 0);
}

TEST_F(VidCompToolRealTest, ConversionFrameToFieldsAndBack) {
  const u32 W = 64, H = 32;
  std::vector<uint8_t> frame(W * H * 3 / 2);
  // The pattern i*7 + i/W is truncated to a byte, so rows differ and a misplaced row would be
  // seen.
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i * 7 + i / W);
  std::vector<uint8_t> fields(frame.size()), back(frame.size());
  // Splits one I420 buffer into planes: U after the W*H bytes of Y, and V after a further W*H/4.
  // At 64 x 32 these offsets are 2048 and 2560.
  auto planes = [&](std::vector<uint8_t>& b) {
    TImgPlaneParam p{};
    p.pData[0] = b.data();
    p.pData[1] = b.data() + W * H;
    p.pData[2] = b.data() + W * H * 5 / 4;
    p.u32YStride = W;
    p.u32UVStride = W / 2;
    return p;
  };
  TImgParam t{};
  t.emImgType = 0;
  t.dwSrcBottom = H;
  t.dwSrcRight = W;
  t.dwDstBottom = H;
  t.dwDstRight = W;
  CVidCompTool toFields, toFrame;
  // Mode 1 turns a frame into fields and mode 2 turns fields back into a frame, as the row checks
  // and the exact round trip below show.
  ASSERT_EQ(toFields.SetParam(t, 1), 0);
  ASSERT_EQ(toFrame.SetParam(t, 2), 0);
  TImgPlaneParam a = planes(frame), b = planes(fields), c = planes(back);
  ASSERT_EQ(toFields.Process(&a, &b), 0);
  EXPECT_EQ(fields[W], frame[2 * W]);                  // field row 1 = frame row 2
  EXPECT_EQ(fields[(H / 2) * W], frame[W]);            // bottom field starts with frame row 1
  ASSERT_EQ(toFrame.Process(&b, &c), 0);
  EXPECT_EQ(back, frame);
}

TEST_F(VidCompToolRealTest, RefusedArguments) {
  TelnetCapture log;
  CVidCompTool tool;
  std::vector<uint8_t> out(64 * 64 * 3 / 2);
  u32 w = 64, h = 64;
  EXPECT_EQ(tool.MultiMergeZoom(nullptr, &w, &h, &w, out.data(), 64, 64, 64, 0, 20100, 1), nullptr);
  EXPECT_NE(log.Text().find("[Rec]Input param is error. pbySrc="), std::string::npos);
  std::vector<u8*> src(17, out.data());
  std::vector<u32> sizes(17, 16);
  // 17 inputs are refused. The same arrays with one input and an unknown code get as far as the
  // library's open, which fails.
  EXPECT_EQ(tool.MultiMergeZoom(src.data(), sizes.data(), sizes.data(), sizes.data(), out.data(), 64, 64, 64, 0,
                                20000, 17),
            nullptr);
  // A code the library does not know fails at open with its text.
  log.Clear();
  EXPECT_EQ(tool.MultiMergeZoom(src.data(), sizes.data(), sizes.data(), sizes.data(), out.data(), 64, 64, 64, 0,
                                29999, 1),
            nullptr);
  EXPECT_NE(log.Text().find("[Rec]CLoadDll.m_pImgUnit_Open () failed."), std::string::npos);
  TImgParam t{};
  t.emImgType = 5;
  // The return value tells which argument was refused: 1 for image type 5, and 2 for mode 3.
  EXPECT_EQ(tool.SetParam(t, 0), 1);
  t.emImgType = 0;
  EXPECT_EQ(tool.SetParam(t, 3), 2);
  TImgPlaneParam p{};
  EXPECT_EQ(tool.Process(nullptr, &p), RT_ERR_GENERIC);
  // Process fails on zeroed planes when SetParam has only ever been refused.
  EXPECT_EQ(tool.Process(&p, &p), RT_ERR_GENERIC);
}

// ---- fake library ----

struct FakeImg {
  // A copy of each merge and convert open record, the inputs of the latest merge open, the number
  // of closes, and the value Process is to return.
  std::vector<TImgMergeOpen> mergeOpens;
  std::vector<TImgMergeInput> inputs;
  std::vector<TImgConvertOpen> convertOpens;
  int closes = 0;
  l32 processResult = 0;
};
// Reset by the fixture's constructor, so each test starts with empty records.
FakeImg g_img;
// Its address is the handle that every open hands back.
int g_imgHandle;

// Tells a merge open from a convert open by type. It copies the record, plus the merge inputs, so
// a test can read them after the call returns. assign replaces the inputs of any earlier merge
// open.
l32 FakeImgOpen(void** h, void* rec, u32, u32 type) {
  if (type == IMG_PROC_MERGE) {
    const TImgMergeOpen* o = static_cast<const TImgMergeOpen*>(rec);
    g_img.mergeOpens.push_back(*o);
    g_img.inputs.assign(o->ptInputs, o->ptInputs + o->u32InputNum);
  } else {
    g_img.convertOpens.push_back(*static_cast<TImgConvertOpen*>(rec));
  }
  *h = &g_imgHandle;
  return 0;
}
l32 FakeImgProcess(void*, void*, void*) { return g_img.processResult; }
l32 FakeImgClose(void*) {
  ++g_img.closes;
  return 0;
}
// Writes a fixed message into the caller's buffer of len bytes as the error text.
l32 FakeImgAnalyze(void*, u32, l32 len, char* text) {
  std::strncpy(text, "fake image error", static_cast<size_t>(len));
  return 0;
}
l32 FakeImgOther() { return 0; }

class VidCompToolFakeTest : public testing::Test {
 protected:
  // loader_ is declared before scoped_, so it is built before the ScopedLoader receives its
  // address and destroyed after it. Every entry point first gets a stub returning 0, and then
  // open, process, close and error text are replaced.
  VidCompToolFakeTest() : scoped_(&loader_) {
    g_img = FakeImg();
    for (u32 i = 0; i < IMG_COUNT; ++i) loader_.SetEntryPoint(LOAD_DLL_ZQIMG, i, reinterpret_cast<void*>(&FakeImgOther));
    loader_.SetEntryPoint(LOAD_DLL_ZQIMG, IMG_Open, reinterpret_cast<void*>(&FakeImgOpen));
    loader_.SetEntryPoint(LOAD_DLL_ZQIMG, IMG_Process, reinterpret_cast<void*>(&FakeImgProcess));
    loader_.SetEntryPoint(LOAD_DLL_ZQIMG, IMG_Close, reinterpret_cast<void*>(&FakeImgClose));
    loader_.SetEntryPoint(LOAD_DLL_ZQIMG, IMG_AnalyzeErrorCode, reinterpret_cast<void*>(&FakeImgAnalyze));
  }
  CLoadDll loader_;
  vtest::ScopedLoader scoped_;
};

TEST_F(VidCompToolFakeTest, MergeRecordsAndOneOpenPerCall) {
  CVidCompTool tool;
  u8 pic[16] = {0};
  u8* src[2] = {pic, pic};
  u32 ws[2] = {1920, 720}, hs[2] = {1080, 576}, ss[2] = {1920, 720};
  u8 out[16];
  ASSERT_NE(tool.MultiMergeZoom(src, ws, hs, ss, out, 1920, 1080, 1920, 7, 20200, 2), nullptr);
  ASSERT_NE(tool.MultiMergeZoom(src, ws, hs, ss, out, 1920, 1080, 1920, 7, 20200, 2), nullptr);
  // Two identical calls give two opens and two closes, so MultiMergeZoom opens and closes the
  // library on every successful call.
  ASSERT_EQ(g_img.mergeOpens.size(), 2u);
  EXPECT_EQ(g_img.closes, 2);
  const TImgMergeOpen& o = g_img.mergeOpens[0];
  EXPECT_EQ(o.u32InputNum, 2u);
  EXPECT_EQ(o.u32LayoutCode, 20200u);
  EXPECT_EQ(o.u32OutWidth, 1920u);
  EXPECT_EQ(o.u32Const1, 1u);
  EXPECT_EQ(o.u32Format, 420u);
  EXPECT_EQ(o.u32Reserved6, 1u);
  EXPECT_EQ(o.u32Filter, 4u);
  EXPECT_EQ(o.u32Stretch, 0u);
  const TImgMergeInput& a = g_img.inputs[0];
  const TImgMergeInput& b = g_img.inputs[1];
  // The mode argument 7 reaches the input. The 1920 x 1080 input gets a 16:9 hint and the 720 x
  // 576 one gets none, as MergeAspectOfSize gives, and the second input carries index 2.
  EXPECT_EQ(a.u32InputMode, 7u);
  EXPECT_EQ(a.u32AspectW, 16u);
  EXPECT_EQ(a.u32AspectH, 9u);
  EXPECT_EQ(b.u32AspectW, 0u);
  EXPECT_EQ(b.u32Index, 2u);
  EXPECT_EQ(b.u32Width, 720u);
  EXPECT_EQ(b.u32BackColor, 16574153u);
  EXPECT_EQ(b.u32Const4, 4u);
}

TEST_F(VidCompToolFakeTest, FailedMergeKeepsItsHandleForTheNextCall) {
  TelnetCapture log;
  CVidCompTool tool;
  u8 pic[16] = {0};
  u8* src[1] = {pic};
  u32 w = 64, h = 64;
  u8 out[16];
  g_img.processResult = 5;
  // A process error returns nullptr and logs the library's return value. The handle stays open, so
  // the next call reuses it and only one open is recorded.
  EXPECT_EQ(tool.MultiMergeZoom(src, &w, &h, &w, out, 64, 64, 64, 0, 20100, 1), nullptr);
  EXPECT_NE(log.Text().find("[Rec]CLoadDll.m_pImgUnit_Process () failed. ret=5"), std::string::npos);
  g_img.processResult = 0;
  EXPECT_NE(tool.MultiMergeZoom(src, &w, &h, &w, out, 64, 64, 64, 0, 20100, 1), nullptr);
  EXPECT_EQ(g_img.mergeOpens.size(), 1u);
}

TEST_F(VidCompToolFakeTest, MergeZoomReopensOnlyWhenTheInputChanges) {
  CVidCompTool tool;
  u8 pic[16] = {0};
  u8 out[16];
  ASSERT_NE(tool.MergeZoom(pic, 1280, 720, 1280, out, 1920, 1080, 1920, 0), nullptr);
  ASSERT_NE(tool.MergeZoom(pic, 1280, 720, 1280, out, 1920, 1080, 1920, 0), nullptr);
  EXPECT_EQ(g_img.mergeOpens.size(), 1u);
  EXPECT_EQ(g_img.mergeOpens[0].u32LayoutCode, 20100u);
  // Single-picture zoom opens layout 20100 with filter 2 and stretch 1, where the multi-merge
  // above used 4 and 0.
  EXPECT_EQ(g_img.mergeOpens[0].u32Filter, 2u);
  EXPECT_EQ(g_img.mergeOpens[0].u32Stretch, 1u);
  ASSERT_NE(tool.MergeZoom(pic, 640, 360, 640, out, 1920, 1080, 1920, 0), nullptr);
  // A new input size closes the old handle once and opens again; an unchanged size reused the
  // handle.
  EXPECT_EQ(g_img.mergeOpens.size(), 2u);
  EXPECT_EQ(g_img.closes, 1);
}

TEST_F(VidCompToolFakeTest, SetParamWithUnchangedParametersDoesNotReopen) {
  CVidCompTool tool;
  TImgParam t{};
  t.emImgType = 2;
  t.dwSrcTop = 0;
  t.dwSrcBottom = 576;
  t.dwSrcLeft = 0;
  t.dwSrcRight = 720;
  t.dwDstBottom = 288;
  t.dwDstRight = 352;
  ASSERT_EQ(tool.SetParam(t, 1), 0);
  // Identical parameters leave the converter open; the changed destination width below opens it
  // again.
  ASSERT_EQ(tool.SetParam(t, 1), 0);
  ASSERT_EQ(g_img.convertOpens.size(), 1u);
  const TImgConvertOpen& o = g_img.convertOpens[0];
  EXPECT_EQ(o.u32SrcWidth, 720u);
  EXPECT_EQ(o.u32SrcHeight, 576u);
  // Type 2 with mode 1 opens with source format 4201, source scan 1 and destination scan 2.
  EXPECT_EQ(o.u32SrcFormat, 4201u);
  EXPECT_EQ(o.u32SrcScan, 1u);
  EXPECT_EQ(o.u32DstWidth, 352u);
  EXPECT_EQ(o.u32DstHeight, 288u);
  EXPECT_EQ(o.u32DstScan, 2u);
  t.dwDstRight = 704;
  ASSERT_EQ(tool.SetParam(t, 1), 0);
  EXPECT_EQ(g_img.convertOpens.size(), 2u);
}

TEST(VidCompToolNoLibraryTest, EveryCallFails) {
  CLoadDll empty;
  // With a loader on which no entry point was set, every call fails and the failed API lookup is
  // logged.
  vtest::ScopedLoader scoped(&empty);
  TelnetCapture log;
  CVidCompTool tool;
  u8 pic[16];
  u8* src[1] = {pic};
  u32 w = 4;
  EXPECT_EQ(tool.MultiMergeZoom(src, &w, &w, &w, pic, 4, 4, 4, 0, 20100, 1), nullptr);
  EXPECT_EQ(tool.MergeZoom(pic, 4, 4, 4, pic, 4, 4, 4, 0), nullptr);
  EXPECT_EQ(tool.SetParam(TImgParam{}, 0), RT_ERR_GENERIC);
  EXPECT_EQ(tool.Destroy(), RT_ERR_GENERIC);
  EXPECT_NE(log.Text().find("[Rec]\"zqimg.dll\" located API failed."), std::string::npos);
}

}  // namespace
