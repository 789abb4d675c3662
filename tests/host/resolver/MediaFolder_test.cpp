#include "host/resolver/MediaFolder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include "tests/host/HostTestFiles.h"

namespace haulhost {
namespace {

namespace fs = std::filesystem;
using test::TempFolder;

// outside/secret.txt next to media/, which holds a few files and links.
class MediaFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base_.Write("outside/secret.txt", "secret");
    base_.Write("media/a.jpg", "jpeg");
    base_.Write("media/sub dir/b.wav", "wave");
    base_.Write("media/sub dir/deeper/c.png", "png");
    base_.Write("media/..hidden", "dots in a name are fine");
    fs::create_symlink(base_ / "outside/secret.txt", base_ / "media/escape.jpg");
    fs::create_symlink(base_ / "outside", base_ / "media/outdir");
    fs::create_symlink("a.jpg", base_ / "media/alias.jpg");
    fs::create_symlink("sub dir", base_ / "media/subalias");
    fs::create_symlink("missing", base_ / "media/dangling.jpg");
    ASSERT_EQ(::mkfifo((base_ / "media/pipe.wav").c_str(), 0600), 0);
    auto folder = MediaFolder::Open(base_.Wide("media"));
    ASSERT_TRUE(folder);
    folder_.emplace(std::move(*folder));
  }
  TempFolder base_;
  std::optional<MediaFolder> folder_;
};

TEST_F(MediaFolderTest, ResolvesFilesInside) {
  struct Case {
    std::u16string id;
    std::string file;
  };
  const Case cases[] = {
      {u"a.jpg", "media/a.jpg"},
      {u"sub dir/b.wav", "media/sub dir/b.wav"},
      {u"sub dir/deeper/c.png", "media/sub dir/deeper/c.png"},
      {u"..hidden", "media/..hidden"},
      {u"alias.jpg", "media/a.jpg"},  // a link that stays inside
      {u"subalias/b.wav", "media/sub dir/b.wav"},
  };
  for (const Case& c : cases) {
    std::u16string path;
    ASSERT_EQ(folder_->Resolve(c.id, &path), S_OK) << compat::Utf16ToUtf8Lossy(c.id);
    EXPECT_EQ(compat::Utf16ToUtf8Lossy(path), fs::canonical(base_ / c.file).string());
  }
}

TEST_F(MediaFolderTest, NothingOutsideCanBeResolved) {
  struct Case {
    std::u16string id;
    HRESULT expected;
  };
  const std::u16string absolute = base_.Wide("outside/secret.txt");
  const Case cases[] = {
      {u"", E_INVALIDARG},
      {u"../outside/secret.txt", E_INVALIDARG},
      {u"sub dir/../../outside/secret.txt", E_INVALIDARG},
      {u"sub dir/..", E_INVALIDARG},
      {u"./a.jpg", E_INVALIDARG},
      {u"sub dir//b.wav", E_INVALIDARG},
      {u"a.jpg/", E_INVALIDARG},
      {absolute, E_INVALIDARG},
      {u"/etc/passwd", E_INVALIDARG},
      {std::u16string(u"a.jpg\0x", 7), E_INVALIDARG},
      {std::u16string(1, char16_t(0xD800)) + u".jpg", E_INVALIDARG},  // not convertible to a file name
      {u"escape.jpg", E_ACCESSDENIED},
      {u"outdir/secret.txt", E_ACCESSDENIED},
      {u"pipe.wav", E_ACCESSDENIED},
      {u"sub dir", E_ACCESSDENIED},
      {u"missing.jpg", HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
      {u"dangling.jpg", HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
      {u"a.jpg/x", HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
  };
  for (const Case& c : cases) {
    std::u16string path = u"untouched";
    EXPECT_EQ(folder_->Resolve(c.id, &path), c.expected) << compat::Utf16ToUtf8Lossy(c.id);
    EXPECT_TRUE(path.empty());
  }
}

TEST_F(MediaFolderTest, DeviceFilesAreRefused) {
  auto dev = MediaFolder::Open(u"/dev");
  ASSERT_TRUE(dev);
  std::u16string path;
  EXPECT_EQ(dev->Resolve(u"null", &path), E_ACCESSDENIED);
  EXPECT_EQ(dev->Resolve(u"zero", &path), E_ACCESSDENIED);
}

std::vector<std::u16string> Ids(const std::vector<ListedFile>& files) {
  std::vector<std::u16string> ids;
  for (const ListedFile& file : files) ids.push_back(file.id);
  return ids;
}

TEST_F(MediaFolderTest, ListsRegularFilesWithoutLeaving) {
  // Opened to be checked, a FIFO behind a link must not block the listing.
  fs::create_symlink("pipe.wav", base_ / "media/pipe-link.wav");
  // "..hidden" begins with "." and is hidden like any such name.
  std::vector<std::u16string> expected = {u"a.jpg", u"alias.jpg", u"sub dir/b.wav", u"sub dir/deeper/c.png"};
  EXPECT_EQ(Ids(folder_->ListFiles()), expected);
}

// Each file comes with the path the listing found, a link's resolved then.
TEST_F(MediaFolderTest, ListsEachFileWithItsPathLinksResolved) {
  std::map<std::u16string, std::string> paths;
  for (const ListedFile& file : folder_->ListFiles()) paths[file.id] = compat::Utf16ToUtf8Lossy(file.path);
  const std::string media = fs::canonical(base_ / "media").string();
  EXPECT_EQ(paths, (std::map<std::u16string, std::string>{
                       {u"a.jpg", media + "/a.jpg"},
                       {u"alias.jpg", media + "/a.jpg"},
                       {u"sub dir/b.wav", media + "/sub dir/b.wav"},
                       {u"sub dir/deeper/c.png", media + "/sub dir/deeper/c.png"}}));
}

// What the host could not open for reading is not offered. Root reads every file whatever
// its mode; the program's own test runs it as another user.
TEST_F(MediaFolderTest, LeavesOutFilesItCannotRead) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads a file of any mode";
  const std::string closed = base_.Write("media/closed.jpg", "jpeg");
  fs::create_symlink("closed.jpg", base_ / "media/to-closed.jpg");
  fs::permissions(closed, fs::perms::none);
  std::vector<std::u16string> expected = {u"a.jpg", u"alias.jpg", u"sub dir/b.wav", u"sub dir/deeper/c.png"};
  EXPECT_EQ(Ids(folder_->ListFiles()), expected);
}

// Names that begin with "." are hidden, a folder's with all it holds, and no client can
// play an empty file: none of them is listed, whether named directly or through a link.
TEST_F(MediaFolderTest, LeavesHiddenAndEmptyFilesOut) {
  base_.Write("media/.hidden.jpg", "jpeg");
  base_.Write("media/.thumbnails/t.jpg", "jpeg");
  base_.Write("media/sub dir/.x.wav", "wave");
  base_.Write("media/sub dir/.deeper/y.wav", "wave");
  base_.Write("media/empty.jpg", "");
  base_.Write("media/sub dir/empty.wav", "");
  fs::create_symlink("empty.jpg", base_ / "media/to-empty.jpg");
  fs::create_symlink("a.jpg", base_ / "media/.alias.jpg");
  fs::create_symlink("sub dir", base_ / "media/.subalias");
  base_.Write("media/one-byte.jpg", "j");
  std::vector<std::u16string> expected = {u"a.jpg", u"alias.jpg", u"one-byte.jpg", u"sub dir/b.wav",
                                          u"sub dir/deeper/c.png"};
  EXPECT_EQ(Ids(folder_->ListFiles()), expected);
}

// A link is offered by what it leads to: one whose target is hidden, or lies in a hidden
// folder of the shared folder, is not listed under its own plain name.
TEST_F(MediaFolderTest, LinksToHiddenFilesAreLeftOut) {
  base_.Write("media/.secret.mp3", "audio");
  base_.Write("media/.private/inner.jpg", "jpeg");
  base_.Write("media/sub dir/.deeper/y.wav", "wave");
  fs::create_symlink(".secret.mp3", base_ / "media/song.mp3");
  fs::create_symlink(".private/inner.jpg", base_ / "media/inner.jpg");
  fs::create_symlink(".private", base_ / "media/private");
  fs::create_symlink(".deeper/y.wav", base_ / "media/sub dir/y.wav");
  fs::create_symlink("../.secret.mp3", base_ / "media/sub dir/song.mp3");
  std::vector<std::u16string> expected = {u"a.jpg", u"alias.jpg", u"sub dir/b.wav", u"sub dir/deeper/c.png"};
  EXPECT_EQ(Ids(folder_->ListFiles()), expected);
}

// Only names below the shared folder count: a folder that is itself hidden, or lies in a
// hidden one, is shared with its links like any other.
TEST(MediaFolderHiddenRootTest, ASharedFolderInsideAHiddenOneListsItsLinks) {
  TempFolder base;
  base.Write(".config/media/a.jpg", "jpeg");
  fs::create_symlink("a.jpg", base / ".config/media/alias.jpg");
  auto folder = MediaFolder::Open(base.Wide(".config/media"));
  ASSERT_TRUE(folder);
  std::vector<std::u16string> expected = {u"a.jpg", u"alias.jpg"};
  EXPECT_EQ(Ids(folder->ListFiles()), expected);
}

TEST(MediaFolderOpenTest, OnlyFolders) {
  TempFolder base;
  base.Write("file.txt", "x");
  EXPECT_FALSE(MediaFolder::Open(base.Wide("file.txt")));
  EXPECT_FALSE(MediaFolder::Open(base.Wide("nothing")));
  EXPECT_FALSE(MediaFolder::Open(u""));
  auto folder = MediaFolder::Open(base.Wide() + u"/./");
  ASSERT_TRUE(folder);
  EXPECT_EQ(compat::Utf16ToUtf8Lossy(folder->root()), fs::canonical(base.path()).string());
}

}  // namespace
}  // namespace haulhost
