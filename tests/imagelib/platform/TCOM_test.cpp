/*
 * Exercises the COM state TCOM keeps for each thread, and its creation of objects from a named
 * library. A TCOMMonitor holds that state for a scope: nested ones share the thread's record, and
 * the record and the cached desktop folder go when the outermost ends. The creation tests load a
 * small module that counts its live objects, and compare the fallback with what CoCreateInstance
 * answers.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "compat/base/utf.h"
#include "compat/com/com.h"
#include "compat/kernel/kernel.h"
#include "imagelib/platform/TCOM.h"

namespace {

// Must stay equal to the class id in ComModule.cpp, or the module refuses the class and the
// creation test fails.
constexpr CLSID kModuleClass = compat::MakeGuid("{6B1D1F0E-3C53-4F0B-9D44-2A1B0C9E7A11}");
constexpr CLSID kUnknownClass = compat::MakeGuid("{0D3C8E55-8F0A-4B61-A5D2-5E7F1B9C2D40}");

// Whether COM is initialised on this thread, found without changing that.
bool ComInitialisedHere() {
  // S_OK means this probe did the initialising, S_FALSE that it was done before,
  // RPC_E_CHANGED_MODE that it was done for another apartment. The successes, S_FALSE included,
  // must be balanced by an uninitialise; the error must not.
  HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  if (SUCCEEDED(hr)) CoUninitialize();
  return hr == S_FALSE || hr == RPC_E_CHANGED_MODE;
}

TEST(ComState, NestedMonitorsInitialiseOnceAndUninitialiseWithTheOuter) {
  EXPECT_FALSE(ComInitialisedHere());
  {
    TCOMMonitor outer(true);
    EXPECT_TRUE(ComInitialisedHere());
    EXPECT_EQ(TCOM::GetRecordCount(), 1u);
    {
      TCOMMonitor inner(true);
      EXPECT_TRUE(ComInitialisedHere());
    }
    EXPECT_TRUE(ComInitialisedHere());
    EXPECT_EQ(TCOM::GetRecordCount(), 1u);
  }
  EXPECT_FALSE(ComInitialisedHere());
  EXPECT_EQ(TCOM::GetRecordCount(), 0u);  // the thread's record went with its last use
}

TEST(ComState, ThreadAlreadyInAnotherApartmentIsLeftAsItWas) {
  std::thread([] {
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    EXPECT_EQ(TCOM::Initialize(true), 1);
    EXPECT_EQ(TCOM::Uninitialize(), 1);
    // Our own initialisation is still there: nothing was uninitialised on our behalf.
    EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
    // One call for the S_OK at the start and one for the S_FALSE just above. If TCOM had left an
    // initialisation of its own behind, the check after them would fail.
    CoUninitialize();
    CoUninitialize();
    EXPECT_FALSE(ComInitialisedHere());
  }).join();
}

TEST(ComState, AllocatorIsCachedPerThread) {
  TCOMMonitor com(true);
  IMalloc* first = TCOM::GetMalloc();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(TCOM::GetMalloc(), first);
  void* block = first->Alloc(16);
  EXPECT_NE(block, nullptr);
  first->Free(block);
  IMalloc* other = nullptr;
  std::thread([&] {
    TCOMMonitor there(true);
    other = TCOM::GetMalloc();
    // The outer thread's record and this one's; leaving this scope brings the count back to 1.
    EXPECT_EQ(TCOM::GetRecordCount(), 2u);
  }).join();
  EXPECT_NE(other, nullptr);
  EXPECT_EQ(TCOM::GetRecordCount(), 1u);
}

TEST(ComState, DesktopFolderIsCachedPerThreadAndLetGoWithTheLastUse) {
  IShellFolder* held = nullptr;
  {
    TCOMMonitor com(false);
    IShellFolder* first = TCOM::GetDesktopFolder();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(TCOM::GetDesktopFolder(), first);
    std::u16string root = u"/";
    LPITEMIDLIST list = nullptr;
    EXPECT_EQ(first->ParseDisplayName(nullptr, nullptr, root.data(), nullptr, &list, nullptr), S_OK);
    ILFree(list);
    IShellFolder* other = nullptr;
    std::thread([&] {
      TCOMMonitor there(false);
      other = TCOM::GetDesktopFolder();
      EXPECT_NE(other, nullptr);
    }).join();
    // The first folder is still alive while the other thread asks, so a different address means a
    // separate object.
    EXPECT_NE(other, first);
    held = first;
    // An extra reference keeps the folder alive past the monitor, so the final Release can report
    // whether any other reference is left.
    held->AddRef();
  }
  EXPECT_EQ(held->Release(), 0u);  // the cache's reference went with the thread's last use
}

std::u16string ModulePath() { return compat::Utf8ToUtf16Lossy(COM_MODULE_PATH); }

TEST(ComState, CreatesFromTheLibraryAndKeepsItLoaded) {
  IUnknown* object = nullptr;
  ASSERT_EQ(TCOM::CreateInstance(ModulePath().c_str(), kModuleClass, nullptr, CLSCTX_INPROC_SERVER,
                                 IID_IUnknown, reinterpret_cast<void**>(&object)),
            S_OK);
  ASSERT_NE(object, nullptr);
  // GetModuleHandleW finds only modules already loaded, so a non-null result shows that
  // CreateInstance kept the library.
  HMODULE module = GetModuleHandleW(ModulePath().c_str());
  ASSERT_NE(module, nullptr);
  auto count = reinterpret_cast<int (*)()>(GetProcAddress(module, "ComModuleObjectCount"));
  ASSERT_NE(count, nullptr);
  EXPECT_EQ(count(), 1);
  object->Release();
  EXPECT_EQ(count(), 0);
  // Comes last because both the count function and the object's code lie inside the library.
  TCOM::FreeLoadedModules();
}

TEST(ComState, FallsBackToTheRuntime) {
  struct Case {
    const char16_t* path;
    CLSID clsid;
  } cases[] = {
      {u"/nonexistent/library.so", kUnknownClass},
      {nullptr, kUnknownClass},
  };
  std::u16string module = ModulePath();
  for (const Case& c : cases) {
    void* p = reinterpret_cast<void*>(1);
    void* q = reinterpret_cast<void*>(1);
    // The direct call sets the expected result, so TCOM has to pass on the runtime's own answer.
    HRESULT direct = CoCreateInstance(c.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &q);
    EXPECT_EQ(TCOM::CreateInstance(c.path, c.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &p), direct);
    EXPECT_EQ(direct, REGDB_E_CLASSNOTREG);
  }
  // A library that does not serve the class is let go, and the runtime answers.
  void* p = nullptr;
  EXPECT_EQ(
      TCOM::CreateInstance(module.c_str(), kUnknownClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &p),
      REGDB_E_CLASSNOTREG);
}

}  // namespace
