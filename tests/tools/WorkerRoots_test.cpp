// The worker's allowed roots: a path counts by where it really leads.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "queue/WorkerRoots.h"

namespace fs = std::filesystem;

namespace {

TEST(WorkerRoots, APathCountsByWhereItReallyLeads) {
  // The process id keeps each run's directory apart, and the earlier removal clears a leftover
  // tree, since create_symlink throws when its link already exists.
  const fs::path dir = fs::path(::testing::TempDir()) / ("workerroots_" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "root" / "rec");
  // "rootish" begins with the same letters as "root", so a plain string-prefix check would wrongly
  // allow its c.tmp.
  fs::create_directories(dir / "rootish");
  fs::create_directories(dir / "outside");
  std::ofstream(dir / "root" / "rec" / "a.tmp") << "x";
  std::ofstream(dir / "outside" / "b.tmp") << "x";
  std::ofstream(dir / "rootish" / "c.tmp") << "x";
  // Three links: a file inside the root leading out, a directory inside leading out, and a file
  // outside leading in, which is allowed and resolves to its target.
  fs::create_symlink(dir / "outside" / "b.tmp", dir / "root" / "rec" / "escape.tmp");
  fs::create_symlink(dir / "outside", dir / "root" / "outdir");
  fs::create_symlink(dir / "root" / "rec" / "a.tmp", dir / "outside" / "in.tmp");

  WorkerRoots roots;
  std::string error;
  ASSERT_TRUE(roots.Add((dir / "root").string(), &error)) << error;
  EXPECT_FALSE(roots.Add((dir / "none").string(), &error));

  using V = WorkerRoots::Verdict;
  const std::string root = (dir / "root").string(), out = (dir / "outside").string();
  // The later.tmp rows name files that do not exist: under the root they are kMissing, but through
  // outdir or outside they are refused.
  struct Case {
    std::string path;
    V verdict;
    std::string says;      // in the reason
    std::string resolved;  // for kAllowed
  } const kCases[] = {
      {root + "/rec/a.tmp", V::kAllowed, "", root + "/rec/a.tmp"},
      {root + "/rec/../rec/a.tmp", V::kAllowed, "", root + "/rec/a.tmp"},
      {out + "/in.tmp", V::kAllowed, "", root + "/rec/a.tmp"},
      {root + "/rec/escape.tmp", V::kRefused, "outside the worker's allowed roots", ""},
      {root + "/outdir/b.tmp", V::kRefused, "(really " + out + "/b.tmp)", ""},
      {root + "/../outside/b.tmp", V::kRefused, "outside the worker's allowed roots", ""},
      {(dir / "rootish" / "c.tmp").string(), V::kRefused, "outside the worker's allowed roots", ""},
      {"rec/a.tmp", V::kRefused, "not an absolute path", ""},
      {root + "/rec/later.tmp", V::kMissing, "does not exist", ""},
      {root + "/outdir/later.tmp", V::kRefused, "outside the worker's allowed roots", ""},
      {out + "/later.tmp", V::kRefused, "outside the worker's allowed roots", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.path);
    std::string resolved, reason;
    EXPECT_EQ(roots.Check(c.path, "the recording", &resolved, &reason), c.verdict) << reason;
    // An empty `says` always passes, because find of an empty string returns 0.
    EXPECT_NE(reason.find(c.says), std::string::npos) << reason;
    if (c.verdict == V::kAllowed) {
      EXPECT_EQ(resolved, c.resolved);
    }
  }
  // An ASSERT failing above returns from the test first, so the tree then stays behind.
  fs::remove_all(dir);
}

}  // namespace
