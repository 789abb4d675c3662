// A streaming server made in the test process with the host's components stood in for, and
// the helpers its tests share.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/ZrvStreamhaulServer.h"
#include "tests/server/host_doubles.h"

namespace servertest {

inline std::u16string Text(BSTR b) { return doubles::Text(b); }

inline CComPtr<doubles::MediaFormat> Format(std::u16string mime, std::optional<std::u16string> profile,
                                            const char16_t* protocolTag = nullptr) {
  auto f = doubles::New<doubles::MediaFormat>();
  f->mimeType = std::move(mime);
  f->profile = std::move(profile);
  f->converted = VARIANT_TRUE;
  f->byteRanges = VARIANT_TRUE;
  if (protocolTag) f->transportTag = protocolTag;
  return f;
}

// The descriptor's whole protocolInfo string.
inline std::u16string WholeString(IProtocolInfo* descriptor) {
  BSTR text = nullptr;
  EXPECT_EQ(descriptor->get_ProtocolInfo(&text), S_OK);
  std::u16string s = Text(text);
  SysFreeString(text);
  return s;
}

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override { server = NewServer(); }
  // The registrations hold the server, as a real HTTP server's do: shut it down first.
  void TearDown() override {
    http->Shutdown();
    server.Release();
  }

  CComPtr<CZrvStreamhaulServer> NewServer() {
    CComObject<CZrvStreamhaulServer>* object = nullptr;
    EXPECT_EQ(CComObject<CZrvStreamhaulServer>::CreateInstance(&object), S_OK);
    return CComPtr<CZrvStreamhaulServer>(object);
  }

  HRESULT Start(const char16_t* configuration = u"configuration") {
    _bstr_t text(configuration);
    return server->Start(http, text, nullptr);
  }

  // Every entry of the server's format list, as the "/t/" URLs name them.
  std::vector<ResourceUrl> Formats() {
    std::vector<ResourceUrl> list;
    for (int i = 0;; ++i) {
      ResourceUrl url;
      try {
        if (server->ParseResourceUrl("/0/x/t/" + std::to_string(i), url) != S_OK) break;
      } catch (const std::out_of_range&) {
        break;
      }
      list.push_back(std::move(url));
    }
    return list;
  }

  std::vector<std::u16string> FormatStrings() {
    std::vector<std::u16string> out;
    for (const auto& url : Formats()) out.push_back(WholeString(url.descriptor));
    return out;
  }

  doubles::Components components;
  CComPtr<doubles::HttpServer> http = doubles::New<doubles::HttpServer>();
  CComPtr<CZrvStreamhaulServer> server;
};

// The strings the server makes for its eleven image outputs, by their place in the built-in
// list (1 to 11).
inline std::u16string ImageString(int n) {
  static const char16_t* const kStrings[] = {
      u"http-get:*:image/jpeg:OP=01;CI=0;FLAGS=00F00000000000000000000000000000",
      u"http-get:*:image/jpeg:PN=JPEG_SM;OP=01;CI=0;FLAGS=00F00000000000000000000000000000",
      u"http-get:*:image/jpeg:PN=JPEG_MED;OP=01;CI=0;FLAGS=00F00000000000000000000000000000",
      u"http-get:*:image/jpeg:PN=JPEG_LRG;OP=01;CI=0;FLAGS=00F00000000000000000000000000000",
      u"http-get:*:image/jpeg:PN=JPEG_SM;OP=01;CI=1;FLAGS=00F00000000000000000000000000000",
      u"http-get:*:image/jpeg:PN=JPEG_MED;OP=01;CI=1;FLAGS=00F00000000000000000000000000000",
      u"http-get:*:image/jpeg:PN=JPEG_LRG;OP=01;CI=1;FLAGS=00F00000000000000000000000000000",
      u"http-get:*:image/bmp:OP=01;CI=0;FLAGS=00F00000000000000000000000000000",
      u"http-get:*:image/tiff:OP=01;CI=0;FLAGS=00F00000000000000000000000000000",
      u"http-get:*:image/gif:OP=01;CI=0;FLAGS=00F00000000000000000000000000000",
      u"http-get:*:image/png:OP=01;CI=0;FLAGS=00F00000000000000000000000000000",
  };
  return kStrings[n - 1];
}

}  // namespace servertest
