/*
 * Runs the export job registry against temporary files and real child processes, and checks the
 * lock that refuses work after a fault. A job enters through begin, which hands back a lease;
 * releasing or destroying the lease removes the entry and, unless keep_output was called, cleans
 * up the job's files. Cancelling flags the running jobs and signals their processes but leaves the
 * entries for the leases to remove. Managers are declared before their leases and so outlive them.
 */
#include <chrono>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "error.hpp"
#include "media/job.hpp"
#include "platform/process.hpp"
#include "support/fixtures.hpp"
#include "sync/poison_mutex.hpp"

namespace velora::media {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Asks for one more job and hands back the error that refused it. Should begin succeed, the lease
// ends inside the try block and frees its slot, the test is marked failed and an error with an
// empty message is returned.
AppError refusal_of(ProcessManager& manager) {
  try {
    JobLease lease = manager.begin(0, "/nowhere/a.partial.mp4", "/nowhere/a.mp4");
  } catch (const AppError& e) {
    return e;
  }
  ADD_FAILURE() << "begin was not refused";
  return AppError::message("");
}

TEST(Registry, HandsOutIncreasingIdsAndRefusesTheNinthJob) {
  ProcessManager manager;
  std::vector<JobLease> leases;
  std::vector<std::uint64_t> ids;
  for (int i = 0; i < 8; ++i) {
    leases.push_back(manager.begin(100 + i, "p", "o"));
    ids.push_back(leases.back().id());
  }
  EXPECT_EQ(ids, (std::vector<std::uint64_t>{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(manager.active_jobs(), 8u);

  AppError busy = refusal_of(manager);
  EXPECT_TRUE(busy.is_busy());
  EXPECT_EQ(busy.user_message(), "Another export is already running.");

  // A refused registration uses no id; a freed slot is usable again and ids keep growing.
  leases[2].keep_output();
  leases[2].release();
  leases[2] = manager.begin(0, "p", "o");
  // Eight ids went to the first jobs and none to the refused one, so the next is 9, although the
  // slot it fills held id 3.
  EXPECT_EQ(leases[2].id(), 9u);
  manager.finish(42, true);  // unknown: nothing happens
  EXPECT_EQ(manager.active_jobs(), 8u);
}

TEST(Registry, CancelAllRefusesNewJobsUntilCleared) {
  ProcessManager manager;
  EXPECT_FALSE(manager.cancel_requested());
  EXPECT_TRUE(manager.request_cancel_all());  // nothing running: still true
  EXPECT_TRUE(manager.cancel_requested());
  AppError cancelled = refusal_of(manager);
  EXPECT_TRUE(cancelled.is_cancelled());
  EXPECT_EQ(cancelled.user_message(), "Export cancelled.");
  EXPECT_EQ(manager.active_jobs(), 0u);

  manager.clear_cancel_requested();
  // The refused begin above used no id either, so this manager's first job gets 1.
  EXPECT_EQ(manager.begin(0, "p", "o").id(), 1u);
}

TEST(Registry, FinishCleansUpOnlyWhenAsked) {
  TempDir dir;
  ProcessManager manager;
  auto make = [&](const std::string& name, const std::string& partial_data,
                  const std::string& output_data) {
    test::write_file(dir / (name + ".partial.mp4"), partial_data);
    test::write_file(dir / (name + ".mp4"), output_data);
    return manager.begin(0, dir / (name + ".partial.mp4"), dir / (name + ".mp4"));
  };
  {
    JobLease kept = make("kept", "data", "");
    JobLease cleaned = make("cleaned", "data", "");
    JobLease full = make("full", "", "finished video");
    kept.keep_output();
    const std::uint64_t cleaned_id = cleaned.id();
    JobLease moved = std::move(cleaned);  // the moved-from lease no longer finishes anything
    moved.release();
    // Three jobs began and one was released.
    EXPECT_EQ(manager.active_jobs(), 2u);
    manager.finish(cleaned_id, true);  // a second finish finds nothing
  }
  // Leaving the block destroyed the leases of kept and full, which finished their jobs without an
  // explicit release.
  EXPECT_EQ(manager.active_jobs(), 0u);
  EXPECT_TRUE(fs::exists(dir / "kept.partial.mp4"));
  // keep_output protects both files, even an empty output that the cleanup would otherwise remove.
  EXPECT_TRUE(fs::exists(dir / "kept.mp4"));
  EXPECT_FALSE(fs::exists(dir / "cleaned.partial.mp4"));
  EXPECT_FALSE(fs::exists(dir / "cleaned.mp4"));  // empty output: removed
  EXPECT_FALSE(fs::exists(dir / "full.partial.mp4"));
  EXPECT_EQ(test::read_file(dir / "full.mp4"), "finished video");  // data is never removed
}

TEST(Registry, SafeRemovePartialToleratesMissingFiles) {
  TempDir dir;
  EXPECT_NO_THROW(safe_remove_partial(dir / "none.partial.mp4", dir / "none.mp4"));
  test::write_file(dir / "a.mp4", "");
  safe_remove_partial(dir / "gone.partial.mp4", dir / "a.mp4");
  EXPECT_FALSE(fs::exists(dir / "a.mp4"));
}

TEST(CancelRegistry, StopsEveryRegisteredProcessAndFlagsItsJob) {
  ProcessManager manager;
  auto first = platform::Child::spawn({"sleep", "30"});
  // Ignores TERM (the ignored disposition survives the exec).
  auto second = platform::Child::spawn({"sh", "-c", "trap '' TERM; exec sleep 30"});
  // The trap must be in place before TERM arrives, or TERM would end the shell. The name in comm
  // turns to sleep at the exec, which follows the trap, so seeing it proves the order. The loop
  // sleeps at most 500 times 10 ms, about 5 seconds.
  const fs::path comm = fs::path("/proc") / std::to_string(second.pid()) / "comm";
  for (int i = 0; i < 500 && test::read_file(comm) != "sleep\n"; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(test::read_file(comm), "sleep\n");
  JobLease a = manager.begin(static_cast<std::uint32_t>(first.pid()), "a.partial", "a");
  JobLease b = manager.begin(static_cast<std::uint32_t>(second.pid()), "b.partial", "b");
  JobLease c = manager.begin(0, "c.partial", "c");  // not started yet: flagged, never signalled

  auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(manager.request_cancel_all());
  auto took = std::chrono::steady_clock::now() - started;
  // One pause between TERM and KILL per process with a pid.
  EXPECT_GE(took, std::chrono::milliseconds(2 * ProcessManager::kKillGraceMs));

  EXPECT_TRUE(a.cancelled());
  EXPECT_TRUE(b.cancelled());
  EXPECT_TRUE(c.cancelled());
  // A plain sleep does not ignore TERM, so it is gone before KILL could matter.
  EXPECT_EQ(first.wait().signal, std::optional<int>(SIGTERM));
  // The shell ignores TERM; KILL ends it.
  EXPECT_EQ(second.wait().signal, std::optional<int>(SIGKILL));
  // Entries stay until each run finishes its own job.
  EXPECT_EQ(manager.active_jobs(), 3u);
}

TEST(PoisonMutex, AFaultInsideTheSectionPoisonsButAnAppErrorDoesNot) {
  sync::PoisonMutex lock;
  // An AppError passes through run to the caller but counts as an expected outcome, so the lock
  // stays usable; another exception also passes through, but poisons it.
  EXPECT_THROW(lock.run([] { throw AppError::message("expected."); }), AppError);
  EXPECT_FALSE(lock.poisoned());
  int runs = 0;
  EXPECT_TRUE(lock.run([&] { ++runs; }));
  EXPECT_THROW(lock.run([] { throw std::runtime_error("fault"); }), std::runtime_error);
  EXPECT_TRUE(lock.poisoned());
  // Once poisoned, run returns false without calling the body, so runs stays at 1.
  EXPECT_FALSE(lock.run([&] { ++runs; }));
  EXPECT_EQ(runs, 1);
}

}  // namespace
}  // namespace velora::media
