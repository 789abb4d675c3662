/*
 * Brings one run of the host up, lists what it exports and takes it down again. Start offers the
 * host's components to COM, starts the HTTP server, obtains the streaming server through
 * CreateStreamingServer, hands it that HTTP server and a folder resolver, then activates it.
 * ExportAll belongs after a successful Start, because it works through the exporter the resolver
 * holds, and it turns files of a known media type into listing lines. Stop undoes a complete or a
 * partial start, and Start calls it itself on failure. The free functions register and activate
 * the library and describe exported resources as text.
 */
#include "host/program/HostSession.h"

#include <algorithm>
#include <iterator>

#include "compat/base/text.h"
#include "compat/base/utf.h"
#include "compat/kernel/kernel.h"
#include "compat/registry/registry.h"
#include "host/common/ComText.h"
#include "host/program/LibraryLocation.h"
#include "host/program/ListingText.h"
#include "host/program/MediaTypes.h"
#include "host/transcode/TranscodeHost.h"

namespace haulhost {

namespace {

std::string Utf8(std::u16string_view s) { return compat::Utf16ToUtf8Lossy(s); }

std::string HrText(HRESULT hr) {
  std::string text = "0x" + compat::Utf16ToUtf8Lossy(compat::ToWideHex(static_cast<uint32_t>(hr), false, 8));
  std::u16string message = compat::SystemMessageText(hr);
  if (!message.empty()) text += " " + Utf8(message);
  return text;
}

// Failures that a fresh registration can cure: the class is not in the registry, or the file named
// for it cannot be found. CreateStreamingServer registers and tries once more on these; other
// codes go straight back to its caller.
bool NeedsRegistering(HRESULT hr) {
  return hr == REGDB_E_CLASSNOTREG || hr == CO_E_DLLNOTFOUND ||
         hr == HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND) || hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) ||
         hr == HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
}

HRESULT RegisterLibrary(const std::u16string& library) {
  HMODULE module = LoadLibraryW(library.c_str());
  // HRESULT_FROM_WIN32(0) is S_OK, so a last error of zero would make a failed load look like a
  // success; ERROR_MOD_NOT_FOUND stands in for it.
  if (!module) return HRESULT_FROM_WIN32(GetLastError() ? GetLastError() : ERROR_MOD_NOT_FOUND);
  using RegisterFn = HRESULT (*)();
  auto reg = reinterpret_cast<RegisterFn>(GetProcAddress(module, "DllRegisterServer"));
  // The library stays loaded: activation uses it next.
  return reg ? reg() : CO_E_ERRORINDLL;
}

// The library the registry names for the streaming server's class, as it stands there;
// empty when it names none.
std::u16string RegisteredLibrary() {
  const std::u16string path = u"CLSID\\" + compat::GuidToString(CLSID_ZrvStreamhaulServer) + u"\\InprocServer32";
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return {};
  std::u16string text;
  DWORD type = 0, bytes = 0;
  // The first query passes no buffer and only learns the type and the size in bytes; a value that
  // is not a string counts as no library.
  if (RegQueryValueExW(key, nullptr, nullptr, &type, nullptr, &bytes) == ERROR_SUCCESS &&
      (type == REG_SZ || type == REG_EXPAND_SZ)) {
    // One unit more than the value needs, so the buffer is never empty. For "/a.so" stored with
    // its terminator, bytes is 12: seven units are allocated, six are kept by the resize below,
    // and dropping the trailing NUL leaves five.
    std::u16string data(bytes / sizeof(char16_t) + 1, u'\0');
    if (RegQueryValueExW(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &bytes) ==
        ERROR_SUCCESS) {
      data.resize(std::min<size_t>(bytes / sizeof(char16_t), data.size()));
      while (!data.empty() && data.back() == u'\0') data.pop_back();
      text = std::move(data);
    }
  }
  RegCloseKey(key);
  return text;
}

// The library file whose code serves an object, resolved as ResolveLibrary does.
std::u16string LibraryServing(IUnknown* object) {
  // The object's first method: code of the library that made it.
  const void* code = reinterpret_cast<const void*>((*reinterpret_cast<void* const* const*>(object))[0]);
  HMODULE module = nullptr;
  // FROM_ADDRESS makes the second argument an address inside the module instead of a name.
  // UNCHANGED_REFCOUNT takes no reference on the module, so no FreeLibrary is owed.
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCWSTR>(code), &module))
    return {};
  char16_t file[4096];
  const DWORD n = GetModuleFileNameW(module, file, DWORD(std::size(file)));
  // A result that fills the whole buffer is a truncated path, which could name another file, so it
  // is treated as unknown.
  if (n == 0 || n >= std::size(file)) return {};
  return ResolveLibrary(std::u16string_view(file, n));
}

// The resource's description as one line.
HRESULT DescribeInfo(IZrvExportedResInfo* info, const std::u16string& id, std::string* line) {
  CComBSTR url;
  HRESULT hr = info->get_Url(&url);
  if (FAILED(hr)) return hr;
  CComPtr<IZrvResAttributes> attributes;
  hr = info->get_Attributes(&attributes);
  if (FAILED(hr)) return hr;
  LONG count = 0;
  hr = attributes->get_Count(&count);
  if (FAILED(hr)) return hr;
  std::string protocolInfo, others;
  for (LONG i = 0; i < count; ++i) {
    CComPtr<IZrvResAttribute> attribute;
    hr = attributes->get_Item(CComVariant(i), &attribute);
    if (FAILED(hr)) return hr;
    CComBSTR name, value;
    if (FAILED(hr = attribute->get_Name(&name)) || FAILED(hr = attribute->get_Value(&value))) return hr;
    // The first non-empty protocolInfo gets the fixed second column, wherever it stands among the
    // attributes. A later one is written as name=value with the rest, so a line always begins with
    // URL, protocolInfo and id, even if protocolInfo is empty.
    if (name.View() == u"protocolInfo" && protocolInfo.empty())
      protocolInfo = EscapeListingText(Utf8(value.View()));
    else
      others += "\t" + EscapeListingText(Utf8(name.View())) + "=" + EscapeListingText(Utf8(value.View()));
  }
  *line =
      EscapeListingText(Utf8(url.View())) + "\t" + protocolInfo + "\t" + EscapeListingText(Utf8(id)) + others;
  return S_OK;
}

// Appends one line per resource, all under the same id. It stops at the first failure and returns
// its code; lines appended before that stay in the list.
HRESULT DescribeAll(IZrvExportedResInfos* infos, const std::u16string& id, std::vector<std::string>* lines) {
  LONG count = 0;
  HRESULT hr = infos->get_Count(&count);
  if (FAILED(hr)) return hr;
  for (LONG i = 0; i < count; ++i) {
    CComPtr<IZrvExportedResInfo> info;
    hr = infos->get_Item(CComVariant(i), &info);
    if (FAILED(hr)) return hr;
    std::string line;
    hr = DescribeInfo(info, id, &line);
    if (FAILED(hr)) return hr;
    lines->push_back(std::move(line));
  }
  return S_OK;
}

}  // namespace

HRESULT CreateStreamingServer(const std::u16string& library, IZrvStreamhaulServer** server, std::string* why) {
  *server = nullptr;
  auto fail = [&](HRESULT hr, const std::string& what) {
    if (why) *why = what;
    return hr;
  };
  const std::u16string own = ResolveLibrary(library);
  if (own.empty()) return fail(HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND), "no library at " + Utf8(library));
  // Another install's library, or an older one, beside this program's platform libraries
  // would mix two builds: whatever the registry names, this one is registered in its place.
  const std::u16string registered = RegisteredLibrary();
  // Remembers that this call has already registered the library, so that a failed activation below
  // does not register it a second time.
  bool registeredHere = false;
  // A relative path would be looked for from whatever folder a later run starts in.
  if (registered.empty() || registered.front() != u'/' || ResolveLibrary(registered) != own) {
    HRESULT hr = RegisterLibrary(own);
    if (FAILED(hr))
      return fail(hr, "cannot register " + Utf8(own) +
                          (registered.empty() ? std::string() : " in place of " + Utf8(registered)));
    registeredHere = true;
  }
  HRESULT hr = CoCreateInstance(CLSID_ZrvStreamhaulServer, nullptr, CLSCTX_INPROC_SERVER,
                                IZrvStreamhaulServer::kIid, reinterpret_cast<void**>(server));
  // Reached when the registry already named this very file, yet activation still could not find
  // the class or a file. Registering rewrites the entries, and the second attempt's result is
  // final.
  if (NeedsRegistering(hr) && !registeredHere) {
    hr = RegisterLibrary(own);
    if (FAILED(hr)) return fail(hr, "cannot register " + Utf8(own));
    hr = CoCreateInstance(CLSID_ZrvStreamhaulServer, nullptr, CLSCTX_INPROC_SERVER, IZrvStreamhaulServer::kIid,
                          reinterpret_cast<void**>(server));
  }
  if (FAILED(hr)) return fail(hr, "cannot create the streaming server from " + Utf8(own));
  // Another process may have registered its own library in between.
  const std::u16string serving = LibraryServing(*server);
  // Both paths went through ResolveLibrary, so two links to one file compare equal. An empty
  // answer differs too, since own is not empty here, and the object is released before the failure
  // is reported.
  if (serving != own) {
    (*server)->Release();
    *server = nullptr;
    return fail(CO_E_ERRORINDLL, "the registry gave the streaming server of " +
                                     (serving.empty() ? std::string("an unknown library") : Utf8(serving)) +
                                     ", not of " + Utf8(own));
  }
  return S_OK;
}

bool HostSession::Start(const HostOptions& options, std::string* error) {
  // Each failure exit goes through here: the reason is written first, then Stop takes down
  // whatever was already up. S_OK as the code means the text says it all, and no code is appended.
  auto fail = [&](const std::string& what, HRESULT hr) {
    if (error) *error = what + (hr ? ": " + HrText(hr) : std::string());
    Stop();
    return false;
  };
  auto folder = MediaFolder::Open(options.folder);
  if (!folder) return fail("not a folder: " + Utf8(options.folder), S_OK);

  // The library's outside objects come from here; they must be offered before it is made.
  HRESULT hr = RegisterHostComponents(classes_);
  if (SUCCEEDED(hr)) hr = RegisterTranscodeHost(classes_);
  if (FAILED(hr)) return fail("cannot offer the host components", hr);

  HttpEngineOptions http;
  http.address = options.listen;
  http.port = options.port;
  HttpServer* rawHttp = nullptr;
  hr = HttpServer::Create(http, &rawHttp);
  if (FAILED(hr)) return fail("cannot make the HTTP server", hr);
  // Attach takes over the reference that Create returned without adding another, so releasing
  // http_ later gives back exactly that one. The resolver below is held the same way.
  http_.Attach(rawHttp);
  std::string listenError;
  if (!http_->Start(&listenError)) return fail(listenError, S_OK);

  std::string why;
  hr = CreateStreamingServer(options.library, &server_, &why);
  if (FAILED(hr)) return fail(why, hr);
  hr = server_->Start(http_, CComBSTR(u""), nullptr);
  if (FAILED(hr)) return fail("the streaming server did not start", hr);

  FolderResolver* rawResolver = nullptr;
  hr = FolderResolver::Create(*folder, &rawResolver);
  if (FAILED(hr)) return fail("cannot make the folder resolver", hr);
  resolver_.Attach(rawResolver);
  CComPtr<IDispatch> dispatch;
  // AddResolver takes an IDispatch, so the resolver is asked for that interface; the temporary
  // pointer drops its own reference when Start returns.
  hr = resolver_->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch));
  if (SUCCEEDED(hr)) hr = server_->AddResolver(dispatch);
  if (FAILED(hr)) return fail("the streaming server refused the resolver", hr);
  hr = server_->Activate();
  if (FAILED(hr)) return fail("the streaming server did not activate", hr);
  // Set only once Activate has succeeded, so that Stop after an earlier failure does not
  // deactivate a server that never became active.
  active_ = true;
  return true;
}

void HostSession::ExportAll(std::vector<std::string>* lines, std::vector<std::string>* warnings,
                            const std::function<bool()>& stopped) {
  CComPtr<IZrvResExporter> exporter = resolver_ ? resolver_->Exporter() : nullptr;
  if (!exporter) {
    warnings->push_back("the streaming server handed out no exporter");
    return;
  }
  for (const ListedFile& file : resolver_->folder().ListFiles()) {
    if (stopped && stopped()) return;
    const std::u16string& id = file.id;
    auto type = MediaTypeOf(id);
    // A file whose extension is not in the media type table is left out without a warning.
    if (!type) continue;
    CComBSTR bid(id), reserved(u""), mime(type->mimeType), profile(u""), upnpClass(type->upnpClass);
    CComVariant any;  // VT_EMPTY: every base URL of the resource's scheme
    CComPtr<IZrvExportedResInfos> direct;
    HRESULT hr = exporter->ExportDirect(bid, reserved, mime, profile, VARIANT_FALSE, any, &direct);
    if (SUCCEEDED(hr)) hr = DescribeAll(direct, id, lines);
    // Without its direct form the file is neither published nor offered in converted forms; the
    // loop goes on with the next file.
    if (FAILED(hr)) {
      warnings->push_back("cannot export " + EscapeListingText(Utf8(id)) + ": " + HrText(hr));
      continue;
    }
    // Its URL is handed out: from here on it is served.
    resolver_->Publish(id, file.path);
    CComVariant source;
    // Resolve finds only published ids and answers ERROR_FILE_NOT_FOUND for others, so this has to
    // come after Publish. The path it returns is the source the converted forms are made from.
    hr = resolver_->Resolve(bid, &source);
    CComPtr<IZrvExportedResInfos> formats;
    if (SUCCEEDED(hr)) hr = exporter->ExportFormats(bid, source, upnpClass, VARIANT_FALSE, any, &formats);
    if (SUCCEEDED(hr)) hr = DescribeAll(formats, id, lines);
    // Only the converted forms are lost here: the direct lines are already in the list and the
    // file stays published.
    if (FAILED(hr))
      warnings->push_back("cannot export the converted forms of " + EscapeListingText(Utf8(id)) + ": " +
                          HrText(hr));
  }
}

// Runs after a failed step of Start, on request and from the destructor. The null checks and
// active_ let it work on a half-built session, and on one already stopped.
void HostSession::Stop() {
  if (server_ && active_) server_->Deactivate();
  active_ = false;
  // Shutting the HTTP server down releases the streaming server's registrations, which
  // hold it; then it can go.
  if (http_) http_->Shutdown();
  server_.Release();
  resolver_.Release();
  http_.Release();
  classes_.RevokeAll();
}

}  // namespace haulhost
