// The streaming server: the host starts it on its HTTP server, adds resolvers and activates
// it; each resolver then gets an exporter of its own, and the HTTP server calls the server's
// responder for every GET and HEAD.
//
// Lifetime: every registration with the HTTP server holds a counted reference to its
// responder (the server itself for GET and HEAD, the session part for POST), so no request
// ever runs on a released server. A host therefore shuts its HTTP server down (which drops
// the registrations) before it releases the server, and UnregisterResponder must not wait for
// running requests: it is called under the class lock, which those requests take.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "compat/atl/atl.h"
#include "idl/Haulserv.h"
#include "idl/HttpSvrLib.h"
#include "idl/TranscodeHost.h"
#include "server/FormatList.h"
#include "server/XltpSessionManager.h"
#include "server/conversion/WaitCancel.h"

// One registered resolver. Its position in the list is the resolver index of its URLs; a
// removed resolver keeps its place with a null key and cookie 0.
struct ResolverEntry {
  CComPtr<IDispatch> key;
  DWORD cookie = 0;  // of its IZrvResResolver in the Global Interface Table
};

// What a resource URL names.
struct ResourceUrl {
  int32_t resolverIndex = 0;
  std::u16string id;
  CComPtr<IMediaFormat> format;
  CComPtr<IProtocolInfo> descriptor;
  bool direct = false;
};

class CZrvStreamhaulServer : public CComObjectRootEx<CComMultiThreadModel>,
                                           public CComCoClass<CZrvStreamhaulServer, &CLSID_ZrvStreamhaulServer>,
                                           public IZrvStreamhaulServer,
                                           public HttpSvrLib::IHttpResponder {
 public:
  DECLARE_GET_CONTROLLING_UNKNOWN()

  BEGIN_COM_MAP(CZrvStreamhaulServer)
  COM_INTERFACE_ENTRY(IZrvStreamhaulServer)
  COM_INTERFACE_ENTRY(HttpSvrLib::IHttpResponder)
  COM_INTERFACE_ENTRY_AGGREGATE(IMarshal::kIid, m_marshaler.p)
  END_COM_MAP()

  CZrvStreamhaulServer();
  // Makes the transcode host (its failure fails the creation) and the marshaler.
  HRESULT FinalConstruct();
  void FinalRelease();

  HRESULT Start(HttpSvrLib::IHttpServer* server, BSTR configuration, HttpSvrLib::IHttpSecurity* security) override;
  HRESULT Activate() override;
  HRESULT Deactivate() override;
  HRESULT AddResolver(IDispatch* resolver) override;
  HRESULT RemoveResolver(IDispatch* resolver) override;
  HRESULT GetServerCap(IZrvHaulservCap** cap) override;
  HRESULT SetResponseHook(IResponseHook* hook) override;

  // Answers a GET or HEAD for a resource URL. Every refusal becomes a status without a body
  // and S_OK; only a failure while writing that answer is returned (and logged).
  HRESULT Respond(HttpSvrLib::IHttpRequest* request, HttpSvrLib::IHttpResponse* response) override;

  // A reader that keeps giving nothing without its end flag is read again with growing pauses;
  // after this long without a byte the request fails. Its head is out by then, so the failure
  // reaches the HTTP server, which then does not end the body as a complete one.
  static constexpr std::chrono::milliseconds kStallLimit{10000};
  // A shorter limit for this server, so that tests need not wait ten seconds.
  void SetStallLimit(std::chrono::milliseconds limit) { m_stallLimitMs.store(limit.count()); }
  // Tests and fuzzing only: called with any failure of a request other than the refusals
  // request handling raises or meets on purpose (its HTTP errors, HRESULTs, COM and class
  // library errors, a "/t/" position outside the list). The client still gets "400".
  using UnexpectedFailureObserver = void (*)(std::exception_ptr failure);
  void SetUnexpectedFailureObserver(UnexpectedFailureObserver observer) { m_unexpectedFailure.store(observer); }

  // The resource a request target names: an origin-form path ("/0/id/t/3") or an absolute
  // URL, whose scheme and authority are skipped. E_INVALIDARG for a target that names no
  // resource; a malformed escape, a "/t/" position outside the format list or a failing
  // creation of the format or descriptor is raised.
  HRESULT ParseResourceUrl(std::string_view target, ResourceUrl& url);
  // False when the index names no resolver, a removed one, or its Resolve fails. result, when
  // given, receives Resolve's HRESULT, or E_INVALIDARG when no resolver was asked.
  bool ResolveResource(int32_t resolverIndex, std::u16string_view id, VARIANT* source, HRESULT* result = nullptr);
  // Raises HTTP_ERROR_BAD_REQUEST when the transcode host cannot make the format.
  CComPtr<ITranscoder> GetTranscoder(const VARIANT& source, IMediaFormat* format);
  // True when the transaction id names a live session for this URL and the transcoder took
  // its session id; a failing SetSessionId is raised.
  bool AuthorizeProtectedStream(ITranscoder* transcoder, std::u16string_view url,
                                std::u16string_view transactionId);

  CXltpSessionManager& SessionManager() { return m_sessions; }
  // What this server's requests wait for conversions under: Deactivate cancels it, and the
  // next Activate gives a fresh one.
  std::shared_ptr<conversion::WaitCancel> ConversionWaits();

 private:
  // The session manager as the HTTP server sees it: counted on the streaming server.
  class SessionResponder : public HttpSvrLib::IHttpResponder {
   public:
    explicit SessionResponder(CZrvStreamhaulServer* owner) : owner_(owner) {}
    HRESULT QueryInterface(REFIID iid, void** object) override;
    ULONG AddRef() override { return owner_->GetControllingUnknown()->AddRef(); }
    ULONG Release() override { return owner_->GetControllingUnknown()->Release(); }
    HRESULT Respond(HttpSvrLib::IHttpRequest* request, HttpSvrLib::IHttpResponse* response) override {
      return owner_->m_sessions.Respond(request, response);
    }

   private:
    CZrvStreamhaulServer* owner_;
  };

  enum Registration { kGet, kHead, kPost, kRegistrations };

  void UnregisterResponders();
  // Lets the host's hook see the answer's headers, under the class lock.
  void ApplyResponseHook(HttpSvrLib::IHttpResponseHeaders* answer);
  CComPtr<IZrvResResolver> GetResolver(DWORD cookie);

  std::recursive_mutex m_lock;  // the class lock
  LONG m_cookies[kRegistrations] = {};
  bool m_started = false;
  bool m_active = false;
  CComPtr<HttpSvrLib::IHttpServer> m_httpServer;
  CComPtr<ITranscodeHost> m_transcodeHost;
  CXltpSessionManager m_sessions;
  SessionResponder m_sessionResponder{this};
  std::vector<ResolverEntry> m_resolvers;
  CComPtr<IResponseHook> m_hook;
  FormatList m_formats;
  CComPtr<IUnknown> m_marshaler;
  std::atomic<int64_t> m_stallLimitMs{kStallLimit.count()};
  std::atomic<UnexpectedFailureObserver> m_unexpectedFailure{nullptr};
  std::shared_ptr<conversion::WaitCancel> m_conversionWaits = std::make_shared<conversion::WaitCancel>();
};
