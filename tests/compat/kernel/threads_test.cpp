#include "compat/kernel/threads.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <new>
#include <thread>

#include "tests/support/Sanitized.h"

namespace {

using namespace std::chrono_literals;

// The stack size the running thread was given.
size_t OwnStackSize() {
  pthread_attr_t attr;
  size_t size = 0;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return 0;
  pthread_attr_getstacksize(&attr, &size);
  pthread_attr_destroy(&attr);
  return size;
}

size_t DefaultStackSize() {
  std::promise<size_t> got;
  EXPECT_TRUE(compat::StartDetachedThread(0, [&] { got.set_value(OwnStackSize()); }));
  auto f = got.get_future();
  return f.wait_for(10s) == std::future_status::ready ? f.get() : 0;
}

TEST(StartDetachedThread, GivesTheThreadTheStackAsked) {
  const size_t fallback = DefaultStackSize();
  ASSERT_GT(fallback, 0u);
  struct Case {
    size_t asked;
    size_t touch;  // bytes the body puts on its stack
  };
  const Case cases[] = {
      {1, 0},                        // below the system's minimum: raised to it
      {64 * 1024 + 1, 0},            // not whole pages: rounded up
      {256 * 1024, 128 * 1024},      // a small stack, half of it used
      {4 * 1024 * 1024, 3 * 1024 * 1024},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.asked);
    std::promise<size_t> got;
    ASSERT_TRUE(compat::StartDetachedThread(c.asked, [&] {
      // Under the thread sanitizer its own thread state fills much of a small stack.
      if (c.touch && !haulserv::test::kThreadSanitized) {
        // A variable-length use of the stack the compiler cannot fold away.
        auto* bytes = static_cast<volatile unsigned char*>(__builtin_alloca(c.touch));
        for (size_t i = 0; i < c.touch; i += 4096) bytes[i] = static_cast<unsigned char>(i);
      }
      got.set_value(OwnStackSize());
    }));
    auto f = got.get_future();
    ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
    const size_t size = f.get();
    EXPECT_GE(size, c.asked);
    // The system may hand a cached stack a few times larger than asked, never the default
    // one for a request far below it.
    if (c.asked * 4 < fallback) {
      EXPECT_LT(size, fallback);
    }
  }
}

TEST(StartDetachedThread, RunsTheBodyOnceAndReleasesWhatItHolds) {
  auto held = std::make_shared<int>(7);
  std::weak_ptr<int> watch = held;
  std::promise<int> seen;
  ASSERT_TRUE(compat::StartDetachedThread(256 * 1024, [held = std::move(held), &seen] { seen.set_value(*held); }));
  auto f = seen.get_future();
  ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(f.get(), 7);
  // The body is destroyed on its thread once it returns.
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (!watch.expired() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(watch.expired());
}

// A body that throws ends its own thread only; what it holds is still released.
TEST(StartDetachedThread, ABodyThatThrowsEndsOnlyItsThread) {
  auto held = std::make_shared<int>(1);
  std::weak_ptr<int> watch = held;
  ASSERT_TRUE(compat::StartDetachedThread(256 * 1024, [held = std::move(held)] { throw std::bad_alloc(); }));
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (!watch.expired() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(watch.expired());
}

TEST(StartDetachedThread, RefusesAnEmptyBody) {
  EXPECT_FALSE(compat::StartDetachedThread(256 * 1024, std::function<void()>()));
}

}  // namespace
