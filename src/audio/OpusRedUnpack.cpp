#include "audio/OpusRedUnpack.h"

#include "base/CodecWrapperLog.h"

namespace {
constexpr u32 kMaxPrimaryBytes = 1000;
constexpr u32 kRedHeaderBytes = 4;
}  // namespace

BOOL32 ZovUnpackOpusRed(u8** ppbyData, u8 byPayload, u32* pdwLen) {
  if (byPayload != 127 && byPayload != 120) {
    LOG_ERROR("Input param is invalid. byPayload=%u", byPayload);
    return FALSE;
  }
  if (ppbyData == nullptr || *ppbyData == nullptr || pdwLen == nullptr || *pdwLen == 0) return FALSE;
  u8* data = *ppbyData;
  const u32 len = *pdwLen;
  if ((data[0] & 0x80) == 0) return TRUE;  // no redundant block

  // Walk the 4-byte headers while the next one is also a redundant header,
  // never past the first half of the payload.
  const u32 half = (len + 1) / 2;
  u32 pos = 0;
  u64 total = 0;
  while (pos + 2 * kRedHeaderBytes <= len && (data[pos + kRedHeaderBytes] & 0x80) != 0 && pos < half) {
    total += ((data[pos + 2] & 3u) << 8) + data[pos + 3] + kRedHeaderBytes;
    pos += kRedHeaderBytes;
  }
  if (pos >= half) LOG_INFO("error opus data\n");

  u64 lastBlock = 0;
  if (pos + kRedHeaderBytes <= len) lastBlock = ((data[pos + 2] & 3u) << 8) + data[pos + 3];
  const u64 consumed = lastBlock + kRedHeaderBytes + 1 + total;
  // A header chain longer than the payload leaves nothing to decode.
  const u32 newLen = consumed >= len ? 0 : static_cast<u32>(len - consumed);
  *ppbyData = data + len - newLen;
  *pdwLen = newLen;
  if (newLen == 0) {
    LOG_ERROR("error opus data\n");
    return FALSE;
  }
  if (newLen > kMaxPrimaryBytes) {
    LOG_ERROR(" audio data size error DataSize=%u\n", newLen);
    return FALSE;
  }
  return TRUE;
}
