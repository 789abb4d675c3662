// A registration that cannot be made for lack of memory answers E_OUTOFMEMORY and leaves no
// cookie and nothing registered; a stop short of memory still releases every responder.
#include <gtest/gtest.h>

#include <atomic>

#include "host/http/HttpServer.h"
#include "tests/support/AllocationFailures.h"

namespace haulhost {
namespace {

using namespace HttpSvrLib;
using haulserv::test::AllocationFailurePendingOnThisThread;
using haulserv::test::FailAllocationInTurnOnThisThread;
using haulserv::test::FailAllocationsOnThisThread;

// Counts the IdleResponder objects alive, which shows whether the server still holds references.
// The first test registers on a fresh server each round and lets the nth allocation fail, raising
// n until the call ends before its failure comes due. The second registers three responders, makes
// allocations on this thread fail throughout Shutdown, and compares the count with its value at
// the start.
std::atomic<int> g_live{0};

class IdleResponder : public CComObjectRootEx<CComMultiThreadModel>, public IHttpResponder {
 public:
  BEGIN_COM_MAP(IdleResponder)
  COM_INTERFACE_ENTRY(IHttpResponder)
  END_COM_MAP()
  IdleResponder() { ++g_live; }
  ~IdleResponder() { --g_live; }
  HRESULT Respond(IHttpRequest*, IHttpResponse*) override { return S_OK; }

  static CComPtr<IHttpResponder> Make() {
    CComObject<IdleResponder>* p = nullptr;
    EXPECT_EQ(CComObject<IdleResponder>::CreateInstance(&p), S_OK);
    return CComPtr<IHttpResponder>(p);
  }
};

struct Server {
  Server() { EXPECT_EQ(HttpServer::Create({}, &server), S_OK); }
  ~Server() {
    if (!server) return;
    server->Shutdown();
    server->Release();
  }
  HttpServer* server = nullptr;
};

TEST(HttpServerAllocationTest, ARegistrationShortOfMemoryHandsOutNoCookie) {
  CComPtr<IHttpResponder> responder = IdleResponder::Make();
  // Long enough that their text is allocated, not kept in place.
  CComBSTR method(u"GET"), path(u"/a/path/longer/than/any/string/keeps/in/place"), extra(u"");
  bool failedOnce = false;
  // Moves the failure through the call: n = 1 fails the first allocation, n = 2 the second. The
  // new server in each round keeps a registration left by one round out of the next.
  for (unsigned n = 1; n < 64; ++n) {
    Server s;
    ASSERT_NE(s.server, nullptr);
    // Starts at 7, so that reading 0 after a failure proves the call cleared it.
    LONG cookie = 7;
    FailAllocationInTurnOnThisThread(n);
    const HRESULT hr = s.server->RegisterResponder(responder, method, path, extra, &cookie);
    // Read before the failure is disarmed, and both before the checks, which may allocate too.
    const bool pending = AllocationFailurePendingOnThisThread();
    FailAllocationInTurnOnThisThread(0);
    if (pending) {
      EXPECT_EQ(hr, S_OK);
      break;
    }
    failedOnce = true;
    if (hr == S_OK) {
      EXPECT_NE(cookie, 0) << n;
      EXPECT_EQ(s.server->UnregisterResponder(cookie), S_OK) << n;
    } else {
      EXPECT_EQ(hr, E_OUTOFMEMORY) << n;
      EXPECT_EQ(cookie, 0) << n;
    }
  }
  EXPECT_TRUE(failedOnce);
}

TEST(HttpServerAllocationTest, AStopShortOfMemoryStillReleasesEveryResponder) {
  const int before = g_live;
  {
    Server s;
    ASSERT_NE(s.server, nullptr);
    CComBSTR method(u"GET"), path(u""), extra(u"");
    for (int i = 0; i < 3; ++i) {
      LONG cookie = 0;
      // The temporary pointer is gone after this statement, so the server's reference alone keeps
      // the responder alive.
      ASSERT_EQ(s.server->RegisterResponder(IdleResponder::Make(), method, path, extra, &cookie), S_OK);
    }
    EXPECT_EQ(g_live, before + 3);
    FailAllocationsOnThisThread(true);
    s.server->Shutdown();
    FailAllocationsOnThisThread(false);
    EXPECT_EQ(g_live, before);
  }
}

}  // namespace
}  // namespace haulhost
