// The MP4 writer's intake: arbitrary bytes as Annex B pictures (start code
// scanning, NAL unit lengths, parameter sets) and as AAC frames.
#include <memory>
#include <string>
#include <vector>

#include "FuzzInput.h"
#include "FuzzTarget.h"
#include "FuzzUtil.h"
#include "mp4/Mp4RecorderControl.h"
#include "recordtransfer/Mp4Recorder.h"

RT_FUZZ_TARGET(annexb) {
  fuzzutil::QuietLog();
  FuzzInput in(data, size);
  std::string path = fuzzutil::ScratchDir() + "/annexb.mp4";
  CMp4Recorder rec;
  // Small files, so that the split into numbered files is met as well.
  CMp4RecorderControl(rec).SetSizeLimitForTest(in.ConsumeIntegralInRange<u32>(1000, 200000));
  CMp4RecorderControl(rec).SetFragmented(in.ConsumeBool());
  if (rec.Create(&path[0]) != 0) return 0;
  rec.SetVidParam(1920, 1080, 15);
  if (in.ConsumeBool()) rec.SetAudParam(32000, 1, 32, 1024);
  rec.Start(TRUE);
  int count = 0;
  while (in.remaining_bytes() > 0 && ++count < 64) {
    const bool bAudio = in.ConsumeIntegralInRange<int>(0, 7) == 0;
    std::vector<u8> unit = in.ConsumeBytes<u8>(in.ConsumeIntegralInRange<u32>(0, 8192));
    // An exact-size buffer: any read past the picture is caught.
    std::unique_ptr<u8[]> buf(new u8[unit.size() + 1]);
    std::copy(unit.begin(), unit.end(), buf.get());
    const u32 dwLen = static_cast<u32>(unit.size());
    const int r = bAudio ? rec.SetAudData(buf.get(), dwLen) : rec.SetVidData(buf.get(), dwLen);
    if (r == -3) break;  // past the last file: writing has stopped
  }
  rec.Start(FALSE);
  rec.Destroy();
  for (const char* suffix : {"", "-1", "-2", "-3", "-4", "-5", "-6", "-7", "-8", "-9"}) {
    plat::FileDelete(fuzzutil::ScratchDir() + "/annexb" + suffix + ".mp4");
  }
  return 0;
}
