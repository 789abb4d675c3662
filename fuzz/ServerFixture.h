// What the fuzz programs that drive a real streaming server give it: three transcode formats
// (LPCM, an MPEG video without ranges, protected audio), a plain file and a small picture, and
// a resolver that names them, a missing file and a transcoded song.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "fuzz/ScratchFile.h"
#include "server/ZrvStreamhaulServer.h"
#include "tests/support/BytePattern.h"
#include "tests/support/HostDoubles.h"

namespace fuzz {

using haulserv::test::Pattern;

// A 2x2 24-bit BMP: the picture a JPEG output is converted from.
inline std::string SmallBmp() {
  std::string b = {'B', 'M'};
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<char>(v >> (8 * i)));
  };
  auto u16 = [&](uint16_t v) {
    b.push_back(static_cast<char>(v));
    b.push_back(static_cast<char>(v >> 8));
  };
  u32(54 + 16), u32(0), u32(54);
  u32(40), u32(2), u32(2), u16(1), u16(24), u32(0), u32(16), u32(2835), u32(2835), u32(0), u32(0);
  for (int row = 0; row < 2; ++row) b.append("\x10\x80\xF0\x40\x20\xC0\0\0", 8);
  return b;
}

inline CComPtr<doubles::MediaFormat> Format(std::u16string mime, std::optional<std::u16string> profile,
                                            bool timeSeek, bool byteRanges) {
  auto f = doubles::New<doubles::MediaFormat>();
  f->mimeType = std::move(mime);
  f->profile = std::move(profile);
  f->converted = VARIANT_TRUE;
  f->byteRanges = byteRanges ? VARIANT_TRUE : VARIANT_FALSE;
  f->timeSeek = timeSeek ? VARIANT_TRUE : VARIANT_FALSE;
  return f;
}

// Fills the components' formats, writes the two files and names them to the resolver.
struct ServerFixture {
  ScratchFile file{"a.bin"};
  ScratchFile picture{"p.bmp"};

  void Fill(doubles::Components& components, doubles::Resolver& resolver) {
    components.host->formats = {
        doubles::Unk(Format(u"audio/L16;rate=44100;channels=2", u"LPCM", true, true)),
        doubles::Unk(Format(u"video/mpeg", std::nullopt, true, false)),
        doubles::Unk(Format(u"audio/x-lockmere", std::nullopt, false, true)),
    };
    file.Write(Pattern(1000));
    picture.Write(SmallBmp());
    resolver.paths = {{u"a.bin", file.Path()},
                      {u"p.bmp", picture.Path()},
                      {u"missing", u"/nonexistent/haulserv-fuzz/missing.bin"},
                      {u"song", u"/media/song.wav"}};
  }
};

// A streaming server that `prepare` sets up, then started on `http` with the configuration
// text, given the resolver and activated.
template <typename Prepare>
CComPtr<CZrvStreamhaulServer> StartServer(HttpSvrLib::IHttpServer* http, IDispatch* resolver,
                                          const char16_t* configuration, Prepare&& prepare) {
  CComObject<CZrvStreamhaulServer>* object = nullptr;
  FUZZ_CHECK(CComObject<CZrvStreamhaulServer>::CreateInstance(&object) == S_OK);
  CComPtr<CZrvStreamhaulServer> server = object;
  prepare(*server);
  FUZZ_CHECK(server->Start(http, _bstr_t(configuration), nullptr) == S_OK);
  FUZZ_CHECK(server->AddResolver(resolver) == S_OK);
  FUZZ_CHECK(server->Activate() == S_OK);
  return server;
}

inline CComPtr<CZrvStreamhaulServer> StartServer(HttpSvrLib::IHttpServer* http, IDispatch* resolver,
                                                 const char16_t* configuration) {
  return StartServer(http, resolver, configuration, [](CZrvStreamhaulServer&) {});
}

}  // namespace fuzz
