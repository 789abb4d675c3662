// The streaming server's life: creation, Start with its registrations, resolvers, activation
// and the operations the request handler uses.
#include <functional>
#include <regex>

#include "server/base/HttpError.h"
#include "server/ZrvResExporter.h"
#include "tests/server/ServerFixture.h"
#include "tests/support/FakeHttp.h"

namespace {

using servertest::ServerTest;
using servertest::Text;

// A new operation must also be added to kOps, Name, Model::Apply and the switch in the lifecycle
// test. If it is missing from kOps, no sequence will contain it.
enum class Op { Start, Add, Remove, Activate, Deactivate };
constexpr Op kOps[] = {Op::Start, Op::Add, Op::Remove, Op::Activate, Op::Deactivate};

const char* Name(Op op) {
  switch (op) {
    case Op::Start: return "Start";
    case Op::Add: return "AddResolver";
    case Op::Remove: return "RemoveResolver";
    case Op::Activate: return "Activate";
    case Op::Deactivate: return "Deactivate";
  }
  return "?";
}

// What the server must answer, kept beside it.
struct Model {
  // Two counters are needed because a removed resolver leaves its entry behind. After Start, Add,
  // Remove there is one entry and no live one, and Activate still succeeds.
  bool started = false, active = false;
  int entries = 0;  // every entry ever added, removed ones included
  int live = 0;     // entries still holding the resolver

  // Gives the expected HRESULT and moves the model on. A refused operation changes nothing, so the
  // sequence can go on after it.
  HRESULT Apply(Op op) {
    switch (op) {
      case Op::Start:
        // active is left alone, so a second Start on an active server does not make AddResolver or
        // RemoveResolver possible again.
        started = true;
        return S_OK;
      case Op::Add:
        if (!started || active) return E_FAIL;
        ++entries, ++live;
        return S_OK;
      case Op::Remove:
        if (!started || active) return E_FAIL;
        if (live == 0) return E_INVALIDARG;
        // One call gives up one entry, even if the same resolver was added more than once: Add,
        // Add, Remove leaves one live.
        --live;
        return S_OK;
      case Op::Activate:
        // Being active already is no obstacle, so a repeated Activate succeeds.
        if (!started || entries == 0) return E_FAIL;
        active = true;
        return S_OK;
      case Op::Deactivate:
        if (!started) return E_FAIL;
        // Needs a started server but not an active one, so Deactivate straight after Start
        // succeeds.
        active = false;
        return S_OK;
    }
    return E_UNEXPECTED;
  }
};

// Every sequence of up to four of the five operations, on a new server each, against the
// state table: the result of each call, and whether the resolver holds an exporter.
TEST_F(ServerTest, LifecycleFollowsTheStateTableInEveryOrder) {
  // Starts from the empty sequence. Each round extends the sequences of the previous length by
  // each of the five operations, which gives 1 + 5 + 25 + 125 + 625 = 781 in the end.
  std::vector<std::vector<Op>> sequences{{}};
  for (int length = 1; length <= 4; ++length) {
    // The new sequences are collected apart, because growing the vector while looping over it
    // would invalidate the loop's iterators.
    std::vector<std::vector<Op>> longer;
    for (const auto& s : sequences)
      if (static_cast<int>(s.size()) == length - 1)
        for (Op op : kOps) {
          longer.push_back(s);
          longer.back().push_back(op);
        }
    sequences.insert(sequences.end(), longer.begin(), longer.end());
  }
  for (const auto& sequence : sequences) {
    CComPtr<CZrvStreamhaulServer> s = NewServer();
    auto resolver = doubles::New<doubles::Resolver>();
    Model model;
    std::string trace;
    for (Op op : sequence) {
      trace += std::string(Name(op)) + " ";
      // The model moves first, so its counters already describe the state after the call when the
      // exporter checks below read them.
      HRESULT expected = model.Apply(op), hr = E_UNEXPECTED;
      switch (op) {
        case Op::Start: hr = s->Start(http, _bstr_t(u"c"), nullptr); break;
        case Op::Add: hr = s->AddResolver(resolver); break;
        case Op::Remove: hr = s->RemoveResolver(resolver); break;
        case Op::Activate: hr = s->Activate(); break;
        case Op::Deactivate: hr = s->Deactivate(); break;
      }
      // Stops the test at the first mismatch, since model and server have parted and later steps
      // would mean nothing. The trace names the operations up to this point.
      ASSERT_EQ(hr, expected) << trace;
      // Activate hands every live resolver an exporter, Deactivate takes it back.
      if (op == Op::Activate && SUCCEEDED(hr)) {
        // With nothing but removed entries Activate succeeds, yet the resolver must not receive an
        // exporter.
        EXPECT_EQ(resolver->exporter != nullptr, model.live > 0) << trace;
      }
      if (op == Op::Deactivate && SUCCEEDED(hr)) {
        EXPECT_EQ(resolver->exporter, nullptr) << trace;
      }
    }
    // A sequence may end with the server active and registered. The resolver therefore gives up
    // its exporter, and Shutdown drops the registrations that would keep the server alive.
    // Shutdown also empties the shared HTTP double for the next sequence.
    s.Release();
    resolver->exporter.Release();
    http->Shutdown();
    // The server released its hold on the resolver: only the test's reference is left.
    EXPECT_EQ(resolver->Refs(), 1u) << trace;
  }
}

TEST_F(ServerTest, StartRegistersTheThreeRespondersAndHandsOnConfigurationAndSecurity) {
  auto security = doubles::New<doubles::Security>();
  ASSERT_EQ(server->Start(http, _bstr_t(u"some configuration"), security), S_OK);
  ASSERT_EQ(http->registrations.size(), 3u);
  // Filled in the container's own order and compared as a list, so the check depends on that order
  // and not just on which responders exist.
  std::vector<std::pair<std::u16string, std::u16string>> seen;
  for (const auto& [cookie, r] : http->registrations) {
    seen.emplace_back(r.method, r.path);
    EXPECT_EQ(r.extra, u"");
    EXPECT_EQ(r.options, std::vector<LONG>{5});
    EXPECT_EQ(r.security, security.p);
  }
  using P = std::pair<std::u16string, std::u16string>;
  EXPECT_EQ(seen, (std::vector<P>{{u"GET", u""}, {u"HEAD", u""}, {u"POST", u"/XLTP.cgi"}}));
  EXPECT_EQ(components.host->configurations, std::vector<std::u16string>{u"some configuration"});

  // GET and HEAD reach the server itself; POST reaches the session part, and every
  // registration holds the server.
  CComPtr<IUnknown> self;
  // COM guarantees one IUnknown pointer per object, whichever interface the query starts from.
  // Comparing these pointers is thus the reliable way to tell whether two interfaces belong to the
  // same object.
  ASSERT_EQ(server->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&self)), S_OK);
  for (auto& [cookie, r] : http->registrations) {
    CComPtr<IUnknown> identity;
    ASSERT_EQ(r.responder->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
    // Compares two truth values: the identities must match for GET and HEAD, and must differ for
    // POST.
    EXPECT_EQ(identity == self.p, r.method != u"POST") << compat::Utf16ToUtf8Lossy(r.method);
  }
}

TEST_F(ServerTest, ARegistrationKeepsTheServerAliveUntilTheHttpServerLetsItGo) {
  ASSERT_EQ(Start(), S_OK);
  // A bare pointer with no reference of its own, valid as long as the registration holds the
  // responder.
  HttpSvrLib::IHttpResponder* post = nullptr;
  for (auto& [cookie, r] : http->registrations)
    if (r.method == u"POST") post = r.responder;
  ASSERT_NE(post, nullptr);
  IZrvStreamhaulServer* raw = server;
  // Detach empties the smart pointer without releasing, so this Release drops the test's reference
  // and the fixture does not release it a second time. From here raw is good just as long as the
  // registrations last.
  server.Detach()->Release();  // the test's reference goes
  // Still alive: the registrations hold it, and the session part answers.
  EXPECT_EQ(raw->SetResponseHook(doubles::New<doubles::Hook>()), S_OK);
  // Release returns the count that remains, so the pair reads it without changing it. More than
  // zero means that somebody else still holds the responder.
  post->AddRef();
  EXPECT_GT(post->Release(), 0u);
  // Neither raw nor post may be used after this call.
  http->Shutdown();  // the last references go; the server is destroyed without a leak
}

TEST_F(ServerTest, ASecondStartReplacesTheRegistrationsAndAppendsToTheFormatList) {
  components.host->formats = {doubles::Unk(servertest::Format(u"audio/L16", u"LPCM"))};
  ASSERT_EQ(Start(), S_OK);
  std::vector<LONG> first;
  for (const auto& [cookie, r] : http->registrations) first.push_back(cookie);
  // With one format from the host the list has 12 strings. The second Start, with two, appends 13,
  // so the total becomes 25.
  const std::vector<std::u16string> before = FormatStrings();
  EXPECT_EQ(before.size(), 12u);

  // The host now offers another format ahead of the first: "/t/" positions handed out
  // before must still name what they named.
  components.host->formats = {doubles::Unk(servertest::Format(u"audio/mpeg", u"MP3")),
                              doubles::Unk(servertest::Format(u"audio/L16", u"LPCM"))};
  ASSERT_EQ(Start(u"second"), S_OK);
  // The old cookies are unregistered in the order in which they were registered, and none of them
  // is used again for the new registrations.
  EXPECT_EQ(http->unregistered, first);
  EXPECT_EQ(http->registrations.size(), 3u);
  for (LONG cookie : first) EXPECT_EQ(http->registrations.count(cookie), 0u);
  const std::vector<std::u16string> after = FormatStrings();
  ASSERT_EQ(after.size(), before.size() + 13u);
  // Positions 0 to 11 must be unchanged. The second Start's strings begin at position 12, although
  // the host now lists its formats in another order.
  EXPECT_EQ(std::vector<std::u16string>(after.begin(), after.begin() + 12), before);
  // Counts from position 12 on, so it looks at the appended part alone, where the new format must
  // appear once.
  size_t mp3 = 0;
  for (size_t i = 12; i < after.size(); ++i)
    if (after[i].find(u"audio/mpeg") != std::u16string::npos) ++mp3;
  EXPECT_EQ(mp3, 1u);

  // A second HTTP server takes over: the first loses its registrations.
  auto other = doubles::New<doubles::HttpServer>();
  // The new registrations hold the server, so it is this second HTTP double that has to be shut
  // down at the end. The first one has nothing left to let go.
  ASSERT_EQ(server->Start(other, _bstr_t(u"third"), nullptr), S_OK);
  EXPECT_TRUE(http->registrations.empty());
  EXPECT_EQ(other->registrations.size(), 3u);
  other->Shutdown();
}

TEST_F(ServerTest, StartRefusesAndFails) {
  // The configuration and the HTTP server are required. The security object is not, as other tests
  // start the server with a null one.
  EXPECT_EQ(server->Start(http, nullptr, nullptr), E_INVALIDARG);
  EXPECT_EQ(server->Start(nullptr, _bstr_t(u"c"), nullptr), E_INVALIDARG);
  EXPECT_TRUE(http->registrations.empty());

  // A failing call on the transcode host or the HTTP server gives its HRESULT and leaves the
  // server not started.
  components.host->failConfigure = E_ACCESSDENIED;
  EXPECT_EQ(Start(), E_ACCESSDENIED);
  // AddResolver serves as a probe: with a valid resolver and no activation, E_FAIL means that the
  // server does not count as started.
  EXPECT_EQ(server->AddResolver(doubles::New<doubles::Resolver>()), E_FAIL);
  components.host->failConfigure = S_OK;
  http->failRegister = E_OUTOFMEMORY;
  EXPECT_EQ(Start(), E_OUTOFMEMORY);
  EXPECT_EQ(server->Activate(), E_FAIL);
  http->failRegister = S_OK;

  // An object that is no HTTP server: the first call through it fails.
  EXPECT_EQ(server->Start(reinterpret_cast<HttpSvrLib::IHttpServer*>(doubles::New<doubles::Hook>().p),
                          _bstr_t(u"c"), nullptr),
            E_POINTER);
  // The same server starts normally once the calls succeed, so the failed attempts left nothing
  // behind that blocks a later Start.
  ASSERT_EQ(Start(), S_OK);
  http->Shutdown();
}

TEST_F(ServerTest, CreationFailsWithTheTranscodeHostsError) {
  components.hosts->failWith = REGDB_E_CLASSNOTREG;
  CComObject<CZrvStreamhaulServer>* object = nullptr;
  // ATL's CreateInstance runs the object's own construction step, deletes the object if that fails
  // and sets the out pointer to null. The transcode host's error must pass through unchanged.
  EXPECT_EQ(CComObject<CZrvStreamhaulServer>::CreateInstance(&object), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(object, nullptr);
}

TEST_F(ServerTest, ActivateNeedsResolversAndUsableBaseUrls) {
  ASSERT_EQ(Start(), S_OK);
  EXPECT_EQ(server->Activate(), E_FAIL);  // no resolver ever added

  auto resolver = doubles::New<doubles::Resolver>();
  ASSERT_EQ(server->AddResolver(resolver), S_OK);
  // Removing the resolver empties its entry but keeps it, which is why the next Activate succeeds
  // where the one before any AddResolver failed.
  ASSERT_EQ(server->RemoveResolver(resolver), S_OK);
  EXPECT_EQ(server->Activate(), S_OK);  // only removed ones: nothing handed out
  EXPECT_EQ(resolver->setExporterCalls, 0);
  // Resolvers cannot be added while the server is active, so it must be deactivated before the
  // next AddResolver.
  ASSERT_EQ(server->Deactivate(), S_OK);
  ASSERT_EQ(server->AddResolver(resolver), S_OK);

  // One empty URL makes Activate fail even beside a usable one, and so does having no URL. An
  // error from the HTTP server's getter comes back as it is, not as E_FAIL.
  struct Case {
    std::vector<std::u16string> urls;
    HRESULT failGetUrl;
    HRESULT expected;
  } cases[] = {
      {{}, S_OK, E_FAIL},
      {{u"http://127.0.0.1:1/", u""}, S_OK, E_FAIL},
      {{u"http://127.0.0.1:1/"}, E_ACCESSDENIED, E_ACCESSDENIED},
      {{u"http://127.0.0.1:1/", u"https://127.0.0.1:2/"}, S_OK, S_OK},
  };
  // The order of the rows matters: the last one succeeds and leaves the server active for the
  // checks after the loop.
  for (const Case& c : cases) {
    http->baseUrls = c.urls;
    http->failGetUrl = c.failGetUrl;
    EXPECT_EQ(server->Activate(), c.expected) << c.urls.size();
  }
  // A resolver's own error is not passed on: its E_UNEXPECTED becomes E_FAIL in both Activate and
  // Deactivate.
  resolver->failSetExporter = E_UNEXPECTED;
  EXPECT_EQ(server->Activate(), E_FAIL);
  EXPECT_EQ(server->Deactivate(), E_FAIL);
  resolver->failSetExporter = S_OK;
  // A Deactivate that failed can simply be repeated once the resolver cooperates.
  EXPECT_EQ(server->Deactivate(), S_OK);
  http->Shutdown();
}

TEST_F(ServerTest, EachResolverGetsItsOwnExporterWithItsOwnIndex) {
  http->baseUrls = {u"http://127.0.0.1:8080/"};
  ASSERT_EQ(Start(), S_OK);
  auto first = doubles::New<doubles::Resolver>(), second = doubles::New<doubles::Resolver>();
  // Both resolvers know the id "a" but map it to different paths, so the path that comes back
  // tells which of them answered.
  first->paths[u"a"] = u"/media/first/a";
  second->paths[u"a"] = u"/media/second/a";
  ASSERT_EQ(server->AddResolver(first), S_OK);
  ASSERT_EQ(server->AddResolver(second), S_OK);
  ASSERT_EQ(server->Activate(), S_OK);
  ASSERT_TRUE(first->exporter && second->exporter);
  EXPECT_NE(first->exporter.p, second->exporter.p);

  CComPtr<IZrvExportedResInfos> infos;
  ASSERT_EQ(second->exporter->ExportDirect(_bstr_t(u"a"), _bstr_t(u""), _bstr_t(u"audio/mpeg"), nullptr,
                                           VARIANT_FALSE, _variant_t(), &infos),
            S_OK);
  CComPtr<IZrvExportedResInfo> info;
  ASSERT_EQ(infos->get_Item(_variant_t(0L), &info), S_OK);
  BSTR url = nullptr;
  ASSERT_EQ(info->get_Url(&url), S_OK);
  // The leading 1 is the second resolver's index, given by the order of the AddResolver calls.
  // Then come the id, d/0 for a resource that is not converted, the MIME type with %ff for its
  // slash, and an empty profile.
  EXPECT_EQ(Text(url), u"http://127.0.0.1:8080/1/a/d/0/audio%ffmpeg/");
  SysFreeString(url);

  // The URL the second exporter wrote is resolved by the second resolver.
  ResourceUrl parsed;
  // The parser takes the path without scheme and host. Its index and id go straight into
  // ResolveResource, which closes the circle from export to lookup.
  ASSERT_EQ(server->ParseResourceUrl("/1/a/d/0/audio%ffmpeg/", parsed), S_OK);
  _variant_t source;
  ASSERT_TRUE(server->ResolveResource(parsed.resolverIndex, parsed.id, &source));
  EXPECT_EQ(Text(source.bstrVal), u"/media/second/a");
  http->Shutdown();
}

TEST_F(ServerTest, ResolversAreAddedAndRemovedByIdentity) {
  auto resolver = doubles::New<doubles::Resolver>();
  resolver->paths[u"id"] = u"/path";
  EXPECT_EQ(server->AddResolver(resolver), E_FAIL);  // not started
  ASSERT_EQ(Start(), S_OK);
  EXPECT_EQ(server->AddResolver(nullptr), E_INVALIDARG);
  EXPECT_EQ(server->RemoveResolver(nullptr), E_INVALIDARG);
  EXPECT_EQ(server->RemoveResolver(resolver), E_INVALIDARG);  // never added

  // An object that is no resolver.
  auto plain = doubles::New<doubles::Resolver>();
  // With no queries left the double refuses the resolver interface from the first request on.
  plain->resolverQueriesLeft = 0;
  EXPECT_EQ(server->AddResolver(plain), E_NOINTERFACE);

  ASSERT_EQ(server->AddResolver(resolver), S_OK);  // index 0
  ASSERT_EQ(server->AddResolver(resolver), S_OK);  // index 1, the same object again
  _variant_t source;
  EXPECT_TRUE(server->ResolveResource(1, u"id", &source));
  // Just the first matching entry is emptied, and the later one keeps index 1. Closing the gap
  // would make URLs that already carry that index lead nowhere or to another resolver.
  ASSERT_EQ(server->RemoveResolver(resolver), S_OK);  // the first entry goes
  // The variant is emptied before each reuse, so that a result from an earlier lookup cannot
  // linger in it.
  source.Clear();
  EXPECT_FALSE(server->ResolveResource(0, u"id", &source));
  source.Clear();
  EXPECT_TRUE(server->ResolveResource(1, u"id", &source));

  // The failing rows cover an id that the resolver does not know, an index past the end, a
  // negative index and the emptied entry 0. Each one gives false.
  struct Case {
    int32_t index;
    const char16_t* id;
    bool resolved;
  } cases[] = {{1, u"id", true}, {1, u"other", false}, {2, u"id", false}, {-1, u"id", false}, {0, u"id", false}};
  for (const Case& c : cases) {
    source.Clear();
    EXPECT_EQ(server->ResolveResource(c.index, c.id, &source), c.resolved) << c.index;
  }
  http->Shutdown();
}

TEST_F(ServerTest, AFailingTableRegistrationIsReportedByAddResolver) {
  ASSERT_EQ(Start(), S_OK);
  auto resolver = doubles::New<doubles::Resolver>();
  resolver->resolverQueriesLeft = 1;  // the server's query works, the table's does not
  EXPECT_EQ(server->AddResolver(resolver), E_NOINTERFACE);
  // Activate accepts a server whose entries are all emptied, so E_FAIL here proves that the failed
  // AddResolver did not leave even an empty entry.
  EXPECT_EQ(server->Activate(), E_FAIL);  // nothing was added
  http->Shutdown();
}

TEST_F(ServerTest, TheResponseHookIsKeptOnlyWhenItIsOne) {
  EXPECT_EQ(server->SetResponseHook(nullptr), E_INVALIDARG);
  EXPECT_EQ(server->SetResponseHook(doubles::New<doubles::Hook>()), S_OK);  // in every state
  auto notAHook = doubles::New<doubles::Security>();
  // The cast gets an object of another kind past the compiler. The call still reports S_OK, so the
  // reference count below is what shows that it was not kept: the 1 is the test's own reference.
  EXPECT_EQ(server->SetResponseHook(reinterpret_cast<IResponseHook*>(notAHook.p)), S_OK);
  EXPECT_EQ(notAHook->Refs(), 1u);
}

TEST_F(ServerTest, GetServerCapNeedsAStartedServer) {
  CComPtr<IZrvHaulservCap> cap;
  // No Start has happened yet, so this fails although the out pointer is valid. The same call
  // succeeds after Start.
  EXPECT_EQ(server->GetServerCap(&cap), E_FAIL);
  ASSERT_EQ(Start(), S_OK);
  EXPECT_EQ(server->GetServerCap(nullptr), E_POINTER);
  ASSERT_EQ(server->GetServerCap(&cap), S_OK);
  ASSERT_NE(cap, nullptr);
  http->Shutdown();
}

TEST_F(ServerTest, TheTranscoderComesFromTheTranscodeHost) {
  ASSERT_EQ(Start(), S_OK);
  auto format = servertest::Format(u"audio/L16", u"LPCM");
  _variant_t source(u"/media/a.wav");
  components.host->transcoder = doubles::New<doubles::Transcoder>();
  // Compares the raw pointers, so the server must hand on the transcode host's own object and not
  // a wrapper.
  EXPECT_EQ(server->GetTranscoder(source, format).p, components.host->transcoder.p);

  // The first round has a transcoder but the host says it cannot transcode. The second has a host
  // that agrees but has no transcoder to give. Both must end in the same HTTP error.
  for (int refusal = 0; refusal < 2; ++refusal) {
    if (refusal == 0)
      components.host->canTranscode = VARIANT_FALSE;
    else
      components.host->canTranscode = VARIANT_TRUE, components.host->transcoder.Release();
    // A refusal arrives as a thrown HTTP status and not as an HRESULT or a null pointer. Returning
    // normally would reach ADD_FAILURE, which names the round.
    try {
      server->GetTranscoder(source, format);
      ADD_FAILURE() << refusal;
    } catch (_HAULSERV_HTTP_ERROR e) {
      EXPECT_EQ(e, HTTP_ERROR_BAD_REQUEST);
    }
  }
  http->Shutdown();
}

TEST_F(ServerTest, AProtectedStreamNeedsALiveSessionForItsUrlAndATranscoderThatTakesIt) {
  ASSERT_EQ(Start(), S_OK);
  int64_t now = 1'700'000'000;
  // The clock reads now by reference, so the test lets time pass by changing the variable, without
  // waiting.
  server->SessionManager().SetClock([&] { return now; });
  // A client announces its session through the POST registration.
  const std::string url = "http://127.0.0.1:8080/0/song/t/3";
  const std::string announced = InitiateSession(url);
  ASSERT_FALSE(announced.empty());
  std::u16string transaction = compat::WidenAscii(announced);
  std::u16string wideUrl = compat::WidenAscii(url);

  auto transcoder = doubles::New<doubles::Transcoder>();
  // A missing or unknown transaction, one announced for another URL, and a transcoder that does
  // not answer for sessions are ordinary refusals: each returns false and throws nothing.
  EXPECT_FALSE(server->AuthorizeProtectedStream(transcoder, wideUrl, u""));
  EXPECT_FALSE(server->AuthorizeProtectedStream(transcoder, wideUrl, u"LKMTR-unknown"));
  EXPECT_FALSE(server->AuthorizeProtectedStream(transcoder, u"http://127.0.0.1:8080/0/other/t/3", transaction));
  transcoder->answersSession = false;
  EXPECT_FALSE(server->AuthorizeProtectedStream(transcoder, wideUrl, transaction));
  transcoder->answersSession = true;

  // The URL was announced in lower case and still matches in capitals, so the comparison ignores
  // ASCII case. On success the session's id is handed to the transcoder, which the next check
  // reads back.
  EXPECT_TRUE(server->AuthorizeProtectedStream(transcoder, compat::ToUpperAscii(wideUrl), transaction));
  EXPECT_EQ(transcoder->sessionId, (std::vector<BYTE>{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99,
                                                      0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff}));
  // If the transcoder takes part but rejects the id, that is an error and not a refusal, so it is
  // thrown as a _com_error.
  transcoder->failSetSessionId = E_ACCESSDENIED;
  EXPECT_THROW(server->AuthorizeProtectedStream(transcoder, wideUrl, transaction), _com_error);

  // Moving the clock on by 31 is enough to end the session. The transcoder's failure is switched
  // off first, so the false result comes from the session's age, with arguments that matched
  // before.
  now += 31;
  transcoder->failSetSessionId = S_OK;
  EXPECT_FALSE(server->AuthorizeProtectedStream(transcoder, wideUrl, transaction));
  http->Shutdown();
}

}  // namespace
