// The streaming server's answers to GET and HEAD: the resource, the DLNA headers, ranges and
// time seek, protected audio, refusals, and the copy of the body.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <new>
#include <stdexcept>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "compat/base/utf.h"
#include "compat/gdiplus/byte_source.h"
#include "compat/gdiplus/image_header.h"
#include "logging/Logger.h"
#include "server/base/HttpError.h"
#include "server/conversion/ConversionBudget.h"
#include "server/conversion/ConversionCache.h"
#include "tests/server/conversion/ConverterFixture.h"
#include "tests/server/ByteRangeCases.h"
#include "tests/server/ServerFixture.h"
#include "tests/support/BytePattern.h"
#include "tests/support/Eventually.h"
#include "tests/support/FakeHttp.h"
#include "tests/support/LogTestSupport.h"
#include "tests/support/TempFolder.h"

namespace {

using haulserv::test::Pattern;
using haulserv::test::TempFolder;

using namespace std::chrono_literals;
using servertest::ServerTest;

// Replaces what the file held, which lets a test restore a file it has cut short. The stream is a
// temporary, so the bytes are flushed and the file is closed before the function returns.
void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// These types are also lookup keys: FormatUrl finds a format by comparing the whole string, so a
// change here must reach the formats registered in SetUp as well, which use the same constants.
constexpr char16_t kLpcm[] = u"audio/L16;rate=44100;channels=2";
constexpr char16_t kNoRanges[] = u"video/mpeg";
constexpr char16_t kProtected[] = u"audio/x-lockmere";
// A 1,000-byte file served as it is.
constexpr char kDirect[] = "/0/a.bin/d/0/audio%ffmpeg/";
// The same 1,000 bytes announced as a picture, so that the rules for pictures can be tried without
// a real one. In the type segment %ff stands where the slash of "image/jpeg" belongs, as a plain
// slash would split the path; %5f is an underscore.
constexpr char kDirectImage[] = "/0/a.bin/d/0/image%ffjpeg/JPEG%5fSM";

// What a test looks at after a request, copied out of the doubles. A contentLength of -1 means
// that no length was told. For chunked, 0xFF is on, 0 is expressly off and -1 is left alone, so a
// test can tell "switched off" from "not touched".
struct Answer {
  HRESULT hr = E_FAIL;
  std::string status, reason;
  std::map<std::string, std::string> headers;
  LONGLONG contentLength = -1;
  int chunked = -1;
  int bodyFlag = -1;
  std::string body;

  // "(none)" keeps a missing header apart from one that is there but empty. The lookup is by exact
  // name, letter case included.
  std::string Header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string("(none)") : it->second;
  }
};

using Headers = std::vector<std::pair<std::string, std::string>>;

// Sets up one running server with one resolver at index 0 and three formats that differ in what
// they can do. Requests go straight into Respond through Send, without a network, and the
// transcoded bytes come from the double that NewStream last installed.
class RequestTest : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    // Short enough that a test can wait out a stall; the stall test checks its timing against this
    // same value.
    server->SetStallLimit(300ms);
    // The three formats cover the combinations the tests need: the first has time seek and byte
    // ranges, the second has time seek alone, and the third is there for its protected type.
    auto lpcm = servertest::Format(kLpcm, u"LPCM");
    lpcm->timeSeek = VARIANT_TRUE;
    auto noRanges = servertest::Format(kNoRanges, std::nullopt);
    noRanges->byteRanges = VARIANT_FALSE;
    noRanges->timeSeek = VARIANT_TRUE;
    auto protectedAudio = servertest::Format(kProtected, std::nullopt);
    components.host->formats = {doubles::Unk(lpcm), doubles::Unk(noRanges), doubles::Unk(protectedAudio)};
    NewStream();
    ASSERT_EQ(Start(), S_OK);

    WriteFile(folder.path() / "a.bin", Pattern(1000));
    resolver->paths[u"a.bin"] = folder.Wide("a.bin");
    // The resolver knows this id but the file is not created, which gives a different answer (400)
    // from an id the resolver does not know (404).
    resolver->paths[u"missing.bin"] = folder.Wide("missing.bin");
    resolver->paths[u"song"] = u"/media/song.wav";
    resolver->paths[u"other"] = u"/media/other.wav";
    ASSERT_EQ(server->AddResolver(resolver), S_OK);
  }

  // A fresh 2,000-byte stream (two seconds) for the next request.
  doubles::StreamTranscoder* NewStream() {
    // The host's smart pointer keeps the double alive, so use the returned pointer just until the
    // next NewStream replaces it. At 1,000 bytes a second, a seek to 0.5 seconds lands on byte
    // 500, which is how the time seek tables below are worked out.
    auto t = doubles::New<doubles::StreamTranscoder>();
    t->data = Pattern(2000);
    components.host->transcoder = t;
    return t;
  }

  // The "/t/" URL of the format with that MIME type (and profile, when one is named).
  std::string FormatUrl(std::u16string_view mime, const std::string& id = "song", std::u16string_view profile = {}) {
    // The last segment of a "/t/" URL is the format's place in the server's list, so it is looked
    // up here and not written into the tests, where a format added earlier in the list would shift
    // it.
    std::vector<ResourceUrl> list = Formats();
    for (size_t i = 0; i < list.size(); ++i) {
      BSTR m = nullptr, p = nullptr;
      list[i].format->get_MimeType(&m);
      list[i].format->get_ProfileName(&p);
      // Without a profile the first format of that type wins, whatever its profile. For image/jpeg
      // that is the plain form, which stands ahead of the JPEG_SM, JPEG_MED and JPEG_LRG forms in
      // the converter's list.
      const bool match = servertest::Text(m) == mime && (profile.empty() || servertest::Text(p) == profile);
      SysFreeString(m);
      SysFreeString(p);
      if (match) return "/0/" + id + "/t/" + std::to_string(i);
    }
    // The failure is recorded but the test runs on, so the caller still gets a well-formed URL,
    // one whose format number the server refuses.
    ADD_FAILURE() << "no format " << compat::Utf16ToUtf8Lossy(mime);
    return "/0/" + id + "/t/999";
  }

  // For tests that need nothing beyond the request line and headers. Those that must make a double
  // fail, or watch the body being written, prepare the two objects themselves and call the other
  // overload.
  Answer Send(const std::string& target, const Headers& headers = {}, const std::string& method = "GET",
              const std::string& version = "HTTP/1.1") {
    fake::Request request;
    fake::Response response;
    request.method = method;
    request.target = target;
    request.version = version;
    request.requestHeaders.headers = headers;
    return Send(request, response);
  }

  Answer Send(fake::Request& request, fake::Response& response) {
    Answer a;
    a.hr = server->Respond(&request, &response);
    a.status = response.status;
    a.reason = response.reason;
    // If a header is set twice, the later value replaces the earlier one in the map.
    for (const auto& [n, v] : response.responseHeaders.headers) a.headers[n] = v;
    a.contentLength = response.responseHeaders.contentLength;
    a.chunked = response.responseHeaders.chunked;
    a.bodyFlag = response.responseBodyFlag;
    a.body = response.body.written;
    return a;
  }

  TempFolder folder;
  CComPtr<doubles::Resolver> resolver = doubles::New<doubles::Resolver>();
};

TEST_F(RequestTest, GetAndHeadAnswerTheWholeResource) {
  const std::string lpcm = FormatUrl(kLpcm);
  // An empty `features` means that the exact header is not compared, just its FLAGS part. The
  // "get" row shows that the method is matched without regard to letter case.
  struct Case {
    std::string target, method;
    std::string type, features, body;
    LONGLONG length;
  } cases[] = {
      {kDirect, "GET", "audio/mpeg", "OP=01;CI=0;FLAGS=01700000000000000000000000000000", Pattern(1000), 1000},
      {kDirect, "HEAD", "audio/mpeg", "OP=01;CI=0;FLAGS=01700000000000000000000000000000", "", 1000},
      {kDirect, "get", "audio/mpeg", "OP=01;CI=0;FLAGS=01700000000000000000000000000000", Pattern(1000), 1000},
      {lpcm, "GET", compat::Utf16ToUtf8Lossy(kLpcm), "", Pattern(2000), 2000},
      {lpcm, "HEAD", compat::Utf16ToUtf8Lossy(kLpcm), "", "", 2000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    // A new double for each case, so that its list of calls starts empty.
    auto* stream = NewStream();
    Answer a = Send(c.target, {}, c.method);
    EXPECT_EQ(a.hr, S_OK);
    EXPECT_EQ(a.status, "200");
    EXPECT_EQ(a.reason, "OK");
    // HEAD must tell the same length as GET although its body is empty: 1,000 for the file and
    // 2,000 for the stream.
    EXPECT_EQ(a.contentLength, c.length);
    EXPECT_EQ(a.chunked, -1);
    EXPECT_EQ(a.Header("Content-Type"), c.type);
    if (!c.features.empty()) {
      EXPECT_EQ(a.Header("contentFeatures.dlna.org"), c.features);
    }
    EXPECT_NE(a.Header("contentFeatures.dlna.org").find("FLAGS=0170"), std::string::npos);
    EXPECT_EQ(a.Header("transferMode.dlna.org"), "Streaming");
    EXPECT_EQ(a.Header("Content-Range"), "(none)");
    EXPECT_EQ(a.bodyFlag, c.method == "HEAD" ? 0 : 1);
    EXPECT_EQ(a.body, c.body);
    if (c.target == lpcm) {
      // The reader is begun only for a body; the transcoder is closed either way.
      std::vector<std::string> expected = c.method == "HEAD"
                                              ? std::vector<std::string>{"Open", "End", "Close"}
                                              : std::vector<std::string>{"Open", "Begin", "End", "End", "Close"};
      EXPECT_EQ(stream->calls, expected);
    }
  }
}

// Runs the shared range table against a file, a sized stream, a stream of unknown size and a
// format without byte ranges. Each row gives the expected status, Content-Range, length and first
// byte, and the body is derived from them.
TEST_F(RequestTest, ByteRangesAreAnsweredOrRefused) {
  const std::string lpcm = FormatUrl(kLpcm);
  const std::string noRanges = FormatUrl(kNoRanges);
  for (const servertest::ByteRangeCase& c : servertest::kByteRangeCases) {
    using servertest::RangeSource;
    // An unsized stream uses the LPCM URL too; what sets it apart is the sizeKnown flag below.
    const std::string target = c.source == RangeSource::kFile       ? std::string(kDirect)
                               : c.source == RangeSource::kNoRanges ? noRanges
                                                                    : lpcm;
    const int64_t size = c.source == RangeSource::kFile ? 1000 : 2000;
    SCOPED_TRACE(target + " " + c.range + (c.ifRange ? std::string(" If-Range ") + c.ifRange : ""));
    NewStream()->sizeKnown = c.source != RangeSource::kUnsizedStream;
    Headers headers = {{"Range", c.range}};
    if (c.ifRange) headers.emplace_back("If-Range", c.ifRange);
    Answer a = Send(target, headers);
    EXPECT_EQ(a.hr, S_OK);
    EXPECT_EQ(a.status, c.status);
    // An empty string in the table means that the header must be absent.
    EXPECT_EQ(a.Header("Content-Range"), *c.contentRange ? c.contentRange : "(none)");
    const std::string status = c.status;
    if (status == "206" || status == "200") {
      EXPECT_EQ(a.reason, status == "206" ? "Partial Content" : "OK");
      EXPECT_EQ(a.contentLength, c.length);
      // A body of no told length is chunked; one of a length runs that far, or to the end.
      EXPECT_EQ(a.chunked, c.length == -1 ? 0xFF : -1);
      // With no length told, the body runs from the first byte to the end: from byte 500 of a
      // 2,000-byte stream that is 1,500 bytes. A told length is capped by what is left, so 3,000
      // from the same place would also give 1,500.
      const int64_t count = c.length == -1 ? size - c.first : std::min(c.length, size - c.first);
      EXPECT_EQ(a.body, Pattern(static_cast<size_t>(size))
                            .substr(static_cast<size_t>(c.first), static_cast<size_t>(count)));
    } else {
      EXPECT_EQ(a.bodyFlag, 0);
      EXPECT_EQ(a.body, "");
    }
  }
}

// The cases, targets and headers are parallel arrays, so a new row needs an entry in the same
// place of all three.
TEST_F(RequestTest, RefusalsCarryTheirStatusAndReason) {
  struct Case {
    std::string status, reason;
  } cases[] = {
      {"400", "Bad Request"},
      {"404", "Not Found "},
      {"406", "Not Acceptable"},
      {"416", "Requested Range Not Satisfiable"},
  };
  // In order: an escape that is not hexadecimal, an id the resolver does not know, a range asked
  // of a format without ranges, and a range that starts at byte 1000 of a file whose last byte is
  // 999.
  const std::string targets[] = {"/0/a%zz/d/0/audio%ffmpeg/", "/0/nothing.bin/d/0/audio%ffmpeg/", FormatUrl(kNoRanges),
                                 kDirect};
  const Headers headers[] = {{}, {}, {{"Range", "bytes=0-"}}, {{"Range", "bytes=1000-"}}};
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].status);
    Answer a = Send(targets[i], headers[i]);
    EXPECT_EQ(a.hr, S_OK);
    EXPECT_EQ(a.status, cases[i].status);
    EXPECT_EQ(a.reason, cases[i].reason);
    EXPECT_EQ(a.bodyFlag, 0);
  }
}

TEST_F(RequestTest, TimeSeekIsChunkedForHttp11AndCloseDelimitedForHttp10) {
  const std::string lpcm = FormatUrl(kLpcm);
  // The double gives 1,000 bytes a second, so "npt=0.5-1" covers bytes 500 to 999, the end time
  // being exclusive. The answer repeats the notation of the request, seconds or
  // hours:minutes:seconds. A seek to the very end gives an empty body, written as 2000-1999 with
  // the last byte one below the first. HTTP/1.0 knows no chunks, so there chunking is switched off
  // and the closed connection ends the body.
  struct Case {
    std::string version, seek, speed;
    std::string status, answer;
    size_t from, count;
    int chunked;
  } cases[] = {
      {"HTTP/1.1", "npt=0.5-", "", "200", "npt=0.50-2.00/2.00 bytes=500-1999/2000", 500, 1500, 0xFF},
      {"HTTP/1.0", "npt=0.5-", "", "200", "npt=0.50-2.00/2.00 bytes=500-1999/2000", 500, 1500, 0},
      {"HTTP/1.1", "npt=0.5-1", "", "200", "npt=0.50-1.00/2.00 bytes=500-999/2000", 500, 500, 0xFF},
      {"HTTP/1.1", "npt=0:00:01.000-", "", "200", "npt=00:00:01.000-00:00:02.000/00:00:02.000 bytes=1000-1999/2000",
       1000, 1000, 0xFF},
      // A start equal to the duration passes.
      {"HTTP/1.1", "npt=2-", "", "200", "npt=2.00-2.00/2.00 bytes=2000-1999/2000", 2000, 0, 0xFF},
      {"HTTP/1.1", "npt=2.001-", "", "416", "", 0, 0, -1},
      {"HTTP/1.1", "npt=1-0.5", "", "400", "", 0, 0, -1},
      {"HTTP/1.1", "npt=5", "", "400", "", 0, 0, -1},
      {"HTTP/1.1", "npt=1-", "speed=2", "200", "npt=1.00-2.00/2.00 bytes=1000-1999/2000", 1000, 1000, 0xFF},
      {"HTTP/1.1", "npt=1-", "speed=x", "400", "", 0, 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version + " " + c.seek + " " + c.speed);
    auto* stream = NewStream();
    Headers headers{{"TimeSeekRange.dlna.org", c.seek}};
    if (!c.speed.empty()) headers.emplace_back("PlaySpeed.dlna.org", c.speed);
    Answer a = Send(lpcm, headers, "GET", c.version);
    EXPECT_EQ(a.hr, S_OK);
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(a.chunked, c.chunked);
    // No length is told for a time seek, even where the byte part of the answer would give it
    // away.
    EXPECT_EQ(a.contentLength, -1);
    if (c.status != "200") continue;
    EXPECT_EQ(a.Header("TimeSeekRange.dlna.org"), c.answer);
    EXPECT_EQ(a.body, Pattern(2000).substr(c.from, c.count));
    // The speed is handed to the transcoder when a time seek comes with it; without the header it
    // must stay unset.
    EXPECT_EQ(stream->speed.has_value(), !c.speed.empty());
  }
}

TEST_F(RequestTest, TimeSeekNeedsAFormatThatSeeksAndATranscoderThatReaches) {
  // A file served as it is has no time seek.
  EXPECT_EQ(Send(kDirect, {{"TimeSeekRange.dlna.org", "npt=1-"}}).status, "406");
  // The format allows time seek, but this transcoder fails to reach the position. That makes it a
  // range that cannot be met (416), not a request the format rules out (406).
  NewStream()->failReach = E_FAIL;
  EXPECT_EQ(Send(FormatUrl(kLpcm), {{"TimeSeekRange.dlna.org", "npt=1-"}}).status, "416");
  NewStream();
  // Without a byte-range support the answer carries no bytes part.
  Answer a = Send(FormatUrl(kNoRanges), {{"TimeSeekRange.dlna.org", "npt=1-"}});
  EXPECT_EQ(a.status, "200");
  EXPECT_EQ(a.Header("TimeSeekRange.dlna.org"), "npt=1.00-2.00/2.00");
  // An unknown duration is "*".
  auto* stream = NewStream();
  // The end and the total turn into stars, while the start is still known: 1 second, byte 1000.
  stream->durationKnown = false;
  stream->sizeKnown = false;
  a = Send(FormatUrl(kLpcm), {{"TimeSeekRange.dlna.org", "npt=1-"}});
  EXPECT_EQ(a.status, "200");
  EXPECT_EQ(a.Header("TimeSeekRange.dlna.org"), "npt=1.00-*/* bytes=1000-*/*");
}

// A Range is ignored here for one of three reasons: a unit other than bytes, more than one range,
// or an If-Range that does not hold. The time seek must then be answered as if the Range were
// absent: status 200, no Content-Range, and the body from byte 1000.
TEST_F(RequestTest, AnIgnoredRangeLeavesTheTimeSeekInForce) {
  struct Case {
    std::u16string_view mime;
    Headers range;
    std::string answer;
  } cases[] = {
      {kLpcm, {{"Range", "items=0-1"}}, "npt=1.00-2.00/2.00 bytes=1000-1999/2000"},
      {kLpcm, {{"Range", "bytes=0-1,5-9"}}, "npt=1.00-2.00/2.00 bytes=1000-1999/2000"},
      {kLpcm, {{"Range", "bytes=0-9"}, {"If-Range", "\"abc\""}}, "npt=1.00-2.00/2.00 bytes=1000-1999/2000"},
      // A format without byte ranges: the ignored Range is not refused as one.
      {kNoRanges, {{"Range", "items=0-1"}}, "npt=1.00-2.00/2.00"},
      {kNoRanges, {{"Range", "bytes=0-1,5-9"}}, "npt=1.00-2.00/2.00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.range.front().second);
    NewStream();
    Headers headers = c.range;
    headers.emplace_back("TimeSeekRange.dlna.org", "npt=1-");
    Answer a = Send(FormatUrl(c.mime), headers);
    EXPECT_EQ(a.status, "200");
    EXPECT_EQ(a.Header("TimeSeekRange.dlna.org"), c.answer);
    EXPECT_EQ(a.Header("Content-Range"), "(none)");
    EXPECT_EQ(a.chunked, 0xFF);
    EXPECT_EQ(a.body, Pattern(2000).substr(1000));
  }
  // A suffix on a stream of unknown size is ignored too.
  auto* stream = NewStream();
  // "The last 10 bytes" start at the size minus 10, which cannot be worked out without a size.
  stream->sizeKnown = false;
  Answer a = Send(FormatUrl(kLpcm), {{"Range", "bytes=-10"}, {"TimeSeekRange.dlna.org", "npt=1-"}});
  EXPECT_EQ(a.status, "200");
  EXPECT_EQ(a.Header("TimeSeekRange.dlna.org"), "npt=1.00-2.00/2.00 bytes=1000-*/*");
}

TEST_F(RequestTest, PlaySpeedWithoutTimeSeekIsCheckedButNotApplied) {
  const std::string lpcm = FormatUrl(kLpcm);
  // The accepted rows are a whole number, a fraction, and a negative value under a name in another
  // letter case. A fraction without its denominator and a value without "speed=" are malformed and
  // refused.
  struct Case {
    std::string speed, status;
  } cases[] = {{"speed=2", "200"}, {"speed=1/2", "200"}, {"Speed=-1", "200"}, {"speed=1/", "400"}, {"fast", "400"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.speed);
    auto* stream = NewStream();
    Answer a = Send(lpcm, {{"PlaySpeed.dlna.org", c.speed}});
    EXPECT_EQ(a.status, c.status);
    // Even a valid speed must not reach the transcoder without a time seek; the time seek test
    // above covers the case where it does.
    EXPECT_FALSE(stream->speed.has_value());
    if (c.status == "200") {
      EXPECT_EQ(a.body, Pattern(2000));
    }
  }
}

TEST_F(RequestTest, TransferModeIsNegotiatedAndHeadersChecked) {
  // Audio defaults to Streaming and pictures to Interactive, and both accept Background. A mode
  // that does not suit the type, or is written in another letter case, is 406. Headers about time
  // or speed on an interactive transfer are 400, as is a getcontentFeatures value other than 1.
  // `mode` is compared just for the rows that succeed.
  struct Case {
    std::string target;
    Headers headers;
    std::string status, mode;
  } cases[] = {
      {kDirect, {}, "200", "Streaming"},
      {kDirect, {{"transferMode.dlna.org", "Streaming"}}, "200", "Streaming"},
      {kDirect, {{"transferMode.dlna.org", "Background"}}, "200", "Background"},
      {kDirect, {{"transferMode.dlna.org", "Interactive"}}, "406", ""},
      {kDirect, {{"transferMode.dlna.org", "streaming"}}, "406", ""},
      {kDirectImage, {}, "200", "Interactive"},
      {kDirectImage, {{"transferMode.dlna.org", "Background"}}, "200", "Background"},
      {kDirectImage, {{"transferMode.dlna.org", "Streaming"}}, "406", ""},
      {kDirectImage, {{"PlaySpeed.dlna.org", "speed=1"}}, "400", ""},
      {kDirectImage, {{"TimeSeekRange.dlna.org", "npt=1-"}}, "400", ""},
      {kDirectImage, {{"realTimeInfo.dlna.org", "DLNA.ORG_TLAG=*"}}, "400", ""},
      {kDirect, {{"getcontentFeatures.dlna.org", "1"}}, "200", "Streaming"},
      {kDirect, {{"getcontentFeatures.dlna.org", "0"}}, "400", ""},
      {kDirect, {{"realTimeInfo.dlna.org", "DLNA.ORG_TLAG=*"}}, "200", "Streaming"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target + (c.headers.empty() ? "" : " " + c.headers[0].first + ": " + c.headers[0].second));
    Answer a = Send(c.target, c.headers);
    EXPECT_EQ(a.hr, S_OK);
    EXPECT_EQ(a.status, c.status);
    if (c.status == "200") {
      EXPECT_EQ(a.Header("transferMode.dlna.org"), c.mode);
      EXPECT_EQ(a.body, Pattern(1000));
    }
  }
}

TEST_F(RequestTest, ResourcesThatCannotBeFoundOrReadAreRefused) {
  auto other = doubles::New<doubles::Resolver>();
  // Takes index 1 and gives it up again, so that "/1/" names a place that was once filled, as
  // opposed to "/7/", which was not.
  ASSERT_EQ(server->AddResolver(other), S_OK);  // index 1
  ASSERT_EQ(server->RemoveResolver(other), S_OK);
  // The line between the two statuses: 404 where the path leads to no resource, 400 where the path
  // cannot be decoded, the format number does not exist or the resolved file cannot be opened.
  struct Case {
    std::string target, status;
  } cases[] = {
      {"/1/a.bin/d/0/audio%ffmpeg/", "404"},   // a removed resolver
      {"/7/a.bin/d/0/audio%ffmpeg/", "404"},   // no such resolver
      {"/0/nope/d/0/audio%ffmpeg/", "404"},    // the resolver does not know the id
      {"/0/a.bin/q/0/audio%ffmpeg/", "404"},   // no such kind
      {"/0/a.bin", "404"},                     // too short
      {"/0/a%2/d/0/audio%ffmpeg/", "400"},     // a malformed escape
      {"/0/a%c3/d/0/audio%ffmpeg/", "400"},    // a lone UTF-8 lead byte
      {"/0/song/t/999", "400"},                // no such format
      {"/0/missing.bin/d/0/audio%ffmpeg/", "400"},  // the file is not there
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    Answer a = Send(c.target);
    EXPECT_EQ(a.hr, S_OK);
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(a.bodyFlag, 0);
    EXPECT_EQ(a.body, "");
  }
}

TEST_F(RequestTest, WhatIsNoRegularFileIsRefusedAtOnce) {
  convtest::RegisterFormatsOnce();
  // A FIFO without a writer would hold a blocking open for ever.
  ASSERT_EQ(::mkfifo((folder.path() / "pipe").c_str(), 0600), 0);
  std::filesystem::create_directory(folder.path() / "sub");
  resolver->paths[u"pipe"] = folder.Wide("pipe");
  resolver->paths[u"sub"] = folder.Wide("sub");
  // A character device that never reaches an end, so anything that tried to read it whole would
  // not finish.
  resolver->paths[u"zero"] = u"/dev/zero";
  // "ID" is a placeholder that is replaced by each name below, so the format is looked up once.
  // The rest of the URL holds no other "ID" that the replacement could hit.
  const std::string picture = FormatUrl(u"image/jpeg", "ID", u"JPEG_SM");
  // Each name is tried as a file served as it is and as a picture to convert, since both ways open
  // the file.
  for (const char* id : {"pipe", "sub", "zero"}) {
    for (const std::string& target : {"/0/" + std::string(id) + "/d/0/audio%ffmpeg/",
                                      std::regex_replace(picture, std::regex("ID"), id)}) {
      SCOPED_TRACE(target);
      auto started = std::chrono::steady_clock::now();
      Answer a = Send(target);
      EXPECT_EQ(a.hr, S_OK);
      EXPECT_EQ(a.status, "400");
      EXPECT_EQ(a.bodyFlag, 0);
      EXPECT_EQ(a.body, "");
      // Catches a refusal that is right but comes only after a long wait or a long read.
      EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    }
  }
}

TEST_F(RequestTest, PicturesAreServedConvertedOrRefused) {
  convtest::RegisterFormatsOnce();
  jpeg_test::Recipe recipe;
  recipe.width = 1600;
  recipe.height = 1200;
  // The lambda holds `recipe` by reference, so it must be used while `recipe` lives, as MakeJpeg
  // does on the next line.
  recipe.pixel = [&](int x, int y, uint8_t* rgb) { jpeg_test::Quadrants(recipe.width, recipe.height, x, y, rgb); };
  jpeg_test::Bytes photo = jpeg_test::MakeJpeg(recipe);
  WriteFile(folder.path() / "photo.jpg", std::string(photo.begin(), photo.end()));
  // Begins with the bytes that open a JPEG file, so it passes for one at first glance and fails
  // once it is read further.
  WriteFile(folder.path() / "broken.jpg", "\xFF\xD8\xFF not a picture");
  resolver->paths[u"photo.jpg"] = folder.Wide("photo.jpg");
  resolver->paths[u"broken.jpg"] = folder.Wide("broken.jpg");
  const std::string small = FormatUrl(u"image/jpeg", "photo.jpg", u"JPEG_SM");

  Answer whole = Send(small);
  ASSERT_EQ(whole.status, "200");
  EXPECT_EQ(whole.Header("Content-Type"), "image/jpeg");
  EXPECT_EQ(whole.Header("transferMode.dlna.org"), "Interactive");
  EXPECT_EQ(whole.contentLength, static_cast<LONGLONG>(whole.body.size()));
  compat::gdiplus::ByteSource bytes(std::vector<uint8_t>(whole.body.begin(), whole.body.end()));
  compat::gdiplus::ImageHeader header;
  ASSERT_TRUE(compat::gdiplus::ReadImageHeader(bytes, &header));
  // The small form fits into 640 x 480. The photo is scaled by 0.4 on both sides: 1600 becomes 640
  // and 1200 becomes 480, so its proportions are kept.
  EXPECT_EQ(header.width, 640u);
  EXPECT_EQ(header.height, 480u);

  Answer head = Send(small, {}, "HEAD");
  EXPECT_EQ(head.status, "200");
  EXPECT_EQ(head.contentLength, whole.contentLength);
  // Each conversion stamps its own time into the picture's Exif block, so only the picture
  // data behind it is the same from one request to the next.
  Answer part = Send(small, {{"Range", "bytes=100-"}});
  EXPECT_EQ(part.status, "206");
  EXPECT_EQ(part.Header("Content-Range"), "bytes 100-" + std::to_string(whole.body.size() - 1) + "/" +
                                              std::to_string(whole.body.size()));
  ASSERT_EQ(part.body.size(), whole.body.size() - 100);
  // Guards the next line, where substr would throw if the picture were shorter than the offset.
  ASSERT_GT(whole.body.size(), 2048u);
  // The part starts at byte 100, so byte 2048 of the whole picture is byte 1948 of the part.
  // Comparing inside EXPECT_TRUE keeps a failure from printing the binary data.
  EXPECT_TRUE(part.body.substr(2048 - 100) == whole.body.substr(2048));
  // A picture has no time seek (interactive transfer refuses it before the format does), and
  // one that does not load has no reader.
  EXPECT_EQ(Send(small, {{"TimeSeekRange.dlna.org", "npt=1-"}}).status, "400");
  // Background transfer gets past the check for interactive transfers, so here it is the format
  // that refuses the time seek, with 406.
  EXPECT_EQ(Send(small, {{"transferMode.dlna.org", "Background"}, {"TimeSeekRange.dlna.org", "npt=1-"}}).status, "406");
  EXPECT_EQ(Send(FormatUrl(u"image/jpeg", "broken.jpg", u"JPEG_SM")).status, "400");

  // A form without a profile is the file itself, which only its own type may announce.
  Answer own = Send(FormatUrl(u"image/jpeg", "photo.jpg"));
  EXPECT_EQ(own.status, "200");
  EXPECT_EQ(own.Header("Content-Type"), "image/jpeg");
  EXPECT_TRUE(own.body == std::string(photo.begin(), photo.end()));
  // These lookups give the forms without a profile, which would send the JPEG bytes under another
  // type; the server answers 406 instead.
  for (const char16_t* other : {u"image/png", u"image/bmp", u"image/gif", u"image/tiff"}) {
    SCOPED_TRACE(compat::Utf16ToUtf8Lossy(other));
    Answer refused = Send(FormatUrl(other, "photo.jpg"));
    EXPECT_EQ(refused.status, "406");
    EXPECT_EQ(refused.bodyFlag, 0);
    EXPECT_EQ(refused.body, "");
  }
}

// Conversions wait for the budget (held whole here) or for the same conversion under way;
// Deactivate ends the waits of its own server's requests, and only theirs.
TEST_F(RequestTest, DeactivateEndsTheConversionWaitsOfItsOwnRequests) {
  convtest::RegisterFormatsOnce();
  jpeg_test::Recipe recipe;
  recipe.width = 1600;
  recipe.height = 1200;
  jpeg_test::Bytes photo = jpeg_test::MakeJpeg(recipe);
  for (const char* name : {"a.jpg", "b.jpg"}) {
    WriteFile(folder.path() / name, std::string(photo.begin(), photo.end()));
    resolver->paths[compat::Utf8ToUtf16Lossy(name)] = folder.Wide(name);
  }
  std::this_thread::sleep_for(150ms);  // stamps older than the file system's tick: kept
  const std::string a = FormatUrl(u"image/jpeg", "a.jpg", u"JPEG_SM");
  const std::string b = FormatUrl(u"image/jpeg", "b.jpg", u"JPEG_SM");

  CComPtr<doubles::HttpServer> otherHttp = doubles::New<doubles::HttpServer>();
  // A second server with its own HTTP double but the same resolver. The conversion cache and the
  // budget belong to the process, so a request of one server can wait for a conversion begun by
  // the other.
  CComPtr<CZrvStreamhaulServer> other = NewServer();
  _bstr_t configuration(u"configuration");
  ASSERT_EQ(other->Start(otherHttp, configuration, nullptr), S_OK);
  ASSERT_EQ(other->AddResolver(resolver), S_OK);

  // A picture already in the cache would be served without a conversion, and nothing would wait.
  conversion::ConversionCache::Process().Clear();
  conversion::ConversionBudget& budget = conversion::ConversionBudget::Process();
  // A byte left: too little for any conversion, enough to see one queued for the budget.
  conversion::ConversionBudget::Reservation busy = budget.Reserve(budget.Capacity() - budget.InUse() - 1);
  // One byte is free, so TryReserve comes back empty only when somebody is already waiting in
  // line. The reservation is a temporary, gone as soon as its size has been read.
  auto queued = [&] { return budget.TryReserve(1).Bytes() == 0; };
  // Each request needs a thread of its own because Respond blocks until it is done.
  // std::launch::async makes sure of that: a deferred call would not start before get. The target
  // is copied, as the thread may outlive the caller's string.
  auto ask = [](CZrvStreamhaulServer* through, const std::string& target) {
    return std::async(std::launch::async, [through, target] {
      fake::Request request;
      fake::Response response;
      request.method = "GET";
      request.target = target;
      request.version = "HTTP/1.1";
      through->Respond(&request, &response);
      return response.status;
    });
  };
  auto kept = ask(other, a);  // claims a.jpg's conversion, then waits for the budget
  // The other server's request must hold the claim on a.jpg before this server asks for the same
  // picture. Otherwise the roles could swap and the claim would fall to the server being
  // deactivated.
  EXPECT_TRUE(haulserv::test::Eventually(queued));
  auto sameConversion = ask(server, a);
  auto ownConversion = ask(server, b);
  // Being still unfinished is the proof that they wait: one for the budget, the other for the
  // conversion of a.jpg that `kept` has claimed. The second check can be short because both
  // requests have been running during the first.
  EXPECT_EQ(ownConversion.wait_for(100ms), std::future_status::timeout);
  EXPECT_EQ(sameConversion.wait_for(1ms), std::future_status::timeout);

  ASSERT_EQ(server->Deactivate(), S_OK);
  // A bounded wait checked with EXPECT, so that if the requests were left waiting the test would
  // still reach the release of the budget and the get calls below could return.
  const bool ended = sameConversion.wait_for(10s) == std::future_status::ready &&
                     ownConversion.wait_for(10s) == std::future_status::ready;
  EXPECT_TRUE(ended) << "Deactivate left its requests waiting";
  // The request of the other server must not notice this Deactivate.
  EXPECT_EQ(kept.wait_for(100ms), std::future_status::timeout);
  // Has to come before kept.get(), which would otherwise wait for a budget that this thread itself
  // holds.
  busy.Release();
  EXPECT_EQ(sameConversion.get(), "400");
  EXPECT_EQ(ownConversion.get(), "400");
  EXPECT_EQ(kept.get(), "200");
  otherHttp->Shutdown();
}

// Goes through the stages in turn: the host says it cannot transcode, it says it can but has no
// transcoder to give, and the transcoder it gives fails to open.
TEST_F(RequestTest, ATranscoderThatCannotBeMadeOrOpenedIsABadRequest) {
  const std::string lpcm = FormatUrl(kLpcm);
  components.host->canTranscode = VARIANT_FALSE;
  EXPECT_EQ(Send(lpcm).status, "400");
  components.host->canTranscode = VARIANT_TRUE;
  components.host->transcoder.Release();
  EXPECT_EQ(Send(lpcm).status, "400");
  auto* stream = NewStream();
  stream->failOpen = E_ACCESSDENIED;
  EXPECT_EQ(Send(lpcm).status, "400");
  // After a failed Open the transcoder must be left alone: neither End nor Close follows.
  EXPECT_EQ(stream->calls, std::vector<std::string>{"Open"});
}

TEST_F(RequestTest, ProtectedAudioNeedsASession) {
  int64_t now = 1'700'000'000;
  // The clock reads the local variable by reference, so the test moves time on by adding to `now`
  // and does not have to sleep.
  server->SessionManager().SetClock([&] { return now; });
  const std::string target = FormatUrl(kProtected);
  // A session is tied to the full URL, so this must match what the server puts together from the
  // request's scheme, its host and the target.
  const std::string url = "http://127.0.0.1:8080" + target;

  // Without a transaction id, or with one that no session was started for, the answer is 401.
  EXPECT_EQ(Send(target).status, "401");
  EXPECT_EQ(Send(target, {{"X-LKMTransactionID", "LKMTR-unknown"}}).status, "401");

  const std::string transaction = InitiateSession(url);
  ASSERT_FALSE(transaction.empty());

  auto* stream = NewStream();
  Answer a = Send(target, {{"X-LKMTransactionID", transaction}});
  EXPECT_EQ(a.status, "200");
  EXPECT_EQ(a.body, Pattern(2000));
  // The session's id must reach the transcoder whole, so both its length and its last byte are
  // checked.
  EXPECT_EQ(stream->sessionId.size(), 16u);
  EXPECT_EQ(stream->sessionId[15], 0xff);
  // The session was made for another URL.
  EXPECT_EQ(Send(FormatUrl(kProtected, "other"), {{"X-LKMTransactionID", transaction}}).status, "401");

  // The session still holds 30 seconds after it was made and is gone at 31. The successful request
  // at 30 does not renew it, or the one a second later would pass too.
  now += 30;
  NewStream();
  EXPECT_EQ(Send(target, {{"X-LKMTransactionID", transaction}}).status, "200");
  now += 1;
  NewStream();
  EXPECT_EQ(Send(target, {{"X-LKMTransactionID", transaction}}).status, "401");
}

TEST_F(RequestTest, AProtectedStreamIsAuthorizedForTheUrlTheClientAsked) {
  int64_t now = 1'700'000'000;
  server->SessionManager().SetClock([&] { return now; });
  const std::string target = FormatUrl(kProtected);
  // The scheme of the session's URL must agree with whether the request came in securely, in both
  // directions, and the host must match. Letter case makes no difference.
  struct Case {
    const char* what;
    std::string streamingUrl;
    BYTE secure;
    std::string status;
  } cases[] = {
      {"a secure request, a secure session", "https://127.0.0.1:8080" + target, 1, "200"},
      {"a plain request, a secure session", "https://127.0.0.1:8080" + target, 0, "401"},
      {"a secure request, a plain session", "http://127.0.0.1:8080" + target, 1, "401"},
      {"letter case aside", "HTTP://127.0.0.1:8080" + target, 0, "200"},
      {"another host", "http://127.0.0.2:8080" + target, 0, "401"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case starts its own session, because each is bound to the URL it was started with. The
    // clock stands still in this test, so none of them expires.
    const std::string transaction = InitiateSession(c.streamingUrl);
    ASSERT_FALSE(transaction.empty());
    NewStream();
    fake::Request request;
    fake::Response response;
    request.target = target;
    request.secure = c.secure;
    request.requestHeaders.headers = {{"X-LKMTransactionID", transaction}};
    Answer a = Send(request, response);
    EXPECT_EQ(a.hr, S_OK);
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(a.body, c.status == "200" ? Pattern(2000) : "");
  }
}

TEST_F(RequestTest, ARequestTextTheHttpServerCannotGiveIsABadRequest) {
  // Each name makes the request double fail to give that one text. The refusal itself is
  // delivered, which is why Respond still returns S_OK.
  for (const char* missing : {"method", "target", "version", "host", "auxiliary"}) {
    SCOPED_TRACE(missing);
    fake::Request request;
    fake::Response response;
    request.target = kDirect;
    request.missing = missing;
    Answer a = Send(request, response);
    EXPECT_EQ(a.hr, S_OK);
    EXPECT_EQ(a.status, "400");
    EXPECT_EQ(a.reason, "Bad Request");
    EXPECT_EQ(a.bodyFlag, 0);
    EXPECT_EQ(a.body, "");
  }
}

TEST_F(RequestTest, EmptyReadsAreReadAgainUntilTheStallLimit) {
  const std::string lpcm = FormatUrl(kLpcm);
  // `emptyFirst` is the number of reads that give nothing before the data starts. `stallAt` is the
  // byte after which nothing more comes, with SIZE_MAX for a stream that runs to its end.
  struct Case {
    const char* what;
    int emptyFirst;
    size_t stallAt;
    bool sizeKnown;
    size_t served;
  } cases[] = {
      {"a slow start, length known", 6, SIZE_MAX, true, 2000},
      {"a slow start, length unknown", 6, SIZE_MAX, false, 2000},
      // A stall fails the request once the head is out: the HTTP server then ends neither a
      // chunked body with its last chunk nor keeps the connection of a short one.
      {"a stall with a length", 0, 700, true, 700},
      {"a stall without a length", 0, 700, false, 700},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto* stream = NewStream();
    stream->emptyReadsFirst = c.emptyFirst;
    stream->stallAt = c.stallAt;
    stream->sizeKnown = c.sizeKnown;
    fake::Request request;
    fake::Response response;
    request.target = lpcm;
    // Makes the double treat the head as sent along with the body, after which the status can no
    // longer change.
    response.headSentWithBody = true;
    auto started = std::chrono::steady_clock::now();
    Answer a = Send(request, response);
    auto took = std::chrono::steady_clock::now() - started;
    const bool stalls = c.stallAt != SIZE_MAX;
    // The client has already seen 200, so the failed HRESULT is the one way left to report the
    // stall.
    EXPECT_EQ(a.hr, stalls ? E_UNEXPECTED : S_OK);
    EXPECT_EQ(a.status, "200");
    EXPECT_EQ(a.contentLength, c.sizeKnown ? 2000 : -1);
    EXPECT_EQ(a.chunked, c.sizeKnown ? -1 : 0xFF);
    EXPECT_EQ(a.body, Pattern(2000).substr(0, c.served));
    // Gave up only after the limit, and not much later.
    if (stalls) {
      EXPECT_GE(took, 300ms);
      // Read again, but with pauses that grow: a loop that spins, or waits a fixed
      // millisecond, reads hundreds of times or more in that time.
      EXPECT_GE(stream->emptyReads, 2);
      EXPECT_LT(stream->emptyReads, 100);
    } else {
      // A slow start must be read through to the data: an empty read is not the end of the stream,
      // so all six are counted and the full 2,000 bytes follow.
      EXPECT_EQ(stream->emptyReads, c.emptyFirst);
    }
    EXPECT_LT(took, 5s);
  }
}

TEST_F(RequestTest, AFileThatShrinksOrGoesWhileServedEndsThatAnswer) {
  // Large enough to need several pieces.
  const std::string bytes = Pattern(300000);
  WriteFile(folder.path() / "big.bin", bytes);
  resolver->paths[u"big.bin"] = folder.Wide("big.bin");
  const std::string target = "/0/big.bin/d/0/audio%ffmpeg/";
  struct Case {
    const char* what;
    bool remove;
  } cases[] = {{"shrinks", false}, {"is deleted", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Written anew for each case, because the case before has cut the file short.
    WriteFile(folder.path() / "big.bin", bytes);
    fake::Request request;
    fake::Response response;
    request.target = target;
    // Called as the body is being written, so the first piece has already been read when the file
    // changes.
    response.body.onWrite = [&] {
      if (c.remove)
        std::filesystem::remove(folder.path() / "big.bin");
      else
        std::filesystem::resize_file(folder.path() / "big.bin", 1000);
      // Makes the change happen once. It has to stay the last statement, since clearing the
      // function may destroy the closure that is running.
      response.body.onWrite = nullptr;
    };
    Answer a = Send(request, response);
    EXPECT_EQ(a.hr, S_OK);
    EXPECT_EQ(a.status, "200");
    // The length was told before the file changed, so it stays at the original size although fewer
    // bytes may follow.
    EXPECT_EQ(a.contentLength, 300000);
    // A deleted file can still be read through a descriptor that is already open, so this case may
    // serve all of it. The test asks for no more than a correct beginning.
    EXPECT_LE(a.body.size(), bytes.size());
    EXPECT_EQ(a.body, bytes.substr(0, a.body.size()));
    if (!c.remove) {
      // The file now ends at byte 1000, and the second piece would start at 65,536, beyond the
      // end.
      EXPECT_EQ(a.body.size(), 65536u);  // the first piece, then the end
    }
  }
  // Other answers go on.
  EXPECT_EQ(Send(kDirect).body, Pattern(1000));
}

// Filled by NoteUnexpected, which is a plain function and so has nowhere of its own to put its
// results. Whoever uses it must clear it first.
std::vector<std::string> g_unexpected;

// An exception_ptr cannot be looked into directly, so the failure is thrown again and caught by
// type. What does not derive from std::exception is noted as "?".
void NoteUnexpected(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    g_unexpected.push_back(e.what());
  } catch (...) {
    g_unexpected.push_back("?");
  }
}

// A request whose header table fails in the way the test names.
struct FailingRequest : fake::Request {
  // Must be set before the request is used, as calling an empty std::function throws an exception
  // of its own. If it returns, the request goes on as usual.
  std::function<void()> raise;
  HRESULT GetRequestHeaders(HttpSvrLib::IHttpRequestHeaders** out) override {
    raise();
    return fake::Request::GetRequestHeaders(out);
  }
};

TEST_F(RequestTest, AWriteThatTakesLessEndsTheRequestWithNotFound) {
  fake::Request request;
  fake::Response response;
  request.target = kDirect;
  // The body double reports one byte less than it was given. The file fits into one piece, so the
  // failure shows at the first write.
  response.body.writeShortBy = 1;
  Answer a = Send(request, response);
  EXPECT_EQ(a.hr, S_OK);
  // The head does not count as sent here, so the status can still be replaced, unlike in the stall
  // test above.
  EXPECT_EQ(a.status, "404");
  EXPECT_EQ(a.body.size(), 1000u);  // one piece was handed over, then nothing more
  // Headers already set stay set.
  EXPECT_EQ(a.contentLength, 1000);
  EXPECT_EQ(a.bodyFlag, 0);
}

TEST_F(RequestTest, AFailureWhileAnsweringARefusalIsReturned) {
  fake::Request request;
  fake::Response response;
  request.target = "/0/nope/d/0/audio%ffmpeg/";
  // The request would be a plain 404, but setting that status fails as well. With no answer to
  // give, Respond has to return the failure to its caller.
  response.failSetStatus = E_UNEXPECTED;
  EXPECT_EQ(server->Respond(&request, &response), E_UNEXPECTED);
}

TEST_F(RequestTest, RefusalsLeaveNoTraceAndAFailedAnswerIsLogged) {
  logtest::HostFolder log;
  // The logging configuration is in place before the module logger starts.
  log.WriteFile("zorv.middle.Haulserv.applog.xml", logtest::kAdmitAll);
  // Shuts the logger down even when an ASSERT leaves the test early. It is declared after the log
  // folder, so it is gone before the folder is.
  struct ModuleLogger {
    ModuleLogger() { InitModuleLogger(); }
    ~ModuleLogger() { DestroyModuleLogger(); }
  } logger;
  struct Case {
    std::string target;
    Headers headers;
    std::string status;
  } cases[] = {
      {"/0/nope/d/0/audio%ffmpeg/", {}, "404"},
      {"/0/a%2/d/0/audio%ffmpeg/", {}, "400"},
      {kDirect, {{"Range", "bytes=1000-"}}, "416"},
      {kDirect, {{"transferMode.dlna.org", "Interactive"}}, "406"},
      {FormatUrl(kProtected), {}, "401"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    EXPECT_EQ(Send(c.target, c.headers).status, c.status);
  }
  // Five refusals must not write a single line; the log file does not even come into being.
  EXPECT_FALSE(std::filesystem::exists(log.Log()));

  fake::Request request;
  fake::Response response;
  request.target = "/0/nope/d/0/audio%ffmpeg/";
  response.failSetStatus = E_ACCESSDENIED;
  EXPECT_EQ(server->Respond(&request, &response), E_ACCESSDENIED);
  auto lines = logtest::WithoutHeaders(logtest::ReadLog(log.Log()));
  ASSERT_EQ(lines.size(), 1u);
  // Searching backwards from position 0 can match just at the start, so this checks how the line
  // begins.
  EXPECT_EQ(lines[0].text.rfind("[ERR] ", 0), 0u) << lines[0].text;
  EXPECT_TRUE(lines[0].text.ends_with("{ZrvStreamhaulServer.cpp,993}")) << lines[0].text;
}

TEST_F(RequestTest, TheResponseHookIsApplied) {
  EXPECT_EQ(Send(kDirect).Header("X-Hooked"), "(none)");
  // A hook the headers cannot apply is skipped.
  ASSERT_EQ(server->SetResponseHook(doubles::New<doubles::Hook>()), S_OK);
  EXPECT_EQ(Send(kDirect).Header("X-Hooked"), "(none)");
  // Takes the place of the hook set before; HEAD is enough to see it, as the hook works on the
  // headers.
  ASSERT_EQ(server->SetResponseHook(doubles::New<doubles::HeaderHook>()), S_OK);
  Answer a = Send(kDirect, {}, "HEAD");
  EXPECT_EQ(a.status, "200");
  EXPECT_EQ(a.Header("X-Hooked"), "yes");
  // Not applied to refusals, which end before it.
  EXPECT_EQ(Send("/0/nope/d/0/audio%ffmpeg/").Header("X-Hooked"), "(none)");
}

// Memory the server lacks is no fault of the request: the client may ask again, as it does not
// after a 400. Every other failure stays a bad request, and only failures that are no refusal
// reach the observer.
TEST_F(RequestTest, RunningOutOfMemoryIsServiceUnavailableAndOtherFailuresStayBadRequests) {
  // `unexpected` is separate from the status: a bad_alloc is answered with 503 and still reported
  // to the observer, while an E_OUTOFMEMORY gets the same answer without a report. The casts fix
  // the thrown type as HRESULT, because a catch clause matches by type and does not convert
  // between integers.
  struct Case {
    const char* what;
    std::function<void()> raise;
    const char* status;
    bool unexpected;
  } cases[] = {
      {"bad_alloc", [] { throw std::bad_alloc(); }, "503", true},
      {"E_OUTOFMEMORY", [] { throw static_cast<HRESULT>(E_OUTOFMEMORY); }, "503", false},
      {"a COM error of E_OUTOFMEMORY", [] { _com_issue_error(E_OUTOFMEMORY); }, "503", false},
      {"a class library failure of E_OUTOFMEMORY", [] { AtlThrow(E_OUTOFMEMORY); }, "503", false},
      {"another HRESULT", [] { throw static_cast<HRESULT>(E_FAIL); }, "400", false},
      {"another COM error", [] { _com_issue_error(E_ACCESSDENIED); }, "400", false},
      {"another class library failure", [] { AtlThrow(E_UNEXPECTED); }, "400", false},
      {"length_error", [] { throw std::length_error("too long"); }, "400", true},
      {"a type of no refusal", [] { throw std::string("odd"); }, "400", true},
      {"an HTTP error", [] { throw HTTP_ERROR_BAD_REQUEST; }, "400", false},
  };
  server->SetUnexpectedFailureObserver(NoteUnexpected);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_unexpected.clear();
    FailingRequest request;
    fake::Response response;
    request.method = "GET";
    request.target = kDirect;
    request.version = "HTTP/1.1";
    // Thrown from inside GetRequestHeaders, so it passes through the server's own handling in
    // Respond.
    request.raise = c.raise;
    EXPECT_EQ(server->Respond(&request, &response), S_OK);
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.reason, std::string(c.status) == "503" ? "Service Unavailable" : "Bad Request");
    EXPECT_EQ(response.responseBodyFlag, 0);
    EXPECT_EQ(g_unexpected.size(), c.unexpected ? 1u : 0u);
  }
  // Takes the observer away again, so that requests after this test do not write to the global
  // list.
  server->SetUnexpectedFailureObserver(nullptr);
}

TEST_F(RequestTest, AReaderThatCannotBeMadeForWantOfMemoryIsServiceUnavailable) {
  const std::string lpcm = FormatUrl(kLpcm);
  // Of the failures to open, just the lack of memory may be answered with 503. The transcoder
  // reports it as an HRESULT, and that code has to get through to the answer.
  struct Case {
    HRESULT failOpen;
    const char* status;
  } cases[] = {{E_OUTOFMEMORY, "503"}, {E_FAIL, "400"}, {E_INVALIDARG, "400"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failOpen);
    NewStream()->failOpen = c.failOpen;
    Answer a = Send(lpcm);
    EXPECT_EQ(a.hr, S_OK);
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(a.bodyFlag, 0);
    EXPECT_EQ(a.body, "");
  }
}

// A resolver that ran short found nothing missing: the client may ask again, as it does not
// after a 404. Every other failure of the resolver stays "not found".
TEST_F(RequestTest, AResolverThatRanShortIsServiceUnavailableAndOtherFailuresStayNotFound) {
  // The row with an unknown id has no injected failure, so its 404 comes from the lookup itself.
  // The last row shows that the same target is served again once the resolver stops failing.
  struct Case {
    const char* target;
    HRESULT failResolve;
    const char* status;
  } cases[] = {
      {kDirect, E_OUTOFMEMORY, "503"},
      {kDirect, E_FAIL, "404"},
      {kDirect, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), "404"},
      {"/0/unknown.bin/d/0/audio%ffmpeg/", S_OK, "404"},
      {kDirect, S_OK, "200"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.target) + " " + std::to_string(c.failResolve));
    resolver->failResolve = c.failResolve;
    Answer a = Send(c.target);
    EXPECT_EQ(a.hr, S_OK);
    EXPECT_EQ(a.status, c.status);
    if (std::string(c.status) != "200") {
      EXPECT_EQ(a.bodyFlag, 0);
      EXPECT_EQ(a.body, "");
    }
  }
}

// A picture beyond the decode limits is refused for what it is, whatever memory is free: asking
// again would not help.
TEST_F(RequestTest, APictureBeyondTheDecodeLimitsStaysABadRequest) {
  convtest::RegisterFormatsOnce();
  // 20,000 by 20,000 is 400 million pixels. The server must give 400 here and not 503, which would
  // invite the client to repeat a request that cannot succeed.
  const std::vector<uint8_t> huge = gdiptest::Png(20000, 20000, 8, 2);
  WriteFile(folder.path() / "huge.png", std::string(huge.begin(), huge.end()));
  resolver->paths[u"huge.png"] = folder.Wide("huge.png");
  Answer a = Send(FormatUrl(u"image/jpeg", "huge.png", u"JPEG_SM"));
  EXPECT_EQ(a.hr, S_OK);
  EXPECT_EQ(a.status, "400");
  EXPECT_EQ(a.body, "");
}

}  // namespace
