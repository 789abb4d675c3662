#include "host/resolver/FolderResolver.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <functional>

#include "compat/kernel/kernel.h"
#include "tests/host/HostTestFiles.h"

namespace haulhost {
namespace {

using test::TempFolder;

// A resolver of the folder that publishes every file its listing found, as the host does.
CComPtr<FolderResolver> PublishingTheListing(const MediaFolder& folder) {
  FolderResolver* raw = nullptr;
  if (FolderResolver::Create(folder, &raw) != S_OK) return nullptr;
  CComPtr<FolderResolver> resolver;
  resolver.Attach(raw);
  for (const ListedFile& file : folder.ListFiles()) resolver->Publish(file.id, file.path);
  return resolver;
}

TEST(FolderResolverTest, ResolvesThroughCom) {
  TempFolder base;
  base.Write("media/song.wav", "x");
  base.Write("secret.txt", "x");
  std::filesystem::create_symlink(base / "secret.txt", base / "media/link.wav");
  auto folder = MediaFolder::Open(base.Wide("media"));
  ASSERT_TRUE(folder);
  FolderResolver* raw = nullptr;
  ASSERT_EQ(FolderResolver::Create(*folder, &raw), S_OK);
  CComPtr<IZrvResResolver> resolver;
  resolver.Attach(raw);

  // Handed to the server as IDispatch, which offers nothing by name.
  CComPtr<IDispatch> dispatch;
  ASSERT_EQ(resolver.QueryInterface(&dispatch), S_OK);
  UINT count = 9;
  EXPECT_EQ(dispatch->GetTypeInfoCount(&count), S_OK);
  EXPECT_EQ(count, 0u);
  LPOLESTR name = const_cast<LPOLESTR>(u"Resolve");
  DISPID id = 0;
  EXPECT_EQ(dispatch->GetIDsOfNames(IID_NULL, &name, 1, 0, &id), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(dispatch->Invoke(1, IID_NULL, 0, DISPATCH_METHOD, nullptr, nullptr, nullptr, nullptr),
            DISP_E_MEMBERNOTFOUND);

  raw->Publish(u"song.wav");
  CComVariant source;
  ASSERT_EQ(resolver->Resolve(CComBSTR(u"song.wav"), &source), S_OK);
  ASSERT_EQ(source.vt, VT_BSTR);
  EXPECT_EQ(std::u16string(source.bstrVal),
            compat::Utf8ToUtf16Lossy(std::filesystem::canonical(base / "media/song.wav").string()));

  for (const char16_t* bad : {u"../secret.txt", u"link.wav", u"/etc/passwd", u"missing.wav"}) {
    raw->Publish(bad);
    CComVariant nothing;
    EXPECT_TRUE(FAILED(resolver->Resolve(CComBSTR(bad), &nothing))) << compat::Utf16ToUtf8Lossy(bad);
    EXPECT_EQ(nothing.vt, VT_EMPTY);
  }
  CComVariant nothing;
  EXPECT_EQ(resolver->Resolve(nullptr, &nothing), E_INVALIDARG);
  EXPECT_EQ(resolver->Resolve(CComBSTR(u"song.wav"), nullptr), E_POINTER);

  EXPECT_FALSE(raw->Exporter());
  EXPECT_EQ(resolver->SetExporter(nullptr), S_OK);
}

// Only what the host published resolves: another file of the folder, one added later or one
// of the same name in another spelling is not found, as a published file that is gone.
TEST(FolderResolverTest, ResolvesOnlyPublishedIds) {
  TempFolder base;
  base.Write("media/song.wav", "x");
  base.Write("media/notes.txt", "x");
  base.Write("media/sub/later.wav", "x");
  base.Write("media/gone.wav", "x");
  std::filesystem::create_symlink("song.wav", base / "media/alias.wav");
  auto folder = MediaFolder::Open(base.Wide("media"));
  ASSERT_TRUE(folder);
  FolderResolver* raw = nullptr;
  ASSERT_EQ(FolderResolver::Create(*folder, &raw), S_OK);
  CComPtr<FolderResolver> resolver;
  resolver.Attach(raw);
  for (const char16_t* id : {u"song.wav", u"alias.wav", u"gone.wav"}) resolver->Publish(id);
  std::filesystem::remove(base / "media/gone.wav");

  const std::u16string song = compat::Utf8ToUtf16Lossy(std::filesystem::canonical(base / "media/song.wav").string());
  struct Case {
    const char16_t* id;
    HRESULT expected;
    std::u16string path;
  } const cases[] = {
      {u"song.wav", S_OK, song},
      {u"alias.wav", S_OK, song},  // a link inside is handed out as its target
      {u"notes.txt", HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), u""},
      {u"sub/later.wav", HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), u""},
      {u"Song.wav", HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), u""},
      {u"./song.wav", HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), u""},
      {u"gone.wav", HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(compat::Utf16ToUtf8Lossy(c.id));
    CComVariant source;
    EXPECT_EQ(resolver->Resolve(CComBSTR(c.id), &source), c.expected);
    if (c.expected == S_OK) {
      ASSERT_EQ(source.vt, VT_BSTR);
      EXPECT_EQ(std::u16string(source.bstrVal), c.path);
    } else {
      EXPECT_EQ(source.vt, VT_EMPTY);
    }
  }
}

// An id is served from the path the listing found, taken without following links: a name
// swapped later for a link is not found, even when the link stays inside the folder, while a
// file written anew in place or replaced by rename, as editors save, still resolves.
TEST(FolderResolverTest, ServesOnlyThePathTheListingFound) {
  TempFolder base;
  namespace fs = std::filesystem;
  const std::string media = base / "media";
  base.Write("media/.private/secret.wav", "secret");
  base.Write("media/.private/b.wav", "private b");
  fs::permissions(media + "/.private", fs::perms::owner_all);
  for (const char* name : {"a.wav", "album/b.wav", "edited.wav", "saved.wav", "target.wav"})
    base.Write(std::string("media/") + name, "public");
  fs::create_symlink("target.wav", media + "/alias.wav");
  auto folder = MediaFolder::Open(base.Wide("media"));
  ASSERT_TRUE(folder);
  CComPtr<FolderResolver> resolver = PublishingTheListing(*folder);
  ASSERT_TRUE(resolver);

  fs::remove(media + "/a.wav");
  fs::create_symlink(".private/secret.wav", media + "/a.wav");
  fs::rename(media + "/album", media + "/album.old");
  fs::create_symlink(".private", media + "/album");
  base.Write("media/edited.wav", "written again");
  base.Write("media/saved.wav.tmp", "saved anew");
  fs::rename(media + "/saved.wav.tmp", media + "/saved.wav");
  fs::remove(media + "/alias.wav");
  fs::create_symlink("edited.wav", media + "/alias.wav");

  const std::string real = fs::canonical(media).string();
  struct Case {
    const char16_t* id;
    HRESULT expected;
    std::string path;
  } const cases[] = {
      {u"a.wav", HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), ""},
      {u"album/b.wav", HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), ""},
      {u"edited.wav", S_OK, real + "/edited.wav"},
      {u"saved.wav", S_OK, real + "/saved.wav"},
      {u"alias.wav", S_OK, real + "/target.wav"},  // the link as it was listed
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(compat::Utf16ToUtf8Lossy(c.id));
    CComVariant source;
    EXPECT_EQ(resolver->Resolve(CComBSTR(c.id), &source), c.expected);
    if (c.expected == S_OK) {
      ASSERT_EQ(source.vt, VT_BSTR);
      EXPECT_EQ(compat::Utf16ToUtf8Lossy(source.bstrVal), c.path);
    } else {
      EXPECT_EQ(source.vt, VT_EMPTY);
    }
  }

  // The listed target itself swapped for a link: not found either.
  fs::remove(media + "/target.wav");
  fs::create_symlink("edited.wav", media + "/target.wav");
  CComVariant source;
  EXPECT_EQ(resolver->Resolve(CComBSTR(u"alias.wav"), &source), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
}

// Whatever stands in a published name's place once the listing is done, other than a file, is
// not found, as a name that is gone: a link (even one to a published file inside), a FIFO, a
// folder, a socket. A folder on the way replaced by something else is not found either.
TEST(FolderResolverTest, ANameReplacedAfterTheListingIsNotFound) {
  namespace fs = std::filesystem;
  struct Case {
    const char* name;
    std::function<void(const std::string& place)> replace;
  };
  const Case cases[] = {
      {"a link to a file inside",
       [](const std::string& place) { fs::create_symlink("other.wav", place); }},
      {"a link to itself, moved aside",
       [](const std::string& place) {
         fs::create_symlink(fs::path(place).filename().string() + ".moved", place);
       }},
      {"a link outside", [](const std::string& place) { fs::create_symlink("/etc/passwd", place); }},
      {"a FIFO", [](const std::string& place) { ASSERT_EQ(::mkfifo(place.c_str(), 0600), 0); }},
      {"a folder", [](const std::string& place) { fs::create_directory(place); }},
      {"a socket",
       [](const std::string& place) {
         const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
         ASSERT_GE(fd, 0);
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         ASSERT_LT(place.size(), sizeof address.sun_path);
         std::memcpy(address.sun_path, place.c_str(), place.size());
         EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
         ::close(fd);
       }},
      {"nothing", [](const std::string&) {}},
  };
  for (const bool onTheWay : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (onTheWay ? ", for a folder on the way" : ""));
      TempFolder base;
      const std::string media = base / "m";
      base.Write("m/other.wav", "other");
      base.Write("m/a.wav", "public a");
      base.Write("m/d/b.wav", "public b");
      auto folder = MediaFolder::Open(base.Wide("m"));
      ASSERT_TRUE(folder);
      CComPtr<FolderResolver> resolver = PublishingTheListing(*folder);
      ASSERT_TRUE(resolver);
      const char16_t* id = onTheWay ? u"d/b.wav" : u"a.wav";
      const std::string place = media + (onTheWay ? "/d" : "/a.wav");
      CComVariant before;
      ASSERT_EQ(resolver->Resolve(CComBSTR(id), &before), S_OK);

      fs::rename(place, place + ".moved");
      c.replace(place);
      CComVariant source;
      EXPECT_EQ(resolver->Resolve(CComBSTR(id), &source), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
      EXPECT_EQ(source.vt, VT_EMPTY);
      CComVariant other;
      EXPECT_EQ(resolver->Resolve(CComBSTR(u"other.wav"), &other), S_OK);
    }
  }
}

// A link swapped in between the check and the open: the open the reader makes refuses it, and
// never reads the file the link leads to.
TEST(FolderResolverTest, TheConfinedOpenRefusesALinkSwappedInAfterTheCheck) {
  TempFolder base;
  namespace fs = std::filesystem;
  const std::string media = base / "media";
  base.Write("media/album/b.wav", "public b");
  base.Write("media/.private/b.wav", "private b");
  auto folder = MediaFolder::Open(base.Wide("media"));
  ASSERT_TRUE(folder);
  CComPtr<FolderResolver> resolver = PublishingTheListing(*folder);
  ASSERT_TRUE(resolver);
  CComVariant source;
  ASSERT_EQ(resolver->Resolve(CComBSTR(u"album/b.wav"), &source), S_OK);
  ASSERT_EQ(source.vt, VT_BSTR);

  fs::rename(media + "/album", media + "/album.old");
  fs::create_symlink(".private", media + "/album");
  HANDLE file = CreateFileW(source.bstrVal, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_EQ(file, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
}

}  // namespace
}  // namespace haulhost
