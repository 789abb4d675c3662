/*
 * Checks TRegistry, which holds one open key with its mode and path. The Create forms open for
 * writing and the Open forms for reading, and each kind refuses the other's work, so the tests
 * write through one object and read back through a second. Text results are pointers that belong
 * to the object that returned them. Opening another key through the same object replaces the one
 * it held.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <thread>

#include "tests/support/TempRegistry.h"
#include "imagelib/platform/TRegistry.h"

namespace {

// GoogleTest builds a new fixture for each test, so each test has an m_registry of its own.
class Registry : public ::testing::Test {
 protected:
  haulserv::test::TempRegistry m_registry;
};

TEST_F(Registry, ModeCodesOfTheRootSpecificForms) {
  struct Case {
    HRESULT (TRegistry::*open)(const char16_t*);
    // The high digit is the root, 1 for local machine, 2 for current user and 4 for classes root;
    // the low digit is 2 for create and 1 for open. Classes root opened for reading is thus 0x41.
    DWORD mode;
  } cases[] = {
      {&TRegistry::CreateLocalMachine, 0x12}, {&TRegistry::OpenLocalMachine, 0x11},
      {&TRegistry::CreateCurrentUser, 0x22},  {&TRegistry::OpenCurrentUser, 0x21},
      {&TRegistry::CreateClassesRoot, 0x42},  {&TRegistry::OpenClassesRoot, 0x41},
  };
  // Each root's create entry has to come before its open entry, because opening does not make a
  // missing key.
  for (const Case& c : cases) {
    TRegistry r;
    EXPECT_EQ((r.*c.open)(u"Software\\Test"), S_OK) << c.mode;
    EXPECT_EQ(r.GetMode(), c.mode);
    EXPECT_EQ(std::u16string(r.GetPath()), u"Software\\Test");
    EXPECT_EQ(r.Close(), S_OK);
    EXPECT_EQ(r.GetMode(), 0u);
    EXPECT_EQ(r.GetPath(), nullptr);
    // A second Close finds nothing open and reports failure.
    EXPECT_EQ(r.Close(), E_FAIL);
  }
  TRegistry missing;
  EXPECT_EQ(missing.OpenLocalMachine(u"Software\\Nowhere"), E_FAIL);
  EXPECT_EQ(missing.GetMode(), 0u);
}

TEST_F(Registry, TypedValuesRoundTrip) {
  {
    TRegistry w;
    ASSERT_EQ(w.CreateCurrentUser(u"Software\\Vals"), S_OK);
    EXPECT_TRUE(w.SetDWORD(u"d", 0xDEADBEEF));
    EXPECT_TRUE(w.SetInt(u"i", -5));
    EXPECT_TRUE(w.SetBool(u"b", true));
    EXPECT_TRUE(w.SetString(u"s", u"text \u00e9"));
    EXPECT_TRUE(w.SetString(u"empty", u""));
    // The first two bytes form the character 'a' in little-endian order, and the third is half a
    // character. Read back as a string, the value gives "a" and the odd byte is dropped.
    BYTE raw[3] = {'a', 0, 'b'};
    EXPECT_TRUE(w.SetValue(u"odd", REG_BINARY, 3, raw));
    // A key opened for writing reads nothing.
    EXPECT_EQ(w.GetString(u"s"), nullptr);
    // A refused read looks just like a missing value: null for text, 0 for a number.
    EXPECT_EQ(w.GetDWORD(u"d"), 0u);
  }
  TRegistry r;
  ASSERT_EQ(r.OpenCurrentUser(u"Software\\Vals"), S_OK);
  EXPECT_EQ(r.GetDWORD(u"d"), 0xDEADBEEFu);
  EXPECT_EQ(r.GetInt(u"i"), -5);
  EXPECT_TRUE(r.GetBool(u"b"));
  EXPECT_FALSE(r.GetBool(u"missing"));
  // A missing number reads as 0, so a caller cannot tell it from a stored 0.
  EXPECT_EQ(r.GetDWORD(u"missing"), 0u);
  EXPECT_EQ(std::u16string(r.GetString(u"s")), u"text \u00e9");
  EXPECT_EQ(std::u16string(r.GetString(u"empty")), u"");
  EXPECT_EQ(std::u16string(r.GetString(u"odd")), u"a");  // unterminated data end the text
  EXPECT_EQ(r.GetString(u"missing"), nullptr);
  // A key opened for reading writes nothing.
  EXPECT_FALSE(r.SetDWORD(u"d", 1));
  EXPECT_FALSE(r.DeleteValue(u"d"));
  EXPECT_EQ(r.GetDWORD(u"d"), 0xDEADBEEFu);
}

TEST_F(Registry, StringsLongerThanTheBufferAreRefused) {
  TRegistry w;
  ASSERT_EQ(w.CreateLocalMachine(u"Software\\Long"), S_OK);
  // One character more makes 257 * 2 = 514 bytes, and such a string is refused whole with null,
  // not cut to fit.
  std::u16string fits(255, u'x'), tooLong(256, u'y');  // 512 bytes with the terminator
  w.SetString(u"fits", fits.c_str());
  w.SetString(u"long", tooLong.c_str());
  TRegistry r;
  ASSERT_EQ(r.OpenLocalMachine(u"Software\\Long"), S_OK);
  ASSERT_NE(r.GetString(u"fits"), nullptr);
  EXPECT_EQ(std::u16string(r.GetString(u"fits")), fits);
  EXPECT_EQ(r.GetString(u"long"), nullptr);
}

TEST_F(Registry, ResultsBelongToTheirObject) {
  {
    TRegistry w;
    ASSERT_EQ(w.CreateLocalMachine(u"Software\\Two"), S_OK);
    w.SetString(u"a", u"first");
    w.SetString(u"b", u"second");
  }
  TRegistry one, two;
  ASSERT_EQ(one.OpenLocalMachine(u"Software\\Two"), S_OK);
  ASSERT_EQ(two.OpenLocalMachine(u"Software\\Two"), S_OK);
  // This pointer is kept while other objects read, one of them on another thread. A buffer shared
  // between them would turn "first" into "second" by the last check.
  const char16_t* a = one.GetString(u"a");
  const char16_t* b = two.GetString(u"b");
  EXPECT_EQ(std::u16string(a), u"first");
  EXPECT_EQ(std::u16string(b), u"second");
  std::u16string seen;
  std::thread([&] {
    TRegistry other;
    other.OpenLocalMachine(u"Software\\Two");
    // Copied into a string at once, because the returned pointer is not to be used after its
    // object is gone.
    seen = other.GetString(u"b");
  }).join();
  EXPECT_EQ(seen, u"second");
  EXPECT_EQ(std::u16string(a), u"first");
}

TEST_F(Registry, EnumeratesEachSubKeyOnce) {
  {
    TRegistry w;
    for (const char16_t* name : {u"Software\\E\\alpha", u"Software\\E\\Beta", u"Software\\E\\gamma"})
      ASSERT_EQ(w.CreateLocalMachine(name), S_OK);
  }
  TRegistry r;
  ASSERT_EQ(r.OpenLocalMachine(u"Software\\E"), S_OK);
  // The second pass shows that ResetEnum starts the listing over from the first sub-key.
  for (int pass = 0; pass < 2; ++pass) {
    r.ResetEnum();
    std::set<std::u16string> names;
    while (const char16_t* n = r.EnumSubKey()) ASSERT_TRUE(names.insert(n).second);
    EXPECT_EQ(names, (std::set<std::u16string>{u"alpha", u"Beta", u"gamma"}));
    // Past the end the listing stays at null and does not wrap round.
    EXPECT_EQ(r.EnumSubKey(), nullptr);
  }
  // Enumerating is a read: a key opened for writing lists nothing.
  TRegistry w;
  ASSERT_EQ(w.CreateLocalMachine(u"Software\\E"), S_OK);
  w.ResetEnum();
  EXPECT_EQ(w.EnumSubKey(), nullptr);
}

TEST_F(Registry, RootItselfAsKeyKeepsNoPath) {
  TRegistry r;
  EXPECT_TRUE(r.Open(HKEY_LOCAL_MACHINE, nullptr, KEY_READ));
  EXPECT_EQ(r.GetKey(), HKEY_LOCAL_MACHINE);
  EXPECT_EQ(r.GetPath(), nullptr);
  // OpenSubKey extends the stored path, and a root opened without a sub-key has none to extend.
  EXPECT_EQ(r.OpenSubKey(u"Software"), E_FAIL);
  EXPECT_EQ(r.Close(), S_OK);
}

TEST_F(Registry, SubKeysAndPathsWithCurrentVersion) {
  {
    TRegistry w;
    // With a version given, the trailing CV stands for that version: the key made is App\2.0, and
    // OpenPath with the same text finds it again later. Plain is created below without a version,
    // so its CV cannot be resolved.
    ASSERT_EQ(w.CreatePath(u"HKLM\\SOFTWARE\\Vendor\\App\\CV", u"2.0"), S_OK);
    EXPECT_EQ(std::u16string(w.GetPath()), u"SOFTWARE\\Vendor\\App\\2.0");
    EXPECT_EQ(w.GetMode(), 0x12u);
    w.SetString(u"Where", u"inside 2.0");
    ASSERT_EQ(w.CreatePath(u"HKCU\\SOFTWARE\\Plain", nullptr), S_OK);
    EXPECT_EQ(std::u16string(w.GetPath()), u"SOFTWARE\\Plain");
  }
  struct Case {
    const char16_t* text;
    HRESULT hr;
    const char16_t* path;
  } cases[] = {
      {u"HKLM\\SOFTWARE\\Vendor\\App\\CV", S_OK, u"SOFTWARE\\Vendor\\App\\2.0"},
      {u"HKLM\\SOFTWARE\\Vendor\\App", S_OK, u"SOFTWARE\\Vendor\\App"},
      {u"HKCU\\SOFTWARE\\Plain", S_OK, u"SOFTWARE\\Plain"},
      {u"HKCU\\SOFTWARE\\Plain\\CV", E_FAIL, nullptr},  // no CurrentVersion value there
      {u"HKCR\\Something", E_FAIL, nullptr},
      {u"HKLM", E_FAIL, nullptr},
      {nullptr, E_FAIL, nullptr},
  };
  for (const Case& c : cases) {
    TRegistry r;
    // The message shows the first four characters, which even the shortest text, "HKLM", has.
    EXPECT_EQ(r.OpenPath(c.text), c.hr) << (c.text ? std::string(c.text, c.text + 4) : "null");
    if (c.path != nullptr) {
      EXPECT_EQ(std::u16string(r.GetPath()), c.path);
    }
  }
  TRegistry r;
  ASSERT_EQ(r.OpenPath(u"HKLM\\SOFTWARE\\Vendor\\App\\CV"), S_OK);
  EXPECT_EQ(std::u16string(r.GetString(u"Where")), u"inside 2.0");
  ASSERT_EQ(r.OpenLocalMachine(u"SOFTWARE\\Vendor"), S_OK);
  // Moves the same object down one level; the path grows and the read mode 0x11 carries over.
  EXPECT_EQ(r.OpenSubKey(u"App"), S_OK);
  EXPECT_EQ(std::u16string(r.GetPath()), u"SOFTWARE\\Vendor\\App");
  EXPECT_EQ(r.GetMode(), 0x11u);
  // The path is 19 characters by now, so with a separator and 250 more it would come to 270.
  EXPECT_EQ(r.OpenSubKey(std::u16string(250, u'k').c_str()), E_FAIL);  // joined path over 255
  EXPECT_EQ(r.OpenSubKey(nullptr), E_FAIL);
}

TEST_F(Registry, DeletesNeedAWritableKey) {
  TRegistry w;
  ASSERT_EQ(w.CreateLocalMachine(u"Software\\Del\\Child"), S_OK);
  // Creating the child made its parent as well; this opens the parent itself, since DeleteKey
  // takes a name below the open key.
  ASSERT_EQ(w.CreateLocalMachine(u"Software\\Del"), S_OK);
  w.SetDWORD(u"v", 1);
  EXPECT_TRUE(w.DeleteValue(u"v"));
  // The value is already gone, and deleting a missing one reports false.
  EXPECT_FALSE(w.DeleteValue(u"v"));
  EXPECT_TRUE(w.DeleteKey(u"Child"));
  TRegistry r;
  EXPECT_EQ(r.OpenLocalMachine(u"Software\\Del\\Child"), E_FAIL);
}

}  // namespace
