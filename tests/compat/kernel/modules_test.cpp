#include "compat/kernel/modules.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

#include "compat/kernel/kernel.h"
#include "tests/compat/kernel/kernel_test_util.h"

namespace {

using kernel_test::ScopedEnv;
using kernel_test::TempFolder;
using kernel_test::W;

std::string SelfExe() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

// The test module sits next to the test program in the build.
std::string BuiltModule() {
  return std::filesystem::path(SelfExe()).parent_path() / "libkernel_test_module.so";
}

std::u16string ModulePath(HMODULE m) {
  char16_t buffer[4096];
  DWORD n = GetModuleFileNameW(m, buffer, 4096);
  return std::u16string(buffer, n);
}

// The host program is placed in its own folder, with a copy of the module beside it.
class Modules : public testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directory(host / "bin");
    compat::SetHostProgramPathForTesting(W(host / "bin/host-program"));
    std::filesystem::copy_file(BuiltModule(), host / "bin/libhostside.so");
  }
  void TearDown() override { compat::SetHostProgramPathForTesting(u""); }

  TempFolder host;
};

TEST_F(Modules, SearchOrderIsHostFolderThenLibraryPathThenSystem) {
  TempFolder libs, cwd;
  std::filesystem::copy_file(BuiltModule(), libs / "libhostside.so");  // also on the library path
  std::filesystem::copy_file(BuiltModule(), libs / "libonpath.so");
  std::filesystem::copy_file(BuiltModule(), cwd / "libincwd.so");
  ScopedEnv path("LD_LIBRARY_PATH", (":.:relative:" + libs.str()).c_str());
  auto previous = std::filesystem::current_path();
  std::filesystem::current_path(cwd.str());

  struct Case {
    const char16_t* name;
    const char16_t* extension;
    std::string expect;  // empty: not found
  } cases[] = {
      {u"libhostside.so", nullptr, host / "bin/libhostside.so"},
      {u"libonpath.so", nullptr, libs / "libonpath.so"},
      {u"libonpath", u".so", libs / "libonpath.so"},
      {u"libincwd.so", nullptr, ""},  // never the current folder, whatever the path says
      {u"KRMMediaObject.dll", nullptr, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(compat::Utf16ToUtf8Lossy(c.name));
    char16_t buffer[520];
    char16_t* filePart = nullptr;
    DWORD n = SearchPathW(nullptr, c.name, c.extension, 520, buffer, &filePart);
    if (c.expect.empty()) {
      EXPECT_EQ(n, 0u);
      EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
      continue;
    }
    ASSERT_EQ(n, W(c.expect).size());
    EXPECT_EQ(std::u16string(buffer), W(c.expect));
    ASSERT_NE(filePart, nullptr);
    EXPECT_EQ(std::u16string(filePart), W(std::filesystem::path(c.expect).filename()));
  }
  // A buffer that is too small is told the size needed, terminator included.
  char16_t tiny[4];
  EXPECT_EQ(SearchPathW(nullptr, u"libonpath.so", nullptr, 4, tiny, nullptr),
            W(libs / "libonpath.so").size() + 1);
  // An explicit list of folders is searched instead.
  char16_t buffer[520];
  EXPECT_EQ(
      SearchPathW(W(cwd.str() + ";" + libs.str()).c_str(), u"libincwd.so", nullptr, 520, buffer, nullptr),
      W(cwd / "libincwd.so").size());
  std::filesystem::current_path(previous);
}

TEST_F(Modules, LoadFindAndFree) {
  HMODULE m = LoadLibraryExW(u"libhostside.so", nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(ModulePath(m), W(host / "bin/libhostside.so"));

  auto answer = reinterpret_cast<int (*)()>(GetProcAddress(m, "KernelTestModuleAnswer"));
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer(), 42);
  HMODULE owner = nullptr;
  ASSERT_TRUE(GetModuleHandleExW(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      reinterpret_cast<LPCWSTR>(answer), &owner));
  EXPECT_EQ(owner, m);
  EXPECT_EQ(GetModuleHandleW(u"libhostside.so"), m);
  EXPECT_EQ(GetModuleHandleW(W(host / "bin/libhostside.so").c_str()), m);

  struct Missing {
    const char* name;
  } missing[] = {{"NoSuchExport"}, {"SetLastError"}};  // the second lives in a dependency
  for (const auto& c : missing) {
    EXPECT_EQ(GetProcAddress(m, c.name), nullptr) << c.name;
    EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND) << c.name;
  }
  EXPECT_EQ(GetProcAddress(m, reinterpret_cast<LPCSTR>(uintptr_t{1})), nullptr);  // ordinals

  // Two loads, two frees.
  EXPECT_EQ(LoadLibraryW(W(host / "bin/libhostside.so").c_str()), m);
  EXPECT_TRUE(FreeLibrary(m));
  EXPECT_NE(GetProcAddress(m, "KernelTestModuleAnswer"), nullptr);
  EXPECT_TRUE(FreeLibrary(m));
  EXPECT_FALSE(FreeLibrary(m));
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
}

TEST_F(Modules, LibrariesThatAreNotThereFail) {
  struct Case {
    const char16_t* name;
    DWORD flags;
    DWORD error;
  } cases[] = {{u"ole32.dll", LOAD_WITH_ALTERED_SEARCH_PATH, ERROR_MOD_NOT_FOUND},
               {u"kernel32.dll", 0, ERROR_MOD_NOT_FOUND},
               {u"/nonexistent/lib.so", 0, ERROR_MOD_NOT_FOUND},
               {u"libhostside.so", 0x2 /* as data file */, ERROR_INVALID_PARAMETER}};
  for (const auto& c : cases) {
    EXPECT_EQ(LoadLibraryExW(c.name, nullptr, c.flags), nullptr);
    EXPECT_EQ(GetLastError(), c.error);
  }
  kernel_test::WriteText(host / "bin/notelf.so", "not a library");
  EXPECT_EQ(LoadLibraryW(u"notelf.so"), nullptr);
  EXPECT_EQ(GetModuleHandleW(u"libnotloaded.so"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
}

// A path that names a folder but is not absolute would be found from wherever the program was
// started; nothing is loaded that way, whatever stands there.
TEST_F(Modules, ARelativePathIsNeverLoadedFromTheCurrentFolder) {
  const std::filesystem::path started = std::filesystem::current_path();
  std::filesystem::current_path(host.path());
  const char16_t* names[] = {u"bin/libhostside.so", u"./bin/libhostside.so", u"../" /* climbs */};
  std::vector<HMODULE> loaded;
  std::vector<DWORD> errors;
  for (const char16_t* name : names) {
    std::u16string n = name;
    if (n == u"../") n += W(host.path().filename().string()) + u"/bin/libhostside.so";
    loaded.push_back(LoadLibraryW(n.c_str()));
    errors.push_back(GetLastError());
  }
  std::filesystem::current_path(started);
  for (size_t i = 0; i < loaded.size(); ++i) {
    EXPECT_EQ(loaded[i], nullptr) << i;
    if (loaded[i]) FreeLibrary(loaded[i]);
    EXPECT_EQ(errors[i], ERROR_MOD_NOT_FOUND) << i;
  }
}

TEST_F(Modules, HostProgramPathAndItsSeam) {
  EXPECT_EQ(ModulePath(nullptr), W(host / "bin/host-program"));
  // The host program's own handle names the same file.
  HMODULE self = GetModuleHandleW(nullptr);
  ASSERT_NE(self, nullptr);
  EXPECT_EQ(ModulePath(self), W(host / "bin/host-program"));
  HMODULE fromAddress = nullptr;
  static int inTheTestProgram;
  ASSERT_TRUE(GetModuleHandleExW(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      reinterpret_cast<LPCWSTR>(&inTheTestProgram), &fromAddress));
  EXPECT_EQ(fromAddress, self);

  compat::SetHostProgramPathForTesting(u"");
  EXPECT_EQ(ModulePath(nullptr), W(SelfExe()));

  // Truncated to the buffer, still terminated, and said so.
  char16_t small[5];
  EXPECT_EQ(GetModuleFileNameW(nullptr, small, 5), 5u);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(std::u16string(small), W(SelfExe()).substr(0, 4));

  // The kernel library's own handle, found by name and by an address inside it.
  HMODULE kernel = nullptr;
  ASSERT_TRUE(GetModuleHandleExW(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      reinterpret_cast<LPCWSTR>(&CreateFileW), &kernel));
  EXPECT_EQ(GetModuleHandleW(u"libhaulcompat_kernel.so.1"), kernel);
  EXPECT_NE(kernel, self);
  EXPECT_EQ(std::filesystem::path(ModulePath(kernel)).filename(), "libhaulcompat_kernel.so.1");
  EXPECT_EQ(GetModuleFileNameW(reinterpret_cast<HMODULE>(uintptr_t{0x1000}), small, 5), 0u);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
}

}  // namespace
