/*
 * Loads a module that carries its own resource table and runs the resource and string calls
 * against it, both for entries that exist and for ones that don't. The fixture loads the module
 * before each test and frees it afterwards, so handles found in one test must not be kept for
 * another. A test that unloads the module itself has to clear module_, or TearDown would free it a
 * second time.
 */
#include "compat/version/resources.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "compat/base/hresult.h"
#include "compat/base/platform.h"
#include "compat/base/utf.h"
#include "compat/kernel/modules.h"

namespace {

class ModuleResources : public ::testing::Test {
 protected:
  void SetUp() override {
    module_ = LoadLibraryW(compat::Utf8ToUtf16Lossy(RESOURCE_MODULE).c_str());
    ASSERT_NE(module_, nullptr);
    auto handle =
        reinterpret_cast<HMODULE (*)()>(reinterpret_cast<void*>(GetProcAddress(module_, "ResourceModuleHandle")));
    ASSERT_NE(handle, nullptr);
    ASSERT_EQ(handle(), module_);  // the table went to the module that holds it
  }
  void TearDown() override {
    if (module_) FreeLibrary(module_);
  }
  // The length comes from SizeofResource, not from a terminator, so binary data is compared whole.
  // An empty resource must still give a non-null HGLOBAL.
  std::string Bytes(HRSRC r) {
    HGLOBAL g = LoadResource(module_, r);
    EXPECT_NE(g, nullptr);
    auto* p = static_cast<const char*>(LockResource(g));
    return std::string(p, SizeofResource(module_, r));
  }
  HMODULE module_ = nullptr;
};

TEST_F(ModuleResources, FoundByIdOrNameAndType) {
  // Names and types match in any letter case, and "#" with decimal digits equals the integer id:
  // u"#2" reaches RT_BITMAP, whose id is 2, and id 7 reaches the entry named u"#7".
  struct Case {
    LPCWSTR name, type;
    std::string bytes;
  } cases[] = {
      {MAKEINTRESOURCEW(101), u"PNG", "\x89PNG\x01\x02\x03"},
      {u"#101", u"png", "\x89PNG\x01\x02\x03"},
      {MAKEINTRESOURCEW(102), u"Registry", "HKCR { NoRemove CLSID }"},
      {u"LOGO", RT_BITMAP, "\x89PNG"},
      {u"logo", u"#2", "\x89PNG"},
      {MAKEINTRESOURCEW(7), RT_RCDATA, ""},
  };
  for (const auto& c : cases) {
    HRSRC r = FindResourceW(module_, c.name, c.type);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(Bytes(r), c.bytes);
  }
}

TEST_F(ModuleResources, MissingResourcesSayWhatIsMissing) {
  // The error tells how far the search got: no table for the module, then no such type, then no
  // such name within the type. Id 101 under u"JPEG" therefore reports the type, though 101 exists
  // under u"PNG".
  struct Case {
    HMODULE module;
    LPCWSTR name, type;
    DWORD error;
  } cases[] = {
      {module_, MAKEINTRESOURCEW(103), u"PNG", ERROR_RESOURCE_NAME_NOT_FOUND},
      {module_, u"Logo", u"PNG", ERROR_RESOURCE_NAME_NOT_FOUND},
      {module_, MAKEINTRESOURCEW(101), u"JPEG", ERROR_RESOURCE_TYPE_NOT_FOUND},
      {module_, u"#x101", u"PNG", ERROR_RESOURCE_NAME_NOT_FOUND},
      {nullptr, MAKEINTRESOURCEW(101), u"PNG", ERROR_RESOURCE_DATA_NOT_FOUND},  // the host program has none
      {GetModuleHandleW(nullptr), MAKEINTRESOURCEW(101), u"PNG", ERROR_RESOURCE_DATA_NOT_FOUND},
      {reinterpret_cast<HMODULE>(uintptr_t(0x1000)), MAKEINTRESOURCEW(101), u"PNG", ERROR_RESOURCE_DATA_NOT_FOUND},
  };
  for (const auto& c : cases) {
    // Cleared so that an error left by the previous case can't pass for this one.
    SetLastError(0);
    EXPECT_EQ(FindResourceW(c.module, c.name, c.type), nullptr);
    EXPECT_EQ(GetLastError(), c.error);
  }
  // A handle that FindResourceW never gave out must be refused, not followed as a pointer.
  HRSRC made = reinterpret_cast<HRSRC>(uintptr_t(0x5000));
  EXPECT_EQ(LoadResource(module_, made), nullptr);
  EXPECT_EQ(SizeofResource(module_, made), 0u);
}

TEST_F(ModuleResources, StringsAreCutToTheBuffer) {
  char16_t buf[600];
  // The size counts the terminator: 4 units hold "Hau" and a null, and the call returns 3.
  struct Case {
    UINT id;
    int size;
    int want;
    std::u16string text;
  } cases[] = {
      {100, 600, 8, u"Haulserv"},
      {100, 9, 8, u"Haulserv"},
      {100, 4, 3, u"Hau"},
      {100, 1, 0, u""},
      {200, 256, 255, std::u16string(255, u'w')},
      {200, 512, 300, std::u16string(300, u'w')},
      {999, 600, 0, u""},
  };
  for (const auto& c : cases) {
    // The filler makes the text comparison fail unless the call wrote its own terminator, which it
    // must do even for the unknown id 999.
    std::fill(std::begin(buf), std::end(buf), u'#');
    EXPECT_EQ(LoadStringW(module_, c.id, buf, c.size), c.want) << c.id << " " << c.size;
    EXPECT_EQ(std::u16string(buf), c.text) << c.id << " " << c.size;
  }
  const char16_t* direct = nullptr;
  // With size 0 the buffer argument receives a pointer to the stored text instead of a copy. The
  // returned length bounds that text, so the check below doesn't count on a terminator.
  ASSERT_EQ(LoadStringW(module_, 100, reinterpret_cast<LPWSTR>(&direct), 0), 8);
  EXPECT_EQ(std::u16string(direct, 8), u"Haulserv");
  SetLastError(0);
  EXPECT_EQ(LoadStringW(nullptr, 100, buf, 600), 0);
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_DATA_NOT_FOUND);
}

TEST_F(ModuleResources, AnUnloadedModuleTakesItsTableAlong) {
  HRSRC r = FindResourceW(module_, MAKEINTRESOURCEW(101), u"PNG");
  ASSERT_NE(r, nullptr);
  ASSERT_TRUE(FreeLibrary(module_));
  HMODULE gone = module_;
  // Cleared before the checks, because TearDown frees whatever module_ still holds.
  module_ = nullptr;
  SetLastError(0);
  EXPECT_EQ(FindResourceW(gone, MAKEINTRESOURCEW(101), u"PNG"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_DATA_NOT_FOUND);
  EXPECT_EQ(LoadResource(gone, r), nullptr);  // never a pointer into the unmapped module
  char16_t buf[16];
  EXPECT_EQ(LoadStringW(gone, 100, buf, 16), 0);
}

}  // namespace
