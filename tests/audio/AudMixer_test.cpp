/*
 * Tests the mixer three ways: through the CAudMixer wrapper, through the AudMixOpen, AudMixProcess
 * and AudMixClose handle calls, and through the MixSum16Q8 kernel directly. Gains are Q8 fixed
 * point, so 256 is unity, 128 halves and 512 doubles, as the expected sums show. MixRig builds the
 * input descriptors and a zeroed total buffer for the wrapper tests. Each handle test opens a
 * handle, runs its cases on it and closes it.
 */
#include "audio/AudMixer.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "audio/MixKernels.h"
#include "recordtransfer/rt_results.h"

namespace {

// ptrs points into desc, and desc points into in. Copying a rig would leave the copy pointing into
// the original's buffers.
struct MixRig {
  std::vector<std::vector<s16>> in;
  std::vector<TAudMixInput> desc;
  std::vector<TAudMixInput*> ptrs;
  std::vector<s16> total;
  TAudMixOutput tTotal{};

  MixRig(const std::vector<std::vector<s16>>& inputs, s32 gain) : in(inputs) {
    // desc is sized once before any address is taken, so the pointers pushed below stay valid.
    desc.resize(in.size());
    for (size_t i = 0; i < in.size(); ++i) desc[i] = TAudMixInput{in[i].data(), gain};
    for (auto& d : desc) ptrs.push_back(&d);
    // The total has the first input's length, or is empty when there are no inputs.
    total.assign(in.empty() ? 0 : in[0].size(), 0);
    tTotal.pSamples = total.data();
  }
};

TEST(AudMixer, TwoInputsAtHalfGainAverage) {
  CAudMixer mixer;
  ASSERT_EQ(0, mixer.Init());
  // At gain 128 each input is halved: 1000 gives 500 and 3000 gives 1500, so every output sample
  // is 2000.
  MixRig rig({std::vector<s16>(1024, 1000), std::vector<s16>(1024, 3000)}, 128);
  ASSERT_EQ(0, mixer.MixAud16(AUDMIX_MODE_16_GAIN, rig.ptrs.data(), 2, 1024, &rig.tTotal, nullptr));
  for (s16 v : rig.total) ASSERT_EQ(2000, v);
}

TEST(AudMixer, LoudInputsSaturate) {
  CAudMixer mixer;
  ASSERT_EQ(0, mixer.Init());
  const struct {
    s16 sample;
    s16 expect;
  } kCases[] = {{32767, 32767}, {-32768, -32768}, {100, 200}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.sample);
    MixRig rig({std::vector<s16>(16, c.sample)}, 512);
    ASSERT_EQ(0, mixer.MixAud16(AUDMIX_MODE_16_GAIN, rig.ptrs.data(), 1, 16, &rig.tTotal, nullptr));
    EXPECT_EQ(c.expect, rig.total[0]);
  }
}

TEST(AudMixer, SampleCountLimitPerMode) {
  AudMixHandle h = nullptr;
  u32 info = 0;
  ASSERT_EQ(AUDMIX_OK, AudMixOpen(&h, &info, nullptr));
  // The buffers are s32, which leaves room for both widths. They hold 2305 samples so that the
  // over-limit cases still have buffers.
  std::vector<s32> a(2305, 1), out(2305), o1(2305);
  TAudMixInput in{a.data(), 256};
  TAudMixInput* ins[AUDMIX_MAX_INPUTS] = {&in};
  TAudMixOutput tot{out.data(), 0}, per{o1.data(), 0};
  TAudMixOutput* pers[AUDMIX_MAX_INPUTS] = {&per};
  const struct {
    u32 mode, samples, expect;
  } kCases[] = {
      {AUDMIX_MODE_16_GAIN, 2304, AUDMIX_OK},        {AUDMIX_MODE_16_GAIN, 2305, AUDMIX_ERR_SAMPLES16},
      {AUDMIX_MODE_16_MINUS_ONE, 2305, AUDMIX_ERR_SAMPLES16}, {AUDMIX_MODE_32_MINUS_ONE, 2304, AUDMIX_OK},
      {AUDMIX_MODE_32_MINUS_ONE, 2305, AUDMIX_ERR_SAMPLES32}, {3, 16, AUDMIX_ERR_MODE},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " samples " << c.samples);
    TAudMixParam p{c.mode, ins, 1, pers, &tot, c.samples};
    EXPECT_EQ(c.expect, AudMixProcess(h, &p, nullptr));
  }
  TAudMixParam p{AUDMIX_MODE_16_GAIN, ins, 1, pers, &tot, 16};
  // A null handle or null parameter block is refused before any mixing, and so is a null
  // out-pointer on open. Close accepts null.
  EXPECT_EQ(AUDMIX_ERR_PROC_PARAM, AudMixProcess(nullptr, &p, nullptr));
  EXPECT_EQ(AUDMIX_ERR_PROC_PARAM, AudMixProcess(h, nullptr, nullptr));
  EXPECT_EQ(AUDMIX_ERR_OPEN_PARAM, AudMixOpen(nullptr, &info, nullptr));
  EXPECT_EQ(AUDMIX_OK, AudMixClose(h));
  EXPECT_EQ(AUDMIX_OK, AudMixClose(nullptr));
}

TEST(AudMixer, UnknownModeIsRefusedByWrapper) {
  CAudMixer mixer;
  ASSERT_EQ(0, mixer.Init());
  MixRig rig({std::vector<s16>(16, 1)}, 256);
  // The wrapper reports the kernel's mode error as RT_ERR_GENERIC.
  EXPECT_EQ(RT_ERR_GENERIC, mixer.MixAud16(3, rig.ptrs.data(), 1, 16, &rig.tTotal, nullptr));
}

TEST(AudMixer, MinusOneOutputsHoldTheOthers) {
  AudMixHandle h = nullptr;
  u32 info = 0;
  ASSERT_EQ(AUDMIX_OK, AudMixOpen(&h, &info, nullptr));
  const u32 n = 64;
  {  // 16-bit with gains
    std::vector<s16> a(n, 100), b(n, 200), c(n, 400), tot(n), oa(n), ob(n), oc(n);
    TAudMixInput ia{a.data(), 256}, ib{b.data(), 256}, ic{c.data(), 256};
    TAudMixInput* ins[AUDMIX_MAX_INPUTS] = {&ia, &ib, &ic};
    TAudMixOutput t{tot.data(), 0}, pa{oa.data(), 0}, pb{ob.data(), 0}, pc{oc.data(), 0};
    TAudMixOutput* pers[AUDMIX_MAX_INPUTS] = {&pa, &pb, &pc};
    // The input field is 7 for three inputs here and 3 for two inputs below, one bit per filled
    // slot.
    TAudMixParam p{AUDMIX_MODE_16_MINUS_ONE, ins, 7, pers, &t, n};
    ASSERT_EQ(AUDMIX_OK, AudMixProcess(h, &p, nullptr));
    // The total is 100+200+400 = 700. Each minus-one output is the total without its own input:
    // 600, 500 and 300.
    EXPECT_EQ(700, tot[0]);
    EXPECT_EQ(600, oa[n - 1]);
    EXPECT_EQ(500, ob[0]);
    EXPECT_EQ(300, oc[0]);
  }
  {  // 32-bit, no gains, clamped
    // 2e9 + 2e9 exceeds the s32 range, so the total clamps to 2147483647. Each minus-one output is
    // the other input alone and fits.
    std::vector<s32> a(n, 2000000000), b(n, 2000000000), tot(n), oa(n), ob(n);
    TAudMixInput ia{a.data(), 0}, ib{b.data(), 0};
    TAudMixInput* ins[AUDMIX_MAX_INPUTS] = {&ia, &ib};
    TAudMixOutput t{tot.data(), 0}, pa{oa.data(), 0}, pb{ob.data(), 0};
    TAudMixOutput* pers[AUDMIX_MAX_INPUTS] = {&pa, &pb};
    TAudMixParam p{AUDMIX_MODE_32_MINUS_ONE, ins, 3, pers, &t, n};
    ASSERT_EQ(AUDMIX_OK, AudMixProcess(h, &p, nullptr));
    EXPECT_EQ(2147483647, tot[0]);
    EXPECT_EQ(2000000000, oa[0]);
  }
  EXPECT_EQ(AUDMIX_OK, AudMixClose(h));
}

// The kernel against a plain per-sample reference on random input.
TEST(AudMixer, KernelMatchesReference) {
  // The fixed seed makes a failing sample reproducible.
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> sample(-32768, 32767), gain(-512, 512);
  const u32 n = 1000, inputs = 6;
  std::vector<std::vector<s16>> in(inputs, std::vector<s16>(n));
  std::vector<const s16*> ptrs;
  std::vector<s32> gains;
  for (auto& v : in) {
    for (auto& s : v) s = static_cast<s16>(sample(rng));
    ptrs.push_back(v.data());
    gains.push_back(gain(rng));
  }
  std::vector<s32> acc(n);
  std::vector<s16> out(n);
  MixSum16Q8(ptrs.data(), gains.data(), inputs, n, acc.data(), out.data());
  for (u32 k = 0; k < n; ++k) {
    long long sum = 0;
    // The reference sums in 64 bits, shifts once after summing (rounding toward minus infinity)
    // and then clamps. The worst case, 6 × 32768 × 512 ≈ 1.0e8, fits the kernel's s32 accumulator.
    for (u32 i = 0; i < inputs; ++i) sum += static_cast<long long>(in[i][k]) * gains[i];
    long long v = sum >> 8;
    v = v > 32767 ? 32767 : (v < -32768 ? -32768 : v);
    ASSERT_EQ(v, out[k]) << "sample " << k;
  }
}

}  // namespace
