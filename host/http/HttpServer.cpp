#include "host/http/HttpServer.h"

#include <algorithm>
#include <new>

#include "compat/atl/make_com_object.h"
#include "compat/base/utf.h"
#include "host/http/HttpMessageObjects.h"

namespace haulhost {

using namespace HttpSvrLib;

HRESULT HttpServer::Create(const HttpEngineOptions& options, HttpServer** server) {
  return MakeComObject<HttpServer>(server, [&](HttpServer& object) { object.options_ = options; });
}

bool HttpServer::Start(std::string* error) {
  std::lock_guard lock(mutex_);
  if (engine_ || shutDown_) {
    if (error) *error = "the server was started before";
    return false;
  }
  auto engine = std::make_unique<HttpEngine>(
      options_, [this](const std::shared_ptr<HttpExchange>& x) { return Dispatch(x); });
  if (!engine->Start(error)) return false;
  baseUrl_ = engine->BaseUrl();
  engine_ = std::move(engine);
  listening_ = true;
  return true;
}

void HttpServer::Shutdown() {
  std::unique_ptr<HttpEngine> engine;
  {
    std::lock_guard lock(mutex_);
    shutDown_ = true;
    listening_ = false;
    engine = std::move(engine_);
  }
  // Outside the lock: a running responder may still register or unregister.
  if (engine) engine->Stop();
  std::vector<Registration> released;
  {
    std::lock_guard lock(mutex_);
    released.swap(registrations_);
    // Kept so that the owners' later unregistering succeeds; short of memory, that answer is
    // E_INVALIDARG, which a stopping owner ignores, and the stop goes on.
    try {
      for (const auto& r : released) dropped_.push_back(r.cookie);
    } catch (const std::bad_alloc&) {
    }
  }
  // Releasing a responder may run its destructor, which may call back into this server.
  released.clear();
}

std::string HttpServer::BaseUrl() const {
  std::lock_guard lock(mutex_);
  return baseUrl_;
}

HRESULT HttpServer::GetUrlCount(ULONG* count) {
  if (!count) return E_POINTER;
  std::lock_guard lock(mutex_);
  *count = listening_ ? 1 : 0;
  return S_OK;
}

HRESULT HttpServer::GetUrl(ULONG index, BSTR* url) {
  if (!url) return E_POINTER;
  *url = nullptr;
  std::lock_guard lock(mutex_);
  if (!listening_ || index != 0) return E_INVALIDARG;
  std::u16string wide = compat::Utf8ToUtf16Lossy(baseUrl_);
  *url = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
  return *url ? S_OK : E_OUTOFMEMORY;
}

HRESULT HttpServer::RegisterResponder(IHttpResponder* responder, BSTR method, BSTR path, BSTR /*extra*/,
                                      LONG* cookie) {
  if (!cookie) return E_POINTER;
  *cookie = 0;
  if (!responder || !method) return E_INVALIDARG;
  try {
    auto methodText = compat::Utf16ToUtf8Strict(std::u16string_view(method, SysStringLen(method)));
    auto pathText =
        path ? compat::Utf16ToUtf8Strict(std::u16string_view(path, SysStringLen(path))) : std::string();
    if (!methodText || methodText->empty() || !pathText) return E_INVALIDARG;
    std::lock_guard lock(mutex_);
    if (shutDown_) return E_UNEXPECTED;
    Registration r;
    r.cookie = nextCookie_++;
    if (nextCookie_ <= 0) nextCookie_ = 1;
    r.method = std::move(*methodText);
    r.path = std::move(*pathText);
    r.responder = responder;
    const LONG given = r.cookie;
    registrations_.push_back(std::move(r));
    // The cookie is handed out only for a registration that is in place.
    *cookie = given;
    return S_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HttpServer::Registration* HttpServer::FindLocked(LONG cookie) {
  for (auto& r : registrations_)
    if (r.cookie == cookie) return &r;
  return nullptr;
}

HRESULT HttpServer::UnregisterResponder(LONG cookie) {
  Registration removed;
  {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(registrations_.begin(), registrations_.end(),
                           [cookie](const Registration& r) { return r.cookie == cookie; });
    if (it == registrations_.end()) {
      auto gone = std::find(dropped_.begin(), dropped_.end(), cookie);
      if (gone == dropped_.end()) return E_INVALIDARG;
      dropped_.erase(gone);
      return S_OK;
    }
    removed = std::move(*it);
    registrations_.erase(it);
  }
  // removed goes out of scope here, after the lock: see Shutdown.
  return S_OK;
}

HRESULT HttpServer::SetResponderSecurity(IHttpSecurity* security, LONG cookie) {
  CComPtr<IHttpSecurity> previous;
  std::lock_guard lock(mutex_);
  Registration* r = FindLocked(cookie);
  if (!r) return E_INVALIDARG;
  previous = std::move(r->security);
  r->security = security;
  return S_OK;
}

HRESULT HttpServer::SetResponderOption(LONG option, LONG cookie) {
  std::lock_guard lock(mutex_);
  Registration* r = FindLocked(cookie);
  if (!r) return E_INVALIDARG;
  try {
    r->options.push_back(option);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

bool HttpServer::Dispatch(const std::shared_ptr<HttpExchange>& exchange) {
  CComPtr<IHttpResponder> responder;
  {
    const std::string path = exchange->Path();
    std::lock_guard lock(mutex_);
    // A registration for the exact path comes before one for every path.
    for (const auto& r : registrations_) {
      if (r.method != exchange->Method()) continue;
      if (r.path == path) {
        responder = r.responder;
        break;
      }
      if (r.path.empty() && !responder) responder = r.responder;
    }
  }
  if (!responder) {
    exchange->SetStatus("404");
    return true;
  }
  CComPtr<IHttpRequest> request;
  CComPtr<IHttpResponse> response;
  HRESULT hr = CreateHttpRequest(exchange, &request);
  if (SUCCEEDED(hr)) hr = CreateHttpResponse(exchange, &response);
  // The responder is held here, so unregistering it meanwhile cannot release it under us.
  if (SUCCEEDED(hr)) hr = responder->Respond(request, response);
  if (hr == E_OUTOFMEMORY) exchange->FailedAllocation();
  return SUCCEEDED(hr);
}

}  // namespace haulhost
