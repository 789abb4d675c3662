// The HTTP server component through its COM interfaces, with fake responders and a real
// client socket on 127.0.0.1.
#include "host/http/HttpServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "compat/base/text.h"
#include "tests/host/HttpTestClient.h"
#include "tests/support/Eventually.h"

namespace haulhost {
namespace {

using namespace HttpSvrLib;
using test::HttpTestClient;

// The tests work the server from both ends: they register and drop responders by direct calls, and
// send raw requests over a socket to the port taken from the base URL. A FakeResponder runs a
// test's lambda, sends a fixed answer carrying its name, or does both in that order. What a lambda
// stores in the test's locals is checked after the client has read the answer. This count of live
// responders shows when the server lets go of its references, and tests compare it with a value
// taken at their start.
std::atomic<int> g_liveResponders{0};

// Answers with its name in "X-Responder" and runs an optional action first.
class FakeResponder : public CComObjectRootEx<CComMultiThreadModel>, public IHttpResponder {
 public:
  BEGIN_COM_MAP(FakeResponder)
  COM_INTERFACE_ENTRY(IHttpResponder)
  END_COM_MAP()

  FakeResponder() { ++g_liveResponders; }
  ~FakeResponder() { --g_liveResponders; }

  static CComPtr<IHttpResponder> Make(std::string name,
                                      std::function<HRESULT(IHttpRequest*, IHttpResponse*)> action = {}) {
    // CreateInstance hands the object out with a reference count of zero. The CComPtr returned
    // below takes the first reference, so nothing can release the object while its name and action
    // are being set.
    CComObject<FakeResponder>* p = nullptr;
    EXPECT_EQ(CComObject<FakeResponder>::CreateInstance(&p), S_OK);
    p->name_ = std::move(name);
    p->action_ = std::move(action);
    return CComPtr<IHttpResponder>(p);
  }

  HRESULT Respond(IHttpRequest* request, IHttpResponse* response) override {
    if (action_) {
      HRESULT hr = action_(request, response);
      // S_FALSE means the action only looked on, and the fixed answer follows. Another result,
      // S_OK included, is returned as it is, and the action is then responsible for the whole
      // answer.
      if (hr != S_FALSE) return hr;
    }
    CComPtr<IHttpResponseHeaders> headers;
    response->GetResponseHeaders(&headers);
    response->SetStatus("200");
    headers->SetHeader("X-Responder", name_.c_str());
    headers->SetContentLength(2);
    CComPtr<IHttpBodyStream> body;
    const char* method = nullptr;
    request->GetMethod(&method);
    // The flag is 1 only for GET, and only then are the two bytes written. A HEAD answer thus
    // announces a length of 2 and carries no body.
    response->GetResponseBody(std::string_view(method) == "GET", &body);
    ULONG written = 0;
    if (std::string_view(method) == "GET") body->Write(reinterpret_cast<const BYTE*>("ok"), 2, 0, &written);
    return S_OK;
  }

 private:
  std::string name_;
  std::function<HRESULT(IHttpRequest*, IHttpResponse*)> action_;
};

class HttpServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(HttpServer::Create({}, &server_), S_OK);
    std::string error;
    ASSERT_TRUE(server_->Start(&error)) << error;
    port_ = static_cast<uint16_t>(std::stoi(server_->BaseUrl().substr(server_->BaseUrl().rfind(':') + 1)));
  }
  void TearDown() override {
    // Null when Create failed in SetUp. Some tests have already shut the server down themselves,
    // so Shutdown has to bear a second call; Release then gives back the reference that Create
    // handed out.
    if (server_) {
      server_->Shutdown();
      server_->Release();
    }
  }
  // A failed registration is recorded but does not end the test, and the caller then gets whatever
  // cookie the call left, 0 if it wrote none.
  LONG Register(IHttpResponder* r, const char16_t* method, const char16_t* path) {
    CComBSTR m(method), p(path), extra(u"");
    LONG cookie = 0;
    EXPECT_EQ(server_->RegisterResponder(r, m, p, extra, &cookie), S_OK);
    EXPECT_NE(cookie, 0);
    return cookie;
  }
  // Opens a new connection for each request. The reader must be told about HEAD, since such an
  // answer may announce a length for which no body follows.
  std::optional<test::HttpTestResponse> Get(const std::string& method, const std::string& target) {
    HttpTestClient client(port_);
    client.Send(method + " " + target + " HTTP/1.1\r\nHost: h\r\n\r\n");
    return client.Read(method == "HEAD");
  }
  HttpServer* server_ = nullptr;
  uint16_t port_ = 0;
};

TEST_F(HttpServerTest, BaseUrl) {
  ULONG count = 0;
  ASSERT_EQ(server_->GetUrlCount(&count), S_OK);
  EXPECT_EQ(count, 1u);
  CComBSTR url;
  ASSERT_EQ(server_->GetUrl(0, &url), S_OK);
  EXPECT_EQ(std::u16string(url.m_str), u"http://127.0.0.1:" + compat::ToWide(port_) + u"/");
  // There is one URL, so index 0 is the only valid one and index 1 is already out of range.
  BSTR other = nullptr;
  EXPECT_EQ(server_->GetUrl(1, &other), E_INVALIDARG);
  EXPECT_EQ(server_->GetUrl(0, nullptr), E_POINTER);
  // A stopped server lists no URL: the same count drops from 1 to 0.
  server_->Shutdown();
  ASSERT_EQ(server_->GetUrlCount(&count), S_OK);
  EXPECT_EQ(count, 0u);
}

TEST_F(HttpServerTest, RoutesByMethodAndExactPath) {
  // An empty path takes any target, but an exact path wins over it even when registered later, as
  // "/exact" is here.
  Register(FakeResponder::Make("any-get"), u"GET", u"");
  Register(FakeResponder::Make("any-head"), u"HEAD", u"");
  Register(FakeResponder::Make("post-xltp"), u"POST", u"/XLTP.cgi");
  Register(FakeResponder::Make("get-exact"), u"GET", u"/exact");
  struct Case {
    std::string method, target;
    int status;
    std::string responder;
  };
  // The query plays no part in the match, so "/exact?query=1" still reaches get-exact. Paths
  // compare whole and by case, so "/exact/more" and "/EXACT" fall back to any-get. POST has no
  // registration with an empty path to fall back on, hence its 404s, and methods compare by case
  // too: "get" matches nothing.
  const Case cases[] = {
      {"GET", "/anything/at/all", 200, "any-get"},
      {"GET", "/exact", 200, "get-exact"},
      {"GET", "/exact?query=1", 200, "get-exact"},
      {"GET", "/exact/more", 200, "any-get"},
      {"GET", "/EXACT", 200, "any-get"},
      {"HEAD", "/exact", 200, "any-head"},
      {"POST", "/XLTP.cgi", 200, "post-xltp"},
      {"POST", "/xltp.cgi", 404, ""},
      {"POST", "/other", 404, ""},
      {"get", "/exact", 404, ""},
      {"PUT", "/exact", 404, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    auto r = Get(c.method, c.target);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status);
    EXPECT_EQ(r->Header("x-responder"), c.responder);
    // No responder took part in these answers; the server itself states the empty body, so a
    // client need not wait for one.
    if (c.status >= 400) {
      EXPECT_EQ(r->Header("content-length"), "0");
    }
  }
}

TEST_F(HttpServerTest, RegistrationArguments) {
  auto r = FakeResponder::Make("x");
  CComBSTR get(u"GET"), empty(u"");
  LONG cookie = 7;
  EXPECT_EQ(server_->RegisterResponder(nullptr, get, empty, empty, &cookie), E_INVALIDARG);
  EXPECT_EQ(server_->RegisterResponder(r, nullptr, empty, empty, &cookie), E_INVALIDARG);
  // An empty method is refused just like a null one, whereas an empty path is a valid registration
  // for any path.
  EXPECT_EQ(server_->RegisterResponder(r, empty, empty, empty, &cookie), E_INVALIDARG);
  EXPECT_EQ(server_->RegisterResponder(r, get, empty, empty, nullptr), E_POINTER);
  EXPECT_EQ(server_->UnregisterResponder(12345), E_INVALIDARG);
  EXPECT_EQ(server_->SetResponderOption(5, 12345), E_INVALIDARG);
  EXPECT_EQ(server_->SetResponderSecurity(nullptr, 12345), E_INVALIDARG);
  // A null path counts as every path.
  LONG c = 0;
  ASSERT_EQ(server_->RegisterResponder(r, get, nullptr, nullptr, &c), S_OK);
  EXPECT_EQ(server_->SetResponderOption(5, c), S_OK);
  // The same null security argument was refused above with an unknown cookie, so it is the cookie
  // that decides, not the null.
  EXPECT_EQ(server_->SetResponderSecurity(nullptr, c), S_OK);
  auto answer = Get("GET", "/p");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->Header("x-responder"), "x");
  EXPECT_EQ(server_->UnregisterResponder(c), S_OK);
  EXPECT_EQ(server_->UnregisterResponder(c), E_INVALIDARG);
  EXPECT_EQ(Get("GET", "/p")->status, 404);
}

TEST_F(HttpServerTest, RegistrationHoldsItsResponderUntilUnregisteredOrShutDown) {
  const int before = g_liveResponders;
  LONG first = 0;
  {
    // The local pointers end with this block, so afterwards only the registrations can be keeping
    // the two responders alive.
    auto a = FakeResponder::Make("a");
    auto b = FakeResponder::Make("b");
    first = Register(a, u"GET", u"/a");
    Register(b, u"GET", u"/b");
  }
  EXPECT_EQ(g_liveResponders, before + 2);
  EXPECT_EQ(server_->UnregisterResponder(first), S_OK);
  EXPECT_EQ(g_liveResponders, before + 1);
  server_->Shutdown();
  EXPECT_EQ(g_liveResponders, before);
  CComBSTR m(u"GET"), p(u"");
  LONG cookie = 0;
  // The temporary responder dies at the end of this statement unless the server took a reference.
  // The unchanged count below shows that a refused registration keeps none.
  EXPECT_EQ(server_->RegisterResponder(FakeResponder::Make("late"), m, p, p, &cookie), E_UNEXPECTED);
  EXPECT_EQ(g_liveResponders, before);
}

TEST_F(HttpServerTest, UnregisteringWhatTheShutdownDroppedSucceedsOnce) {
  LONG before = Register(FakeResponder::Make("a"), u"GET", u"/a");
  LONG dropped = Register(FakeResponder::Make("b"), u"GET", u"/b");
  EXPECT_EQ(server_->UnregisterResponder(before), S_OK);
  server_->Shutdown();
  // A client of the server unregisters on its way out, or before it registers elsewhere.
  EXPECT_EQ(server_->UnregisterResponder(dropped), S_OK);
  // The server remembers the cookies its shutdown dropped, and each is good for one more
  // unregistering. The cookie in "before" was used up while the server ran, so it fails at once,
  // as does 12345, which was never handed out.
  EXPECT_EQ(server_->UnregisterResponder(dropped), E_INVALIDARG);
  EXPECT_EQ(server_->UnregisterResponder(before), E_INVALIDARG);
  EXPECT_EQ(server_->UnregisterResponder(12345), E_INVALIDARG);
  EXPECT_EQ(server_->SetResponderOption(5, dropped), E_INVALIDARG);
}

TEST_F(HttpServerTest, UnregisteringDuringRespondKeepsTheResponderAlive) {
  std::mutex m;
  std::condition_variable cv;
  bool inside = false, release = false;
  std::atomic<bool> aliveAtEnd{false};
  const int before = g_liveResponders;
  LONG cookie = 0;
  {
    // The action parks inside Respond until the test sets release. The wait gives up the mutex,
    // which lets the test take it, and ends after ten seconds at the latest so that a failure
    // cannot hang the run.
    auto slow = FakeResponder::Make("slow", [&](IHttpRequest*, IHttpResponse*) {
      std::unique_lock lock(m);
      inside = true;
      cv.notify_all();
      cv.wait_for(lock, std::chrono::seconds(10), [&] { return release; });
      // By now the local pointer and the registration are both gone, so a count of before + 1
      // means that the running call holds a reference of its own.
      aliveAtEnd = g_liveResponders == before + 1;
      return S_FALSE;
    });
    cookie = Register(slow, u"GET", u"");
  }
  // Get blocks until the answer arrives, so it needs a thread of its own while this one
  // unregisters.
  std::thread client([&] { Get("GET", "/x"); });
  {
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return inside; }));
  }
  // Called while Respond is still parked, since release is set only afterwards: unregistering must
  // not wait for a running call to finish.
  EXPECT_EQ(server_->UnregisterResponder(cookie), S_OK);
  {
    std::lock_guard lock(m);
    release = true;
    cv.notify_all();
  }
  client.join();
  EXPECT_TRUE(aliveAtEnd);
  // Released once Respond returned.
  haulserv::test::Eventually([&] { return g_liveResponders == before; });
  EXPECT_EQ(g_liveResponders, before);
}

TEST_F(HttpServerTest, RequestAsTheResponderSeesIt) {
  // Written on the server's side before the action returns, and the answer goes out only after
  // that. Once the client has read its answer, the text is complete.
  std::string seen;
  Register(FakeResponder::Make("r",
                               [&](IHttpRequest* request, IHttpResponse*) {
                                 const char *method, *target, *version, *host, *aux;
                                 request->GetMethod(&method);
                                 request->GetTarget(&target);
                                 request->GetVersion(&version);
                                 request->GetHost(&host);
                                 request->GetAuxiliaryText(&aux);
                                 // Preset to a value that is not expected, so that the 0 in the
                                 // result proves the call wrote it. The same goes for "missing"
                                 // below, which must be turned from "set" into null.
                                 BYTE secure = 9;
                                 request->IsSecure(&secure);
                                 CComPtr<IHttpRequestHeaders> headers;
                                 request->GetRequestHeaders(&headers);
                                 const char* range = nullptr;
                                 const char* missing = "set";
                                 // The client sends "Range", so finding it here shows that header
                                 // names are matched without regard to case.
                                 headers->GetHeader("RANGE", &range);
                                 headers->GetHeader("X-None", &missing);
                                 LONGLONG length = 0;
                                 headers->GetContentLength(&length);
                                 CComPtr<IHttpBodyStream> body;
                                 request->GetRequestBody(&body);
                                 char buffer[16] = {};
                                 ULONG read = 0;
                                 body->Read(reinterpret_cast<BYTE*>(buffer), sizeof buffer, &read);
                                 // Joins the values with bars so that one comparison covers them
                                 // all. Null pointers become "(null)", and the auxiliary text is
                                 // reduced to whether there is any.
                                 seen = std::string(method) + "|" + target + "|" + version + "|" +
                                        (host ? host : "(null)") + "|" + (aux && *aux ? "aux" : "noaux") +
                                        "|" + std::to_string(secure) + "|" + (range ? range : "(null)") +
                                        "|" + (missing ? "set" : "(null)") + "|" + std::to_string(length) +
                                        "|" + std::string(buffer, read);
                                 return S_FALSE;
                               }),
           u"POST", u"");
  HttpTestClient client(port_);
  client.Send("POST /p%2Fq?a=b HTTP/1.1\r\nHost: Box:99\r\nRange: bytes=1-\r\nContent-Length: 3\r\n\r\nxyz");
  ASSERT_TRUE(client.Read());
  // The target arrives as sent, with "%2F" not decoded and the query still attached, and the host
  // keeps its port.
  EXPECT_EQ(seen, "POST|/p%2Fq?a=b|HTTP/1.1|Box:99|aux|0|bytes=1-|(null)|3|xyz");
  // HTTP/1.1 without Host: GetHost gives null; HTTP/1.0 without Host: where it came in.
  HttpTestClient c11(port_);
  c11.Send("POST / HTTP/1.1\r\n\r\n");
  ASSERT_TRUE(c11.Read());
  EXPECT_NE(seen.find("|(null)|aux|"), std::string::npos) << seen;
  HttpTestClient c10(port_);
  c10.Send("POST / HTTP/1.0\r\n\r\n");
  ASSERT_TRUE(c10.Read());
  EXPECT_NE(seen.find("|HTTP/1.0|127.0.0.1:" + std::to_string(port_) + "|"), std::string::npos) << seen;
  // Without a Content-Length header the length reads as -1, which keeps it apart from a stated
  // length of 0.
  EXPECT_NE(seen.find("|-1|"), std::string::npos) << seen;
}

class AddingHook : public CComObjectRootEx<CComMultiThreadModel>, public IResponseHeaderHook {
 public:
  BEGIN_COM_MAP(AddingHook)
  COM_INTERFACE_ENTRY(IResponseHeaderHook)
  END_COM_MAP()
  HRESULT ApplyToHeaders(IHttpResponseHeaders* headers) override {
    return headers->SetHeader("X-Hooked", "yes");
  }
};

TEST_F(HttpServerTest, AnswerAsTheResponderSetsIt) {
  // Each result starts as the opposite of what is expected below, so an action that never ran
  // would fail the checks.
  HRESULT badHeader = S_OK, nullName = S_OK, badStatus = S_OK, hook = E_FAIL, lateHeader = S_OK;
  Register(FakeResponder::Make("r",
                               [&](IHttpRequest*, IHttpResponse* response) {
                                 CComPtr<IHttpResponseHeaders> headers;
                                 response->GetResponseHeaders(&headers);
                                 // The line break would let the value start a header of its own.
                                 // The whole value is refused, not shortened, and the client must
                                 // see no "Injected" header.
                                 badHeader = headers->SetHeader("X-Split", "a\r\nInjected: 1");
                                 nullName = headers->SetHeader(nullptr, "v");
                                 // Four digits are refused, and the valid status set further down
                                 // still takes effect.
                                 badStatus = response->SetStatus("2000");
                                 CComObject<AddingHook>* h = nullptr;
                                 CComObject<AddingHook>::CreateInstance(&h);
                                 CComPtr<IResponseHeaderHook> held(h);
                                 hook = headers->ApplyHook(held);
                                 response->SetStatus("206");
                                 response->SetReason("Partial Content");
                                 headers->SetHeader("Content-Range", "bytes 0-3/10");
                                 // No content length is set in this answer, so the chunks mark
                                 // where the body ends.
                                 headers->SetChunked(0xFF);
                                 CComPtr<IHttpBodyStream> body;
                                 // Asking for the body settles the headers, even before a byte is
                                 // written: the SetHeader that follows is refused with
                                 // E_UNEXPECTED.
                                 response->GetResponseBody(1, &body);
                                 lateHeader = headers->SetHeader("X-Late", "1");
                                 ULONG written = 0;
                                 body->Write(reinterpret_cast<const BYTE*>("abcd"), 4, 0, &written);
                                 // Not S_FALSE, so FakeResponder leaves its fixed answer out and
                                 // the client sees only what was set here.
                                 return S_OK;
                               }),
           u"GET", u"");
  auto r = Get("GET", "/");
  ASSERT_TRUE(r);
  EXPECT_EQ(badHeader, E_INVALIDARG);
  EXPECT_EQ(nullName, E_INVALIDARG);
  EXPECT_EQ(badStatus, E_INVALIDARG);
  EXPECT_EQ(hook, S_OK);
  EXPECT_EQ(lateHeader, E_UNEXPECTED);
  EXPECT_EQ(r->status, 206);
  EXPECT_EQ(r->reason, "Partial Content");
  EXPECT_TRUE(r->chunked);
  EXPECT_EQ(r->body, "abcd");
  EXPECT_EQ(r->Header("x-hooked"), "yes");
  EXPECT_EQ(r->Header("content-range"), "bytes 0-3/10");
  EXPECT_FALSE(r->Has("injected"));
}

TEST_F(HttpServerTest, FailingResponderAndUntouchedAnswer) {
  // Neither action touches the response. A failure code becomes a 500, while S_OK with no status
  // set becomes a 400.
  Register(FakeResponder::Make("fails", [](IHttpRequest*, IHttpResponse*) { return E_FAIL; }), u"GET", u"");
  Register(FakeResponder::Make("untouched", [](IHttpRequest*, IHttpResponse*) { return S_OK; }), u"POST",
           u"");
  EXPECT_EQ(Get("GET", "/")->status, 500);
  EXPECT_EQ(Get("POST", "/")->status, 400);
}

TEST_F(HttpServerTest, KeepAliveHeadAndChunkedThroughTheResponder) {
  Register(FakeResponder::Make("any-get"), u"GET", u"");
  Register(FakeResponder::Make("any-head"), u"HEAD", u"");
  HttpTestClient client(port_);
  // Both requests go out in one send, so the second is already on its way before the first answer
  // is read.
  ASSERT_TRUE(client.Send("HEAD /a HTTP/1.1\r\nHost: h\r\n\r\nGET /b HTTP/1.1\r\nHost: h\r\n\r\n"));
  auto head = client.Read(true);
  ASSERT_TRUE(head);
  // The length is that of the body a GET would bring. Had those two bytes been sent after the
  // head, the next read on this connection would take them for the start of the second answer.
  EXPECT_EQ(head->Header("content-length"), "2");
  EXPECT_EQ(head->Header("x-responder"), "any-head");
  auto get = client.Read();
  ASSERT_TRUE(get);
  EXPECT_EQ(get->body, "ok");
  EXPECT_TRUE(get->keepAlive);
}

}  // namespace
}  // namespace haulhost
