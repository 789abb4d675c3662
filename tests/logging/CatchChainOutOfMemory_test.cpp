// The catch chain when the memory runs out while its text is built: the method's result
// is unchanged and nothing escapes. The program's allocator makes allocations fail on this
// thread.
#include <gtest/gtest.h>

#include <stdexcept>

#include "compat/base/hresult.h"
#include "logging/CatchChain.h"
#include "tests/support/AllocationFailures.h"
#include "tests/support/LogTestSupport.h"

namespace {

template <class F>
HRESULT Method(F body) {
  try {
    body();
    return S_OK;
  }
  LOG_CATCH_RETURN(LOG_SOURCE_FILE, 5)
}

TEST(CatchChainOutOfMemory, ResultsStandAndNothingEscapes) {
  logtest::HostFolder host;
  host.WriteFile("zorv.middle.Haulserv.applog.xml", logtest::kAdmitAll);
  InitModuleLogger();
  ASSERT_NE(g_pModuleLogger, nullptr);
  struct Case {
    const char* name;
    HRESULT (*run)();
    HRESULT result;
  } cases[] = {
      {"HRESULT", [] { return Method([] { throw HRESULT(E_INVALIDARG); }); }, E_INVALIDARG},
      {"bad_alloc", [] { return Method([] { throw std::bad_alloc(); }); }, E_FAIL},
      {"log4zorv::Exception", [] { return Method([] { throw log4zorv::Exception(E_ACCESSDENIED); }); },
       E_ACCESSDENIED},
      {"_com_error", [] { return Method([] { throw _com_error(E_POINTER); }); }, E_POINTER},
      {"CAtlException", [] { return Method([] { throw CAtlException(E_HANDLE); }); }, E_HANDLE},
      {"unknown", [] { return Method([] { throw 1.5; }); }, E_FAIL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    haulserv::test::FailAllocationsOnThisThread(true);
    HRESULT hr = c.run();
    haulserv::test::FailAllocationsOnThisThread(false);
    EXPECT_EQ(hr, c.result);
  }
  // The lines that could not be built were dropped; logging still works afterwards.
  EXPECT_EQ(Method([] { throw HRESULT(E_FAIL); }), E_FAIL);
  auto lines = logtest::WithoutHeaders(logtest::ReadLog(host.Log()));
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().text,
            "[ERR] <exception> HRESULT(0x80004005:Unspecified error) {CatchChainOutOfMemory_test.cpp,5}");
  DestroyModuleLogger();
}

}  // namespace
