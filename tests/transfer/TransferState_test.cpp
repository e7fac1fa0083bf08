/*
 * Tests CTransferState's phase machine and the transfer registry. Each state case applies a list
 * of operations to a new state, then checks whether the last call was accepted, the resulting
 * phase, any pending stop and whether a transfer counts as in progress. The cases show that a
 * start before Prepare is kept until the files are ready, while an early stop is dropped and Reset
 * clears a pending start. The registry test stops transfers by index and checks that unregistering
 * moves later entries down.
 */
#include "transfer/TransferState.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "transfer/TransferRegistry.h"

namespace {

using Phase = CTransferState::Phase;

// Each operation the test can apply; Apply maps it to a call on the state.
enum class Op { kPrepare, kStart, kStop, kDrain, kComplete, kReset };

// Names the phases so that a mismatch prints readably.
const char* Name(Phase e) {
  switch (e) {
    case Phase::kIdle: return "idle";
    case Phase::kPrepared: return "prepared";
    case Phase::kReading: return "reading";
    case Phase::kDraining: return "draining";
    case Phase::kCompleting: return "completing";
  }
  return "?";
}

// Prepare, Drain and Complete report whether they were accepted; the calls that return nothing
// always count as accepted.
bool Apply(CTransferState* s, Op op) {
  switch (op) {
    case Op::kPrepare: return s->Prepare();
    case Op::kStart: s->RequestStart(); return true;
    case Op::kStop: s->RequestStop(); return true;
    case Op::kDrain: return s->Drain();
    case Op::kComplete: return s->Complete();
    case Op::kReset: s->Reset(); return true;
  }
  return false;
}

TEST(TransferStateTest, EachCallMovesTheTransferOnlyFromThePhasesItNames) {
  struct Case {
    const char* what;
    std::vector<Op> ops;
    bool lastAccepted;
    Phase want;
    bool stopWanted;
  };
  const Case kCases[] = {
      {"a new transfer is idle", {}, true, Phase::kIdle, false},
      {"prepared by the record and MP4 files", {Op::kPrepare}, true, Phase::kPrepared, false},
      {"started after being prepared", {Op::kPrepare, Op::kStart}, true, Phase::kReading, false},
      {"a start before the files waits for them", {Op::kStart, Op::kPrepare}, true, Phase::kReading, false},
      {"a second prepare is refused", {Op::kPrepare, Op::kPrepare}, false, Phase::kPrepared, false},
      {"a prepare while reading is refused", {Op::kPrepare, Op::kStart, Op::kPrepare}, false, Phase::kReading, false},
      {"a stop asks the reading pass to end", {Op::kPrepare, Op::kStart, Op::kStop}, true, Phase::kReading, true},
      {"a stop before the files is forgotten", {Op::kStop, Op::kPrepare}, true, Phase::kPrepared, false},
      {"flushed, it drains", {Op::kPrepare, Op::kStart, Op::kDrain}, true, Phase::kDraining, false},
      {"draining forgets the stop", {Op::kPrepare, Op::kStart, Op::kStop, Op::kDrain}, true, Phase::kDraining, false},
      {"a prepared transfer does not drain", {Op::kPrepare, Op::kDrain}, false, Phase::kPrepared, false},
      {"both ends in: completing", {Op::kPrepare, Op::kStart, Op::kDrain, Op::kComplete}, true, Phase::kCompleting,
       false},
      {"ends in before the read thread drains",
       {Op::kPrepare, Op::kStart, Op::kComplete, Op::kDrain},
       false,
       Phase::kCompleting,
       false},
      {"a stall and an end report complete once",
       {Op::kPrepare, Op::kStart, Op::kDrain, Op::kComplete, Op::kComplete},
       false,
       Phase::kCompleting,
       false},
      {"an end report to a prepared transfer is refused", {Op::kPrepare, Op::kComplete}, false, Phase::kPrepared,
       false},
      {"a start while draining changes nothing",
       {Op::kPrepare, Op::kStart, Op::kDrain, Op::kStart},
       true,
       Phase::kDraining,
       false},
      {"reset from any phase", {Op::kPrepare, Op::kStart, Op::kStop, Op::kReset}, true, Phase::kIdle, false},
      {"a start taken by reset does not begin the next transfer",
       {Op::kStart, Op::kReset, Op::kPrepare},
       true,
       Phase::kPrepared,
       false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    CTransferState s;
    bool accepted = true;
    // Only the acceptance of the last operation is kept; an empty list leaves it true.
    for (Op op : c.ops) accepted = Apply(&s, op);
    EXPECT_EQ(accepted, c.lastAccepted);
    EXPECT_EQ(Name(s.Get()), std::string(Name(c.want)));
    EXPECT_EQ(s.StopRequested(), c.stopWanted);
    // Every phase except idle counts as being in a transfer.
    EXPECT_EQ(s.InTransfer(), c.want != Phase::kIdle);
  }
}

struct FakeTransfer : ITransferStop {
  void StopTransfer() override { ++stops; }
  int stops = 0;
};

TEST(TransferRegistryTest, AStopReachesTheEntryAtItsIndexAndNoOther) {
  // The registry is shared by the whole program, so counts and indexes are taken relative to
  // whatever is already registered.
  const u32 before = RegisteredTransferCount();
  FakeTransfer a, b;
  RegisterTransfer(&a);
  RegisterTransfer(&b);
  // A null entry is not counted: the count grows by two.
  RegisterTransfer(nullptr);
  ASSERT_EQ(RegisteredTransferCount(), before + 2);
  EXPECT_TRUE(StopRegisteredTransfer(before + 1));
  EXPECT_EQ(a.stops, 0);
  EXPECT_EQ(b.stops, 1);
  UnregisterTransfer(&a);
  // With a unregistered, b has moved down to index before, and before+1 is past the end, so the
  // stop there is refused.
  EXPECT_TRUE(StopRegisteredTransfer(before));
  EXPECT_EQ(b.stops, 2);
  EXPECT_FALSE(StopRegisteredTransfer(before + 1));
  UnregisterTransfer(&b);
  EXPECT_EQ(RegisteredTransferCount(), before);
}

}  // namespace
