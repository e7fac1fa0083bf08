/*
 * Implements the mixer core as plain functions over arena-held state, with CAudMixer as a thin
 * wrapper around it. Open creates one arena holding a single aligned block: the accumulators come
 * first and the handle record after them, so destroying the arena frees both. Process checks the
 * mode, the sample count and the inputs picked by the channel mask. It then sums the inputs into
 * the accumulators and the total, and in the minus-one modes derives each input's output from that
 * sum. CAudMixer::Init opens the core once, MixAud16 enables the first dwNum inputs, and Destroy
 * closes it.
 */
#include "audio/AudMixer.h"

#include <cstdint>

#include "audio/MixKernels.h"
#include "base/CodecWrapperLog.h"
#include "base/SysUtils.h"
#include "recordtransfer/rt_results.h"

namespace {
constexpr u32 kArenaBudget = 18696;
constexpr u32 kStateBytes = 18456;
constexpr u32 kStateAlign = 64;
constexpr u8 kGuardFill = 220;
}  // namespace

struct TAudMixState {
  TMemArena* pArena;
  // AUDMIX_MAX_SAMPLES accumulators: s32 in the 16-bit modes, s64 in mode 1.
  void* pAcc;
};

u32 AudMixOpen(AudMixHandle* phMix, const void* pInfo, void* /*pReserved*/) {
  if (phMix == nullptr || pInfo == nullptr) return AUDMIX_ERR_OPEN_PARAM;
  *phMix = nullptr;
  TArenaParam param{};
  param.dwBudgetBytes = kArenaBudget;
  TMemArena* arena = nullptr;
  if (ArenaCreate(&arena, &param) != 0 || arena == nullptr) return AUDMIX_ERR_ARENA;
  // The state block: the accumulators (64-byte aligned for wide stores), then the handle record.
  u8* block = static_cast<u8*>(ArenaAlloc(arena, kStateBytes, kStateAlign, kGuardFill, __FILE__, __LINE__));
  // The arena is destroyed here so a failed open leaves nothing behind, and *phMix stays null.
  if (block == nullptr) {
    ArenaDestroy(arena);
    return AUDMIX_ERR_STATE;
  }
  // The handle record always sits after room for s64 accumulators, the wider of the two kinds, so
  // one layout serves every mode; the static_assert keeps it inside the block.
  constexpr u32 kAccBytes = AUDMIX_MAX_SAMPLES * sizeof(s64);
  static_assert(kAccBytes + sizeof(TAudMixState) <= kStateBytes, "state fits the block");
  TAudMixState* st = reinterpret_cast<TAudMixState*>(block + kAccBytes);
  st->pArena = arena;
  st->pAcc = block;
  *phMix = st;
  return AUDMIX_OK;
}

u32 AudMixProcess(AudMixHandle hMix, const TAudMixParam* ptParam, void* /*pReserved*/) {
  if (hMix == nullptr || ptParam == nullptr) return AUDMIX_ERR_PROC_PARAM;
  const u32 mode = ptParam->dwMode;
  if (mode != AUDMIX_MODE_16_MINUS_ONE && mode != AUDMIX_MODE_32_MINUS_ONE && mode != AUDMIX_MODE_16_GAIN) {
    return AUDMIX_ERR_MODE;
  }
  const u32 n = ptParam->dwSamples;
  // n counts samples of all channels together, and this limit is checked before any buffer pointer
  // is used.
  if (n > AUDMIX_MAX_SAMPLES) {
    return mode == AUDMIX_MODE_32_MINUS_ONE ? AUDMIX_ERR_SAMPLES32 : AUDMIX_ERR_SAMPLES16;
  }
  // The total is always required; the input array is needed only when some input is enabled.
  if (ptParam->ptTotal == nullptr || ptParam->ptTotal->pSamples == nullptr ||
      (ptParam->dwChannelMask != 0 && ptParam->pptInputs == nullptr)) {
    return AUDMIX_ERR_PROC_PARAM;
  }
  // Active inputs in bit order.
  u32 idx[AUDMIX_MAX_INPUTS];
  u32 count = 0;
  // The active bit positions are packed in order: mask 0b101 gives idx {0, 2} and count 2, and the
  // kernels index inputs by this packed position.
  for (u32 i = 0; i < AUDMIX_MAX_INPUTS; ++i) {
    if ((ptParam->dwChannelMask >> i) & 1u) {
      const TAudMixInput* in = ptParam->pptInputs[i];
      if (in == nullptr || in->pSamples == nullptr) return AUDMIX_ERR_PROC_PARAM;
      idx[count++] = i;
    }
  }
  // Mode 2 writes no per-input outputs, so their pointers are checked only in the two minus-one
  // modes.
  const bool perInput = mode != AUDMIX_MODE_16_GAIN;
  if (perInput && count > 0) {
    if (ptParam->pptOutputs == nullptr) return AUDMIX_ERR_PROC_PARAM;
    for (u32 c = 0; c < count; ++c) {
      const TAudMixOutput* o = ptParam->pptOutputs[idx[c]];
      if (o == nullptr || o->pSamples == nullptr) return AUDMIX_ERR_PROC_PARAM;
    }
  }

  // The 32-bit mode ignores the gains and accumulates in s64.
  if (mode == AUDMIX_MODE_32_MINUS_ONE) {
    const s32* ins[AUDMIX_MAX_INPUTS] = {};
    for (u32 c = 0; c < count; ++c) ins[c] = static_cast<const s32*>(ptParam->pptInputs[idx[c]]->pSamples);
    s64* acc = static_cast<s64*>(hMix->pAcc);
    MixSum32(ins, count, n, acc, static_cast<s32*>(ptParam->ptTotal->pSamples));
    for (u32 c = 0; c < count; ++c) {
      MixMinusOne32(acc, ins[c], n, static_cast<s32*>(ptParam->pptOutputs[idx[c]]->pSamples));
    }
    return AUDMIX_OK;
  }

  const s16* ins[AUDMIX_MAX_INPUTS] = {};
  s32 gains[AUDMIX_MAX_INPUTS] = {};
  for (u32 c = 0; c < count; ++c) {
    ins[c] = static_cast<const s16*>(ptParam->pptInputs[idx[c]]->pSamples);
    gains[c] = static_cast<s16>(ptParam->pptInputs[idx[c]]->nGain);  // a signed 16-bit gain
  }
  s32* acc = static_cast<s32*>(hMix->pAcc);
  MixSum16Q8(ins, gains, count, n, acc, static_cast<s16*>(ptParam->ptTotal->pSamples));
  // The kernel leaves the weighted sum in acc, so each minus-one output is computed from it
  // without summing the inputs again.
  if (mode == AUDMIX_MODE_16_MINUS_ONE) {
    for (u32 c = 0; c < count; ++c) {
      MixMinusOne16Q8(acc, ins[c], gains[c], n, static_cast<s16*>(ptParam->pptOutputs[idx[c]]->pSamples));
    }
  }
  return AUDMIX_OK;
}

u32 AudMixClose(AudMixHandle hMix) {
  // A null handle closes as success, so Init can call this after a failed open.
  if (hMix == nullptr) return AUDMIX_OK;
  return ArenaDestroy(hMix->pArena) == 0 ? AUDMIX_OK : AUDMIX_ERR_CLOSE;
}

CAudMixer::~CAudMixer() { Destroy(); }

u16 CAudMixer::Init() {
  // A second Init keeps the open handle and does not reopen the core.
  if (m_bInit) return RT_OK;
  const u32 ret = AudMixOpen(&m_hMix, m_adwOpenInfo, &m_adwOpenInfo[1]);
  if (ret != AUDMIX_OK) {
    LOG_ERROR("[Rec]Mixer open failed! ERR_CODE = 0x%x\n", ret);
    AudMixClose(m_hMix);
    m_hMix = nullptr;
    return RT_ERR_GENERIC;
  }
  m_bInit = TRUE;
  LOG_INFO("[Rec][Status]Init audio mixer.\n");
  return RT_OK;
}

u16 CAudMixer::MixAud16(u32 dwMode, TAudMixInput** pptIn, u32 dwNum, u32 dwSamples, TAudMixOutput* ptTotal,
                        TAudMixOutput** pptPerInput) {
  m_tParam.dwMode = dwMode;
  m_tParam.pptInputs = pptIn;
  // Example: dwNum 3 gives mask 0b111; 32 or more sets every bit, which avoids shifting a 32-bit
  // value by 32.
  m_tParam.dwChannelMask = dwNum >= 32 ? 0xFFFFFFFFu : ((1u << dwNum) - 1);
  m_tParam.pptOutputs = pptPerInput;
  m_tParam.ptTotal = ptTotal;
  m_tParam.dwSamples = dwSamples;
  const u32 ret = AudMixProcess(m_hMix, &m_tParam, nullptr);
  if (ret != AUDMIX_OK) {
    LOG_ERROR("[Rec]Mixer16Test: AudMixProcess() fail ! ErrId = %d\n", ret);
    return RT_ERR_GENERIC;
  }
  return RT_OK;
}

void CAudMixer::Destroy() {
  // Without a handle this returns at once, so a second Destroy does nothing.
  if (m_hMix == nullptr) return;
  const u32 ret = AudMixClose(m_hMix);
  if (ret != AUDMIX_OK) LOG_ERROR("[Rec]Mixer16Test: 句柄关闭失败, 错误码: %d\n", ret);
  m_hMix = nullptr;
}
