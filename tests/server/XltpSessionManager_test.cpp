/*
 * Drives the session manager through its HTTP entry point with faked requests, then asks it for
 * the stored session. A POST body names a session id and a streaming URL; the answer carries a new
 * transaction id, and that id together with the URL later finds the session id again. The tests
 * share a small request builder and a clock set by hand, so expiry is checked without waiting.
 * They also cover refusals, the limits of the table, failed answers and a lookup that runs while a
 * body is being read.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <regex>

#include "server/XltpSessionManager.h"
#include "tests/support/FakeHttp.h"

namespace {

constexpr const char* kType = "application/x-vrbn; charset=UTF-8";
constexpr const char* kUrl = "http://127.0.0.1:8080/0/song%2ewav/t/3";
constexpr const char* kSession = "00112233445566778899AABBCCDDEEFF";

// A complete, acceptable request; the cases below start from it and spoil one thing.
std::string SessionBody(const std::string& method = "InitiateSession") {
  return std::string("Request XLTP/1.0\r\nMethod:") + method + "\r\nSessionID:" + kSession +
         "\r\nStreamingURL:" + kUrl + "\r\n\r\n";
}

// One request with its response. The content length is taken from the body in the constructor, so
// a test that later changes the body's size must set the length too, or build a new Post.
struct Post {
  fake::Request request;
  fake::Response response;

  // A null type leaves the Content-Type header out.
  explicit Post(std::string body, const char* type = kType) {
    request.method = "POST";
    request.target = "/XLTP.cgi";
    request.requestHeaders.contentLength = static_cast<LONGLONG>(body.size());
    if (type) request.requestHeaders.headers.emplace_back("Content-Type", type);
    request.body.input = std::move(body);
  }
  HRESULT Send(CXltpSessionManager& manager) { return manager.Respond(&request, &response); }
  // The transaction id of the answer, or empty.
  std::u16string TransactionId() const {
    std::smatch m;
    // The pattern needs just the first CRLF behind the id, so an answer cut short at its very end
    // still gives its id.
    static const std::regex kId("TransactionID:(LKMTR-[0-9a-f-]{36})\r\n");
    if (!std::regex_search(response.body.written, m, kId)) return {};
    return compat::WidenAscii(m[1].str());
  }
};

// Seconds that move only when a test changes them. The counter is shared and atomic: the function
// from Get copies the pointer, so the manager sees later changes and the counter lives as long as
// either side needs it.
struct FakeClock {
  std::shared_ptr<std::atomic<int64_t>> now = std::make_shared<std::atomic<int64_t>>(1'700'000'000);
  CXltpSessionManager::Clock Get() const {
    return [n = now] { return n->load(); };
  }
};

TEST(XltpSession, AnswersWithTheExactBodyAndStoresTheSession) {
  FakeClock clock;
  CXltpSessionManager manager(clock.Get());
  Post post(SessionBody());
  ASSERT_EQ(post.Send(manager), S_OK);

  EXPECT_EQ(post.response.status, "200");
  EXPECT_EQ(post.response.reason, "OK");
  ASSERT_EQ(post.response.responseHeaders.headers.size(), 1u);
  EXPECT_EQ(post.response.responseHeaders.headers[0].first, "Content-Type");
  EXPECT_EQ(post.response.responseHeaders.headers[0].second, kType);
  // The lines take 19 + 12 + 24 bytes, and the transaction line with the blank line behind it 14 +
  // 6 + 36 + 4 = 60, together 115. The length is fixed because the GUID text has a fixed size.
  EXPECT_EQ(post.response.responseHeaders.contentLength, 115);
  EXPECT_NE(post.response.responseBodyFlag, 0);
  const std::string& body = post.response.body.written;
  ASSERT_EQ(body.size(), 115u);
  // A version-4 GUID: the version nibble 4, the variant bits 10.
  EXPECT_TRUE(
      std::regex_match(body, std::regex("Response XLTP/1\\.0\r\nResult:200\r\nMethod:InitiateSession\r\n"
                                        "TransactionID:LKMTR-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-"
                                        "[89ab][0-9a-f]{3}-[0-9a-f]{12}\r\n\r\n")))
      << body;

  std::u16string id = post.TransactionId();
  EXPECT_EQ(manager.LookupSessionId(id, compat::WidenAscii(kUrl)), compat::WidenAscii(kSession));
  // The URL compares ignoring case; the transaction id exactly.
  EXPECT_EQ(manager.LookupSessionId(id, compat::ToUpperAscii(compat::WidenAscii(kUrl))),
            compat::WidenAscii(kSession));
  EXPECT_EQ(manager.LookupSessionId(compat::ToUpperAscii(id), compat::WidenAscii(kUrl)), u"");
  // The id alone is not enough: it is bound to the URL that the session was announced for.
  EXPECT_EQ(manager.LookupSessionId(id, u"http://127.0.0.1:8080/0/other/t/3"), u"");
  EXPECT_EQ(manager.LookupSessionId(u"", compat::WidenAscii(kUrl)), u"");
}

TEST(XltpSession, RefusedRequestsLeaveTheResponseUntouched) {
  // Each case takes the acceptable request and breaks one rule. A refusal is no error to the HTTP
  // server: Respond still gives S_OK, and the response is left as it was.
  struct Case {
    const char* what;
    std::function<void(Post&)> spoil;
  } cases[] = {
      {"method GET", [](Post& p) { p.request.method = "GET"; }},
      {"no content length", [](Post& p) { p.request.requestHeaders.contentLength = -1; }},
      {"content length 0", [](Post& p) { p.request.requestHeaders.contentLength = 0; }},
      {"content length above the cap",
       [](Post& p) {
         // The padding keeps the body as long as its stated length, so that the size cap is the
         // rule at work and not a short body.
         p.request.body.input.resize(CXltpSessionManager::kMaxRequestBytes + 1, '\n');
         p.request.requestHeaders.contentLength = CXltpSessionManager::kMaxRequestBytes + 1;
       }},
      {"huge content length", [](Post& p) { p.request.requestHeaders.contentLength = INT64_MAX; }},
      {"no content type", [](Post& p) { p.request.requestHeaders.headers.clear(); }},
      {"charset dropped", [](Post& p) { p.request.requestHeaders.headers[0].second = "application/x-vrbn"; }},
      {"charset in lower case",
       [](Post& p) { p.request.requestHeaders.headers[0].second = "application/x-vrbn; charset=utf-8"; }},
      {"type in capitals",
       [](Post& p) { p.request.requestHeaders.headers[0].second = "APPLICATION/X-VRBN; charset=UTF-8"; }},
      {"charset added twice",
       [](Post& p) {
         p.request.requestHeaders.headers[0].second = "application/x-vrbn; charset=UTF-8; charset=UTF-8";
       }},
      {"no body stream", [](Post& p) { p.request.hasBodyStream = false; }},
      {"body shorter than its length", [](Post& p) { p.request.requestHeaders.contentLength += 10; }},
      {"request line in lower case", [](Post& p) { p.request.body.input[0] = 'r'; }},
      {"method in lower case", [](Post& p) { p = Post(SessionBody("initiatesession")); }},
      {"another method", [](Post& p) { p = Post(SessionBody("CloseSession")); }},
      {"no session id",
       [](Post& p) {
         p = Post(std::string("Request XLTP/1.0\r\nMethod:InitiateSession\r\nStreamingURL:") + kUrl);
       }},
      {"no streaming URL",
       [](Post& p) {
         p = Post(std::string("Request XLTP/1.0\r\nMethod:InitiateSession\r\nSessionID:") + kSession);
       }},
      {"empty session id",
       [](Post& p) {
         p = Post(
             std::string("Request XLTP/1.0\r\nMethod:InitiateSession\r\nSessionID:   \r\nStreamingURL:") +
             kUrl);
       }},
      {"a line of colons ends the lines",
       [](Post& p) {
         // The session id and URL stand behind the line of colons, so they are not read and the
         // request lacks both.
         p = Post(std::string("Request XLTP/1.0\r\nMethod:InitiateSession\r\n:::\r\nSessionID:") + kSession +
                  "\r\nStreamingURL:" + kUrl);
       }},
      {"malformed UTF-8", [](Post& p) { p = Post(SessionBody() + "X:\xC0\xAF"); }},
      {"only the request line", [](Post& p) { p = Post("Request XLTP/1.0"); }},
      {"NUL before the keys", [](Post& p) { p.request.body.input[17] = '\0'; }},
  };
  for (const auto& c : cases) {
    // A new manager and a new request for each case, so that no case sees what another one left.
    CXltpSessionManager manager;
    Post post(SessionBody());
    c.spoil(post);
    EXPECT_EQ(post.Send(manager), S_OK) << c.what;
    EXPECT_TRUE(post.response.Untouched()) << c.what;
  }
}

TEST(XltpSession, AcceptedSpellingsOfTheRequest) {
  // Keys ignore case while the method's value does not. A value starts behind the first colon, so
  // "StreamingURL:u:v" stores "u:v". Blanks are dropped in front of a value but kept behind it.
  // Bytes after a NUL are not looked at, which is why the stray \xFF there does no harm although
  // malformed UTF-8 before a NUL is refused.
  struct Case {
    const char* what;
    std::string body;
    std::u16string url;  // the StreamingURL as stored
  } cases[] = {
      {"keys in other cases",
       std::string("Request XLTP/1.0\r\nmethod:InitiateSession\r\nSESSIONID:") + kSession +
           "\r\nstreamingurl:" + kUrl,
       compat::WidenAscii(kUrl)},
      {"blanks after the colon dropped",
       std::string("Request XLTP/1.0\r\nMethod:  InitiateSession\r\nSessionID: ") + kSession +
           "\r\nStreamingURL: " + kUrl,
       compat::WidenAscii(kUrl)},
      {"LF alone",
       std::string("Request XLTP/1.0\nMethod:InitiateSession\nSessionID:") + kSession +
           "\nStreamingURL:" + kUrl + "\n",
       compat::WidenAscii(kUrl)},
      {"a later line replaces an earlier one",
       std::string("Request XLTP/1.0\r\nStreamingURL:http://x/\r\nMethod:InitiateSession\r\nSessionID:") +
           kSession + "\r\nStreamingURL:" + kUrl + "\r\nOther:ignored",
       compat::WidenAscii(kUrl)},
      {"trailing blanks stay",
       std::string("Request XLTP/1.0\r\nMethod:InitiateSession\r\nSessionID:") + kSession +
           "\r\nStreamingURL:" + kUrl + "  ",
       compat::WidenAscii(kUrl) + u"  "},
      {"text ends at a NUL", SessionBody() + std::string("\0junk\xFF", 6), compat::WidenAscii(kUrl)},
      {"a colon inside the value",
       "Request XLTP/1.0\r\nMethod:InitiateSession\r\nSessionID:ab\r\nStreamingURL:u:v", u"u:v"},
  };
  for (const auto& c : cases) {
    CXltpSessionManager manager;
    Post post(c.body);
    // Pieces of 7 bytes cut through lines and keys, so the body has to be put together before it
    // is taken apart.
    post.request.body.piece = 7;  // the body may come in pieces
    ASSERT_EQ(post.Send(manager), S_OK) << c.what;
    ASSERT_EQ(post.response.status, "200") << c.what;
    // Looking up with the expected URL shows which spelling was stored, since a different one
    // would find nothing.
    EXPECT_FALSE(manager.LookupSessionId(post.TransactionId(), c.url).empty()) << c.what;
  }
}

// The limit is inclusive: a session of age 30 is still found, one of age 31 is not.
TEST(XltpSession, SessionsExpireAfterThirtySeconds) {
  FakeClock clock;
  CXltpSessionManager manager(clock.Get());
  Post post(SessionBody());
  ASSERT_EQ(post.Send(manager), S_OK);
  std::u16string id = post.TransactionId();
  std::u16string url = compat::WidenAscii(kUrl);

  *clock.now += 30;
  EXPECT_EQ(manager.LookupSessionId(id, url), compat::WidenAscii(kSession));
  EXPECT_EQ(manager.LookupSessionId(id, url), compat::WidenAscii(kSession)) << "a lookup does not use it up";
  *clock.now += 1;
  EXPECT_EQ(manager.LookupSessionId(id, url), u"");
  *clock.now -= 1;
  // The age is back at 30, so a mere comparison of times would find the session again. It stays
  // missing because the lookup at 31 removed it.
  EXPECT_EQ(manager.LookupSessionId(id, url), u"") << "a purged session stays gone";
}

// With the clock an hour back the age is -3600. A negative age must count as young, or setting the
// clock back would drop sessions in use.
TEST(XltpSession, CreationInTheFutureIsKept) {
  FakeClock clock;
  CXltpSessionManager manager(clock.Get());
  Post post(SessionBody());
  ASSERT_EQ(post.Send(manager), S_OK);
  *clock.now -= 3600;  // the clock was set back
  EXPECT_EQ(manager.LookupSessionId(post.TransactionId(), compat::WidenAscii(kUrl)),
            compat::WidenAscii(kSession));
}

// Session requests for url until one is refused or `most` were answered; gives the ids.
std::vector<std::u16string> FillTable(CXltpSessionManager& manager, const std::string& url, size_t most) {
  // An untouched response is the sign that the table refused the session. All requests carry the
  // same session id and URL, yet each answered one takes an entry of its own.
  std::vector<std::u16string> ids;
  for (size_t i = 0; i < most; ++i) {
    Post post(std::string("Request XLTP/1.0\r\nMethod:InitiateSession\r\nSessionID:") + kSession +
              "\r\nStreamingURL:" + url + "\r\n");
    EXPECT_EQ(post.Send(manager), S_OK);
    if (post.response.Untouched()) break;
    ids.push_back(post.TransactionId());
  }
  return ids;
}

TEST(XltpSession, AFullTableRefusesNewSessionsAndKeepsTheOldOnes) {
  // The table has two limits, and whichever is reached first refuses. The URL of the second case
  // has 38 + 1 + 3000 = 3039 characters, or 6078 bytes in UTF-16: three need 18,234 bytes, and a
  // fourth would go past 20,000.
  struct Case {
    const char* what;
    size_t sessions, bytes;
    std::string url;
    size_t fits;
  } cases[] = {
      {"entries", CXltpSessionManager::kMaxSessions, CXltpSessionManager::kMaxSessionBytes, kUrl,
       CXltpSessionManager::kMaxSessions},
      // Long URLs fill the bytes first: three of about 6 KB each fit in 20,000 bytes.
      {"bytes", 100, 20000, std::string(kUrl) + "?" + std::string(3000, 'x'), 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeClock clock;
    CXltpSessionManager manager(clock.Get());
    manager.SetLimits(c.sessions, c.bytes);
    const std::u16string url = compat::WidenAscii(c.url);
    // Asking for five more than fit makes the refusal end the filling, not the loop's own bound.
    std::vector<std::u16string> ids = FillTable(manager, c.url, c.fits + 5);
    ASSERT_EQ(ids.size(), c.fits);
    // Every answered session stays valid while the table is full.
    *clock.now += 29;
    // At age 29 the old sessions still count, so a full table turns the newcomer away instead of
    // pushing out an older entry.
    EXPECT_TRUE(FillTable(manager, c.url, 1).empty());
    EXPECT_EQ(manager.LookupSessionId(ids.front(), url), compat::WidenAscii(kSession));
    EXPECT_EQ(manager.LookupSessionId(ids.back(), url), compat::WidenAscii(kSession));
    // Once they expire, the room they took is free again.
    *clock.now += 2;
    // The ages are now 31. The new requests themselves must clear out the expired entries, as no
    // lookup came in between.
    EXPECT_EQ(FillTable(manager, c.url, c.fits + 5).size(), c.fits);
    EXPECT_EQ(manager.LookupSessionId(ids.front(), url), u"");
  }
}

// Two equal requests make two sessions. The second must not replace the first, so both ids have to
// work afterwards.
TEST(XltpSession, EachAnswerHasItsOwnTransactionId) {
  CXltpSessionManager manager;
  Post a(SessionBody()), b(SessionBody());
  ASSERT_EQ(a.Send(manager), S_OK);
  ASSERT_EQ(b.Send(manager), S_OK);
  EXPECT_NE(a.TransactionId(), b.TransactionId());
  EXPECT_EQ(manager.LookupSessionId(a.TransactionId(), compat::WidenAscii(kUrl)),
            compat::WidenAscii(kSession));
  EXPECT_EQ(manager.LookupSessionId(b.TransactionId(), compat::WidenAscii(kUrl)),
            compat::WidenAscii(kSession));
}

TEST(XltpSession, AnAnswerThatCannotBeWrittenKeepsNoSession) {
  CXltpSessionManager manager;
  Post post(SessionBody());
  // The answer goes out incomplete. The client cannot be counted on to have the id, so the session
  // must not stay in the table; the id can still be read here because the cut is at the end.
  post.response.body.writeShortBy = 1;
  EXPECT_EQ(post.Send(manager), S_OK);
  std::u16string id = post.TransactionId();
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(manager.LookupSessionId(id, compat::WidenAscii(kUrl)), u"");
}

// The request is held in the middle of its body while another thread does a lookup. If the manager
// read the body under the lock that guards its table, the lookup would wait as long as a slow
// client does.
TEST(XltpSession, ASlowRequestBodyDoesNotHoldUpLookups) {
  CXltpSessionManager manager;
  std::promise<void> entered, release;
  auto released = release.get_future().share();
  Post post(SessionBody());
  post.request.body.onRead = [&, once = std::make_shared<std::once_flag>()] {
    // The hook may run for more than one read, but a promise can be set just once.
    std::call_once(*once, [&] {
      entered.set_value();
      released.wait();
    });
  };
  auto sender = std::async(std::launch::async, [&] { return post.Send(manager); });
  // The lookup must not start before the other thread is really inside the read, or the test would
  // prove nothing.
  entered.get_future().wait();
  auto lookup = std::async(std::launch::async, [&] { return manager.LookupSessionId(u"x", u"y"); });
  bool done = lookup.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  // Released before the result is checked: the futures of std::async wait for their threads when
  // they are destroyed, so a sender still held would hang the test.
  release.set_value();
  EXPECT_TRUE(done) << "the lookup waited for the reading of a request body";
  EXPECT_EQ(sender.get(), S_OK);
}

TEST(XltpSession, SessionIdBytesTable) {
  using B = std::array<BYTE, 16>;
  // Two characters give one byte, up to 16 bytes, and a pair that is no clean number does not
  // fail. "5zz5 5-1" splits into "5z", "z5", " 5" and "-1", which read as 5, 0, 5 and -1, stored
  // as 0xFF.
  struct Case {
    std::u16string_view text;
    B want;
  } cases[] = {
      {u"00112233445566778899AABBCCDDEEFF",
       B{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}},
      {u"00112233445566778899aabbccddeeff0123",
       B{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE,
         0xFF}},           // the rest is ignored
      {u"0102", B{1, 2}},  // a short id gives trailing zero bytes
      {u"010", B{1, 0}},
      {u"01F", B{1, 0x0F}},
      {u"5zz5 5-1",
       B{5, 0, 5, 0xFF}},  // no leading digit: 0; one digit: its value; a sign as strtol reads it
      {u"\u00e9\u00e9AB", B{0, 0xAB}},
      {u"", B{}},
  };
  for (const auto& c : cases) EXPECT_EQ(CXltpSessionManager::SessionIdBytes(c.text), c.want);
}

TEST(XltpSession, NotCountedAndAnswersOnlyItsInterfaces) {
  // It lives on the stack, so its life must not hang on the count: AddRef and Release answer with
  // the fixed values 2 and 1 and destroy nothing.
  CXltpSessionManager manager;
  void* p = nullptr;
  EXPECT_EQ(manager.QueryInterface(IUnknown::kIid, &p), S_OK);
  EXPECT_EQ(p, static_cast<HttpSvrLib::IHttpResponder*>(&manager));
  EXPECT_EQ(manager.QueryInterface(HttpSvrLib::IHttpResponder::kIid, &p), S_OK);
  EXPECT_EQ(manager.QueryInterface(HttpSvrLib::IHttpServer::kIid, &p), E_NOINTERFACE);
  // A refused interface also clears the caller's pointer, which still held the responder from the
  // call before.
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(manager.AddRef(), 2u);
  EXPECT_EQ(manager.Release(), 1u);
}

}  // namespace
