// The request target of a GET or HEAD, as the streaming server reads it back into a resource:
// a server started in this process on a stand-in HTTP server with one base URL, one resolver
// and the host's components stood in for (the module object every object locks comes from
// tests/server/TestModule.cpp). Whatever parses must also resolve without harm, and
// the URL the exporter would write for it must parse back to the same resource.
#include <stdexcept>

#include "fuzz/FuzzSupport.h"
#include "fuzz/ServerFixture.h"
#include "server/ZrvResExporter.h"
#include "server/ZrvStreamhaulServer.h"
#include "tests/support/HostDoubles.h"

namespace {

constexpr char16_t kBase[] = u"http://127.0.0.1:8080/";

struct Setup {
  doubles::Components components;
  CComPtr<doubles::HttpServer> http = doubles::New<doubles::HttpServer>();
  CComPtr<doubles::Resolver> resolver = doubles::New<doubles::Resolver>();
  CComPtr<CZrvStreamhaulServer> server;
  CComPtr<CZrvResExporter> exporter;  // one of resolver 0, to write URLs as the server hands them out
  int32_t formatCount = 0;

  Setup() {
    components.host->formats = {
        doubles::Unk(MakeFormat(u"audio/L16;rate=44100;channels=2", u"LPCM")),
        doubles::Unk(MakeFormat(u"video/mpeg", std::nullopt)),
    };
    resolver->paths = {{u"a", u"/media/a.jpg"}, {u"dir/b c.mp3", u"/media/dir/b c.mp3"}};
    server = fuzz::StartServer(http, resolver, u"configuration");

    CComObject<CZrvResExporter>* made = nullptr;
    FUZZ_CHECK(CComObject<CZrvResExporter>::CreateInstance(&made) == S_OK);
    exporter = made;
    FUZZ_CHECK(exporter->Initialize({kBase}, u"/XLTP.cgi", 0, components.host, {}) == S_OK);

    for (;; ++formatCount) {
      ResourceUrl url;
      try {
        if (server->ParseResourceUrl("/0/x/t/" + std::to_string(formatCount), url) != S_OK) break;
      } catch (const std::out_of_range&) {
        break;
      }
    }
    FUZZ_CHECK(formatCount > 2);
  }
  // The registrations hold the server: drop them first, as a host shuts its HTTP server down.
  ~Setup() {
    server->Deactivate();
    http->Shutdown();
  }

  static CComPtr<doubles::MediaFormat> MakeFormat(std::u16string mime, std::optional<std::u16string> profile) {
    auto f = doubles::New<doubles::MediaFormat>();
    f->mimeType = std::move(mime);
    f->profile = std::move(profile);
    f->converted = VARIANT_TRUE;
    f->byteRanges = VARIANT_TRUE;
    return f;
  }
};

std::u16string Get(IMediaFormat* format, HRESULT (IMediaFormat::*getter)(BSTR*)) {
  BSTR b = nullptr;
  FUZZ_CHECK((format->*getter)(&b) == S_OK);
  std::u16string s = doubles::Text(b);
  SysFreeString(b);
  return s;
}

std::u16string Descriptor(IProtocolInfo* descriptor) {
  BSTR b = nullptr;
  FUZZ_CHECK(descriptor->get_ProtocolInfo(&b) == S_OK);
  std::u16string s = doubles::Text(b);
  SysFreeString(b);
  return s;
}

// What ParseResourceUrl may raise: a malformed escape, a position outside the format list.
bool Parse(CZrvStreamhaulServer* server, std::string_view target, ResourceUrl& url) {
  try {
    return server->ParseResourceUrl(target, url) == S_OK;
  } catch (HRESULT hr) {
    FUZZ_CHECK(hr == E_INVALIDARG);
  } catch (const std::out_of_range&) {
  }
  FUZZ_CHECK(url.format == nullptr);
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Setup setup;
  std::string_view target = fuzz::Bytes(data, size);

  ResourceUrl url;
  if (!Parse(setup.server, target, url)) return 0;
  FUZZ_CHECK(url.format != nullptr && url.descriptor != nullptr);

  _variant_t source;
  if (setup.server->ResolveResource(url.resolverIndex, url.id, &source)) FUZZ_CHECK(source.vt == VT_BSTR);

  // The URL the exporter writes for this resource names it again.
  std::u16string mime = Get(url.format, &IMediaFormat::get_MimeType);
  std::u16string profile = Get(url.format, &IMediaFormat::get_ProfileName);
  std::u16string again;
  if (url.direct) {
    VARIANT_BOOL converted = VARIANT_FALSE;
    FUZZ_CHECK(url.format->get_Converted(&converted) == S_OK);
    again = setup.exporter->BuildDirectUrl(url.id, mime, profile, converted != 0, kBase);
  } else {
    std::optional<int32_t> index;
    for (int32_t i = 0; i < setup.formatCount && !index; ++i) {
      ResourceUrl entry;
      FUZZ_CHECK(Parse(setup.server, "/0/x/t/" + std::to_string(i), entry));
      if (Descriptor(entry.descriptor) == Descriptor(url.descriptor)) index = i;
    }
    FUZZ_CHECK(index.has_value());
    again = setup.exporter->BuildFormatUrl(url.id, kBase, *index);
  }
  std::optional<std::string> text = compat::Utf16ToUtf8Strict(again);
  FUZZ_CHECK(text.has_value());
  ResourceUrl back;
  FUZZ_CHECK(Parse(setup.server, *text, back));
  FUZZ_CHECK(back.resolverIndex == 0 && back.id == url.id && back.direct == url.direct);
  FUZZ_CHECK(Get(back.format, &IMediaFormat::get_MimeType) == mime);
  FUZZ_CHECK(Get(back.format, &IMediaFormat::get_ProfileName) == profile);
  FUZZ_CHECK(Descriptor(back.descriptor) == Descriptor(url.descriptor));
  return 0;
}
