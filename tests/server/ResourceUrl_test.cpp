// Resource URLs in both directions: what the exporter writes, the server parses back to the
// same resource.
#include <stdexcept>

#include "server/ZrvResExporter.h"
#include "tests/server/ServerFixture.h"

namespace {

using servertest::ServerTest;

// Runs resource URLs through the COM-style objects: the exporter writes them, and the server's
// ParseResourceUrl turns them into a ResourceUrl holding a format and a protocol info descriptor.
// The fixture sets the host's formats, starts the server and then initializes an exporter on the
// same host. Targets that name no resource come back as E_INVALIDARG, while broken escapes and
// positions outside the format list leave the call as exceptions.
constexpr char16_t kBase[] = u"http://127.0.0.1:8080/";

class ResourceUrlTest : public ServerTest {
 protected:
  void SetUp() override {
    // The base set-up comes first because components is used right after it. The two host formats
    // are in place before Start, and they count towards the 13 that the tests expect in the
    // server's list.
    ServerTest::SetUp();
    components.host->formats = {doubles::Unk(servertest::Format(u"audio/L16;rate=44100;channels=2", u"LPCM")), doubles::Unk(servertest::Format(u"video/mpeg", std::nullopt))};
    ASSERT_EQ(Start(), S_OK);
    CComObject<CZrvResExporter>* object = nullptr;
    ASSERT_EQ(CComObject<CZrvResExporter>::CreateInstance(&object), S_OK);
    // CreateInstance hands out an object with no reference held, so this assignment takes the
    // first one, before Initialize is called. The smart pointer releases it when the fixture goes
    // away.
    exporter = object;
    // The 2 is the resolver index: it becomes the first path segment of each URL this exporter
    // writes in the tests.
    ASSERT_EQ(exporter->Initialize({kBase}, u"/XLTP.cgi", 2, components.host, {}), S_OK);
  }

  // The target a client sends for a URL: its path.
  static std::string Target(const std::u16string& url) {
    std::string text = compat::Utf16ToUtf8Lossy(url);
    return text.substr(text.find('/', text.find("://") + 3));
  }

  static std::u16string Str(IProtocolInfo* d) { return servertest::WholeString(d); }
  // Reads one string property, chosen by member pointer. The caller owns the returned BSTR, so its
  // text is copied into s before it is freed. EXPECT is used because ASSERT cannot return from a
  // function that yields a value.
  static std::u16string Get(IMediaFormat* f, HRESULT (IMediaFormat::*getter)(BSTR*)) {
    BSTR b = nullptr;
    EXPECT_EQ((f->*getter)(&b), S_OK);
    std::u16string s = servertest::Text(b);
    SysFreeString(b);
    return s;
  }

  CComPtr<CZrvResExporter> exporter;
};

// The flags depend on the main MIME type, whatever its case: image and text expect 00F00000, audio
// and VIDEO/MP4 expect 01700000.
TEST_F(ResourceUrlTest, DirectUrlsAreWrittenExactlyAndParseBackToTheSameResource) {
  struct Case {
    std::u16string id, mime, profile;
    bool converted;
    std::u16string url, flags;
  } cases[] = {
      {u"dir/a b\\c.jpg", u"image/jpeg", u"JPEG_SM", false,
       u"http://127.0.0.1:8080/2/dir%ffa%20b%00c%2ejpg/d/0/image%ffjpeg/JPEG%5fSM", u"00F00000"},
      {u"M\u00fcsik/\u00e9t\u00e9.mp3", u"audio/mpeg", u"", true,
       u"http://127.0.0.1:8080/2/M%c3%bcsik%ff%c3%a9t%c3%a9%2emp3/d/1/audio%ffmpeg/", u"01700000"},
      {u"a?b=c&d;e:f@G9", u"audio/L16;rate=44100;channels=2", u"LPCM", false,
       u"http://127.0.0.1:8080/2/a?b=c&d;e:f@G9/d/0/audio%ffL16;rate=44100;channels=2/LPCM", u"01700000"},
      {u"..", u"VIDEO/MP4", u"AVC_MP4_BL_CIF15_AAC_520", false,
       u"http://127.0.0.1:8080/2/%2e%2e/d/0/VIDEO%ffMP4/AVC%5fMP4%5fBL%5fCIF15%5fAAC%5f520", u"01700000"},
      {u"\U0001F600", u"text/plain", u"", false, u"http://127.0.0.1:8080/2/%f0%9f%98%80/d/0/text%ffplain/",
       u"00F00000"},
  };
  for (const Case& c : cases) {
    std::u16string url = exporter->BuildDirectUrl(c.id, c.mime, c.profile, c.converted, kBase);
    EXPECT_EQ(url, c.url);
    // An empty profile drops the whole PN part, not just its value. FLAGS has 32 digits, the 8
    // from the case followed by 24 zeros. For the first case the fourth field starts with
    // PN=JPEG_SM;OP=01;CI=0;FLAGS=00F00000.
    std::u16string expected = u"http-get:*:" + c.mime + u":" + (c.profile.empty() ? u"" : u"PN=" + c.profile + u";") +
                              u"OP=01;CI=" + (c.converted ? u"1" : u"0") + u";FLAGS=" + c.flags +
                              u"000000000000000000000000";
    // The path as a client sends it and the whole URL in absolute form give the same.
    for (const std::string& target : {Target(url), compat::Utf16ToUtf8Lossy(url)}) {
      ResourceUrl parsed;
      ASSERT_EQ(server->ParseResourceUrl(target, parsed), S_OK) << target;
      EXPECT_EQ(parsed.resolverIndex, 2);
      EXPECT_EQ(parsed.id, c.id);
      EXPECT_TRUE(parsed.direct);
      EXPECT_EQ(Get(parsed.format, &IMediaFormat::get_MimeType), c.mime);
      EXPECT_EQ(Get(parsed.format, &IMediaFormat::get_ProfileName), c.profile);
      // ranges and seek start at the opposite of the value expected below, so a getter that writes
      // nothing fails the check. VARIANT_TRUE is -1.
      VARIANT_BOOL converted = 0, ranges = 0, seek = -1;
      parsed.format->get_Converted(&converted);
      parsed.format->get_ByteRangesSupported(&ranges);
      parsed.format->get_TimeSeekSupported(&seek);
      EXPECT_EQ(converted, c.converted ? VARIANT_TRUE : VARIANT_FALSE);
      EXPECT_EQ(ranges, VARIANT_TRUE);
      EXPECT_EQ(seek, VARIANT_FALSE);
      EXPECT_EQ(Str(parsed.descriptor), expected) << target;
    }
  }
}

// The number behind "/t/" is a zero-based index into the list that Formats returns, so 0 to 12 are
// tried and each result is compared with the entry at the same index.
TEST_F(ResourceUrlTest, FormatUrlsNameAPositionOfTheServersList) {
  std::vector<ResourceUrl> formats = Formats();
  ASSERT_EQ(formats.size(), 13u);
  for (int32_t i = 0; i < static_cast<int32_t>(formats.size()); ++i) {
    std::u16string url = exporter->BuildFormatUrl(u"song 1.wav", kBase, i);
    EXPECT_EQ(url, u"http://127.0.0.1:8080/2/song%201%2ewav/t/" + compat::ToWide(i));
    ResourceUrl parsed;
    ASSERT_EQ(server->ParseResourceUrl(Target(url), parsed), S_OK);
    EXPECT_EQ(parsed.resolverIndex, 2);
    EXPECT_EQ(parsed.id, u"song 1.wav");
    EXPECT_FALSE(parsed.direct);
    // A new format and descriptor with the entry's values.
    EXPECT_EQ(Str(parsed.descriptor), Str(formats[i].descriptor));
    EXPECT_EQ(Get(parsed.format, &IMediaFormat::get_MimeType), Get(formats[i].format, &IMediaFormat::get_MimeType));
    EXPECT_EQ(Get(parsed.format, &IMediaFormat::get_ProfileName),
              Get(formats[i].format, &IMediaFormat::get_ProfileName));
  }
}

// The index in the target is taken as it stands, even when negative, and the host of an absolute
// URL is not compared with the server's own.
TEST_F(ResourceUrlTest, TokensAreReadLeniently) {
  struct Case {
    std::string target;
    int32_t resolver;
    std::u16string id;
    bool direct;
  } cases[] = {
      {"/00012/a/t/0", 12, u"a", false},
      {"/x/a/t/0", 0, u"a", false},
      {"/-3/a/T/0", -3, u"a", false},
      {"//1//a//D//1x//image%ffpng//", 1, u"a", true},
      {"/1/a/d/0/image%FFpng/JPEG_SM/ignored/tokens", 1, u"a", true},
      {"/1/a/t/00012", 1, u"a", false},
      {"http://other.example:81/1/a/t/1", 1, u"a", false},
  };
  for (const Case& c : cases) {
    ResourceUrl parsed;
    ASSERT_EQ(server->ParseResourceUrl(c.target, parsed), S_OK) << c.target;
    EXPECT_EQ(parsed.resolverIndex, c.resolver) << c.target;
    EXPECT_EQ(parsed.id, c.id);
    EXPECT_EQ(parsed.direct, c.direct);
  }
}

// A refusal is a returned code here, not an exception, and it leaves the format pointer null. The
// MIME type and profile are checked after decoding, so an escaped line break, tab or space is
// refused like a raw one.
TEST_F(ResourceUrlTest, TargetsThatNameNoResourceAreRefused) {
  const char* targets[] = {
      "", "*", "/", "/0", "/0/a", "/0/a/x/1", "/0/a/t", "/0/a/d", "/0/a/d/2/image%ffjpeg", "/0/a/d/-1/image%ffjpeg",
      "/0/a/d/0", "127.0.0.1:8080", "0/a/d/0/image%ffjpeg/", "http://127.0.0.1:8080",
      "/99999999999/a/t/0",  // a resolver index that does not fit
      // Injection through the two segments that become header values.
      "/0/a/d/0/image%ffjpeg%0d%0aSet-Cookie:%20x=1/", "/0/a/d/0/image%ffjpeg/JPEG%5fSM%0d%0aX-Injected:%201",
      "/0/a/d/0/image%ffjpeg/JPEG%20SM", "/0/a/d/0/image%ffjpeg%09/", "/0/a/d/0/image%ffjpeg;q=%22%0a%22/",
      "/0/a/d/0/image/", "/0/a/d/0/%ffjpeg/", "/0/a/d/0/image%ffjp%c3%a9g/"};
  for (const char* target : targets) {
    ResourceUrl parsed;
    EXPECT_EQ(server->ParseResourceUrl(target, parsed), E_INVALIDARG) << target;
    EXPECT_EQ(parsed.format, nullptr);
  }
  // A raw NUL in the id: its resolver would be asked for the part before it.
  using namespace std::string_literals;
  // Both strings need the s suffix, as a plain literal would end at the NUL and lose the rest of
  // the target.
  for (const std::string& target : {"/0/a\0/t/0"s, "/0/pic%2ejpg\0%2e%2e/d/0/image%ffjpeg/"s}) {
    ResourceUrl parsed;
    EXPECT_EQ(server->ParseResourceUrl(target, parsed), E_INVALIDARG);
    EXPECT_EQ(parsed.format, nullptr);
  }
}

TEST_F(ResourceUrlTest, MalformedEscapesAndPositionsOutsideTheListAreRaised) {
  // In %c3%28 both escapes are well formed, but 28 is no continuation byte for c3, so the decoded
  // id is not valid UTF-8.
  const char* badEscapes[] = {"/0/a%f/t/0", "/0/a%zz/t/0", "/0/a%c3/t/0", "/0/%c3%28/t/0", "/0/a/d/0/image%ffjpeg/%2"};
  for (const char* target : badEscapes) {
    ResourceUrl parsed;
    try {
      server->ParseResourceUrl(target, parsed);
      // Reached when the call returns at all. Even a returned E_INVALIDARG fails the test, since
      // the same code has to arrive as a thrown HRESULT.
      ADD_FAILURE() << target;
    } catch (HRESULT hr) {
      EXPECT_EQ(hr, E_INVALIDARG) << target;
    }
  }
  // The list holds 13 formats.
  const char* outside[] = {"/0/a/t/13", "/0/a/t/-1", "/0/a/t/4294967296", "/0/a/t/99999999999999999999"};
  for (const char* target : outside) {
    ResourceUrl parsed;
    EXPECT_THROW(server->ParseResourceUrl(target, parsed), std::out_of_range) << target;
  }
  ResourceUrl parsed;
  // Position 12 is the last valid one, which fixes the limit exactly between 12 and 13.
  EXPECT_EQ(server->ParseResourceUrl("/0/a/t/12", parsed), S_OK);
}

}  // namespace
