/*
 * Runs the streaming server's life cycle and the lookups that requests need. Start registers the
 * responders and fills the format list, AddResolver fills the resolver list, and Activate gives
 * each resolver still listed an exporter; Deactivate takes the exporters away again. For a
 * request, ParseResourceUrl yields the index, id and format that ResolveResource and GetTranscoder
 * work with. Positions in both lists are part of the URLs handed out, so entries must keep their
 * place. The class lock guards this state, and resolvers are called through the Global Interface
 * Table.
 */
#include "server/ZrvStreamhaulServer.h"

#include <optional>

#include "compat/base/text.h"
#include "logging/CatchChain.h"
#include "server/base/HttpError.h"
#include "server/base/LogSites.h"
#include "server/base/OutsideObjects.h"
#include "server/ProtocolInfoOps.h"
#include "server/ResourceUrlScheme.h"
#include "server/ZrvHaulservCap.h"
#include "server/ZrvResExporter.h"

namespace {

// Used for the POST registration and for the exporters' authentication URI, so that both name the
// same path.
constexpr std::u16string_view kAuthenticationPath = u"/XLTP.cgi";
// The option every registration gets.
constexpr LONG kResponderOption = 5;

using ClassLock = std::lock_guard<std::recursive_mutex>;

// _pAtlModule is null outside the module object's lifetime; a call then gets E_UNEXPECTED.
HRESULT GetGlobalInterfaceTable(IGlobalInterfaceTable** git) {
  if (!_pAtlModule) return E_UNEXPECTED;
  return _pAtlModule->GetGITPtr(git);
}

// Raises when the registration fails, so a cookie that is returned can be given back to
// UnregisterResponder.
LONG Register(HttpSvrLib::IHttpServer* http, HttpSvrLib::IHttpResponder* responder, const char16_t* method,
              const char16_t* path) {
  _bstr_t m(method), p(path), extra(u"");
  LONG cookie = 0;
  Check(http->RegisterResponder(responder, m, p, extra, &cookie), http);
  return cookie;
}

}  // namespace

HRESULT CZrvStreamhaulServer::SessionResponder::QueryInterface(REFIID iid, void** object) {
  if (!object) return E_POINTER;
  // IUnknown here is this part's own pointer, although its references count on the server. The
  // server's other interfaces cannot be reached from it.
  if (iid == IID_IUnknown || iid == HttpSvrLib::IHttpResponder::kIid) {
    *object = static_cast<HttpSvrLib::IHttpResponder*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

CZrvStreamhaulServer::CZrvStreamhaulServer() = default;

HRESULT CZrvStreamhaulServer::FinalConstruct() {
  HRESULT hr = CreateOutsideObject(CLSID_TranscodeHost, ITranscodeHost::kIid,
                                   reinterpret_cast<void**>(&m_transcodeHost));
  if (FAILED(hr)) {
    m_transcodeHost = nullptr;
    return hr;
  }
  // With the free-threaded marshaler, callers in any apartment of the process get a direct
  // pointer. Calls can therefore arrive on several threads at once, which is why the state is
  // locked and the resolvers sit in the Global Interface Table.
  return CoCreateFreeThreadedMarshaler(GetControllingUnknown(), &m_marshaler.p);
}

void CZrvStreamhaulServer::FinalRelease() {
  try {
    UnregisterResponders();
  } catch (...) {
    // The HTTP server may be gone already.
  }
  m_marshaler.Release();
  m_formats.clear();
  m_hook.Release();
  CComPtr<IGlobalInterfaceTable> git;
  // The table holds its own reference to each resolver until the cookie is revoked, so this must
  // come before the list is cleared. Removed entries have cookie 0 and are skipped.
  if (SUCCEEDED(GetGlobalInterfaceTable(&git)))
    for (ResolverEntry& entry : m_resolvers)
      if (entry.cookie) git->RevokeInterfaceFromGlobal(entry.cookie);
  m_resolvers.clear();
  m_transcodeHost.Release();
  m_httpServer.Release();
}

void CZrvStreamhaulServer::UnregisterResponders() {
  // A cookie is zeroed only once its own call has succeeded, so after a failure the next call goes
  // on with what is left. With cookies 7, 0, 9 the middle one is skipped; with all at 0, as in the
  // first Start, m_httpServer may still be null.
  for (LONG& cookie : m_cookies) {
    if (!cookie) continue;
    HttpSvrLib::IHttpServer* http = Need(m_httpServer.p);
    Check(http->UnregisterResponder(cookie), http);
    cookie = 0;
  }
}

CComPtr<IZrvResResolver> CZrvStreamhaulServer::GetResolver(DWORD cookie) {
  CComPtr<IGlobalInterfaceTable> git;
  CComPtr<IZrvResResolver> resolver;
  // Fetched anew for each use, because the table gives a pointer that is valid in the calling
  // thread's apartment. Cookie 0, a missing table and a failed lookup all give null.
  if (!cookie || FAILED(GetGlobalInterfaceTable(&git)) ||
      FAILED(git->GetInterfaceFromGlobal(cookie, IZrvResResolver::kIid, reinterpret_cast<void**>(&resolver))))
    return nullptr;
  return resolver;
}

HRESULT CZrvStreamhaulServer::Start(HttpSvrLib::IHttpServer* server, BSTR configuration,
                                    HttpSvrLib::IHttpSecurity* security) {
  ClassLock lock(m_lock);
  if (!configuration || !server) return E_INVALIDARG;
  try {
    CComPtr<HttpSvrLib::IHttpServer> given;
    HRESULT hr = server->QueryInterface(HttpSvrLib::IHttpServer::kIid, reinterpret_cast<void**>(&given));
    // E_NOINTERFACE passes and leaves given null; Need then raises E_POINTER below.
    if (FAILED(hr) && hr != E_NOINTERFACE) _com_issue_errorex(hr, server, IID_IUnknown);
    // The old cookies were issued by the old HTTP server, so they go back before m_httpServer is
    // replaced.
    UnregisterResponders();
    m_httpServer = given;

    HttpSvrLib::IHttpServer* http = Need(m_httpServer.p);
    // Each cookie is stored as soon as it is issued, so if a later step raises, the next Start can
    // still unregister the earlier ones.
    m_cookies[kGet] = Register(http, this, u"GET", u"");
    m_cookies[kHead] = Register(http, this, u"HEAD", u"");
    m_cookies[kPost] = Register(http, &m_sessionResponder, u"POST", kAuthenticationPath.data());
    for (LONG cookie : m_cookies) Check(http->SetResponderOption(kResponderOption, cookie), http);
    Check(m_transcodeHost->Configure(configuration), m_transcodeHost.p);
    for (LONG cookie : m_cookies) Check(http->SetResponderSecurity(security, cookie), http);

    // Appended, never rebuilt: "/t/" URLs handed out before name the same entries after.
    hr = BuildFormatList(m_transcodeHost, m_formats);
    if (FAILED(hr)) return hr;
    // Set last, so that a first Start that fails leaves the methods that test it refusing with
    // E_FAIL.
    m_started = true;
    return S_OK;
  }
  LOG_CATCH_RETURN_AT(log_site::kServerStart)
}

HRESULT CZrvStreamhaulServer::Activate() {
  ClassLock lock(m_lock);
  if (!m_started) return E_FAIL;
  try {
    if (m_resolvers.empty()) throw E_FAIL;
    HttpSvrLib::IHttpServer* http = Need(m_httpServer.p);
    ULONG count = 0;
    Check(http->GetUrlCount(&count), http);
    if (count == 0) throw E_FAIL;
    std::vector<std::u16string> baseUrls;
    for (ULONG i = 0; i < count; ++i) {
      BSTR url = nullptr;
      HRESULT hr = http->GetUrl(i, &url);
      // Takes over the string without copying it, before hr is checked, so it is freed on failure
      // too. A null URL has length 0 and is refused like an empty one.
      _bstr_t held(url, false);
      Check(hr, http);
      if (held.length() == 0) throw E_FAIL;
      baseUrls.emplace_back(url, held.length());
    }

    for (size_t i = 0; i < m_resolvers.size(); ++i) {
      const ResolverEntry& entry = m_resolvers[i];
      // Removed entries are skipped but still counted: with entries 0, 1 (removed) and 2, the
      // exporters get the indexes 0 and 2.
      if (!entry.key) continue;
      CComPtr<IZrvResExporter> held;
      HRESULT hr = MakeComObject<CZrvResExporter>(&held, [&](CZrvResExporter& exporter) {
        if (FAILED(exporter.Initialize(baseUrls, kAuthenticationPath, static_cast<int32_t>(i), m_transcodeHost,
                                       m_formats)))
          throw E_FAIL;
      });
      if (FAILED(hr)) throw hr;
      CComPtr<IZrvResResolver> resolver = GetResolver(entry.cookie);
      if (!resolver) throw E_FAIL;
      // The class lock is held during this call. It is recursive, so a resolver may call back into
      // the server on this thread, while other threads wait.
      if (FAILED(resolver->SetExporter(held))) throw E_FAIL;
    }
    // Replaced rather than reset: requests that still hold the old object go on seeing it
    // cancelled. An Activate with no Deactivate before it keeps the current one.
    if (m_conversionWaits->Cancelled()) m_conversionWaits = std::make_shared<conversion::WaitCancel>();
    m_active = true;
    return S_OK;
  }
  LOG_CATCH_RETURN_AT(log_site::kServerActivate)
}

HRESULT CZrvStreamhaulServer::Deactivate() {
  ClassLock lock(m_lock);
  if (!m_started) return E_FAIL;
  // Requests waiting for a conversion are refused now, so that a shutdown never waits on
  // them; a failing resolver below must not keep them waiting either.
  m_conversionWaits->Cancel();
  try {
    for (const ResolverEntry& entry : m_resolvers) {
      if (!entry.key) continue;
      CComPtr<IZrvResResolver> resolver = GetResolver(entry.cookie);
      if (!resolver) throw E_FAIL;
      if (FAILED(resolver->SetExporter(nullptr))) throw E_FAIL;
    }
    // Reached only when each listed resolver has given up its exporter; after a failure the
    // resolver list stays closed to changes and Deactivate can be called again.
    m_active = false;
    return S_OK;
  }
  LOG_CATCH_RETURN_AT(log_site::kServerDeactivate)
}

std::shared_ptr<conversion::WaitCancel> CZrvStreamhaulServer::ConversionWaits() {
  // Activate may replace the pointer, so it is copied under the lock; the caller's copy keeps the
  // object alive afterwards.
  ClassLock lock(m_lock);
  return m_conversionWaits;
}

HRESULT CZrvStreamhaulServer::AddResolver(IDispatch* resolver) {
  ClassLock lock(m_lock);
  // Exporters are handed out by Activate alone, so a resolver added while active would have none.
  if (!m_started || m_active) return E_FAIL;
  if (!resolver) return E_INVALIDARG;
  try {
    CComPtr<IZrvResResolver> face;
    Check(resolver->QueryInterface(IZrvResResolver::kIid, reinterpret_cast<void**>(&face)), resolver);
    Need(face.p);
    // A resolver the table cannot hold could never resolve: the caller hears of it now
    // rather than through a failing Activate.
    CComPtr<IGlobalInterfaceTable> git;
    HRESULT hr = GetGlobalInterfaceTable(&git);
    if (FAILED(hr)) throw hr;
    DWORD cookie = 0;
    hr = git->RegisterInterfaceInGlobal(face, IZrvResResolver::kIid, &cookie);
    if (FAILED(hr)) throw hr;
    try {
      m_resolvers.push_back(ResolverEntry{resolver, cookie});
    } catch (...) {
      // Otherwise the table would keep the resolver referenced under a cookie that nobody holds.
      git->RevokeInterfaceFromGlobal(cookie);
      throw;
    }
    return S_OK;
  }
  LOG_CATCH_RETURN_AT(log_site::kServerAddResolver)
}

HRESULT CZrvStreamhaulServer::RemoveResolver(IDispatch* resolver) {
  ClassLock lock(m_lock);
  if (!m_started || m_active) return E_FAIL;
  if (!resolver) return E_INVALIDARG;
  try {
    for (ResolverEntry& entry : m_resolvers) {
      // Compares pointer values, so the caller must pass the same IDispatch pointer as to
      // AddResolver. Of a resolver added twice, one call removes the first entry.
      if (entry.key.p != resolver) continue;
      entry.key.Release();
      CComPtr<IGlobalInterfaceTable> git;
      if (entry.cookie && SUCCEEDED(GetGlobalInterfaceTable(&git))) git->RevokeInterfaceFromGlobal(entry.cookie);
      // The emptied entry stays in the list: its old URLs fail in GetResolver, and later resolvers
      // keep their index.
      entry.cookie = 0;
      return S_OK;
    }
    throw E_INVALIDARG;
  }
  LOG_CATCH_RETURN_AT(log_site::kServerRemoveResolver)
}

HRESULT CZrvStreamhaulServer::GetServerCap(IZrvHaulservCap** cap) {
  ClassLock lock(m_lock);
  if (!m_started) return E_FAIL;
  if (!cap) return E_POINTER;
  *cap = nullptr;
  try {
    HRESULT hr = MakeComObject<CZrvHaulservCap>(
        cap, [&](CZrvHaulservCap& object) { object.SetFormats(MergeFormatList(m_formats)); });
    if (FAILED(hr)) throw hr;
    return S_OK;
  }
  LOG_CATCH_RETURN_AT(log_site::kServerGetServerCap)
}

HRESULT CZrvStreamhaulServer::SetResponseHook(IResponseHook* hook) {
  ClassLock lock(m_lock);
  if (!hook) return E_INVALIDARG;
  try {
    // An object that is no hook leaves none set.
    m_hook = QueryOptional<IResponseHook>(hook);
    return S_OK;
  }
  LOG_CATCH_RETURN_AT(log_site::kServerSetResponseHook)
}

HRESULT CZrvStreamhaulServer::ParseResourceUrl(std::string_view target, ResourceUrl& url) {
  ClassLock lock(m_lock);
  // Cleared first and filled only by the move at the end, so a refusal or an exception never
  // leaves a half-filled result.
  url = ResourceUrl{};
  // The list size bounds the "/t/" position: with four entries "/0/id/t/3" names the last and
  // "/0/id/t/4" raises, so the index used below is in range.
  std::optional<ResourceTarget> named = ParseResourceTarget(target, m_formats.size());
  if (!named) return E_INVALIDARG;

  ResourceUrl parsed;
  parsed.resolverIndex = named->resolverIndex;
  parsed.id = std::move(named->id);
  if (!named->direct) {
    const FormatEntry& entry = m_formats[named->formatIndex];
    IMediaFormat* source = Need(entry.format.p);
    // The caller gets a new object with the entry's values, not the entry's own, so changes to it
    // do not reach the shared list.
    parsed.format = CreateOutsideObject<IMediaFormat>(CLSID_MediaFormat);
    IMediaFormat* format = Need(parsed.format.p);
    PutFlag(format, &IMediaFormat::put_ByteRangesSupported, GetFlag(source, &IMediaFormat::get_ByteRangesSupported));
    PutFlag(format, &IMediaFormat::put_TimeSeekSupported, GetFlag(source, &IMediaFormat::get_TimeSeekSupported));
    PutFlag(format, &IMediaFormat::put_Converted, GetFlag(source, &IMediaFormat::get_Converted));
    PutText(format, &IMediaFormat::put_MimeType, GetText(source, &IMediaFormat::get_MimeType));
    PutText(format, &IMediaFormat::put_ProfileName, GetText(source, &IMediaFormat::get_ProfileName));
    _variant_t speeds;
    Check(source->get_PlaySpeeds(&speeds), source);
    Check(format->put_PlaySpeeds(speeds), format);
    parsed.descriptor = CreateOutsideObject<IProtocolInfo>(CLSID_ProtocolInfo);
    PutText(parsed.descriptor.p, &IProtocolInfo::put_ProtocolInfo,
            GetText(entry.descriptor.p, &IProtocolInfo::get_ProtocolInfo));
    parsed.direct = false;
  } else {
    parsed.format = CreateOutsideObject<IMediaFormat>(CLSID_MediaFormat);
    IMediaFormat* format = Need(parsed.format.p);
    PutFlag(format, &IMediaFormat::put_Converted, named->converted ? VARIANT_TRUE : VARIANT_FALSE);
    PutText(format, &IMediaFormat::put_MimeType, named->mimeType);
    PutText(format, &IMediaFormat::put_ProfileName, named->profile);
    // A direct URL carries just the converted flag, MIME type and profile, so the two seek flags
    // are fixed here.
    PutFlag(format, &IMediaFormat::put_ByteRangesSupported, VARIANT_TRUE);
    PutFlag(format, &IMediaFormat::put_TimeSeekSupported, VARIANT_FALSE);
    parsed.descriptor = MakeDirectDescriptor(named->mimeType, named->profile, named->converted);
    parsed.direct = true;
  }
  url = std::move(parsed);
  return S_OK;
}

bool CZrvStreamhaulServer::ResolveResource(int32_t resolverIndex, std::u16string_view id, VARIANT* source,
                                           HRESULT* result) {
  HRESULT ignored;
  HRESULT& hr = result ? *result : ignored;
  // Stands until a resolver is really asked; only Resolve overwrites it.
  hr = E_INVALIDARG;
  ClassLock lock(m_lock);
  // The cast lets one comparison refuse negative indexes too: -1 becomes 4294967295.
  if (!source || m_resolvers.empty() || static_cast<uint32_t>(resolverIndex) >= m_resolvers.size()) return false;
  CComPtr<IZrvResResolver> resolver = GetResolver(m_resolvers[static_cast<uint32_t>(resolverIndex)].cookie);
  if (!resolver) return false;
  _bstr_t text(std::u16string(id).c_str());
  hr = resolver->Resolve(text, source);
  return SUCCEEDED(hr);
}

CComPtr<ITranscoder> CZrvStreamhaulServer::GetTranscoder(const VARIANT& source, IMediaFormat* format) {
  ClassLock lock(m_lock);
  ITranscodeHost* host = Need(m_transcodeHost.p);
  VARIANT_BOOL can = VARIANT_FALSE;
  // The host gets a temporary copy of the source in each call, so the caller's VARIANT stays as it
  // was.
  Check(host->CanTranscode(_variant_t(source), format, &can), host);
  if (can == 0) throw HTTP_ERROR_BAD_REQUEST;
  CComPtr<ITranscoder> transcoder;
  Check(host->CreateTranscoder(_variant_t(source), format, &transcoder), host);
  // A success that yields no transcoder counts as a refusal.
  if (!transcoder) throw HTTP_ERROR_BAD_REQUEST;
  return transcoder;
}

bool CZrvStreamhaulServer::AuthorizeProtectedStream(ITranscoder* transcoder, std::u16string_view url,
                                                    std::u16string_view transactionId) {
  ClassLock lock(m_lock);
  if (transactionId.empty()) return false;
  std::u16string sessionId = m_sessions.LookupSessionId(transactionId, url);
  if (sessionId.empty()) return false;
  CComPtr<IStreamSession> session = QueryOptional<IStreamSession>(transcoder);
  // A transcoder that cannot take a session id is refused even when the session is live.
  if (!session) return false;
  std::array<BYTE, 16> bytes = CXltpSessionManager::SessionIdBytes(sessionId);
  Check(session->SetSessionId(bytes.data()), session.p);
  return true;
}
