// Workers nobody waits for: each one runs its work, and lets go of what the
// work holds once it has run.
#include "web/detached_worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace kelvora::web {
namespace {

struct Ran {
  std::mutex mutex;
  std::condition_variable changed;
  bool ran = false;

  void mark() {
    std::lock_guard lock(mutex);
    ran = true;
    changed.notify_all();
  }
  bool waitUpTo(std::chrono::seconds patience) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, patience, [this] { return ran; });
  }
};

// As the transport starts them: from several threads at once, each worker
// right after the last one of its thread ended. A worker started as another
// was ending could be lost on Windows, leaving its fetch to wait out the
// whole time limit.
TEST(DetachedWorker, EveryWorkerStartedInQuickSuccessionRuns) {
  constexpr int kThreads = 3;
  constexpr int kStartsEach = 400;
  std::atomic<int> notStarted{0};
  std::atomic<int> lost{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kStartsEach; ++i) {
        auto ran = std::make_shared<Ran>();
        if (!startDetached([ran] { ran->mark(); })) {
          ++notStarted;
        } else if (!ran->waitUpTo(std::chrono::seconds(5))) {
          ++lost;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(notStarted.load(), 0);
  EXPECT_EQ(lost.load(), 0);
}

TEST(DetachedWorker, WhatTheWorkHoldsIsReleasedOnceItRan) {
  auto ran = std::make_shared<Ran>();
  auto held = std::make_shared<int>(7);
  const std::weak_ptr<int> watch = held;
  ASSERT_TRUE(startDetached([ran, held = std::move(held)] { ran->mark(); }));
  ASSERT_TRUE(ran->waitUpTo(std::chrono::seconds(5)));
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!watch.expired() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(watch.expired());
}

}  // namespace
}  // namespace kelvora::web
