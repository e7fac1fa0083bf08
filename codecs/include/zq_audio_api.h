// Records and entry points of the two audio plug-ins, shared by the library
// (the adapters that call them) and the plug-ins themselves:
//   zqaudcodec.so   audio encoders and decoders for the audio modes
//   zqaudprocv2.so  PCM conversion (rate, channels, sample width, volume)
// All words are 32-bit, little-endian; pointer fields are real pointers, so
// each record's dwSize is sizeof() of the record as compiled here. The
// plug-ins refuse records whose dwSize differs.
#ifndef ZQ_AUDIO_API_H
#define ZQ_AUDIO_API_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void* ZqAudHandle;  // one open encoder, decoder or converter

// ---------------------------------------------------------------------------
// zqaudcodec.so
// ---------------------------------------------------------------------------

// Codec type numbers placed in the open records.
enum {
  ZQAUD_CODEC_G711A = 0,
  ZQAUD_CODEC_G711U = 1,
  ZQAUD_CODEC_G722 = 2,
  ZQAUD_CODEC_G728 = 4,    // refused: no implementation available
  ZQAUD_CODEC_G729 = 5,
  ZQAUD_CODEC_ADPCM = 6,   // IMA/DVI4 as RTP payload type 5 carries it
  ZQAUD_CODEC_G7221 = 7,   // refused: no implementation available
  ZQAUD_CODEC_MP3 = 8,
  ZQAUD_CODEC_AACLC = 10,  // raw frames, no ADTS
  ZQAUD_CODEC_AACLD = 11,  // ER AAC-LD, 512-sample frames; decode only
  ZQAUD_CODEC_G719 = 13,   // refused: no implementation available
  ZQAUD_CODEC_OPUS = 20,
  ZQAUD_CODEC_STDAACLD = 21,  // ER AAC-LD, 480-sample frames; decode only
};

// Results of the zqaudcodec entry points: 0 success, otherwise one of these.
enum {
  ZQAUD_OK = 0,
  ZQAUD_ERR_PARAM = 0x50000001,        // null pointer or wrong dwSize
  ZQAUD_ERR_UNSUPPORTED = 0x50000002,  // codec type (or direction) not available
  ZQAUD_ERR_FORMAT = 0x50000003,       // rate/channels/frame size not valid for the codec
  ZQAUD_ERR_MEMORY = 0x50000004,
  ZQAUD_ERR_CODEC = 0x50000005,        // the codec refused to open or to process
  ZQAUD_ERR_INPUT_SIZE = 0x50000006,   // encoder input is not exactly one frame
  ZQAUD_ERR_OUTPUT_SMALL = 0x50000007, // destination capacity too small
  ZQAUD_ERR_VERSION_BUF = 0x50000008,  // version text buffer too small
};

// Encoder open record.
typedef struct {
  uint32_t dwSize;             // sizeof(TAudEncParam)
  uint32_t dwCodecType;        // ZQAUD_CODEC_*
  uint32_t dwChannels;
  uint32_t dwBitsPerSample;    // 16
  uint32_t dwSampleRate;       // Hz
  uint32_t dwBitrate;          // bit/s, 0 where the codec has none
  uint32_t dwSamplesPerFrame;  // over all channels; input frame = this * 2 bytes
  uint32_t dwReserved;
  void* pvExtParam;            // TAudOpusEncExt, TAudAacLdExt or null
} TAudEncParam;

// Decoder open record.
typedef struct {
  uint32_t dwSize;  // sizeof(TAudDecParam)
  uint32_t dwCodecType;
  uint32_t dwBitrate;
  uint32_t dwReserved;
  void* pvExtParam;  // TAudOpusDecExt, TAudAacLdExt or null
} TAudDecParam;

// Opus encoder extension (modes 21 and 24).
typedef struct {
  uint32_t dwApplication;  // OPUS_APPLICATION_* (2048 VoIP)
  uint32_t dwBitrate;      // bit/s
  uint32_t dwBandwidth;    // OPUS_BANDWIDTH_* (1105 full band)
  int32_t nSignal;         // OPUS_SIGNAL_* or OPUS_AUTO (-1000)
  uint32_t dwVbr;          // 1 variable bitrate
  uint32_t dwVbrConstraint;
  uint32_t dwDtx;
  uint32_t dwComplexity;   // 0..10
  uint32_t dwInbandFec;
  uint32_t dwPacketLossPerc;
} TAudOpusEncExt;

// Opus decoder extension (modes 21 and 24).
typedef struct {
  uint32_t dwSampleRate;
  uint32_t dwChannels;
} TAudOpusDecExt;

// AAC-LD extension (modes 25 to 28), same for encoder and decoder.
#define ZQAUD_AACLD_TRANSPORT_LATM 6  // LATM, configuration in band
typedef struct {
  uint32_t dwSize;          // 48
  uint32_t dwCodecType;     // 21
  uint32_t dwObjectType;    // 23 = ER AAC-LD
  uint32_t dwTransport;     // ZQAUD_AACLD_TRANSPORT_LATM: packets may be LATM AudioMuxElements
  uint32_t dwSubFrames;     // access units per packet (2)
  uint32_t adwReserved[7];
} TAudAacLdExt;

// Encoder process records.
typedef struct {
  uint32_t dwSize;  // sizeof(TAudEncInput)
  const uint8_t* pbySrc;
  uint32_t dwSrcLen;  // bytes; exactly one PCM frame
  uint8_t* pbyDst;
  uint32_t dwDstCapacity;  // bytes
  uint32_t dwReserved;
} TAudEncInput;

typedef struct {
  uint32_t dwSize;    // sizeof(TAudEncOutput)
  uint32_t dwOutLen;  // encoded bytes, filled by the library (0: codec still filling its delay)
  uint32_t dwReserved1;
  uint32_t dwReserved2;
} TAudEncOutput;

// Decoder process records.
typedef struct {
  uint32_t dwSize;  // sizeof(TAudDecInput)
  const uint8_t* pbySrc;
  uint32_t dwSrcLen;
  uint8_t* pbyDst;
  uint32_t dwDstCapacity;  // bytes
  uint32_t dwSrcLen2;      // the source length again
  uint32_t dwAacLcFlag;    // 5 for AAC-LC modes, else 0
  uint32_t dwChannels;     // channel count of the mode
  uint32_t dwReserved;
} TAudDecInput;

typedef struct {
  uint32_t dwSize;     // sizeof(TAudDecOutput)
  uint32_t dwSamples;  // 16-bit samples produced, over all channels
  uint32_t dwReserved1;
  uint32_t dwReserved2;
} TAudDecOutput;

// Decoded PCM is 16-bit interleaved in the stream's own rate and channel
// count, except AAC-LC and AAC-LD, which always come out as two channels
// (a mono stream is duplicated into both).
#define ZQAUD_AAC_OUT_CHANNELS 2

// Entry points, in the loader's table order.
typedef int32_t (*PFAudEncOpen)(ZqAudHandle* phCodec, const TAudEncParam* ptParam, void* pvReserved);
typedef int32_t (*PFAudEncProcess)(ZqAudHandle hCodec, TAudEncInput* ptIn, TAudEncOutput* ptOut);
typedef int32_t (*PFAudEncGetStatus)(ZqAudHandle hCodec, TAudEncParam* ptParam);
typedef int32_t (*PFAudEncClose)(ZqAudHandle hCodec);
// Writes a NUL-terminated text of at most nBufLen bytes; *pnVerLen = its length.
typedef int32_t (*PFAudEncGetVersion)(char* pchBuf, int32_t nBufLen, int32_t* pnVerLen, uint32_t dwCodecType);
typedef int32_t (*PFAudEncSetParams)(ZqAudHandle hCodec, const TAudEncParam* ptParam);
typedef int32_t (*PFAudDecOpen)(ZqAudHandle* phCodec, const TAudDecParam* ptParam, void* pvReserved);
typedef int32_t (*PFAudDecProcess)(ZqAudHandle hCodec, TAudDecInput* ptIn, TAudDecOutput* ptOut);
typedef int32_t (*PFAudDecGetStatus)(ZqAudHandle hCodec, TAudDecParam* ptParam);
typedef int32_t (*PFAudDecClose)(ZqAudHandle hCodec);
typedef int32_t (*PFAudDecGetVersion)(char* pchBuf, int32_t nBufLen, int32_t* pnVerLen, uint32_t dwCodecType);
typedef int32_t (*PFAudDecSetParams)(ZqAudHandle hCodec, const TAudDecParam* ptParam);

// ---------------------------------------------------------------------------
// zqaudprocv2.so
// ---------------------------------------------------------------------------

// Results are 0 or ZQAUDPROC_ERR_BASE + n (n as named by PrintZovProcErr).
#define ZQAUDPROC_ERR_BASE 0x60000000u
enum {
  ZQAUDPROC_ERR_MOD = 0,
  ZQAUDPROC_ERR_PARAM_POINTER_NULL = 1,
  ZQAUDPROC_ERR_MEM_INIT = 2,
  ZQAUDPROC_ERR_IN_BIT_WIDTH = 5,
  ZQAUDPROC_ERR_IN_CHANNEL = 6,
  ZQAUDPROC_ERR_IN_SAMPLE_RATE = 7,
  ZQAUDPROC_ERR_OUT_BIT_WIDTH = 8,
  ZQAUDPROC_ERR_OUT_CHANNEL = 9,
  ZQAUDPROC_ERR_OUT_SAMPLE_RATE = 10,
  ZQAUDPROC_ERR_NO_SURPORT_INIT = 11,
  ZQAUDPROC_ERR_PROC_PARA_NULL = 14,
  ZQAUDPROC_ERR_PROC_INOUT_BUF_NULL = 15,
  ZQAUDPROC_ERR_NO_PROCESS = 16,
  ZQAUDPROC_ERR_VER_BUF_SMALL = 18,
  ZQAUDPROC_ERR_CLOSE = 19,
  ZQAUDPROC_ERR_PROC_HANDLE_NULL = 27,
  ZQAUDPROC_ERR_INPUTBUF_SMALL = 29,   // output buffer too small for the frame
  ZQAUDPROC_ERR_INFRAMESIZE_SPLIT = 30,
  ZQAUDPROC_ERR_INVALID_VOLUME_INDEX = 37,
  ZQAUDPROC_ERR_INFRAMESIZE = 38,
};

// Open record: all words.
typedef struct {
  uint32_t dwReserved0;
  uint32_t dwReserved1;
  uint32_t dwInFrameBytes;  // (in bits / 8) * samples per channel * in channels
  uint32_t dwInSampleRate;
  uint32_t dwInBits;        // 16 or 32
  uint32_t dwInChannels;
  uint32_t dwOutSampleRate;
  uint32_t dwOutBits;       // 16 or 32
  uint32_t dwOutChannels;
  uint32_t dwReserved2;
} TAudProcOpenParam;

// Process input record. Without dwInLen (0) one frame of dwInFrameBytes is
// converted; with it, exactly dwInLen bytes (whole sample frames, at most
// one open-time frame). With dwOutCapacity (non-zero) the library refuses to
// write more than that.
typedef struct {
  uint32_t dwReserved0;
  const uint8_t* pbyIn;
  uint8_t* pbyOut;
  uint32_t dwInLen;        // bytes, 0 = one open-time frame
  uint32_t dwOutCapacity;  // bytes, 0 = unknown
  uint32_t dwVolumeScale;  // 16: volume index 16 is unity
  uint32_t dwVolumeIndex;  // 0..31
  uint32_t dwReserved1;
} TAudProcInput;

typedef struct {
  uint32_t dwReserved0;
  uint32_t dwOutLen;  // bytes written to pbyOut
  uint32_t dwReserved1;
  uint32_t dwReserved2;
} TAudProcOutput;

// Entry points, in the loader's table order.
typedef uint32_t (*PFAudProcOpen)(ZqAudHandle* phProc, const TAudProcOpenParam* ptParam, uint32_t* pdwFlags);
typedef uint32_t (*PFAudProcSetParams)(ZqAudHandle hProc, const TAudProcOpenParam* ptParam);
typedef uint32_t (*PFAudProcess)(ZqAudHandle hProc, TAudProcInput* ptIn, TAudProcOutput* ptOut);
typedef uint32_t (*PFAudProcGetStatus)(ZqAudHandle hProc, TAudProcOpenParam* ptParam);
typedef uint32_t (*PFAudProcGetVersion)(char* pchBuf, int32_t nBufLen, int32_t* pnVerLen);
typedef uint32_t (*PFAudProcClose)(ZqAudHandle hProc);

#ifdef __cplusplus
}
#endif

#endif  // ZQ_AUDIO_API_H
