// The movie-frame image class where no library is involved, or none is found.
#include <cstring>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "compat/base/hresult.h"
#include "imagelib/movie/TImageKorrima.h"
#include "tests/imagelib/movie/KrmTestSupport.h"

namespace {

// Covers the parts of the movie image class that work without a media library: its identity,
// extension list, signature test, option flag and the row flip it uses. One test opens a valid
// video file and expects a failure, so these tests have to run where no library can be found. Even
// then the image must stay usable, with a size of zero and error codes in place of frames.
TEST(TImageKorrima, IdentifiesItselfAsTheMovieFrameClass) {
  TImageKorrima image;
  EXPECT_EQ(image.GetFormatId(), kImageFormatMovie);
  // The caller owns the result, so it must be a new object; were it the image itself, unique_ptr
  // would delete a local variable.
  std::unique_ptr<TImage> made(image.CreateInstance());
  EXPECT_NE(made.get(), &image);
  EXPECT_NE(dynamic_cast<TImageKorrima*>(made.get()), nullptr);
}

TEST(TImageKorrima, ExtensionsInOrder) {
  TImageKorrima image;
  const char16_t* expected[] = {u"mpg", u"mpeg", u"mpe", u"m2p", u"m2v", u"m2t", u"m1p",
                                u"m1v", u"avi",  u"dv",  u"mmv", u"m2ts", u"mts"};
  for (int i = 0; i < 13; ++i) EXPECT_EQ(std::u16string(image.GetExtension(i)), expected[i]) << i;
  // The null one past the last entry lets a caller list the extensions without knowing how many
  // there are.
  EXPECT_EQ(image.GetExtension(13), nullptr);
  EXPECT_EQ(image.GetExtension(-1), nullptr);

  // Case does not matter and one leading dot is allowed; a second dot, a trailing dot, an empty
  // text and null are refused.
  const struct {
    const char16_t* extension;
    bool accepted;
  } cases[] = {{u".M2TS", true}, {u"mts", true}, {u"AvI", true}, {u"mp4", false},
               {u"", false},     {u"..avi", false}, {u"avi.", false}, {nullptr, false}};
  for (const auto& c : cases) EXPECT_EQ(image.IsSupportedExtension(c.extension), c.accepted);
}

// Words are 4 bytes long. Eight bytes ending in 1 have a non-zero second word and are claimed,
// while three bytes hold no whole word at all.
TEST(TImageKorrima, SignatureIsAnyNonZeroWholeWord) {
  const struct {
    std::vector<uint8_t> bytes;
    bool claimed;
  } cases[] = {
      {{}, false},
      {{0, 0, 0, 0, 0, 0, 0, 0}, false},
      {{0, 0, 0, 0, 0, 0, 0, 1}, true},
      {{1, 0, 0, 0}, true},
      {{0, 0, 0, 0, 0, 0, 9}, false},  // the non-zero byte lies beyond the whole words
      {{7, 7, 7}, false},
      {{'R', 'I', 'F', 'F'}, true},
  };
  TImageKorrima image;
  for (const auto& c : cases) EXPECT_EQ(image.IsSignature(c.bytes.data(), c.bytes.size()), c.claimed);
  EXPECT_FALSE(image.IsSignature(nullptr, 8));
}

// Adds nothing, so the test sees the base class's own answer, which ignores SetOption and stays
// false.
struct PlainMovie : TImageMovie {};

TEST(TImageKorrima, OptionIsStoredAndResetByEveryClose) {
  PlainMovie plain;
  plain.SetOption(true);
  EXPECT_FALSE(plain.GetOption());

  TImageKorrima image;
  EXPECT_TRUE(image.GetOption());
  image.SetOption(false);
  EXPECT_FALSE(image.GetOption());
  // The option goes back to true even though no video was open.
  image.Clear();
  EXPECT_TRUE(image.GetOption());
  image.SetOption(false);
  EXPECT_EQ(image.CloseMedia(), S_OK);
  EXPECT_TRUE(image.GetOption());
}

TEST(TImageKorrima, WithoutALibraryNoVideoOpens) {
  TempDir dir;
  const std::u16string path = WriteMovie(dir, "clip.avi", "width=64\nheight=48");
  TImageKorrima image;
  EXPECT_EQ(image.SetSource(path.c_str(), kSourceFile), E_FAIL);
  // Starting at -1 shows that GetInfo writes zeros itself and does not just leave the variables
  // alone.
  int32_t w = -1, h = -1;
  EXPECT_EQ(image.GetInfo(&w, &h), S_OK);
  EXPECT_EQ(w, 0);
  EXPECT_EQ(h, 0);
  EXPECT_EQ(image.Load(0), E_FAIL);
  EXPECT_EQ(image.LoadNextFrame(), E_FAIL);
  EXPECT_EQ(image.LoadScaled(10, 10), E_NOTIMPL);
  EXPECT_EQ(image.Close(), E_NOTIMPL);
  EXPECT_EQ(image.GetMediaObject(), nullptr);
  EXPECT_FALSE(LibraryLoaded());
}

TEST(FlipRowsVertically, SwapsFirstWithLast) {
  // Odd heights have a middle row that stays in place: with height 3, rows 10, 11, 12 become 12,
  // 11, 10.
  for (int height : {1, 2, 3, 4}) {
    SCOPED_TRACE(height);
    TImage image;
    ASSERT_TRUE(image.Create(3, height, 24));
    // Nine bytes are the three 24-bit pixels of a row.
    for (int y = 0; y < height; ++y) std::memset(image.GetScanline(y), 10 + y, 9);
    FlipRowsVertically(&image);
    for (int y = 0; y < height; ++y) {
      const uint8_t* row = image.GetScanlineConst(y);
      for (int x = 0; x < 9; ++x) ASSERT_EQ(row[x], 10 + (height - 1 - y)) << y;
    }
  }
  // Null and an image without pixels must both be accepted; returning at all is what is tested.
  FlipRowsVertically(nullptr);
  TImage empty;
  FlipRowsVertically(&empty);
}

}  // namespace
