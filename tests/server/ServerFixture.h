// A streaming server made in the test process with the host's components stood in for, and
// the helpers its tests share.
#pragma once

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "server/ZrvStreamhaulServer.h"
#include "tests/support/FakeHttp.h"
#include "tests/support/HostDoubles.h"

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

  // A client announces its session for url through the POST registration, as a protected
  // stream needs; gives the transaction id of the answer, or the empty text.
  std::string InitiateSession(const std::string& url,
                              const std::string& sessionId = "00112233445566778899aabbccddeeff") {
    HttpSvrLib::IHttpResponder* sessions = nullptr;
    for (auto& [cookie, r] : http->registrations)
      if (r.method == u"POST") sessions = r.responder;
    if (!sessions) return {};
    std::string body = "Request XLTP/1.0\r\nMethod:InitiateSession\r\nSessionID:" + sessionId +
                       "\r\nStreamingURL:" + url + "\r\n\r\n";
    fake::Request request;
    fake::Response response;
    request.method = "POST";
    request.target = "/XLTP.cgi";
    request.requestHeaders.contentLength = static_cast<LONGLONG>(body.size());
    request.requestHeaders.headers.emplace_back("Content-Type", "application/x-vrbn; charset=UTF-8");
    request.body.input = body;
    if (sessions->Respond(&request, &response) != S_OK) return {};
    std::smatch m;
    if (!std::regex_search(response.body.written, m, std::regex("TransactionID:(LKMTR-[0-9a-f-]{36})"))) return {};
    return m[1].str();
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
