// Text helper shared by the video plug-ins' version and error-text calls.
#ifndef ZQ_PLUGIN_TEXT_H
#define ZQ_PLUGIN_TEXT_H

#include <string.h>

#include "recordtransfer/rt_types.h"

// Copies text into buf of nBufLen bytes, always terminated (cut if needed);
// returns the length copied.
static inline l32 ZqCopyText(const char* text, char* buf, l32 nBufLen) {
  if (buf == NULL || nBufLen <= 0) return 0;
  size_t n = strlen(text);
  if (n >= (size_t)nBufLen) n = (size_t)nBufLen - 1;
  memcpy(buf, text, n);
  buf[n] = '\0';
  return (l32)n;
}

#endif  // ZQ_PLUGIN_TEXT_H
