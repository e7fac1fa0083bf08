// CMp3Framer: cuts an MPEG audio layer III byte stream, arriving in chunks
// of any size, into whole frames.
#ifndef ZQAUDCODEC_MP3FRAMER_H
#define ZQAUDCODEC_MP3FRAMER_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zqaud {

// Length in bytes of the layer III frame whose header starts at p (four
// bytes available), or 0 when p holds no valid header.
size_t Mp3FrameLength(const uint8_t* p);

class CMp3Framer {
 public:
  // Appends bytes; bytes before the first frame header are dropped.
  void Push(const uint8_t* pby, size_t n);
  // Takes every whole frame held so far (concatenated); the rest waits.
  std::vector<uint8_t> TakeFrames();
  // Takes the next whole frame; empty when none is complete.
  std::vector<uint8_t> TakeFrame();
  size_t Pending() const { return m_vecBuf.size(); }

 private:
  void SkipToHeader();
  std::vector<uint8_t> m_vecBuf;
};

}  // namespace zqaud

#endif  // ZQAUDCODEC_MP3FRAMER_H
