// In-memory stand-ins for the HTTP server's request and response objects. They are not
// reference counted: each lives on the test's stack for the length of one call.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "compat/base/text.h"
#include "idl/HttpSvrLib.h"
#include "tests/support/CountedObject.h"

namespace fake {

using haulserv::test::UncountedObject;

struct Body : UncountedObject<HttpSvrLib::IHttpBodyStream> {
  std::string input;
  size_t readPos = 0;
  size_t piece = SIZE_MAX;       // largest count one Read gives
  std::function<void()> onRead;  // runs inside every Read
  std::string written;
  ULONG writeShortBy = 0;         // Write reports this many bytes fewer than it took
  std::function<void()> onWrite;  // runs after every Write

  HRESULT Read(BYTE* buffer, ULONG size, ULONG* read) override {
    if (onRead) onRead();
    size_t n = std::min({static_cast<size_t>(size), input.size() - readPos, piece});
    std::copy_n(input.data() + readPos, n, buffer);
    readPos += n;
    *read = static_cast<ULONG>(n);
    return S_OK;
  }
  HRESULT Write(const BYTE* buffer, ULONG count, ULONG, ULONG* done) override {
    written.append(reinterpret_cast<const char*>(buffer), count);
    *done = count - std::min(count, writeShortBy);
    if (onWrite) onWrite();
    return S_OK;
  }
};

struct RequestHeaders : UncountedObject<HttpSvrLib::IHttpRequestHeaders> {
  std::vector<std::pair<std::string, std::string>> headers;
  LONGLONG contentLength = -1;

  HRESULT GetHeader(const char* name, const char** value) override {
    *value = nullptr;
    for (const auto& [n, v] : headers)
      if (compat::StrEqualsFold(n, name)) {
        *value = v.c_str();
        break;
      }
    return S_OK;
  }
  HRESULT GetContentLength(LONGLONG* length) override {
    *length = contentLength;
    return S_OK;
  }
};

struct ResponseHeaders : UncountedObject<HttpSvrLib::IHttpResponseHeaders> {
  std::vector<std::pair<std::string, std::string>> headers;
  LONGLONG contentLength = -1;
  int chunked = -1;

  HRESULT SetHeader(const char* name, const char* value) override {
    headers.emplace_back(name, value);
    return S_OK;
  }
  HRESULT SetContentLength(LONGLONG length) override {
    contentLength = length;
    return S_OK;
  }
  HRESULT SetChunked(BYTE flag) override {
    chunked = flag;
    return S_OK;
  }
  HRESULT ApplyHook(IResponseHeaderHook* hook) override { return hook->ApplyToHeaders(this); }
};

// The parts of a message both directions share.
template <class I>
struct Message : UncountedObject<I> {
  RequestHeaders requestHeaders;
  ResponseHeaders responseHeaders;
  Body body;
  bool hasBodyStream = true;
  std::string host = "127.0.0.1:8080";
  BYTE secure = 0;            // what IsSecure answers
  std::string missing;        // the one text getter ("method", "host", ...) that gives null
  int responseBodyFlag = -1;  // the flag of GetResponseBody, -1 until it is called

  // The text, or null for the getter named by `missing`.
  const char* Give(const char* which, const std::string& text) const {
    return missing == which ? nullptr : text.c_str();
  }

  HRESULT GetRequestHeaders(HttpSvrLib::IHttpRequestHeaders** out) override {
    *out = &requestHeaders;
    return S_OK;
  }
  HRESULT GetResponseHeaders(HttpSvrLib::IHttpResponseHeaders** out) override {
    *out = &responseHeaders;
    return S_OK;
  }
  HRESULT GetRequestBody(HttpSvrLib::IHttpBodyStream** out) override {
    *out = hasBodyStream ? &body : nullptr;
    return S_OK;
  }
  HRESULT GetResponseBody(BYTE hasBody, HttpSvrLib::IHttpBodyStream** out) override {
    responseBodyFlag = hasBody;
    *out = &body;
    return S_OK;
  }
  HRESULT IsSecure(BYTE* secure) override {
    *secure = this->secure;
    return S_OK;
  }
  HRESULT GetHost(const char** out) override {
    *out = Give("host", host);
    return S_OK;
  }
  HRESULT GetAuxiliaryText(const char** out) override {
    static const std::string kNone;
    *out = Give("auxiliary", kNone);
    return S_OK;
  }
};

struct Request : Message<HttpSvrLib::IHttpRequest> {
  std::string method = "GET";
  std::string target = "/";
  std::string version = "HTTP/1.1";

  HRESULT GetVersion(const char** out) override {
    *out = this->Give("version", version);
    return S_OK;
  }
  HRESULT GetMethod(const char** out) override {
    *out = this->Give("method", method);
    return S_OK;
  }
  HRESULT GetTarget(const char** out) override {
    *out = this->Give("target", target);
    return S_OK;
  }
};

struct Response : Message<HttpSvrLib::IHttpResponse> {
  std::string status;
  std::string reason;
  HRESULT failSetStatus = S_OK;
  // As a real server: the head goes out with a body stream that has the flag set, and the
  // status can no longer change.
  bool headSentWithBody = false;

  HRESULT SetStatus(const char* s) override {
    if (FAILED(failSetStatus)) return failSetStatus;
    if (headSentWithBody && responseBodyFlag == 1) return E_UNEXPECTED;
    status = s;
    return S_OK;
  }
  HRESULT SetReason(const char* r) override {
    reason = r;
    return S_OK;
  }
  // Nothing at all was set: no status, reason, header, length or body.
  bool Untouched() const {
    return status.empty() && reason.empty() && responseHeaders.headers.empty() &&
           responseHeaders.contentLength == -1 && responseHeaders.chunked == -1 && responseBodyFlag == -1 &&
           body.written.empty();
  }
};

}  // namespace fake
