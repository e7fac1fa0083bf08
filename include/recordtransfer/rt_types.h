// Integer and truth-value types used at the library's interface.
#ifndef RECORDTRANSFER_RT_TYPES_H
#define RECORDTRANSFER_RT_TYPES_H

#include <stdint.h>
#include <wchar.h>

typedef uint8_t u8;
typedef uint16_t u16;
typedef uint32_t u32;
typedef uint64_t u64;
typedef int8_t s8;
typedef int16_t s16;
typedef int32_t s32;
typedef int32_t l32;
typedef int64_t s64;
typedef int32_t BOOL32;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

// Paths at the interface: at most 259 characters plus the terminator.
#define MAX_MC_PATH 260

#if defined(RT_BUILDING_LIBRARY)
#define RT_API __attribute__((visibility("default")))
#else
#define RT_API
#endif

#endif  // RECORDTRANSFER_RT_TYPES_H
