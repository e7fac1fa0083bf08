// Times of the pictures of a raw H.263 or H.261 stream, from the temporal
// reference in each picture header: the stream's own clock (29.97 Hz ticks),
// where a raw file has no container to give times.
#ifndef RECTOOL_PICTURECLOCK_H
#define RECTOOL_PICTURECLOCK_H

#include <cstddef>
#include <cstdint>

class PictureClock {
 public:
  enum class Syntax { kH263, kH261 };
  explicit PictureClock(Syntax syntax) : m_syntax(syntax) {}

  // Time in milliseconds of the picture that starts `data`, counted from the
  // first picture; the temporal reference wraps (8 bits in H.263, 5 in
  // H.261) and is unwrapped here. False when no picture start code is
  // within the first bytes (the caller times that picture another way).
  bool PictureMs(const uint8_t* data, size_t size, double* ms);

 private:
  Syntax m_syntax;
  bool m_started = false;
  unsigned m_lastTr = 0;
  uint64_t m_ticks = 0;  // 1001/30000 s each
};

#endif  // RECTOOL_PICTURECLOCK_H
