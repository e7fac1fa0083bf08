/*
 * Tests system helpers: CPU identification that decides hardware codec support, module path
 * lookup, shared-library loading, disk free space, aligned allocation, and a budgeted memory arena
 * with a debug report. Where a real source would vary, the test injects one: a fake CPUID through
 * Sys_SetCpuidSource, a fake free-space source, and the arena mode through an environment
 * variable. Each is reset after use. Most checks search messages captured by TelnetCapture or from
 * stdout.
 */
#include "base/SysUtils.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/Platform.h"
#include "base/TelnetCapture.h"
#include "base/TestDir.h"

namespace {

// ---- Processor test with a simulated CPUID ----

const char* g_vendor = "GenuineIntel";
u32 g_leaf1_eax = 0;

// The registers are regs[0..3] as EAX, EBX, ECX, EDX. Leaf 0 places the 12-character vendor string
// in EBX, EDX, ECX order, leaf 1 returns g_leaf1_eax in EAX, and any other leaf returns zeros, so
// g_vendor needs at least 12 characters.
void FakeCpuid(u32 leaf, u32 regs[4]) {
  memset(regs, 0, 4 * sizeof(u32));
  if (leaf == 0) {
    memcpy(&regs[1], g_vendor, 4);      // EBX
    memcpy(&regs[3], g_vendor + 4, 4);  // EDX
    memcpy(&regs[2], g_vendor + 8, 4);  // ECX
  } else if (leaf == 1) {
    regs[0] = g_leaf1_eax;
  }
}

// EAX of leaf 1 for family 6 and a model number including extended bits.
u32 Family6Eax(u32 model, u32 stepping) {
  // The high nibble of the model goes to the extended-model bits 16-19 and the low nibble to bits
  // 4-7. Family 6 goes in bits 8-11 and the stepping in bits 0-3. For model 0x9E and stepping 10
  // this gives 0x906EA.
  return ((model >> 4) << 16) | (6u << 8) | ((model & 0xF) << 4) | stepping;
}

class CpuTest : public testing::Test {
 protected:
  // Calls under this fixture read the fake CPUID, and TearDown clears it so that later tests do
  // not.
  void SetUp() override { Sys_SetCpuidSource(&FakeCpuid); }
  void TearDown() override { Sys_SetCpuidSource(nullptr); }
};

TEST_F(CpuTest, MicroArchitectureDecidesHardwareEncoding) {
  struct Case {
    u32 model;
    const char* name;
    BOOL32 hw;
  };
  // Each model maps to a micro-architecture name line and a support verdict. Model 151 has no
  // name, so it prints <Unknow> and support is FALSE.
  const Case kCases[] = {
      {0x9E, "KabyLake/CoffeeLake - 14 nm", TRUE},
      {0x3C, "Haswell - 22 nm", FALSE},
      {78, "Skylake - 14 nm", TRUE},
      {102, "CannonLake - 14 nm", TRUE},
      {126, "IceLake - 10 nm", TRUE},
      {87, "Knights Landing", FALSE},
      {45, "SandyBridge - 32 nm", FALSE},
      {151, "<Unknow>", FALSE},
  };
  g_vendor = "GenuineIntel";
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << "model " << c.model);
    g_leaf1_eax = Family6Eax(c.model, 10);
    TelnetCapture telnet;
    EXPECT_EQ(IsSupportHwCodec(), c.hw);
    std::string out = telnet.Text();
    EXPECT_NE(out.find(std::string("Micro_architecture: ") + c.name + "\n"), std::string::npos) << out;
    EXPECT_NE(out.find(c.hw ? "Current Intel CPU support HW Codec." : "Current Intel CPU don't support HW Codec."),
              std::string::npos);
  }
}

TEST_F(CpuTest, SignatureFieldsAreDecoded) {
  g_vendor = "GenuineIntel";
  // Bit 12 sets the processor type field to 1. The printout must show it as type 0x1, along with
  // the combined model 0x9e.
  g_leaf1_eax = Family6Eax(0x9E, 0xA) | (1u << 12);  // type 1
  TelnetCapture telnet;
  IsSupportHwCodec();
  std::string out = telnet.Text();
  for (const char* line : {"----- Cpu Signature ----- \n", "    type: 0x1 \n", "  family: 0x6 \n", "   model: 0x9e \n",
                           "stepping: 0xa \n", "cpu_vendor: GenuineIntel\n"}) {
    EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
  }
}

TEST_F(CpuTest, OtherVendorsNeverTryHardwareEncoding) {
  g_leaf1_eax = Family6Eax(0x9E, 0);
  struct Case {
    const char* vendor;
    const char* message;
  };
  const Case kCases[] = {
      {"AuthenticAMD", "Current CPU is AMD, don't support HW Codec."},
      {"CentaurHauls", "Current CPU isn't GenuineIntel, don't support HW Codec."},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.vendor);
    g_vendor = c.vendor;
    TelnetCapture telnet;
    // Non-Intel vendors are refused even with a model that Intel support accepts. cpu_vendor
    // reports 1 for them and 0 for GenuineIntel.
    EXPECT_EQ(IsSupportHwCodec(), FALSE);
    EXPECT_EQ(cpu_vendor(), 1u);
    EXPECT_NE(telnet.Text().find(c.message), std::string::npos);
  }
  g_vendor = "GenuineIntel";
  EXPECT_EQ(cpu_vendor(), 0u);
}

// ---- Module path ----

TEST(GetModulePath, GivesTheDirectoryWithItsSeparator) {
  char path[MAX_MC_PATH];
  // The address of GetModulePath selects the module that contains it, whose directory must be a
  // prefix of the program path given by plat::ModulePathOf.
  ASSERT_TRUE(GetModulePath(path, sizeof(path), reinterpret_cast<const void*>(&GetModulePath), nullptr));
  std::string dir = path;
  ASSERT_FALSE(dir.empty());
  EXPECT_EQ(dir.back(), '/');
  std::string exe = plat::ModulePathOf(nullptr);  // the test program itself
  EXPECT_EQ(exe.compare(0, dir.size(), dir), 0) << exe << " vs " << dir;
}

TEST(GetModulePath, NeedsRoomForTheTerminator) {
  char path[MAX_MC_PATH];
  ASSERT_TRUE(GetModulePath(path, sizeof(path), nullptr, nullptr));
  const u32 len = static_cast<u32>(strlen(path));
  char exact[MAX_MC_PATH];
  TelnetCapture telnet;
  // A buffer of exactly strlen bytes leaves no room for the terminator and is refused, and the log
  // shows both sizes equal. One more byte succeeds and gives the same path.
  EXPECT_FALSE(GetModulePath(exact, len, nullptr, nullptr));
  char expect[96];
  snprintf(expect, sizeof(expect), "Input buffer is too small. dwBufSize=%u,PathSize=%u\n", len, len);
  EXPECT_NE(telnet.Text().find(expect), std::string::npos) << telnet.Text();
  EXPECT_TRUE(GetModulePath(exact, len + 1, nullptr, nullptr));
  EXPECT_STREQ(exact, path);
}

TEST(GetModulePath, RejectsNullBufferAndUnknownModule) {
  char path[16];
  TelnetCapture telnet;
  EXPECT_FALSE(GetModulePath(nullptr, 16, nullptr, nullptr));
  EXPECT_FALSE(GetModulePath(path, 0, nullptr, nullptr));
  EXPECT_FALSE(GetModulePath(path, sizeof(path), nullptr, "no_such_module_xyz"));
  std::string out = telnet.Text();
  // The null buffer and the zero size each log the invalid-parameter line, hence the count of 2.
  // The unknown module name fails in the lookup instead.
  EXPECT_EQ(CountOf(out, "Input param is invalid. pPath="), 2u) << out;
  EXPECT_NE(out.find("GetModuleFileNameA() failed."), std::string::npos) << out;
}

// ---- Loading, version, disk ----

TEST(SysDll, LoadsAndLooksUpWithMessages) {
  TelnetCapture telnet;
  EXPECT_EQ(Sys_DLL_Load(nullptr), nullptr);
  EXPECT_EQ(Sys_DLL_Load("/nonexistent/libnothing.so"), nullptr);
  void* libm = Sys_DLL_Load("libm.so.6");
  ASSERT_NE(libm, nullptr);
  EXPECT_NE(Sys_DLL_GetProcAddress(libm, "cos"), nullptr);
  // A symbol that libm lacks returns null and is logged by name.
  EXPECT_EQ(Sys_DLL_GetProcAddress(libm, "no_such_entry"), nullptr);
  std::string out = telnet.Text();
  EXPECT_NE(out.find("Input param is invalid. DllName=NULL\n"), std::string::npos) << out;
  EXPECT_NE(out.find("LoadLibrary 'libm.so.6' wants to load '"), std::string::npos) << out;
  EXPECT_NE(out.find("GetProcAddress() failed!:FuncName=no_such_entry\n"), std::string::npos) << out;
}

TEST(SysUtils, DiskFreeSpaceOfAnExistingDirectory) {
  TestDir dir;
  u64 free_bytes = 0;
  std::wstring wdir = plat::Utf8ToWide(dir.Path().c_str());
  // A result of 0 means success, with the free byte count written through the pointer. A null path
  // gives a nonzero result.
  EXPECT_EQ(Sys_GetDiskFreeSpace(wdir.c_str(), &free_bytes), 0u);
  EXPECT_GT(free_bytes, 0u);
  EXPECT_NE(Sys_GetDiskFreeSpace(nullptr, &free_bytes), 0u);
}

TEST(SysUtils, DiskFreeSpaceFailureIsReportedWithTheCallName) {
  // The fake source's 5 is returned as the error code and is logged under the call name
  // GetDiskFreeSpaceExA.
  plat::SetFreeSpaceSource([](const std::string&, u64*) { return 5; });
  TelnetCapture telnet;
  u64 free_bytes = 0;
  EXPECT_EQ(Sys_GetDiskFreeSpace(L"/x", &free_bytes), 5u);
  plat::SetFreeSpaceSource(nullptr);
  EXPECT_NE(telnet.Text().find("[M][][GetDiskFreeSpaceExA][ErrId:5] "), std::string::npos) << telnet.Text();
}

// ---- Aligned blocks and the arena ----

TEST(AlignedMalloc, BlocksAreAlignedAndFreeable) {
  // Alignments 0 and 1 only have to return usable memory, while larger ones must divide the
  // returned address.
  for (u32 align : {0u, 1u, 16u, 64u, 128u}) {
    SCOPED_TRACE(align);
    for (u32 size : {1u, 100u, 4096u}) {
      u8* p = static_cast<u8*>(AlignedMalloc(size, align));
      ASSERT_NE(p, nullptr);
      if (align > 1) {
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % align, 0u);
      }
      memset(p, 0xAB, size);
      AlignedFree(p);
    }
  }
  AlignedFree(nullptr);
}

class ArenaTest : public testing::Test {
 protected:
  void SetMode(const char* mode) { plat::SetEnv("ZQX_VideoManage_MODE", mode); }
  void TearDown() override { plat::SetEnv("ZQX_VideoManage_MODE", nullptr); }
  // Every other arena parameter is zero-initialised, so only the byte budget is set.
  TArenaParam Budget(u32 bytes) {
    TArenaParam p = {};
    p.dwBudgetBytes = bytes;
    return p;
  }
};

TEST_F(ArenaTest, BudgetCountsTheAlignment) {
  SetMode(nullptr);
  TArenaParam param = Budget(100);
  TMemArena* arena = nullptr;
  ASSERT_EQ(ArenaCreate(&arena, &param), 0);
  EXPECT_EQ(ArenaAlloc(arena, 100, 16, 0, __FILE__, __LINE__), nullptr);  // needs 116
  void* block = ArenaAlloc(arena, 84, 16, 0, __FILE__, __LINE__);          // needs exactly 100
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 16, 0u);
  memset(block, 1, 84);
  // The 84-byte block at alignment 16 used the whole 100-byte budget, so even a one-byte block
  // with no alignment is refused.
  EXPECT_EQ(ArenaAlloc(arena, 1, 0, 0, __FILE__, __LINE__), nullptr);
  EXPECT_EQ(ArenaDestroy(arena), 0);
}

TEST_F(ArenaTest, RejectsBadArguments) {
  TArenaParam param = Budget(64);
  TMemArena* arena = nullptr;
  // Create without a parameter or without an output pointer returns -1. Allocating from a null
  // arena or allocating zero bytes returns null, and destroying null returns -1.
  EXPECT_EQ(ArenaCreate(&arena, nullptr), -1);
  EXPECT_EQ(ArenaCreate(nullptr, &param), -1);
  EXPECT_EQ(ArenaAlloc(nullptr, 8, 16, 0, "", 0), nullptr);
  ASSERT_EQ(ArenaCreate(&arena, &param), 0);
  EXPECT_EQ(ArenaAlloc(arena, 0, 16, 0, "", 0), nullptr);
  EXPECT_EQ(ArenaDestroy(nullptr), -1);
  EXPECT_EQ(ArenaDestroy(arena), 0);
}

TEST_F(ArenaTest, DebugModeReportsBlocksAndAGuardOverwrittenAfterTheBlock) {
  SetMode("1");
  TArenaParam param = Budget(18696);
  TMemArena* arena = nullptr;
  ASSERT_EQ(ArenaCreate(&arena, &param), 0);
  // The dump below shows the fourth argument, 220 (0xdc), in the untouched bytes after the block,
  // next to the 0x11 written one byte past its end.
  u8* a = static_cast<u8*>(ArenaAlloc(arena, 18456, 64, 220, "mixcore.c", 42));
  u8* b = static_cast<u8*>(ArenaAlloc(arena, 100, 16, 220, "other.c", 7));
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 64, 0u);
  memset(a, 0, 18456);  // the user's area is free to use
  a[18456] = 0x11;      // one byte past it
  testing::internal::CaptureStdout();
  EXPECT_EQ(ArenaDestroy(arena), 0);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("\r\n============= $videomanager: memory usage list =============\r\n"), std::string::npos);
  EXPECT_NE(out.find("    18456 bytes, alloc at mixcore.c \tline:42\r\n"), std::string::npos) << out;
  EXPECT_NE(out.find("      100 bytes, alloc at other.c \tline:7\r\n"), std::string::npos) << out;
  // Only block a's trailing guard is damaged, so one overflow-after and no overflow-before are
  // reported. The summary counts both blocks as leaking, with 18456 + 100 = 18556 bytes.
  EXPECT_EQ(CountOf(out, "memory overflow-after at \r\n\t[mixcore.c] line:42!\r\n"), 1u) << out;
  EXPECT_EQ(CountOf(out, "memory overflow-before"), 0u) << out;
  EXPECT_NE(out.find("[offset:18456] 0x11 0xdc 0xdc 0xdc .... .... \r\n"), std::string::npos) << out;
  EXPECT_NE(out.find("===== $leaking: 2 , $total 18556 bytes, $overflow:1 =====\r\n\r\n"), std::string::npos) << out;
}

TEST_F(ArenaTest, DebugModeReportsAGuardOverwrittenBeforeTheBlock) {
  SetMode("1");
  TArenaParam param = Budget(1000);
  TMemArena* arena = nullptr;
  ASSERT_EQ(ArenaCreate(&arena, &param), 0);
  u8* a = static_cast<u8*>(ArenaAlloc(arena, 32, 16, 0x5A, "x.c", 3));
  ASSERT_NE(a, nullptr);
  // The dump starts at offset -2, where the 0 was written. Offset -1 still shows the fill 0x5a,
  // and the two values after it are the block's first bytes.
  a[-2] = 0;
  testing::internal::CaptureStdout();
  ArenaDestroy(arena);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(CountOf(out, "memory overflow-before at \r\n\t[x.c] line:3!\r\n"), 1u) << out;
  EXPECT_NE(out.find("[offset:-2] 0x0 0x5a 0x0 0x0 .... .... \r\n"), std::string::npos) << out;
  EXPECT_NE(out.find("$overflow:1 ="), std::string::npos) << out;
}

TEST_F(ArenaTest, NormalModePrintsNothing) {
  SetMode("0");
  TArenaParam param = Budget(256);
  TMemArena* arena = nullptr;
  ASSERT_EQ(ArenaCreate(&arena, &param), 0);
  ASSERT_NE(ArenaAlloc(arena, 64, 16, 1, "x.c", 1), nullptr);
  testing::internal::CaptureStdout();
  ArenaDestroy(arena);
  // With mode 0, destroying an arena that still holds a block prints no report.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

}  // namespace
