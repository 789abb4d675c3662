/*
 * Checks storage that gives each thread its own record, and the stack of resource modules kept per
 * thread. A record is made at a thread's first Get and stays until that thread releases it or the
 * owning object is destroyed. Other threads are joined before their results are compared.
 */
#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "compat/kernel/kernel.h"
#include "imagelib/platform/ResourceInstance.h"
#include "imagelib/platform/TTLS.h"

namespace {

struct Tracked {
  // Constructions less destructions, so 0 at the end means that no record was left behind.
  static inline int alive = 0;
  Tracked() { ++alive; }
  ~Tracked() { --alive; }
  int value = 7;
};

// Has no initial values of its own, so the zeros seen in a new record come from the zero-fill
// option.
struct Plain {
  int a;
  void* b;
};

TEST(TTLS, EachThreadGetsItsOwnRecordAndTheObjectFreesThemAll) {
  {
    TTLS<Tracked> tls;
    Tracked* mine = tls.Get();
    ASSERT_NE(mine, nullptr);
    EXPECT_EQ(tls.Get(), mine);
    Tracked* theirs[2] = {};
    std::thread a([&] { theirs[0] = tls.Get(); });
    std::thread b([&] { theirs[1] = tls.Get(); });
    a.join();
    b.join();
    std::set<Tracked*> distinct{mine, theirs[0], theirs[1]};
    EXPECT_EQ(distinct.size(), 3u);
    EXPECT_EQ(tls.GetRecordCount(), 3u);
    // A record outlives its thread: it belongs to the TTLS object.
    EXPECT_EQ(Tracked::alive, 3);
    EXPECT_EQ(theirs[0]->value, 7);
  }
  EXPECT_EQ(Tracked::alive, 0);
}

TEST(TTLS, ReleaseCurrentFreesOnlyTheCallingThreadsRecord) {
  TTLS<Plain> tls(kTlsZeroFill);
  Plain* first = tls.Get();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->a, 0);
  EXPECT_EQ(first->b, nullptr);
  first->a = 42;
  std::thread([&] { ASSERT_NE(tls.Get(), nullptr); }).join();
  EXPECT_EQ(tls.GetRecordCount(), 2u);
  tls.ReleaseCurrent();
  EXPECT_EQ(tls.GetRecordCount(), 1u);
  // The released record held 42; the zero below shows that a new record is cleared again.
  Plain* fresh = tls.Get();
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(fresh->a, 0);
  EXPECT_EQ(tls.GetRecordCount(), 2u);
  tls.ReleaseCurrent();
  tls.ReleaseCurrent();  // nothing left for this thread: no effect
  EXPECT_EQ(tls.GetRecordCount(), 1u);
}

TEST(TTLS, GivesNullWhileNoIndexCanBeHadAndRetriesLater) {
  std::vector<DWORD> taken;
  // Takes every index the process can get, so the next request must fail. The limit of 1048576
  // stops the loop if that never happens.
  for (;;) {
    DWORD index = TlsAlloc();
    if (index == TLS_OUT_OF_INDEXES) break;
    taken.push_back(index);
    ASSERT_LT(taken.size(), 1u << 20) << "TlsAlloc never runs out";
  }
  TTLS<Tracked> tls;
  EXPECT_EQ(tls.Get(), nullptr);
  EXPECT_EQ(tls.Get(), nullptr);
  // One free index is enough: the earlier failure is not remembered, and the next Get tries again.
  TlsFree(taken.back());
  taken.pop_back();
  Tracked* record = tls.Get();
  EXPECT_NE(record, nullptr);
  EXPECT_EQ(tls.Get(), record);
  for (DWORD index : taken) TlsFree(index);
}

TEST(ResourceInstance, StackIsPerThreadAndFallsBackToTheProgram) {
  HINSTANCE program = GetModuleHandleW(nullptr);
  ASSERT_NE(program, nullptr);
  EXPECT_EQ(GetResourceInstance(), program);
  PopResourceInstance();  // empty: nothing happens
  EXPECT_EQ(GetResourceInstance(), program);

  // Addresses of two locals serve as distinct handles, which are only compared here.
  int a = 0, b = 0;
  HINSTANCE moduleA = &a, moduleB = &b;
  PushResourceInstance(moduleA);
  PushResourceInstance(moduleB);
  EXPECT_EQ(GetResourceInstance(), moduleB);
  HINSTANCE seenElsewhere = nullptr;
  // The new thread has an empty stack, so it sees the program although two modules are pushed
  // here.
  std::thread([&] { seenElsewhere = GetResourceInstance(); }).join();
  EXPECT_EQ(seenElsewhere, program);
  PopResourceInstance();
  EXPECT_EQ(GetResourceInstance(), moduleA);
  PopResourceInstance();
  EXPECT_EQ(GetResourceInstance(), program);
}

}  // namespace
