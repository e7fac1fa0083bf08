/*
 * Tests a CTaskCreate base class through small subclasses whose RealTaskProcess bodies run on the
 * task threads and poll their own m_pTaskRunning slot, stopping once DestroyTask clears it. The
 * tests pin down four behaviours. DestroyTask joins the threads before returning, even when a body
 * has called it itself. Creating tasks again first stops the earlier ones. A body that returns on
 * its own clears its running flag. Destroying the owner joins its tasks.
 */
#include "base/TaskCreate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/TelnetCapture.h"

namespace {

// Counts loop turns per task and records that each body has left.
class CountingTask : public CTaskCreate {
 public:
  // DestroyTask runs in the derived destructor because the bodies read members of the derived
  // class, such as turns and exited, which would already be destroyed if the threads outlived this
  // destructor.
  ~CountingTask() override { DestroyTask(); }
  void RealTaskProcess(u32 nTaskId) override {
    // Each task polls only its own slot, so clearing the flag is what ends the loop; turns counts
    // the passes, which proves the thread really ran.
    while (m_pTaskRunning[nTaskId]) {
      ++turns[nTaskId];
      plat::SleepMs(1);
    }
    ++exited;
  }
  bool Running(u32 i) const { return m_pTaskRunning[i] != FALSE; }
  bool Created(u32 i) const { return m_pTaskCreated[i] != FALSE; }

  // Indexed by task id; the tests here create at most two CountingTask tasks.
  std::atomic<u32> turns[4] = {};
  std::atomic<u32> exited{0};
};

// Polls without a time limit; a hang is left to the test's own time-out.
void WaitUntil(const std::function<bool()>& cond) {
  while (!cond()) plat::SleepMs(1);
}

TEST(TaskCreate, ZeroTasksStartNothingAndDestroyWithoutTasksSays1002) {
  CountingTask task;
  EXPECT_EQ(task.CreateTask(0), 0u);
  EXPECT_EQ(task.GetTaskNum(), 0u);
  // With no tasks created, DestroyTask reports 1002 instead of 0.
  EXPECT_EQ(task.DestroyTask(), 1002u);
}

TEST(TaskCreate, TasksRunUntilDestroyAndNoBodyRunsAfterIt) {
  CountingTask task;
  char name0[] = "videoDec", name1[] = "videoComp";
  char* names[] = {name0, name1};
  u32 priorities[] = {TASK_PRI_HIGHEST, TASK_PRI_NORMAL};
  u32 affinity[] = {1, 3};
  // Constructed before CreateTask so the "create task name" lines are captured.
  TelnetCapture telnet;
  ASSERT_EQ(task.CreateTask(2, priorities, names, affinity), 0u);
  EXPECT_EQ(task.GetTaskNum(), 2u);
  EXPECT_TRUE(task.Created(0));
  // Waiting until both bodies have looped once means exited == 2 afterwards shows they were
  // stopped, not that they never started.
  WaitUntil([&] { return task.turns[0] > 0 && task.turns[1] > 0; });
  EXPECT_EQ(task.DestroyTask(), 0u);
  // Joined: both bodies have returned, and flags are cleared.
  EXPECT_EQ(task.exited, 2u);
  EXPECT_FALSE(task.Running(0));
  EXPECT_FALSE(task.Created(1));
  std::string out = telnet.Text();
  EXPECT_NE(out.find("\033[36mcreate task name[0]: videoDec\033[m\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\033[36mcreate task name[1]: videoComp\033[m\n"), std::string::npos) << out;
}

TEST(TaskCreate, RunningFlagIsSetWhenCreateTaskReturns) {
  CountingTask task;
  ASSERT_EQ(task.CreateTask(1), 0u);
  // Checked at once, without waiting: CreateTask must set the flag before returning, or a body
  // that starts late would see it clear and leave.
  EXPECT_TRUE(task.Running(0));
  EXPECT_EQ(task.DestroyTask(), 0u);
  EXPECT_EQ(task.exited, 1u);
}

class SelfEndingTask : public CTaskCreate {
 public:
  ~SelfEndingTask() override { DestroyTask(); }
  void RealTaskProcess(u32) override { ran = true; }
  bool Running() const { return m_pTaskRunning[0] != FALSE; }
  std::atomic<bool> ran{false};
};

TEST(TaskCreate, BodyReturningOnItsOwnClearsItsRunningFlag) {
  SelfEndingTask task;
  ASSERT_EQ(task.CreateTask(1), 0u);
  // The body returns without DestroyTask; the later DestroyTask still reports 0.
  WaitUntil([&] { return !task.Running(); });
  EXPECT_TRUE(task.ran);
  EXPECT_EQ(task.DestroyTask(), 0u);
}

// A body that stops its own task set, as a reader thread does at the end.
class SelfStoppingTask : public CTaskCreate {
 public:
  ~SelfStoppingTask() override { DestroyTask(); }
  void RealTaskProcess(u32) override {
    // Calls DestroyTask from its own thread; 99 in result marks "not yet called".
    result = DestroyTask();
    while (!release) plat::SleepMs(1);
    ++exited;
  }
  std::atomic<u32> result{99};
  std::atomic<bool> release{false};
  std::atomic<u32> exited{0};
};

TEST(TaskCreate, BodyMayDestroyItsOwnTasksAndOwnerStillWaitsForIt) {
  SelfStoppingTask task;
  ASSERT_EQ(task.CreateTask(1), 0u);
  WaitUntil([&] { return task.result != 99u; });
  EXPECT_EQ(task.result, 0u);
  // Releasing 20 ms later forces the owner's DestroyTask below to block until this body leaves its
  // wait.
  std::thread releaser([&] {
    plat::SleepMs(20);
    task.release = true;
  });
  // The thread was detached, yet DestroyTask does not return before the body.
  task.DestroyTask();
  EXPECT_EQ(task.exited, 1u);
  releaser.join();
}

TEST(TaskCreate, CreatingAgainStopsTheEarlierTasksFirst) {
  CountingTask task;
  ASSERT_EQ(task.CreateTask(2), 0u);
  // Before starting the single new task, the second CreateTask stops and joins both earlier
  // bodies, hence exited == 2.
  ASSERT_EQ(task.CreateTask(1), 0u);
  EXPECT_EQ(task.exited, 2u);
  EXPECT_EQ(task.GetTaskNum(), 1u);
  EXPECT_EQ(task.DestroyTask(), 0u);
  EXPECT_EQ(task.exited, 3u);
}

// Reports the end of its body to a counter that outlives it.
class ReportingTask : public CTaskCreate {
 public:
  explicit ReportingTask(std::atomic<u32>* exited) : exited_(exited) {}
  ~ReportingTask() override { DestroyTask(); }
  void RealTaskProcess(u32 nTaskId) override {
    while (m_pTaskRunning[nTaskId]) plat::SleepMs(1);
    ++*exited_;
  }

 private:
  std::atomic<u32>* exited_;
};

TEST(TaskCreate, DestroyingTheOwnerJoinsItsTasks) {
  std::atomic<u32> exited{0};
  // Allocated on the heap so the delete runs the destructor at a known point; the counter lives
  // outside so it can still be read afterwards.
  auto* task = new ReportingTask(&exited);
  ASSERT_EQ(task->CreateTask(3), 0u);
  delete task;
  EXPECT_EQ(exited, 3u);
}

}  // namespace
