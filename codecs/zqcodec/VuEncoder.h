// Encoder instances: H.264 on libx264, the other codec types on libavcodec.
#ifndef ZQCODEC_VUENCODER_H
#define ZQCODEC_VUENCODER_H

#include <memory>

#include "zq_video_api.h"

namespace zqcodec {

class CVuEncoder {
 public:
  virtual ~CVuEncoder() = default;
  // Encodes one picture; a key request makes this very picture an IDR.
  // 0 (the output may be empty) or an error code.
  virtual l32 Encode(const TVideoUnitEncInput& in, TVideoUnitEncOutput* out) = 0;
  // Hands out the oldest picture held back (u32BitStreamLen 0 when none).
  // Encoders that hold nothing back have nothing to hand out.
  virtual l32 Flush(TVideoUnitEncOutput* out) {
    out->u32BitStreamLen = 0;
    out->u32FrameType = 0;
    out->u32Held = 0;
    return 0;
  }
  u32 Pictures() const { return m_dwPictures; }
  u32 Bytes() const { return m_dwBytes; }

 protected:
  u32 m_dwPictures = 0;
  u32 m_dwBytes = 0;
};

// Checks the record and opens the encoder for its type; *pError gets the code
// on failure.
std::unique_ptr<CVuEncoder> OpenVuEncoder(const TVideoUnitEncParam& param, l32* pError);

}  // namespace zqcodec

#endif  // ZQCODEC_VUENCODER_H
