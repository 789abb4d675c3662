// The resource URL forms as pure functions: written, then read back from the target a client
// sends, with no object made.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "compat/base/hresult.h"
#include "compat/base/text.h"
#include "compat/base/utf.h"
#include "server/ResourceUrlScheme.h"

namespace {

// Compares built direct and format URLs with their exact text, then feeds them to
// ParseResourceTarget and checks the fields that come back. Three outcomes of a parse are kept
// apart: a filled optional, an empty one for a target that names no resource, and an exception for
// a broken escape or a format position outside the list. The parser's second argument is the
// length of that list. The tests run over tables of cases and share only the base URL and two
// string helpers.
constexpr char16_t kBase[] = u"http://127.0.0.1:8080/";

std::string N(std::u16string_view s) { return compat::Utf16ToUtf8Lossy(s); }

// The path a client sends for a URL.
std::string PathOf(const std::u16string& url) {
  // The search starts behind "://" so that the scheme's own slashes are passed over: for a kBase
  // URL it starts at offset 7 and stops at 21, and the result keeps that slash. Without a slash
  // behind the authority, substr would throw.
  std::string text = N(url);
  return text.substr(text.find('/', text.find("://") + 3));
}

// A slash inside a value is written as %ff, a byte UTF-8 never contains, and a backslash as %00,
// so neither can be taken for a separator. Dots are escaped too, which turns the id ".." into
// %2e%2e instead of a path step.
TEST(ResourceUrlScheme, DirectUrlsRoundTrip) {
  struct Case {
    std::u16string id, mime, profile;
    bool converted;
    int32_t resolver;
    std::u16string url;
  } cases[] = {
      {u"dir/a b\\c.jpg", u"image/jpeg", u"JPEG_SM", false, 2,
       u"http://127.0.0.1:8080/2/dir%ffa%20b%00c%2ejpg/d/0/image%ffjpeg/JPEG%5fSM"},
      {u"M\u00fcsik/\u00e9t\u00e9.mp3", u"audio/mpeg", u"", true, 0,
       u"http://127.0.0.1:8080/0/M%c3%bcsik%ff%c3%a9t%c3%a9%2emp3/d/1/audio%ffmpeg/"},
      {u"a?b=c&d;e:f@G9", u"audio/L16;rate=44100;channels=2", u"LPCM", false, 7,
       u"http://127.0.0.1:8080/7/a?b=c&d;e:f@G9/d/0/audio%ffL16;rate=44100;channels=2/LPCM"},
      {u"..", u"VIDEO/MP4", u"AVC_MP4_BL_CIF15_AAC_520", false, -4,
       u"http://127.0.0.1:8080/-4/%2e%2e/d/0/VIDEO%ffMP4/AVC%5fMP4%5fBL%5fCIF15%5fAAC%5f520"},
      {u"\U0001F600", u"text/plain", u"", false, 2147483647,
       u"http://127.0.0.1:8080/2147483647/%f0%9f%98%80/d/0/text%ffplain/"},
  };
  for (const Case& c : cases) {
    std::u16string url = BuildDirectResourceUrl(kBase, c.resolver, c.id, c.mime, c.profile, c.converted);
    EXPECT_EQ(url, c.url);
    for (const std::string& target : {PathOf(url), N(url)}) {
      SCOPED_TRACE(target);
      // A list length of 0 does not matter here, because a direct URL carries its own MIME type
      // and profile.
      std::optional<ResourceTarget> parsed = ParseResourceTarget(target, 0);
      ASSERT_TRUE(parsed.has_value());
      EXPECT_EQ(parsed->resolverIndex, c.resolver);
      EXPECT_EQ(parsed->id, c.id);
      EXPECT_TRUE(parsed->direct);
      EXPECT_EQ(parsed->converted, c.converted);
      EXPECT_EQ(parsed->mimeType, c.mime);
      EXPECT_EQ(parsed->profile, c.profile);
    }
  }
}

TEST(ResourceUrlScheme, FormatUrlsRoundTrip) {
  // 12 is the last position in the list of 13 that the parser is told about.
  for (int32_t index : {0, 1, 12}) {
    std::u16string url = BuildFormatResourceUrl(kBase, 3, u"song 1.wav", index);
    EXPECT_EQ(url, u"http://127.0.0.1:8080/3/song%201%2ewav/t/" + compat::ToWide(index));
    std::optional<ResourceTarget> parsed = ParseResourceTarget(PathOf(url), 13);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->resolverIndex, 3);
    EXPECT_EQ(parsed->id, u"song 1.wav");
    EXPECT_FALSE(parsed->direct);
    EXPECT_EQ(parsed->formatIndex, static_cast<uint32_t>(index));
  }
}

// The scheme may be unknown or in capitals but not empty, and a question mark does not end the
// path, since ids may hold one unescaped.
TEST(ResourceUrlScheme, TheTargetsPathIsEverythingBehindTheAuthority) {
  struct Case {
    std::string_view target, path;
  } cases[] = {
      {"/0/a/t/1", "/0/a/t/1"},
      {"/0/a?b=c/t/1", "/0/a?b=c/t/1"},
      {"http://h:80/0/a/t/1", "/0/a/t/1"},
      {"HTTPS://h/x?y", "/x?y"},
      {"other://h/p", "/p"},
      {"http://h", ""},
      {"://h/p", ""},
      {"h:80", ""},
      {"*", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(TargetPath(c.target), c.path) << c.target;
}

// Empty tokens are skipped, form letters match in either case, and a resolver token that is no
// number reads as 0. Tokens behind the profile are ignored, and a direct target leaves formatIndex
// at 0.
TEST(ResourceUrlScheme, TokensAreReadLeniently) {
  struct Case {
    std::string target;
    int32_t resolver;
    bool direct;
    uint32_t formatIndex;
    std::u16string mime, profile;
  } cases[] = {
      {"/00012/a/t/0", 12, false, 0, u"", u""},
      {"/x/a/t/0", 0, false, 0, u"", u""},
      {"/-3/a/T/0", -3, false, 0, u"", u""},
      {"//1//a//D//1x//image%ffpng//", 1, true, 0, u"image/png", u""},
      {"/1/a/d/0/image%FFpng/JPEG_SM/ignored/tokens", 1, true, 0, u"image/png", u"JPEG_SM"},
      {"/1/a/t/00012", 1, false, 12, u"", u""},
      {"http://other.example:81/1/a/t/1", 1, false, 1, u"", u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    std::optional<ResourceTarget> parsed = ParseResourceTarget(c.target, 13);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->resolverIndex, c.resolver);
    EXPECT_EQ(parsed->id, u"a");
    EXPECT_EQ(parsed->direct, c.direct);
    EXPECT_EQ(parsed->formatIndex, c.formatIndex);
    EXPECT_EQ(parsed->mimeType, c.mime);
    EXPECT_EQ(parsed->profile, c.profile);
  }
}

TEST(ResourceUrlScheme, TargetsThatNameNoResourceGiveNothing) {
  const char* targets[] = {
      "", "*", "/", "/0", "/0/a", "/0/a/x/1", "/0/a/t", "/0/a/d", "/0/a/d/2/image%ffjpeg", "/0/a/d/-1/image%ffjpeg",
      "/0/a/d/0", "127.0.0.1:8080", "0/a/d/0/image%ffjpeg/", "http://127.0.0.1:8080", "/99999999999/a/t/0",
      "/0/a/d/0/image%ffjpeg%0d%0aSet-Cookie:%20x=1/", "/0/a/d/0/image%ffjpeg/JPEG%5fSM%0d%0aX-Injected:%201",
      "/0/a/d/0/image%ffjpeg/JPEG%20SM", "/0/a/d/0/image/", "/0/a/d/0/%ffjpeg/", "/0/a/d/0/image%ffjp%c3%a9g/"};
  for (const char* target : targets) EXPECT_FALSE(ParseResourceTarget(target, 13).has_value()) << target;
  using namespace std::string_literals;
  // The s suffix keeps the text behind the NUL; a plain literal would end at "/0/a" and be refused
  // for having too few tokens.
  EXPECT_FALSE(ParseResourceTarget("/0/a\0/t/0"s, 13).has_value());
}

TEST(ResourceUrlScheme, MalformedEscapesAndPositionsOutsideTheListAreRaised) {
  // The cases are one hex digit, no hex digits, a UTF-8 lead byte without its continuation, and an
  // escape cut off by the end of the target.
  for (const char* target : {"/0/a%f/t/0", "/0/a%zz/t/0", "/0/a%c3/t/0", "/0/a/d/0/image%ffjpeg/%2"}) {
    try {
      ParseResourceTarget(target, 13);
      ADD_FAILURE() << target;
    } catch (HRESULT hr) {
      EXPECT_EQ(hr, E_INVALIDARG) << target;
    }
  }
  // The escape is read before the tokens that follow it are looked for.
  EXPECT_THROW(ParseResourceTarget("/0/a%zz/t", 13), HRESULT);
  // A position too large for an integer counts as outside the list, whereas an oversized resolver
  // index gives an empty result.
  for (const char* target : {"/0/a/t/13", "/0/a/t/-1", "/0/a/t/99999999999999999999"})
    EXPECT_THROW(ParseResourceTarget(target, 13), std::out_of_range) << target;
  EXPECT_THROW(ParseResourceTarget("/0/a/t/0", 0), std::out_of_range);
}

}  // namespace
