// The answer's framing, byte for byte, over a sink that records what would go out.
#include "host/http/HttpExchange.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "host/http/HttpDate.h"

namespace haulhost {
namespace {

// Checks the shape only: two-digit day and hour fields, English names, GMT. It does not check that
// the weekday belongs to the date, so ImfFixdate below pins exact texts for known times.
const std::regex kImfFixdate(R"((Mon|Tue|Wed|Thu|Fri|Sat|Sun), \d\d (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \d{4} \d\d:\d\d:\d\d GMT)");

// Records what goes out. The Date of a head changes with the clock: it is taken out of the
// record and kept in `dates`, so that the rest compares byte for byte.
class RecordingSink : public HttpSink {
 public:
  // A failing sink returns before it records anything, which leaves `out` and `dates` as the last
  // successful send left them. Only a first piece that begins with "HTTP/1." is treated as a head;
  // chunk framing and body bytes are recorded untouched.
  bool Send(std::string_view a, std::string_view b, std::string_view c) override {
    if (fail) return false;
    std::string first(a);
    if (first.rfind("HTTP/1.", 0) == 0) {
      // The match is case-sensitive on purpose of the record: a responder's own "date" in lower
      // case is not found, stays in `out`, and leaves an empty entry in `dates`.
      const size_t at = first.find("\r\nDate: ");
      if (at != std::string::npos) {
        // The search starts at + 2 to step over the CRLF that opens the match; from `at` it would
        // find that one and yield an empty line. The value starts at + 8, the length of "\r\nDate:
        // ". Erasing up to `end` leaves the CRLF after the date, which now ends the line before
        // it.
        const size_t end = first.find("\r\n", at + 2);
        dates.push_back(first.substr(at + 8, end - at - 8));
        first.erase(at, end - at);
      } else {
        dates.push_back("");
      }
    }
    out.append(first).append(b).append(c);
    return true;
  }
  // Stores the byte count with each switch, which lets a test tell whether a switch came before or
  // after a given send.
  void SetCoalescing(bool on) override {
    coalescing = on;
    switches.push_back({out.size(), on});
  }
  std::string out;
  bool coalescing = false;
  struct Switch {
    size_t at;  // bytes sent before it
    bool on;
    bool operator==(const Switch&) const = default;
  };
  std::vector<Switch> switches;
  std::vector<std::string> dates;  // one per head sent, empty when it had none
  // Set by a test to make later sends fail, as on a broken connection.
  bool fail = false;
};

// Keeps `http10` and `version` in agreement. No Host header is set; `localEndpoint` is what Host()
// falls back to for HTTP/1.0. Keep-alive is on by default even for HTTP/1.0, hence the
// "Connection: keep-alive" expected in the last framing case.
HttpRequestData Request(std::string method, bool http10 = false, bool keepAlive = true) {
  HttpRequestData r;
  r.method = std::move(method);
  r.target = "/x";
  r.http10 = http10;
  r.version = http10 ? "HTTP/1.0" : "HTTP/1.1";
  r.keepAlive = keepAlive;
  r.localEndpoint = "127.0.0.1:8200";
  return r;
}

// Runs the full order of calls for each framing: setters, Commit, Write, Finish. The expected text
// covers head and body together, so a stray byte between them fails the case.
TEST(HttpExchangeTest, FramingFollowsWhatTheResponderSet) {
  struct Case {
    const char* name;
    std::string method;
    bool http10;
    // -2 rather than 0, since 0 is itself a length that can be sent.
    int64_t length;  // -2: not set
    bool chunked;
    std::string expectedHead;
    std::string expectedBody;
    bool keep;
  };
  // `keep` is false just where closing the connection is the only mark of the body's end. In the
  // chunked case "5\r\nhello\r\n" comes from Write and "0\r\n\r\n" from Finish.
  const Case cases[] = {
      {"length", "GET", false, 5, false, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n", "hello", true},
      {"chunked", "GET", false, -2, true, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n",
       "5\r\nhello\r\n0\r\n\r\n", true},
      {"chunked asked by HTTP/1.0 is close-delimited", "GET", true, -2, true,
       "HTTP/1.0 200 OK\r\nConnection: close\r\n\r\n", "hello", false},
      {"neither is close-delimited", "GET", false, -2, false, "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n",
       "hello", false},
      {"HEAD keeps the length, sends no body", "HEAD", false, 5, false,
       "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n", "", true},
      {"HEAD keeps chunked", "HEAD", false, -2, true, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n",
       "", true},
      {"HTTP/1.0 keep-alive is answered", "GET", true, 5, false,
       "HTTP/1.0 200 OK\r\nContent-Length: 5\r\nConnection: keep-alive\r\n\r\n", "hello", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingSink sink;
    HttpExchange x(Request(c.method, c.http10), &sink);
    ASSERT_EQ(x.SetStatus("200"), S_OK);
    if (c.length != -2) {
      ASSERT_EQ(x.SetContentLength(c.length), S_OK);
    }
    if (c.chunked) {
      ASSERT_EQ(x.SetChunked(true), S_OK);
    }
    ASSERT_EQ(x.Commit(true), S_OK);
    size_t written = 0;
    // Holds for HEAD as well: Write reports all 5 bytes as written though none reach the sink, so
    // a responder can treat HEAD like GET.
    ASSERT_EQ(x.Write("hello", 5, &written), S_OK);
    EXPECT_EQ(written, 5u);
    EXPECT_EQ(x.Finish(true), c.keep);
    EXPECT_EQ(sink.out, c.expectedHead + c.expectedBody);
  }
}

// The status is set after the range, type and length, yet the head drops the range and turns the
// length of 10 into 0. Write still returns S_OK for the discarded body, and the connection is kept
// because the head promised no bytes.
TEST(HttpExchangeTest, ErrorAnswersCarryNoBodyAndNoRange) {
  RecordingSink sink;
  HttpExchange x(Request("GET"), &sink);
  ASSERT_EQ(x.SetHeader("Content-Range", "bytes 0-9/10"), S_OK);
  ASSERT_EQ(x.SetHeader("Content-Type", "audio/L16"), S_OK);
  ASSERT_EQ(x.SetContentLength(10), S_OK);
  ASSERT_EQ(x.SetStatus("416"), S_OK);
  ASSERT_EQ(x.SetReason("Requested Range Not Satisfiable"), S_OK);
  ASSERT_EQ(x.Commit(true), S_OK);
  size_t written = 0;
  EXPECT_EQ(x.Write("0123456789", 10, &written), S_OK);
  EXPECT_TRUE(x.Finish(true));
  EXPECT_EQ(
      sink.out,
      "HTTP/1.1 416 Requested Range Not Satisfiable\r\nContent-Type: audio/L16\r\nContent-Length: 0\r\n\r\n");
}

TEST(HttpExchangeTest, AnUnsatisfiableRangeAnswerTellsTheLength) {
  struct Case {
    const char* status;
    bool kept;
  } cases[] = {{"416", true}, {"400", false}, {"404", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    RecordingSink sink;
    HttpExchange x(Request("GET"), &sink);
    ASSERT_EQ(x.SetHeader("Content-Range", "bytes */10"), S_OK);
    ASSERT_EQ(x.SetStatus(c.status), S_OK);
    ASSERT_EQ(x.Commit(false), S_OK);
    EXPECT_TRUE(x.Finish(true));
    EXPECT_EQ(sink.out.find("Content-Range: bytes */10\r\n") != std::string::npos, c.kept) << sink.out;
    EXPECT_NE(sink.out.find("Content-Length: 0\r\n"), std::string::npos);
  }
}

// Ten bytes are promised and five sent. On a kept connection the client would take the first five
// bytes of the next answer as the rest of this body, so Finish returns false although the
// responder reports success.
TEST(HttpExchangeTest, ShortBodyEndsTheConnection) {
  RecordingSink sink;
  HttpExchange x(Request("GET"), &sink);
  ASSERT_EQ(x.SetContentLength(10), S_OK);
  ASSERT_EQ(x.Commit(true), S_OK);
  size_t written = 0;
  ASSERT_EQ(x.Write("12345", 5, &written), S_OK);
  EXPECT_FALSE(x.Finish(true));
}

TEST(HttpExchangeTest, WritesBeyondTheLengthAreRefused) {
  RecordingSink sink;
  HttpExchange x(Request("GET"), &sink);
  ASSERT_EQ(x.SetContentLength(3), S_OK);
  ASSERT_EQ(x.Commit(true), S_OK);
  size_t written = 0;
  // The surplus is cut, not reported as an error: of 5 bytes, 3 fit and S_OK is returned. A caller
  // learns of the cut only from `written`.
  ASSERT_EQ(x.Write("12345", 5, &written), S_OK);
  EXPECT_EQ(written, 3u);
  EXPECT_TRUE(x.Finish(true));
  // Seven bytes are the blank line's "\r\n\r\n" and the three of the body, which shows that "45"
  // never went out.
  EXPECT_EQ(sink.out.substr(sink.out.size() - 7), "\r\n\r\n123");
}

// Without the closing "0\r\n\r\n" the client can tell that the body was broken off. Writing an
// empty piece as a chunk would produce that very terminator, so it must send nothing.
TEST(HttpExchangeTest, FailedChunkedBodyIsNotTerminated) {
  RecordingSink sink;
  HttpExchange x(Request("GET"), &sink);
  ASSERT_EQ(x.SetChunked(true), S_OK);
  ASSERT_EQ(x.Commit(true), S_OK);
  size_t written = 0;
  ASSERT_EQ(x.Write("ab", 2, &written), S_OK);
  ASSERT_EQ(x.Write("", 0, &written), S_OK);  // an empty piece must not end the body
  EXPECT_FALSE(x.Finish(false));
  EXPECT_EQ(sink.out, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n");
}

// Finish makes the whole answer when Commit was never called. Success with nothing set gives 400
// and failure gives 500; both keep the connection, as a length of 0 tells the client where the
// answer ends.
TEST(HttpExchangeTest, UntouchedAnswers) {
  for (bool succeeded : {true, false}) {
    RecordingSink sink;
    HttpExchange x(Request("POST"), &sink);
    EXPECT_TRUE(x.Finish(succeeded));
    EXPECT_EQ(sink.out, succeeded ? "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n"
                                  : "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n");
  }
}

// Commit(false) overrides the length of 99 set before it, so Finish does not see a short body and
// the connection is kept.
TEST(HttpExchangeTest, AnswerWithoutBodyHasLengthZero) {
  RecordingSink sink;
  HttpExchange x(Request("GET"), &sink);
  ASSERT_EQ(x.SetContentLength(99), S_OK);
  ASSERT_EQ(x.Commit(false), S_OK);
  size_t written = 0;
  EXPECT_EQ(x.Write("a", 1, &written), E_UNEXPECTED);
  EXPECT_TRUE(x.Finish(true));
  EXPECT_EQ(sink.out, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
}

TEST(HttpExchangeTest, HeadAndStatusRules) {
  struct Case {
    const char* name;
    const char* value;
  };
  // A CR or LF in a name or value would end the line early and let the rest pass for another
  // header. Content-Length, Transfer-Encoding and Connection are refused in any case, because the
  // exchange writes them itself from the framing it picked.
  const Case badHeaders[] = {
      {"X-A", "a\rb"},
      {"X-A", "a\nb"},
      {"X\r", "v"},
      {"X\n", "v"},
      {"", "v"},
      {"X A", "v"},
      {"X:A", "v"},
      {"Content-Length", "5"},
      {"transfer-encoding", "chunked"},
      {"Connection", "close"},
  };
  RecordingSink sink;
  HttpExchange x(Request("GET"), &sink);
  for (const Case& c : badHeaders) EXPECT_EQ(x.SetHeader(c.name, c.value), E_INVALIDARG) << c.name << c.value;
  // The explicit length of 3 matters: built from a plain C string, the view would stop at the NUL
  // and hold only "a", a valid value.
  EXPECT_EQ(x.SetHeader("X-A", std::string_view("a\0b", 3)), E_INVALIDARG);
  EXPECT_EQ(x.SetReason("O\r\nK"), E_INVALIDARG);
  // Covers wrong lengths, non-digits and both edges of the range: 100 is refused below and 600
  // above.
  for (const char* s : {"", "20", "2000", "abc", "099", "100", "600"})
    EXPECT_EQ(x.SetStatus(s), E_INVALIDARG) << s;

  // A second SetHeader of the same name, in any case, replaces the value.
  ASSERT_EQ(x.SetHeader("X-Hook", "1"), S_OK);
  // The first spelling of the name survives while the value changes, hence "X-Hook: 2" in the head
  // below.
  ASSERT_EQ(x.SetHeader("x-hook", "2"), S_OK);
  ASSERT_NE(x.ResponseHeader("X-HOOK"), nullptr);
  EXPECT_EQ(*x.ResponseHeader("X-HOOK"), "2");
  ASSERT_EQ(x.SetStatus("204"), S_OK);
  // A 204 goes out with no Content-Length at all, unlike the other bodiless answers here, which
  // say 0.
  ASSERT_EQ(x.Commit(false), S_OK);
  // Once the head is out nothing may change it: setters and a second Commit fail, and the record
  // still holds a single head.
  EXPECT_EQ(x.SetHeader("X-Late", "1"), E_UNEXPECTED);
  EXPECT_EQ(x.SetStatus("200"), E_UNEXPECTED);
  EXPECT_EQ(x.Commit(true), E_UNEXPECTED);
  EXPECT_EQ(sink.out, "HTTP/1.1 204 No Content\r\nX-Hook: 2\r\n\r\n");
}

// Target() returns the request target as it came; Path() drops scheme, authority and query but
// leaves "%2F" encoded, since decoding it would add a path separator. Of two headers with the same
// name the first is returned.
TEST(HttpExchangeTest, RequestSide) {
  HttpRequestData r = Request("GET", true);
  r.target = "http://Example:80/a%2Fb/c?x=1";
  r.headers = {{"Range", "bytes=0-"}, {"range", "second"}};
  RecordingSink sink;
  HttpExchange x(r, &sink);
  ASSERT_NE(x.RequestHeader("RANGE"), nullptr);
  EXPECT_EQ(*x.RequestHeader("RANGE"), "bytes=0-");
  // The lookup reports only headers that were sent; the fallback to the local endpoint belongs to
  // Host() alone.
  EXPECT_EQ(x.RequestHeader("Host"), nullptr);
  ASSERT_NE(x.Host(), nullptr);  // HTTP/1.0 without Host: where the request came in
  EXPECT_EQ(*x.Host(), "127.0.0.1:8200");
  EXPECT_EQ(x.Target(), "http://Example:80/a%2Fb/c?x=1");
  EXPECT_EQ(x.Path(), "/a%2Fb/c");
  // -1 means no body, which keeps it apart from a body of length 0.
  EXPECT_EQ(x.RequestContentLength(), -1);

  HttpRequestData r11 = Request("POST");
  r11.hasBody = true;
  r11.body = "abcdef";
  HttpExchange y(r11, &sink);
  EXPECT_EQ(y.Host(), nullptr);  // HTTP/1.1 must name its host
  EXPECT_EQ(y.RequestContentLength(), 6);
  char buf[4];
  // Six bytes read through a buffer of four come as 4, then 2, then 0 for the end.
  EXPECT_EQ(y.ReadRequestBody(buf, 4), 4u);
  EXPECT_EQ(std::string(buf, 4), "abcd");
  EXPECT_EQ(y.ReadRequestBody(buf, 4), 2u);
  EXPECT_EQ(y.ReadRequestBody(buf, 4), 0u);
}

TEST(HttpDateTest, ImfFixdate) {
  using namespace std::chrono;
  struct Case {
    sys_seconds when;
    const char* text;
  };
  // Includes a leap day, the epoch itself, and 2038-01-19 03:14:08, which is 2^31 seconds after
  // the epoch and one more than a signed 32-bit count can hold.
  const Case cases[] = {
      {sys_days{1994y / November / 6} + 8h + 49min + 37s, "Sun, 06 Nov 1994 08:49:37 GMT"},
      {sys_days{1970y / January / 1}, "Thu, 01 Jan 1970 00:00:00 GMT"},
      {sys_days{2000y / February / 29} + 23h + 59min + 59s, "Tue, 29 Feb 2000 23:59:59 GMT"},
      {sys_days{2038y / January / 19} + 3h + 14min + 8s, "Tue, 19 Jan 2038 03:14:08 GMT"},
  };
  for (const Case& c : cases) EXPECT_EQ(HttpDate(c.when), c.text);
  EXPECT_TRUE(std::regex_match(std::string(HttpDateNow()), kImfFixdate)) << HttpDateNow();
}

// Every answer is dated, errors and untouched answers too; a Date the responder set is the
// one sent.
TEST(HttpExchangeTest, EveryAnswerCarriesOneDate) {
  struct Case {
    const char* name;
    const char* status;  // null: left untouched
    bool responderDate;
  };
  const Case cases[] = {
      {"success", "200", false}, {"error", "404", false},        {"range refused", "416", false},
      {"no content", "204", false}, {"untouched", nullptr, false}, {"the responder's own", "200", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingSink sink;
    HttpExchange x(Request("GET"), &sink);
    // The name is in lower case to get past the sink's removal of "Date: ", which leaves the
    // responder's line in `out` to be found.
    if (c.responderDate) {
      ASSERT_EQ(x.SetHeader("date", "Sun, 06 Nov 1994 08:49:37 GMT"), S_OK);
    }
    if (c.status) {
      ASSERT_EQ(x.SetStatus(c.status), S_OK);
      ASSERT_EQ(x.Commit(false), S_OK);
    }
    x.Finish(true);
    ASSERT_EQ(sink.dates.size(), 1u);
    if (c.responderDate) {
      // An empty entry shows that the server added no Date of its own beside the responder's.
      EXPECT_EQ(sink.dates[0], "");
      EXPECT_NE(sink.out.find("\r\ndate: Sun, 06 Nov 1994 08:49:37 GMT\r\n"), std::string::npos) << sink.out;
    } else {
      EXPECT_TRUE(std::regex_match(sink.dates[0], kImfFixdate)) << sink.dates[0];
    }
  }
}

// A body of one piece goes out as written; a longer one is gathered into full segments from
// its second piece on, and whatever the system still holds is sent once the body is whole.
TEST(HttpExchangeTest, LongBodiesAreGatheredAndTheirEndSentAtOnce) {
  struct Case {
    const char* name;
    int64_t length;  // -1: chunked; -2: neither (ends with the connection)
    int pieces;
    bool http10;
  } cases[] = {
      {"one piece of a known length", 4, 1, false},
      {"three pieces of a known length", 12, 3, false},
      {"three chunks", -1, 3, false},
      {"three pieces until the close", -2, 3, true},
  };
  for (const auto& c : cases) {
    RecordingSink sink;
    HttpExchange x(Request("GET", c.http10), &sink);
    if (c.length >= 0) x.SetContentLength(c.length);
    if (c.length == -1) x.SetChunked(true);
    ASSERT_EQ(x.Commit(true), S_OK) << c.name;
    size_t afterFirst = 0;
    // Every piece is 4 bytes, so a chunk is 9 with its framing, "4\r\nabcd\r\n". In the chunked
    // case coalescing goes on after the first 9 body bytes and off after 27.
    for (int i = 0; i < c.pieces; ++i) {
      size_t written = 0;
      ASSERT_EQ(x.Write("abcd", 4, &written), S_OK) << c.name;
      if (i == 0) afterFirst = sink.out.size();
    }
    // Taken before Finish, so that it leaves out the chunked terminator.
    const size_t bodyEnd = sink.out.size();
    x.Finish(true);
    EXPECT_FALSE(sink.coalescing) << c.name;
    // A single piece has nothing to be gathered with, so the sink must see no switch at all, not
    // even an off.
    if (c.pieces == 1) {
      EXPECT_TRUE(sink.switches.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(sink.switches.size(), 2u) << c.name;
    EXPECT_EQ(sink.switches[0], (RecordingSink::Switch{afterFirst, true})) << c.name;
    // Before the chunked body's terminator, which then goes out at once.
    EXPECT_EQ(sink.switches[1], (RecordingSink::Switch{bodyEnd, false})) << c.name;
  }
}

TEST(HttpExchangeTest, BrokenConnectionFailsWrites) {
  RecordingSink sink;
  HttpExchange x(Request("GET"), &sink);
  ASSERT_EQ(x.SetContentLength(4), S_OK);
  ASSERT_EQ(x.Commit(true), S_OK);
  sink.fail = true;
  // Starts at 7 so that the 0 expected below proves that a failed Write sets it.
  size_t written = 7;
  EXPECT_EQ(x.Write("ab", 2, &written), E_FAIL);
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(x.Write("ab", 2, &written), E_FAIL);
  EXPECT_FALSE(x.Finish(true));
}

}  // namespace
}  // namespace haulhost
