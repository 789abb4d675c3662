// The header across loads of a module and across two modules of one process.
#include <gtest/gtest.h>

#include <string>

#include "compat/base/hresult.h"
#include "compat/kernel/kernel.h"
#include "tests/support/LogTestSupport.h"

namespace {

using logtest::HostFolder;

using FailFn = HRESULT (*)(HRESULT);

// Ties a loaded module to a scope: leaving it frees the library, which runs the module's static
// destructor and so destroys its logger.
class Module {
 public:
  explicit Module(const char* name) {
    std::string path = std::string(TEST_MODULE_DIR) + "/lib" + name + ".so";
    // Widens the path byte by byte, which is right for ASCII paths.
    handle_ = LoadLibraryW(std::u16string(path.begin(), path.end()).c_str());
    EXPECT_NE(handle_, nullptr) << path;
    if (handle_) fail_ = reinterpret_cast<FailFn>(GetProcAddress(handle_, "TestModuleFail"));
    EXPECT_NE(fail_, nullptr);
  }
  ~Module() {
    if (handle_) FreeLibrary(handle_);
  }
  // Returns S_OK when loading failed, so a test comparing the result with an error code fails
  // instead of calling a null pointer.
  HRESULT Fail(HRESULT hr) { return fail_ ? fail_(hr) : S_OK; }

 private:
  HMODULE handle_ = nullptr;
  FailFn fail_ = nullptr;
};

TEST(ErrorLogModules, TheHeaderIsWrittenAgainAfterAReload) {
  HostFolder host;
  host.WriteFile("zorv.middle.Haulserv.applog.xml", logtest::kAdmitAll);
  // The module is unloaded at the end of each pass, so the second pass starts a new logger: two
  // headers, and two lines per load.
  for (int load = 0; load < 2; ++load) {
    Module m("test_logging_module_a");
    EXPECT_EQ(m.Fail(E_INVALIDARG), E_INVALIDARG);
    EXPECT_EQ(m.Fail(E_FAIL), E_FAIL);
  }
  auto lines = logtest::ReadLog(host.Log());
  EXPECT_EQ(logtest::HeaderCount(lines), 2);
  auto texts = logtest::WithoutHeaders(lines);
  ASSERT_EQ(texts.size(), 4u);
  EXPECT_EQ(texts[0].text,
            "[ERR] <exception> HRESULT(0x80070057:The parameter is incorrect.) {TestModule.cpp,7}");
}

// Both modules stay loaded together here, so the second finds the header already written by the
// first.
TEST(ErrorLogModules, OfTwoModulesOnlyTheFirstWritesTheHeader) {
  HostFolder host;
  host.WriteFile("zorv.middle.Haulserv.applog.xml", logtest::kAdmitAll);
  Module a("test_logging_module_a");
  Module b("test_logging_module_b");
  a.Fail(E_FAIL);
  b.Fail(E_FAIL);
  a.Fail(E_FAIL);
  auto lines = logtest::ReadLog(host.Log());
  EXPECT_EQ(logtest::HeaderCount(lines), 1);
  EXPECT_EQ(logtest::WithoutHeaders(lines).size(), 3u);
}

}  // namespace
