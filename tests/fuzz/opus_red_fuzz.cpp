// The Opus redundancy unpacker: the block it leaves must lie inside the
// payload it was given.
#include <cstring>
#include <memory>

#include "FuzzTarget.h"
#include "FuzzUtil.h"
#include "audio/OpusRedUnpack.h"

RT_FUZZ_TARGET(opus_red) {
  fuzzutil::QuietLog();
  if (size < 1) return 0;
  // First byte picks the payload type: mostly the two wrapped types.
  static const u8 kTypes[] = {127, 120, 111, 0};
  const u8 byPayload = kTypes[data[0] & 3];
  const size_t n = size - 1;
  std::unique_ptr<u8[]> payload(new u8[n == 0 ? 1 : n]);
  if (n > 0) memcpy(payload.get(), data + 1, n);
  u8* p = payload.get();
  u32 dwLen = static_cast<u32>(n);
  const BOOL32 ok = ZovUnpackOpusRed(&p, byPayload, &dwLen);
  if (p < payload.get() || p > payload.get() + n || dwLen > n ||
      static_cast<size_t>(p - payload.get()) + dwLen > n) {
    __builtin_trap();
  }
  // An unwrapped frame (F bit clear) passes whole; a primary block taken out
  // of a wrapping is usable only up to 1000 bytes.
  const bool bWrapped = n > 0 && (payload[0] & 0x80) != 0;
  if (ok && bWrapped && dwLen > 1000) __builtin_trap();
  if (ok && !bWrapped && (p != payload.get() || dwLen != n)) __builtin_trap();
  u32 sum = 0;
  for (u32 i = 0; i < dwLen; ++i) sum += p[i];  // the block is readable
  asm volatile("" : : "r"(sum));
  return 0;
}
