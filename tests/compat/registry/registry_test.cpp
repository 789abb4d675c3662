/*
 * Exercises the Windows-style registry calls against a store kept in a text file, checking return
 * codes, handle rights, name folding, listing order and exact bytes. The suite names are aliases
 * of one fixture, StoreTest, whose helpers create keys, set and read values and list names.
 * Handles opened in a test are separate views of the same stored tree, so a change made through
 * one is checked through another. Two value tests copy the store file to a second folder and point
 * the registry there, so what they read back must have passed through the file.
 */
#include "compat/registry/registry.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

#include <gtest/gtest.h>

#include "tests/compat/registry/registry_fixture.h"

namespace {

using namespace regtest;
using RegistryKeys = StoreTest;

TEST_F(RegistryKeys, CreateReportsDispositionAndMakesEveryLevel) {
  DWORD disposition = 0;
  HKEY app = Create(HKEY_CURRENT_USER, u"Software\\Vendor\\App", KEY_ALL_ACCESS, &disposition);
  EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
  // Differs from the first path in case and by a trailing separator, yet has to resolve to the
  // same key, so the disposition changes from created to opened.
  HKEY again = Create(HKEY_CURRENT_USER, u"SOFTWARE\\vendor\\APP\\", KEY_ALL_ACCESS, &disposition);
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);

  // One create call made the level in between as well. Its listing shows the spelling App from the
  // first call, not APP from the second.
  HKEY vendor = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Vendor", 0, KEY_READ, &vendor), ERROR_SUCCESS);
  EXPECT_EQ(SubKeys(vendor), std::vector<std::u16string>{u"App"});

  // The other predefined keys are trees of their own.
  HKEY other = reinterpret_cast<HKEY>(1);
  // The handle starts as a non-null dummy, so the null check below proves that a failed open
  // overwrites the caller's variable.
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software", 0, KEY_READ, &other), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(other, nullptr);

  // An empty sub-key gives a new handle to the same key.
  HKEY same = nullptr;
  ASSERT_EQ(RegOpenKeyExW(app, u"", 0, KEY_ALL_ACCESS, &same), ERROR_SUCCESS);
  // Written through one handle and read through another with the name in the other case: both
  // handles reach the same key, not a snapshot of it.
  ASSERT_EQ(SetSz(same, u"v", u"x"), ERROR_SUCCESS);
  EXPECT_EQ(GetSz(again, u"V"), u"x");
  // Opening a key again gives a handle of its own, so four closes are needed although only two
  // different keys are involved.
  for (HKEY k : {app, again, vendor, same}) EXPECT_EQ(RegCloseKey(k), ERROR_SUCCESS);
}

TEST_F(RegistryKeys, NamesFoldCaseAndKeepTheirFirstSpelling) {
  // Each pair flips the case of every letter, so a fold that handled only ASCII would pass the
  // first row and fail the others.
  struct Case {
    const char16_t* created;
    const char16_t* lookedUp;
  } cases[] = {
      {u"Software", u"sOFTWARE"},
      {u"\u00C4rger", u"\u00E4RGER"},                  // Latin-1
      {u"\u0141\u00F3d\u017A", u"\u0142\u00D3D\u0179"},  // Latin Extended-A
      {u"\u0414\u043E\u043C", u"\u0434\u041E\u041C"},    // Cyrillic
      {u"\u03A3\u03BF\u03C6", u"\u03C3\u039F\u03A6"},    // Greek
      {u"\uFF26\uFF55", u"\uFF46\uFF35"},                // full-width Latin
  };
  HKEY parent = Create(HKEY_CURRENT_USER, u"Case");
  for (const auto& c : cases) {
    HKEY k = Create(parent, c.created);
    // The key's name doubles as a value name, so one table covers folding for both keys and
    // values.
    ASSERT_EQ(SetSz(k, c.created, u"first"), ERROR_SUCCESS);
    DWORD disposition = 0;
    HKEY same = Create(parent, c.lookedUp, KEY_ALL_ACCESS, &disposition);
    EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY) << testing::PrintToString(std::u16string(c.created));
    // Writing under the other spelling must replace the value in place. The first handle then
    // reads the new text, and the listing still holds one name in its original spelling.
    ASSERT_EQ(SetSz(same, c.lookedUp, u"second"), ERROR_SUCCESS);
    EXPECT_EQ(GetSz(k, c.created), u"second");
    EXPECT_EQ(ValueNames(k), std::vector<std::u16string>{c.created});
    RegCloseKey(k);
    RegCloseKey(same);
  }
  // The count rules out duplicates made by the second create of each pair. Names are searched for
  // rather than compared in sequence, so no sort order is assumed for non-ASCII letters.
  std::vector<std::u16string> names = SubKeys(parent);
  ASSERT_EQ(names.size(), std::size(cases));
  for (const auto& c : cases) EXPECT_NE(std::find(names.begin(), names.end(), c.created), names.end());
  // Letters that differ are still different names.
  HKEY a = Create(parent, u"\u00E0");
  DWORD disposition = 0;
  // Folding covers case and does not strip accents: U+00E0 already exists here, and plain a must
  // still come out as a new key.
  HKEY b = Create(parent, u"a", KEY_ALL_ACCESS, &disposition);
  EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
  RegCloseKey(a);
  RegCloseKey(b);
  RegCloseKey(parent);
}

TEST_F(RegistryKeys, BadPathsAreRefused) {
  // One name exactly at the limit and one a single character over it, so an off-by-one in the
  // length check fails one of the two rows.
  std::u16string longest(kRegMaxKeyNameChars, u'k');
  std::u16string tooLong(kRegMaxKeyNameChars + 1, u'k');
  std::u16string deep;
  // The loop includes the limit itself, so it adds kRegMaxKeyDepth + 1 levels, one too many. Each
  // level is a single character, so no name is too long by itself.
  for (size_t i = 0; i <= kRegMaxKeyDepth; ++i) deep += u"d\\";
  struct Case {
    std::u16string path;
    LSTATUS want;
  } cases[] = {
      {u"\\Leading", ERROR_BAD_PATHNAME},
      {u"Double\\\\Separator", ERROR_BAD_PATHNAME},
      {tooLong, ERROR_INVALID_PARAMETER},
      {u"ok\\" + tooLong, ERROR_INVALID_PARAMETER},
      {deep, ERROR_INVALID_PARAMETER},
      {longest, ERROR_SUCCESS},
      {u"Trailing\\", ERROR_SUCCESS},
  };
  // Create has to run before open: the accepted paths exist only because create has just made
  // them. For refused paths both calls must give the same code, so open reports a malformed path
  // as such and not as a missing key.
  for (const auto& c : cases) {
    HKEY k = nullptr;
    EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, c.path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
              c.want)
        << testing::PrintToString(c.path.substr(0, 40));
    if (k) RegCloseKey(k);
    // Cleared again because the handle from create has been closed; otherwise a failing open that
    // left it alone would lead to a second close.
    k = nullptr;
    LSTATUS open = RegOpenKeyExW(HKEY_CURRENT_USER, c.path.c_str(), 0, KEY_READ, &k);
    EXPECT_EQ(open, c.want) << testing::PrintToString(c.path.substr(0, 40));
    if (k) RegCloseKey(k);
  }
  HKEY k = nullptr;
  // A null path is an error for create, unlike the empty path that open accepts as the key itself.
  EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, nullptr, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
            ERROR_INVALID_PARAMETER);
  // Without a place to put the handle the call is refused, whether or not the key exists.
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"x", 0, KEY_READ, nullptr), ERROR_INVALID_PARAMETER);
}

TEST_F(RegistryKeys, DeleteKeyRefusesAKeyWithSubKeys) {
  HKEY parent = Create(HKEY_LOCAL_MACHINE, u"A\\B");
  HKEY child = Create(parent, u"C");
  // The refusal must leave the tree as it was, which the listing of C afterwards confirms.
  EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"A\\B"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(SubKeys(parent), std::vector<std::u16string>{u"C"});
  // A missing last part and a missing middle part give the same code.
  EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"A\\B\\Missing"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"A\\Missing\\C"), ERROR_FILE_NOT_FOUND);

  // A handle opened for reading may still delete: the right belongs to the deleted key.
  HKEY reader = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"a\\b", 0, KEY_READ, &reader), ERROR_SUCCESS);
  // Removes the key that child still has open, using the name in the other case. An open handle
  // does not block the deletion.
  EXPECT_EQ(RegDeleteKeyW(reader, u"c"), ERROR_SUCCESS);
  EXPECT_TRUE(SubKeys(parent).empty());

  // Every use of a handle to the deleted key now says so.
  BYTE buf[4];
  DWORD size = sizeof buf;
  // The code differs from ERROR_INVALID_HANDLE: the handle itself is still good, only its key is
  // gone.
  EXPECT_EQ(RegQueryValueExW(child, nullptr, nullptr, nullptr, buf, &size), ERROR_KEY_DELETED);
  EXPECT_EQ(SetSz(child, u"v", u"x"), ERROR_KEY_DELETED);
  HKEY under = nullptr;
  EXPECT_EQ(RegCreateKeyExW(child, u"D", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &under, nullptr), ERROR_KEY_DELETED);
  // Looking the key up by path finds nothing, so this reports a missing key; ERROR_KEY_DELETED is
  // kept for handles that were opened before the deletion.
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"A\\B\\C", 0, KEY_READ, &under), ERROR_FILE_NOT_FOUND);
  // A handle to a deleted key must still be closed, and closing it succeeds.
  EXPECT_EQ(RegCloseKey(child), ERROR_SUCCESS);

  // An empty sub-key deletes the handle's own key; a predefined key cannot go.
  EXPECT_EQ(RegDeleteKeyW(parent, u""), ERROR_SUCCESS);
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"A\\B", 0, KEY_READ, &under), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u""), ERROR_ACCESS_DENIED);
  // Null and empty differ here: empty means the handle's own key, null is a bad argument.
  EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, nullptr), ERROR_INVALID_PARAMETER);
  RegCloseKey(parent);
  RegCloseKey(reader);
}

TEST_F(RegistryKeys, HandlesAreChecked) {
  // Closed at once, so k holds a value that was valid a moment ago. Nothing is opened between this
  // close and the end of the loop, so the value cannot have been handed out again.
  HKEY k = Create(HKEY_CURRENT_USER, u"H");
  ASSERT_EQ(RegCloseKey(k), ERROR_SUCCESS);
  HKEY made = reinterpret_cast<HKEY>(uintptr_t(0xdeadbeef0));
  // Three kinds of bad handle: already closed, made up, and null. The other arguments are usable,
  // so the handle is the one thing each call can object to.
  for (HKEY bad : {k, made, HKEY(nullptr)}) {
    HKEY out = nullptr;
    BYTE data[4];
    DWORD size = 4;
    char16_t name[8];
    DWORD cch = 8;
    EXPECT_EQ(RegOpenKeyExW(bad, u"", 0, KEY_READ, &out), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegCreateKeyExW(bad, u"x", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &out, nullptr),
              ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegQueryValueExW(bad, u"v", nullptr, nullptr, data, &size), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegSetValueExW(bad, u"v", 0, REG_BINARY, data, 4), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegDeleteValueW(bad, u"v"), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegDeleteKeyW(bad, u"x"), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegEnumKeyExW(bad, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegEnumValueW(bad, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegQueryInfoKeyW(bad, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr),
              ERROR_INVALID_HANDLE);
    // For k this is a second close, which must be reported and not quietly accepted.
    EXPECT_EQ(RegCloseKey(bad), ERROR_INVALID_HANDLE);
  }
  // Predefined keys are not opened by the caller, yet closing one counts as success.
  for (HKEY root : {HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, HKEY_USERS})
    EXPECT_EQ(RegCloseKey(root), ERROR_SUCCESS);
}

TEST_F(RegistryKeys, AccessRightsOfAHandleAreHonoured) {
  HKEY full = Create(HKEY_CURRENT_USER, u"Rights");
  ASSERT_EQ(SetSz(full, u"v", u"x"), ERROR_SUCCESS);
  Create(full, u"Sub");
  // The query column covers reading a value and listing values; enumerate covers listing sub-keys
  // only; create is about making a sub-key that does not exist yet.
  struct Case {
    REGSAM sam;
    bool query, set, enumerate, create;
  } cases[] = {
      {KEY_READ, true, false, true, false},
      {KEY_WRITE, false, true, false, true},
      {KEY_SET_VALUE, false, true, false, false},
      {KEY_QUERY_VALUE, true, false, false, false},
      {KEY_ALL_ACCESS, true, true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sam);
    HKEY k = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Rights", 0, c.sam, &k), ERROR_SUCCESS);
    auto want = [](bool allowed) { return allowed ? ERROR_SUCCESS : ERROR_ACCESS_DENIED; };
    DWORD size = 0;
    // Asking for the size alone still needs the query right, so no data buffer is required to test
    // it.
    EXPECT_EQ(RegQueryValueExW(k, u"v", nullptr, nullptr, nullptr, &size), want(c.query));
    char16_t name[8];
    DWORD cch = 8;
    // Listing values goes by the query right, not the enumerate right. The KEY_QUERY_VALUE row
    // shows the difference: this call succeeds there while RegEnumKeyExW below is denied.
    EXPECT_EQ(RegEnumValueW(k, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), want(c.query));
    EXPECT_EQ(SetSz(k, u"v", u"y"), want(c.set));
    // A successful RegEnumValueW has set the count to 1, the length of v. Left at 1, the next call
    // would have no room for a sub-key name and would fail for the wrong reason.
    cch = 8;
    EXPECT_EQ(RegEnumKeyExW(k, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), want(c.enumerate));
    HKEY sub = nullptr;
    // New must be absent at this point, because creating over an existing key only opens it and
    // would hide a missing right.
    EXPECT_EQ(RegCreateKeyExW(k, u"New", 0, nullptr, 0, KEY_READ, nullptr, &sub, nullptr), want(c.create));
    // Opening an existing sub-key needs no right on the parent.
    EXPECT_EQ(RegCreateKeyExW(k, u"Sub", 0, nullptr, 0, KEY_READ, nullptr, &sub, nullptr), ERROR_SUCCESS);
    RegCloseKey(sub);
    // Clears New for the next row, through the handle with full rights. The result is ignored
    // because rows without the create right never made it.
    RegDeleteKeyW(full, u"New");
    RegCloseKey(k);
  }
  RegCloseKey(full);
}

using RegistryValues = StoreTest;

TEST_F(RegistryValues, QuerySizesAndMoreData) {
  HKEY k = Create(HKEY_CURRENT_USER, u"Q");
  ASSERT_EQ(SetSz(k, u"Name", u"abc"), ERROR_SUCCESS);

  DWORD type = 0, size = 0;
  // With no buffer but a size pointer, the call reports the needed bytes and succeeds instead of
  // returning ERROR_MORE_DATA.
  ASSERT_EQ(RegQueryValueExW(k, u"name", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(size, 8u);  // three characters and the terminator

  char16_t buf[8];
  // The filler makes a partial copy visible: after the failed call the first character must still
  // be #.
  std::fill(std::begin(buf), std::end(buf), u'#');
  // One byte short of the 8 needed. The call must put the full size back into the variable so the
  // caller can retry.
  size = 7;
  EXPECT_EQ(RegQueryValueExW(k, u"Name", nullptr, &type, reinterpret_cast<BYTE*>(buf), &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 8u);
  EXPECT_EQ(buf[0], u'#');
  size = 8;
  ASSERT_EQ(RegQueryValueExW(k, u"Name", nullptr, &type, reinterpret_cast<BYTE*>(buf), &size), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(buf), u"abc");
  EXPECT_EQ(size, 8u);
  // The size goes in as the buffer's capacity, 16 bytes here, and comes out as the 8 bytes stored.
  size = sizeof buf;
  ASSERT_EQ(RegQueryValueExW(k, u"Name", nullptr, nullptr, reinterpret_cast<BYTE*>(buf), &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 8u);

  // Neither a type nor a size asked: the call only says the value exists.
  EXPECT_EQ(RegQueryValueExW(k, u"Name", nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(RegQueryValueExW(k, u"Other", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
  DWORD reserved = 0;
  // The reserved argument must be null; pointing it at a zero is refused too.
  EXPECT_EQ(RegQueryValueExW(k, u"Name", &reserved, nullptr, nullptr, &size), ERROR_INVALID_PARAMETER);
  // A buffer without a size gives the call no way to know how much fits, so it is refused.
  EXPECT_EQ(RegQueryValueExW(k, u"Name", nullptr, nullptr, reinterpret_cast<BYTE*>(buf), nullptr),
            ERROR_INVALID_PARAMETER);

  // The unnamed value answers to a null name and to the empty one.
  ASSERT_EQ(SetSz(k, nullptr, u"default"), ERROR_SUCCESS);
  EXPECT_EQ(GetSz(k, u""), u"default");
  ASSERT_EQ(SetSz(k, u"", u"changed"), ERROR_SUCCESS);
  EXPECT_EQ(GetSz(k, nullptr), u"changed");
  // The unnamed value is listed once, with an empty name. It was set twice, under null and then
  // under the empty name, and keeps its place after Name.
  EXPECT_EQ(ValueNames(k), (std::vector<std::u16string>{u"Name", u""}));
  RegCloseKey(k);
}

TEST_F(RegistryValues, EveryTypeKeepsItsExactBytes) {
  // Holds each byte value from 0 to 255 once, so a byte that the file's text form mishandled would
  // show up.
  std::vector<uint8_t> all(256);
  for (size_t i = 0; i < all.size(); ++i) all[i] = uint8_t(i);
  // Several rows do not fit their type: text without a terminator or with an odd byte count, a
  // two-byte REG_DWORD, a list with an empty string inside. Data must be stored as given, not
  // repaired, and an unknown type number must survive as well.
  struct Case {
    const char16_t* name;
    DWORD type;
    std::vector<uint8_t> data;
  } cases[] = {
      {u"sz", REG_SZ, {'h', 0, 'i', 0, 0, 0}},
      {u"empty sz", REG_SZ, {0, 0}},
      {u"sz without terminator", REG_SZ, {'h', 0, 'i', 0}},
      {u"odd sz", REG_SZ, {'h', 0, 'i'}},
      {u"sz with inner nul", REG_SZ, {'a', 0, 0, 0, 'b', 0, 0, 0}},
      {u"expand", REG_EXPAND_SZ, {'%', 0, 'X', 0, '%', 0, 0, 0}},
      {u"binary", REG_BINARY, all},
      {u"no data", REG_BINARY, {}},
      {u"dword", REG_DWORD, {0x2a, 0, 0, 0x80}},
      {u"short dword", REG_DWORD, {1, 2}},
      {u"qword", REG_QWORD, {1, 2, 3, 4, 5, 6, 7, 0xff}},
      {u"multi", REG_MULTI_SZ, {'a', 0, 0, 0, 'b', 0, 'c', 0, 0, 0, 0, 0}},
      {u"empty multi", REG_MULTI_SZ, {0, 0}},
      {u"multi with hole", REG_MULTI_SZ, {'a', 0, 0, 0, 0, 0, 'b', 0, 0, 0, 0, 0}},
      {u"none", REG_NONE, {9}},
      {u"own type", 0x12345678, {1, 2, 3}},
  };
  HKEY k = Create(HKEY_LOCAL_MACHINE, u"Types");
  for (const auto& c : cases) ASSERT_EQ(SetBytes(k, c.name, c.type, c.data), ERROR_SUCCESS);
  RegCloseKey(k);

  // Read back from a copy of the file in a second store, so the bytes came through the file.
  haulserv::test::TempFolder second;
  // No flush is asked for, so the file must already hold every value once the set calls and the
  // close have returned.
  std::filesystem::copy_file(StorePath(), second / "registry.txt");
  // From here on, keys are looked up in the copy. The old handle was closed above, and k is opened
  // afresh.
  registry_.PointAt(second.str());
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Types", 0, KEY_READ, &k), ERROR_SUCCESS);
  for (const auto& c : cases) {
    Read r = Query(k, c.name);
    ASSERT_EQ(r.rc, ERROR_SUCCESS) << testing::PrintToString(std::u16string(c.name));
    EXPECT_EQ(r.type, c.type) << testing::PrintToString(std::u16string(c.name));
    EXPECT_EQ(r.data, c.data) << testing::PrintToString(std::u16string(c.name));
  }
  RegCloseKey(k);
}

TEST_F(RegistryValues, NoNameOrTextCanBreakTheFile) {
  // Line breaks, brackets, equals signs, percent signs, quotes, commas, control characters,
  // unpaired surrogates, a surrogate pair and outer spaces: whatever could be taken for file
  // syntax or lost in a change of encoding.
  const std::u16string awkward[] = {
      u"line\nbreak\r",  u"[HKEY_USERS]",    u"a=b", u"@",       u"%41%",     u"quote\"d",
      u"back\\slash",    u"comma,separated", u"end", u"\x01\x7f", u"\xD800x",  u"x\xDC00",
      u"\U0001F600 ok",  u"\u00E9t\u00E9",   u" spaced ",
  };
  HKEY k = Create(HKEY_CURRENT_USER, u"Awkward");
  for (const auto& name : awkward) {
    ASSERT_EQ(SetSz(k, name.c_str(), name), ERROR_SUCCESS);
    // Holds the two strings with their terminators. The list's own closing terminator is the one
    // c_str() supplies, which is why size() + 1 characters are passed: for the name @ that is 9 +
    // 1, or 20 bytes.
    std::u16string list = name + u'\0' + u"second" + u'\0';
    ASSERT_EQ(RegSetValueExW(k, (u"multi " + name).c_str(), 0, REG_MULTI_SZ,
                             reinterpret_cast<const BYTE*>(list.c_str()), DWORD((list.size() + 1) * 2)),
              ERROR_SUCCESS);
    // Key names may hold anything but the separator.
    if (name.find(u'\\') == std::u16string::npos) RegCloseKey(Create(k, name.c_str()));
  }
  RegCloseKey(k);

  haulserv::test::TempFolder second;
  std::filesystem::copy_file(StorePath(), second / "registry.txt");
  registry_.PointAt(second.str());
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Awkward", 0, KEY_READ, &k), ERROR_SUCCESS);
  size_t keys = 0;
  for (const auto& name : awkward) {
    EXPECT_EQ(GetSz(k, name.c_str()), name);
    // The closing terminator is written out here because size() does not count the one behind
    // c_str().
    std::u16string list = name + u'\0' + u"second" + u'\0' + u'\0';
    Read r = Query(k, (u"multi " + name).c_str());
    EXPECT_EQ(r.data.size(), list.size() * 2);
    // Compares no more than the shorter length, so a size mismatch, reported just above, cannot
    // make this read past the end.
    EXPECT_EQ(std::memcmp(r.data.data(), list.data(), std::min(r.data.size(), list.size() * 2)), 0);
    // A backslash would split the name into two levels, so no key was made for it. One of the 15
    // names has one, leaving 14 keys.
    if (name.find(u'\\') != std::u16string::npos) continue;
    ++keys;
    HKEY sub = nullptr;
    EXPECT_EQ(RegOpenKeyExW(k, name.c_str(), 0, KEY_READ, &sub), ERROR_SUCCESS);
    RegCloseKey(sub);
  }
  // Equal counts show that no name was split into extra keys or merged with another.
  EXPECT_EQ(SubKeys(k).size(), keys);
  RegCloseKey(k);
}

TEST_F(RegistryValues, SetRefusesWhatThePlatformRefuses) {
  HKEY k = Create(HKEY_CURRENT_USER, u"Limits");
  std::u16string longest(kRegMaxValueNameChars, u'n');
  std::u16string tooLong(kRegMaxValueNameChars + 1, u'n');
  // As with the names, one value sits exactly at the limit and one is a single byte over.
  std::vector<uint8_t> big(kRegMaxValueBytes), tooBig(kRegMaxValueBytes + 1);
  EXPECT_EQ(SetBytes(k, longest.c_str(), REG_BINARY, {1}), ERROR_SUCCESS);
  EXPECT_EQ(SetBytes(k, tooLong.c_str(), REG_BINARY, {1}), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(SetBytes(k, u"big", REG_BINARY, big), ERROR_SUCCESS);
  EXPECT_EQ(SetBytes(k, u"too big", REG_BINARY, tooBig), ERROR_INVALID_PARAMETER);
  // Null data is an error only when a non-zero size claims there is something to read; with size 0
  // it stores an empty value.
  EXPECT_EQ(RegSetValueExW(k, u"null", 0, REG_BINARY, nullptr, 4), ERROR_NOACCESS);
  EXPECT_EQ(RegSetValueExW(k, u"null empty", 0, REG_BINARY, nullptr, 0), ERROR_SUCCESS);
  // The refused calls must not leave a value behind, so only the three accepted names are listed.
  EXPECT_EQ(ValueNames(k), (std::vector<std::u16string>{longest, u"big", u"null empty"}));
  RegCloseKey(k);
}

TEST_F(RegistryValues, DeleteValue) {
  HKEY k = Create(HKEY_CURRENT_USER, u"D");
  ASSERT_EQ(SetSz(k, u"a", u"1"), ERROR_SUCCESS);
  ASSERT_EQ(SetSz(k, u"b", u"2"), ERROR_SUCCESS);
  ASSERT_EQ(SetSz(k, u"c", u"3"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValueW(k, u"B"), ERROR_SUCCESS);
  // The value is already gone, and a second delete says so even with the name in its original
  // case.
  EXPECT_EQ(RegDeleteValueW(k, u"b"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(ValueNames(k), (std::vector<std::u16string>{u"a", u"c"}));
  EXPECT_EQ(GetSz(k, u"c"), u"3");
  // A value set again after deletion goes to the end of the list and does not regain its old place
  // between a and c.
  ASSERT_EQ(SetSz(k, u"b", u"4"), ERROR_SUCCESS);
  EXPECT_EQ(ValueNames(k), (std::vector<std::u16string>{u"a", u"c", u"b"}));
  RegCloseKey(k);
}

using RegistryEnum = StoreTest;

TEST_F(RegistryEnum, KeysSortedValuesInOrderAndBufferSizes) {
  HKEY k = Create(HKEY_CURRENT_USER, u"E");
  for (const char16_t* name : {u"beta", u"Alpha", u"gamma", u"ALPHA2"}) RegCloseKey(Create(k, name));
  for (const char16_t* name : {u"z", u"Y", u"x"}) ASSERT_EQ(SetSz(k, name, u"data"), ERROR_SUCCESS);
  // Sorting ignores case. By raw character codes ALPHA2 would come before Alpha, because L is
  // lower than l.
  EXPECT_EQ(SubKeys(k), (std::vector<std::u16string>{u"Alpha", u"ALPHA2", u"beta", u"gamma"}));
  EXPECT_EQ(ValueNames(k), (std::vector<std::u16string>{u"z", u"Y", u"x"}));

  // A name buffer one short: nothing given, the count left alone.
  char16_t name[8] = u"#######";
  DWORD cch = 5;
  EXPECT_EQ(RegEnumKeyExW(k, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
  EXPECT_EQ(cch, 5u);
  EXPECT_EQ(name[0], u'#');
  // Going in, the count includes the terminator; coming out, it does not. Alpha therefore needs 6
  // and reports 5.
  cch = 6;
  char16_t cls[4] = u"###";
  DWORD cchClass = 4;
  // Starts non-zero, like the # filler in the class buffer, so the zeros checked below must have
  // been written by the call.
  FILETIME ft{1, 1};
  ASSERT_EQ(RegEnumKeyExW(k, 0, name, &cch, nullptr, cls, &cchClass, &ft), ERROR_SUCCESS);
  EXPECT_EQ(cch, 5u);
  EXPECT_EQ(std::u16string(name), u"Alpha");
  EXPECT_EQ(cchClass, 0u);
  EXPECT_EQ(cls[0], 0);
  EXPECT_EQ(ft.dwLowDateTime | ft.dwHighDateTime, 0u);
  EXPECT_EQ(RegEnumKeyExW(k, 4, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);

  // Name fits, data do not: the name, the type and the needed size come back.
  BYTE data[4];
  DWORD cb = sizeof data, type = 0;
  cch = 8;
  // Index 1 is Y, whose text data takes five characters with the terminator, or 10 bytes, against
  // a buffer of 4.
  EXPECT_EQ(RegEnumValueW(k, 1, name, &cch, nullptr, &type, data, &cb), ERROR_MORE_DATA);
  EXPECT_EQ(std::u16string(name), u"Y");
  EXPECT_EQ(cch, 1u);
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(cb, 10u);
  // Room for Y but not for its terminator, so even a one-character name does not fit.
  cch = 1;
  EXPECT_EQ(RegEnumValueW(k, 1, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
  cch = 8;
  EXPECT_EQ(RegEnumValueW(k, 3, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);

  DWORD subKeys = 0, maxSubKey = 0, values = 0, maxName = 0, maxData = 0;
  // Added only now because it makes a fourth value; the check above relies on index 3 being past
  // the end.
  ASSERT_EQ(SetBytes(k, u"longest name", REG_BINARY, std::vector<uint8_t>(40)), ERROR_SUCCESS);
  ASSERT_EQ(RegQueryInfoKeyW(k, nullptr, nullptr, nullptr, &subKeys, &maxSubKey, nullptr, &values, &maxName,
                             &maxData, nullptr, nullptr),
            ERROR_SUCCESS);
  // The longest names are counted without a terminator: ALPHA2 gives 6 and longest name gives 12.
  // The largest data is in bytes, 40 against the 10 of the text values.
  EXPECT_EQ(subKeys, 4u);
  EXPECT_EQ(maxSubKey, 6u);
  EXPECT_EQ(values, 4u);
  EXPECT_EQ(maxName, 12u);
  EXPECT_EQ(maxData, 40u);
  RegCloseKey(k);
}

using RegistryThreads = StoreTest;

TEST_F(RegistryThreads, ConcurrentCallsStayConsistent) {
  constexpr int kThreads = 8, kRounds = 40;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &failures] {
      // Each thread has its own key, Ta to Th, so it must read back exactly what it wrote. What
      // the threads share is the parent key and the store behind it.
      std::u16string path = u"Threads\\T" + std::u16string(1, char16_t(u'a' + t));
      for (int i = 0; i < kRounds; ++i) {
        HKEY k = nullptr;
        // ERROR_SUCCESS is zero, so any non-zero result counts as a failure.
        if (RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr)) {
          ++failures;
          continue;
        }
        DWORD v = DWORD(i), got = 0, size = 4;
        // The order matters: the query runs only if the set succeeded, and got is compared only
        // after a successful query.
        if (RegSetValueExW(k, u"n", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4) ||
            RegQueryValueExW(k, u"n", nullptr, nullptr, reinterpret_cast<BYTE*>(&got), &size) || got != v)
          ++failures;
        if (RegCloseKey(k)) ++failures;
      }
    });
  }
  // Joined before the count is read, since the threads hold a reference to failures.
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures, 0);
  HKEY k = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Threads", 0, KEY_READ, &k), ERROR_SUCCESS);
  // All eight sub-keys under one parent show that racing creates of Threads did not replace each
  // other's work.
  EXPECT_EQ(SubKeys(k).size(), size_t(kThreads));
  RegCloseKey(k);
}

}  // namespace
