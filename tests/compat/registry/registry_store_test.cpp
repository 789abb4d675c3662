/*
 * Tests how the registry keeps its tree in one text file: where the file lies, what it may
 * contain, when it is read again and how writers share it. The tests either make registry calls
 * and look at the file with ReadStore, or put a file in place with WriteStore and look at what the
 * calls make of it. Where several processes are needed, Spawn forks children that use the same
 * store folder and report back through their exit status, which Wait collects.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "compat/registry/registry.h"
#include "tests/compat/registry/registry_fixture.h"
#include "tests/support/ScopedEnv.h"

namespace {

using namespace regtest;
using RegistryStore = StoreTest;

using EnvGuard = haulserv::test::ScopedEnv;

TEST_F(RegistryStore, LocationComesFromTheEnvironment) {
  EnvGuard own("HAULSERV_REGISTRY"), config("XDG_CONFIG_HOME"), home("HOME");
  // The rows show the order of precedence. A folder of its own wins and holds the file directly;
  // an empty one counts as none. The config folder comes next, with a subfolder added, but a
  // relative path there is passed over in favour of .config below the home folder.
  struct Case {
    const char *own, *config, *home, *want;
  } cases[] = {
      {"/r/own", "/c", "/h", "/r/own/registry.txt"},
      {"", "/c", "/h", "/c/haulserv/registry.txt"},
      {nullptr, "/c", "/h", "/c/haulserv/registry.txt"},
      {nullptr, nullptr, "/h", "/h/.config/haulserv/registry.txt"},
      {nullptr, "relative", "/h", "/h/.config/haulserv/registry.txt"},
  };
  for (const auto& c : cases) {
    own.Set(c.own);
    config.Set(c.config);
    home.Set(c.home);
    EXPECT_EQ(compat::RegistryStoreFile(), c.want);
  }
}

TEST_F(RegistryStore, SavedAtomicallyIntoAPrivateFile) {
  std::string nested = folder_ + "/a/b";
  registry_.PointAt(nested);
  HKEY k = Create(HKEY_CURRENT_USER, u"Saved");
  // Every call rewrites the store, so a temporary file left behind by one of the five would show
  // up in the listing below.
  for (int i = 0; i < 5; ++i) ASSERT_EQ(SetSz(k, u"v", std::u16string(size_t(i + 1), u'x')), ERROR_SUCCESS);
  RegCloseKey(k);

  struct stat st{};
  ASSERT_EQ(stat((nested + "/registry.txt").c_str(), &st), 0);
  // The mask drops the file type bits, which st_mode carries next to the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(nested.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(nested)) names.push_back(e.path().filename().string());
  // A directory is listed in no particular order, so the names are sorted before they are
  // compared.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"registry.lock", "registry.txt"}));
}

TEST_F(RegistryStore, AHandWrittenStoreReadsAsDocumented) {
  // The sample uses the escapes of the format: %25, %3d and %40 stand for characters with a
  // meaning of their own, %0a for a control character, and %uD800 for a single UTF-16 unit that
  // UTF-8 cannot express. The name @ is the unnamed value of a key. Hex digits are accepted in
  // either case.
  WriteStore(
      "haulserv-registry 1\n"
      "[HKEY_CLASSES_ROOT]\n"
      "[HKEY_CLASSES_ROOT\\CLSID]\n"
      "[HKEY_CLASSES_ROOT\\CLSID\\{00000000-0000-0000-0000-000000000001}]\n"
      "@=sz:\"Some Class\"\n"
      "[HKEY_CLASSES_ROOT\\CLSID\\{00000000-0000-0000-0000-000000000001}\\InprocServer32]\n"
      "@=expand_sz:\"%25HOME%25/lib.so\"\n"
      "ThreadingModel=sz:\"Both\"\n"
      "[HKEY_LOCAL_MACHINE]\n"
      "Count=dword:0000002a\n"
      "Big=qword:000000010000002A\n"
      "List=multi_sz:\"one\",\"t%3dwo\"\n"
      "Blob=binary:x00ff7f\n"
      "Own=12345:x\n"
      "na%40me=sz:\"\xc3\xa9%0a%uD800\"\n"
      "end\n");
  HKEY k = nullptr;
  // The file says CLSID and the call says clsid: names are found without regard to case.
  ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"clsid\\{00000000-0000-0000-0000-000000000001}\\InprocServer32", 0,
                          KEY_READ, &k),
            ERROR_SUCCESS);
  EXPECT_EQ(GetSz(k, nullptr), u"%HOME%/lib.so");
  EXPECT_EQ(Query(k, nullptr).type, REG_EXPAND_SZ);
  EXPECT_EQ(GetSz(k, u"ThreadingModel"), u"Both");
  RegCloseKey(k);
  // The expected bytes are what a caller of the registry gets, not what the file spells. Numbers
  // come out lowest byte first, so 0000002a is 2a 00 00 00. Texts gain a terminator and a list one
  // more after its last string. A type without a name of its own is written as its number, here
  // 12345 with no data.
  struct Case {
    const char16_t* name;
    DWORD type;
    std::vector<uint8_t> data;
  } cases[] = {
      {u"Count", REG_DWORD, {0x2a, 0, 0, 0}},
      {u"Big", REG_QWORD, {0x2a, 0, 0, 0, 1, 0, 0, 0}},
      {u"List", REG_MULTI_SZ, {'o', 0, 'n', 0, 'e', 0, 0, 0, 't', 0, '=', 0, 'w', 0, 'o', 0, 0, 0, 0, 0}},
      {u"Blob", REG_BINARY, {0x00, 0xff, 0x7f}},
      {u"Own", 12345, {}},
      {u"na@me", REG_SZ, {0xe9, 0, '\n', 0, 0x00, 0xd8, 0, 0}},
  };
  for (const auto& c : cases) {
    Read r = Query(HKEY_LOCAL_MACHINE, c.name);
    ASSERT_EQ(r.rc, ERROR_SUCCESS);
    EXPECT_EQ(r.type, c.type);
    EXPECT_EQ(r.data, c.data) << testing::PrintToString(std::u16string(c.name));
  }
}

// A small well-formed store, used to show that a refused one can be mended. The root has its line
// before the key below it, since a key whose parent is missing is refused.
const char* const kValid =
    "haulserv-registry 1\n"
    "[HKEY_CURRENT_USER]\n"
    "[HKEY_CURRENT_USER\\A]\n"
    "v=sz:\"x\"\n"
    "end\n";

// A store that does not parse must stop reads and writes alike. Were it taken for an empty
// registry, the next write would replace the file and lose whatever could still be rescued from
// it.
TEST_F(RegistryStore, MalformedStoresAreRefusedAndKept) {
  // Several rows differ from a valid store in one detail, such as a second key that differs from
  // the first only in case. In the last row "\x7f" stands apart from "ELF" because a hex escape
  // would otherwise take the E as a further digit.
  const std::string cases[] = {
      "",
      "\n",
      "haulserv-registry 2\nend\n",
      "haulserv-registry 1\n",                                       // no end
      "haulserv-registry 1\nend",                                    // no final line break
      "haulserv-registry 1\nend\n[HKEY_USERS]\n",                    // text after the end
      "haulserv-registry 1\nv=sz:\"x\"\nend\n",                      // value outside a key
      "haulserv-registry 1\n[HKEY_NOWHERE]\nend\n",                  // unknown root
      "haulserv-registry 1\n[HKEY_USERS]\n[HKEY_USERS]\nend\n",      // root twice
      "haulserv-registry 1\n[HKEY_USERS\\a]\n[HKEY_USERS\\A]\nend\n",  // key twice
      "haulserv-registry 1\n[HKEY_USERS\\a\\b]\nend\n",              // parent missing
      "haulserv-registry 1\n[HKEY_USERS\\]\nend\n",                  // empty name
      "haulserv-registry 1\n[HKEY_USERS\\a\nend\n",                  // unclosed key
      "haulserv-registry 1\n[HKEY_USERS]\nv=sz:\"x\"\nV=sz:\"y\"\nend\n",  // value twice
      "haulserv-registry 1\n[HKEY_USERS]\nv=sz:\"x\nend\n",          // unclosed text
      "haulserv-registry 1\n[HKEY_USERS]\nv=sz:\"x\",\"y\"\nend\n",  // two texts in a REG_SZ
      "haulserv-registry 1\n[HKEY_USERS]\nv=multi_sz:\"\"\nend\n",   // empty string in a list
      "haulserv-registry 1\n[HKEY_USERS]\nv=sz:\"a\"b\nend\n",       // text after the quote
      "haulserv-registry 1\n[HKEY_USERS]\nv=sz:\"%G1\"\nend\n",      // bad escape
      "haulserv-registry 1\n[HKEY_USERS]\nv=sz:\"%4\"\nend\n",       // short escape
      "haulserv-registry 1\n[HKEY_USERS]\nv=sz:\"%uD80\"\nend\n",    // short unit
      "haulserv-registry 1\n[HKEY_USERS]\nv=sz:\"a=b\"\nend\n",      // raw special
      "haulserv-registry 1\n[HKEY_USERS]\nv=sz:\"\xff\"\nend\n",     // not UTF-8
      "haulserv-registry 1\n[HKEY_USERS]\nv=sz:\"\xed\xa0\x80\"\nend\n",  // encoded surrogate
      "haulserv-registry 1\n[HKEY_USERS]\nv=sz:\"\r\"\nend\n",       // raw control
      "haulserv-registry 1\n[HKEY_USERS]\nv=binary:x0\nend\n",       // odd hex
      "haulserv-registry 1\n[HKEY_USERS]\nv=binary:xzz\nend\n",      // not hex
      "haulserv-registry 1\n[HKEY_USERS]\nv=binary:\"x\"\nend\n",    // text for binary
      "haulserv-registry 1\n[HKEY_USERS]\nv=dword:2a\nend\n",        // short number
      "haulserv-registry 1\n[HKEY_USERS]\nv=qword:0000002a\nend\n",  // short number
      "haulserv-registry 1\n[HKEY_USERS]\nv=dword\nend\n",           // no data
      "haulserv-registry 1\n[HKEY_USERS]\nv=word:x\nend\n",          // unknown type
      "haulserv-registry 1\n[HKEY_USERS]\nv=4294967296:x\nend\n",    // type too big
      "haulserv-registry 1\n[HKEY_USERS]\n=sz:\"x\"\nend\n",         // empty name
      "haulserv-registry 1\n[HKEY_USERS]\nnoequals\nend\n",
      std::string("haulserv-registry 1\n[HKEY_USERS]\nv=sz:\"\0\"\nend\n", 42),  // raw NUL
      "haulserv-registry 1\n[HKEY_USERS]\n" + std::string(kRegMaxValueNameChars + 1, 'n') + "=binary:x\nend\n",
      "haulserv-registry 1\n[HKEY_USERS\\" + std::string(kRegMaxKeyNameChars + 1, 'k') + "]\nend\n",
      "\x7f" "ELF\x02\x01\x01" + std::string(200, '\0'),
  };
  for (const auto& text : cases) {
    // Cut to 80 characters, because the rows with an overlong name would flood the message.
    SCOPED_TRACE(testing::PrintToString(text.substr(0, 80)));
    WriteStore(text);
    HKEY k = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_USERS, u"", 0, KEY_READ, &k), ERROR_BADDB);
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueExW(HKEY_USERS, u"v", nullptr, nullptr, nullptr, &size), ERROR_BADDB);
    // The writing calls come after the reading ones and before the comparison, so a write that got
    // through would show in the file.
    EXPECT_EQ(SetSz(HKEY_USERS, u"v", u"new"), ERROR_BADDB);
    EXPECT_EQ(RegCreateKeyExW(HKEY_USERS, u"b", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr), ERROR_BADDB);
    EXPECT_EQ(RegDeleteKeyW(HKEY_USERS, u"a"), ERROR_BADDB);
    EXPECT_EQ(ReadStore(), text);  // never overwritten
  }
  // Once the file is mended, the store works again.
  WriteStore(kValid);
  // The key was written as A; opening it as a works because case does not count.
  HKEY k = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"a", 0, KEY_READ, &k), ERROR_SUCCESS);
  EXPECT_EQ(GetSz(k, u"v"), u"x");
  RegCloseKey(k);
}

// Cuts the store at every length from 0 to one byte short of the whole. The shortest loss is the
// final line break alone, and even that is refused: the closing line is what tells a complete file
// from a part of one.
TEST_F(RegistryStore, EveryTruncationIsRefused) {
  HKEY k = Create(HKEY_LOCAL_MACHINE, u"Software\\Vendor");
  ASSERT_EQ(SetSz(k, u"Name", u"text \u00e9"), ERROR_SUCCESS);
  // Text, binary and number values are mixed so that cuts fall inside each kind of data.
  ASSERT_EQ(SetBytes(k, u"Blob", REG_BINARY, {1, 2, 3}), ERROR_SUCCESS);
  DWORD v = 7;
  ASSERT_EQ(RegSetValueExW(k, u"N", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4), ERROR_SUCCESS);
  RegCloseKey(k);
  const std::string whole = ReadStore();
  ASSERT_GT(whole.size(), 40u);
  for (size_t n = 0; n < whole.size(); ++n) {
    WriteStore(whole.substr(0, n));
    DWORD size = 0;
    // The value x does not exist, so a cut store that was accepted would answer
    // ERROR_FILE_NOT_FOUND and fail here.
    ASSERT_EQ(RegQueryValueExW(HKEY_LOCAL_MACHINE, u"x", nullptr, nullptr, nullptr, &size), ERROR_BADDB) << n;
  }
  // The whole text is accepted again, which shows that the refusals came from the cuts and not
  // from the way the file was put in place.
  WriteStore(whole);
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Vendor", 0, KEY_READ, &k), ERROR_SUCCESS);
  EXPECT_EQ(GetSz(k, u"name"), u"text \u00e9");
  RegCloseKey(k);
}

TEST_F(RegistryStore, StoreThatIsNotAFileIsRefused) {
  std::filesystem::create_directory(StorePath());
  DWORD size = 0;
  EXPECT_EQ(RegQueryValueExW(HKEY_USERS, u"v", nullptr, nullptr, nullptr, &size), ERROR_BADDB);
  std::filesystem::remove(StorePath());
  // Opening a FIFO for reading normally blocks until a writer appears, so a store that did just
  // that would hang this test instead of failing it.
  ASSERT_EQ(mkfifo(StorePath().c_str(), 0600), 0);
  EXPECT_EQ(RegQueryValueExW(HKEY_USERS, u"v", nullptr, nullptr, nullptr, &size), ERROR_BADDB);
  std::filesystem::remove(StorePath());
  // Too big to be a store: refused by its size, without reading it.
  int fd = open(StorePath().c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  // Makes a file of 65 MiB, 68157440 bytes, without writing any data.
  ASSERT_EQ(ftruncate(fd, off_t(65) << 20), 0);
  close(fd);
  EXPECT_EQ(RegQueryValueExW(HKEY_USERS, u"v", nullptr, nullptr, nullptr, &size), ERROR_BADDB);
}

TEST_F(RegistryStore, AFailedWriteChangesNothing) {
  // The store folder cannot be made below a regular file.
  std::ofstream(folder_ + "/file") << "x";
  registry_.PointAt(folder_ + "/file/sub");
  HKEY k = nullptr;
  EXPECT_EQ(RegCreateKeyExW(HKEY_USERS, u"k", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
            ERROR_CANTWRITE);
  EXPECT_EQ(SetSz(HKEY_USERS, u"v", u"x"), ERROR_CANTWRITE);
  // Reads find an empty registry here, since a missing file is no error. They also show that the
  // key and the value refused above were not kept in memory.
  EXPECT_EQ(RegOpenKeyExW(HKEY_USERS, u"k", 0, KEY_READ, &k), ERROR_FILE_NOT_FOUND);
  DWORD size = 0;
  EXPECT_EQ(RegQueryValueExW(HKEY_USERS, u"v", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryStore, AReplacedFileIsReadAgain) {
  HKEY k = Create(HKEY_CURRENT_USER, u"A");
  ASSERT_EQ(SetSz(k, u"v", u"mine"), ERROR_SUCCESS);
  // Another writer replaces the file, with the same size.
  std::string text = ReadStore();
  size_t at = text.find("mine");
  ASSERT_NE(at, std::string::npos);
  // Both words have four letters, so the size of the file cannot give the change away.
  text.replace(at, 4, "them");
  WriteStore(text);
  // The key was opened before the file was replaced and still works; it shows the new content.
  EXPECT_EQ(GetSz(k, u"v"), u"them");
  // A write goes on from what the file holds now.
  ASSERT_EQ(SetSz(k, u"w", u"more"), ERROR_SUCCESS);
  // Had the write started from the tree held in memory, "mine" would be back in the file and the
  // other writer's change lost.
  EXPECT_NE(ReadStore().find("them"), std::string::npos);
  RegCloseKey(k);
}

// Runs `body` in a child process; its result is the child's exit status.
template <class F>
pid_t Spawn(F body) {
  pid_t pid = fork();
  // _exit skips destructors and exit handlers. The child therefore leaves the temporary folder to
  // its parent and does not write out buffers it inherited.
  if (pid == 0) _exit(body());
  return pid;
}

// A child ended by a signal gives -1, which no exit status can equal, since those run from 0 to
// 255.
int Wait(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(RegistryStore, AnotherProcessWritesAndThisOneSees) {
  // This process has read the store and holds a key in it before the child writes, so the later
  // checks cannot pass by a first reading of the file.
  HKEY k = Create(HKEY_CLASSES_ROOT, u"CLSID");
  EXPECT_TRUE(SubKeys(k).empty());
  pid_t child = Spawn([] {
    HKEY server = nullptr;
    // ERROR_SUCCESS is zero, so any other result counts as a failure here.
    if (RegCreateKeyExW(HKEY_CLASSES_ROOT, u"CLSID\\{1}\\InprocServer32", 0, nullptr, 0, KEY_WRITE, nullptr, &server,
                        nullptr))
      return 1;
    return SetSz(server, nullptr, u"/lib/x.so") == ERROR_SUCCESS ? 0 : 2;
  });
  ASSERT_EQ(Wait(child), 0);
  HKEY server = nullptr;
  // Looks below the key opened before the fork: an older handle must see subkeys another process
  // added since.
  ASSERT_EQ(RegOpenKeyExW(k, u"{1}\\InprocServer32", 0, KEY_READ, &server), ERROR_SUCCESS);
  EXPECT_EQ(GetSz(server, nullptr), u"/lib/x.so");
  RegCloseKey(server);
  RegCloseKey(k);
}

TEST_F(RegistryStore, ConcurrentProcessesLoseNoUpdate) {
  constexpr int kChildren = 4, kValues = 20;
  RegCloseKey(Create(HKEY_LOCAL_MACHINE, u"Shared"));
  std::vector<pid_t> children;
  for (int c = 0; c < kChildren; ++c) {
    children.push_back(Spawn([c] {
      HKEY k = nullptr;
      if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Shared", 0, KEY_SET_VALUE, &k)) return 1;
      for (int i = 0; i < kValues; ++i) {
        DWORD v = DWORD(c * 1000 + i);
        // Child 2 with i = 3 writes "c2-d" holding 2003. No two children share a name, so a
        // missing value means that one process wrote the store from a copy older than another's
        // update.
        std::u16string name = u"c" + std::u16string(1, char16_t(u'0' + c)) + u"-" + std::u16string(1, char16_t(u'a' + i));
        if (RegSetValueExW(k, name.c_str(), 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4)) return 2;
      }
      return 0;
    }));
  }
  for (pid_t p : children) EXPECT_EQ(Wait(p), 0);
  HKEY k = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Shared", 0, KEY_READ, &k), ERROR_SUCCESS);
  DWORD values = 0;
  ASSERT_EQ(RegQueryInfoKeyW(k, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr,
                             nullptr, nullptr),
            ERROR_SUCCESS);
  // 4 children with 20 values each make 80.
  EXPECT_EQ(values, DWORD(kChildren * kValues));
  RegCloseKey(k);
}

// Any error counts as absent, so a store that cannot be read looks the same as a missing key.
bool KeyThere(HKEY parent, const char16_t* path) {
  HKEY k = nullptr;
  if (RegOpenKeyExW(parent, path, 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
  RegCloseKey(k);
  return true;
}

TEST_F(RegistryStore, ATransactionIsWrittenOnceOrNotAtAll) {
  RegCloseKey(Create(HKEY_CLASSES_ROOT, u"Before"));
  // The file as it stands before the transaction, to be compared from within it.
  const std::string before = ReadStore();
  HRESULT hr = compat::RegistryTransaction([&] {
    HKEY k = Create(HKEY_CLASSES_ROOT, u"Tx\\Inner");
    EXPECT_EQ(SetSz(k, u"v", u"one"), ERROR_SUCCESS);
    EXPECT_EQ(SetSz(k, u"v", u"two"), ERROR_SUCCESS);
    RegCloseKey(k);
    EXPECT_EQ(RegDeleteKeyW(HKEY_CLASSES_ROOT, u"Before"), ERROR_SUCCESS);
    // The calls see their own changes; the file does not hold them yet.
    EXPECT_TRUE(KeyThere(HKEY_CLASSES_ROOT, u"Tx\\Inner"));
    // The deletion has to be visible to calls inside the transaction just like the new key,
    // although the file still holds the old one.
    EXPECT_FALSE(KeyThere(HKEY_CLASSES_ROOT, u"Before"));
    EXPECT_EQ(ReadStore(), before);
    // One begun inside joins this one.
    return compat::RegistryTransaction([] {
      HKEY more = Create(HKEY_CLASSES_ROOT, u"Tx\\More");
      RegCloseKey(more);
      return S_OK;
    });
  });
  // The inner transaction's result is also the result of the outer one. Its key More must reach
  // the file together with Inner.
  ASSERT_EQ(hr, S_OK);
  const std::string after = ReadStore();
  EXPECT_NE(after.find("Inner"), std::string::npos);
  EXPECT_NE(after.find("More"), std::string::npos);
  EXPECT_EQ(after.find("Before"), std::string::npos);

  // A failing one keeps nothing it changed, whether it returns its failure or throws.
  EXPECT_EQ(compat::RegistryTransaction([] {
              RegCloseKey(Create(HKEY_CLASSES_ROOT, u"Lost"));
              RegDeleteKeyW(HKEY_CLASSES_ROOT, u"Tx\\More");
              return E_FAIL;
            }),
            E_FAIL);
  // The body never returns, so its result type has to be spelled out. The exception must come
  // through to the caller unchanged once the changes are dropped.
  EXPECT_THROW(compat::RegistryTransaction([]() -> HRESULT {
                 RegCloseKey(Create(HKEY_CLASSES_ROOT, u"Thrown"));
                 throw 7;
               }),
               int);
  EXPECT_EQ(ReadStore(), after);
  // The file alone would not reveal changes left behind in memory, so the calls are asked as well.
  // Tx\More had been deleted in the failing transaction and must be there again.
  EXPECT_FALSE(KeyThere(HKEY_CLASSES_ROOT, u"Lost"));
  EXPECT_FALSE(KeyThere(HKEY_CLASSES_ROOT, u"Thrown"));
  EXPECT_TRUE(KeyThere(HKEY_CLASSES_ROOT, u"Tx\\More"));
}

TEST_F(RegistryStore, TransactionsOfTwoProcessesDoNotInterleave) {
  // Each child replaces the key whole with a set of its own, many times over; a reader
  // afterwards must find one child's set entire, never a mix or a part.
  constexpr int kRounds = 30, kValues = 8;
  std::vector<pid_t> children;
  for (int c = 0; c < 2; ++c) {
    // Both children use the same value names, a to h, and differ only in the text, 0 or 1.
    // Interleaved transactions would thus show up as differing texts or as a set that is not
    // complete.
    children.push_back(Spawn([c] {
      for (int round = 0; round < kRounds; ++round) {
        HRESULT hr = compat::RegistryTransaction([c] {
          HKEY root = Create(HKEY_CLASSES_ROOT, u"Shared");
          if (!root) return E_FAIL;
          HKEY old = nullptr;
          // In the very first transaction there is no Set yet, and the step is skipped.
          if (RegOpenKeyExW(root, u"Set", 0, KEY_READ, &old) == ERROR_SUCCESS) {
            for (const auto& name : ValueNames(old)) RegDeleteValueW(old, name.c_str());
            RegCloseKey(old);
            // The handle is closed before the key is deleted by name. A failure ends the
            // transaction with E_FAIL, which drops the deleted values' changes too.
            if (RegDeleteKeyW(root, u"Set")) return E_FAIL;
          }
          HKEY set = Create(root, u"Set");
          RegCloseKey(root);
          if (!set) return E_FAIL;
          for (int i = 0; i < kValues; ++i) {
            std::u16string name(1, char16_t(u'a' + i));
            if (SetSz(set, name.c_str(), std::u16string(1, char16_t(u'0' + c)))) return E_FAIL;
            // Stretches each transaction to at least 1.6 ms, 8 values at 200 microseconds, so that
            // the other child has time to cut in if nothing holds it back.
            usleep(200);
          }
          RegCloseKey(set);
          return S_OK;
        });
        if (hr != S_OK) return 1;
      }
      return 0;
    }));
  }
  for (pid_t p : children) EXPECT_EQ(Wait(p), 0);
  HKEY set = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"Shared\\Set", 0, KEY_READ, &set), ERROR_SUCCESS);
  std::vector<std::u16string> names = ValueNames(set);
  // Has to stop the test on a mismatch, because names[0] is used next.
  ASSERT_EQ(names.size(), size_t(kValues));
  const auto first = GetSz(set, names[0].c_str());
  // Which child came last is left open; the texts only have to agree with each other.
  for (const auto& name : names) EXPECT_EQ(GetSz(set, name.c_str()), first);
  RegCloseKey(set);
}

}  // namespace
