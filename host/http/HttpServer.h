// The HTTP server component the library is handed: responders registered by method and path
// answer the requests of an HttpEngine. A registration holds its responder until it is
// unregistered or the server shuts down; Shutdown returns when no responder runs any more.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "compat/atl/atl.h"
#include "host/http/HttpEngine.h"
#include "idl/HttpSvrLib.h"

namespace haulhost {

class HttpServer : public CComObjectRootEx<CComMultiThreadModel>, public HttpSvrLib::IHttpServer {
 public:
  BEGIN_COM_MAP(HttpServer)
  COM_INTERFACE_ENTRY(HttpSvrLib::IHttpServer)
  END_COM_MAP()

  // A new server, not yet listening; the caller holds the one reference.
  static HRESULT Create(const HttpEngineOptions& options, HttpServer** server);

  // Listens; false with a reason when the address cannot be used.
  bool Start(std::string* error);
  // Stops listening, waits for running responders and releases every registration.
  void Shutdown();
  std::string BaseUrl() const;

  void FinalRelease() { Shutdown(); }

  // IHttpServer
  HRESULT GetUrlCount(ULONG* count) override;
  HRESULT GetUrl(ULONG index, BSTR* url) override;
  HRESULT RegisterResponder(HttpSvrLib::IHttpResponder* responder, BSTR method, BSTR path, BSTR extra,
                            LONG* cookie) override;
  HRESULT UnregisterResponder(LONG cookie) override;
  HRESULT SetResponderSecurity(HttpSvrLib::IHttpSecurity* security, LONG cookie) override;
  // No option changes how this server answers; options are kept with the registration.
  HRESULT SetResponderOption(LONG option, LONG cookie) override;

 private:
  struct Registration {
    LONG cookie = 0;
    std::string method;
    std::string path;  // empty: every path
    CComPtr<HttpSvrLib::IHttpResponder> responder;
    CComPtr<HttpSvrLib::IHttpSecurity> security;
    std::vector<LONG> options;
  };

  bool Dispatch(const std::shared_ptr<HttpExchange>& exchange);
  Registration* FindLocked(LONG cookie);

  HttpEngineOptions options_;
  std::unique_ptr<HttpEngine> engine_;
  mutable std::mutex mutex_;
  std::vector<Registration> registrations_;
  // Cookies that Shutdown let go: unregistering one of them has nothing left to do.
  std::vector<LONG> dropped_;
  LONG nextCookie_ = 1;
  bool listening_ = false;
  bool shutDown_ = false;
  std::string baseUrl_;
};

}  // namespace haulhost
