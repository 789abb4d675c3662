/*
 * Presents one HttpExchange to a responder as COM objects: a request and an answer, which both
 * hand out header and body objects over that same exchange. The objects keep no message state of
 * their own, so two made for the same purpose see each other's effects. Status, reason and headers
 * must be set before GetResponseBody, because that call sends the head and then returns the
 * writable stream. Text comes back as pointers into strings the exchange owns: callers must not
 * free them, nor use them once nothing holds the exchange.
 */
#include "host/http/HttpMessageObjects.h"

#include <string_view>

#include "compat/atl/make_com_object.h"

namespace haulhost {

using namespace HttpSvrLib;

namespace {

template <class T, class Q>
HRESULT MakeObject(const std::shared_ptr<HttpExchange>& exchange, Q** out) {
  // The methods use exchange_ without a null check, so it has to be filled in here.
  return MakeComObject<T>(out, [&](T& object) { object.exchange_ = exchange; });
}

// Serves both directions, with writer_ choosing which one works. The read position lives in the
// exchange: if one stream has read 4 of 10 bytes, another starts at the fifth.
class BodyStream : public CComObjectRootEx<CComMultiThreadModel>, public IHttpBodyStream {
 public:
  BEGIN_COM_MAP(BodyStream)
  COM_INTERFACE_ENTRY(IHttpBodyStream)
  END_COM_MAP()

  HRESULT Read(BYTE* buffer, ULONG size, ULONG* read) override {
    if (!read || (size && !buffer)) return E_POINTER;
    *read = 0;
    if (writer_) return E_NOTIMPL;
    *read = static_cast<ULONG>(exchange_->ReadRequestBody(buffer, size));
    // Success with *read at 0 marks the end of the body when size was not 0.
    return S_OK;
  }
  HRESULT Write(const BYTE* buffer, ULONG count, ULONG /*flags*/, ULONG* written) override {
    if (written) *written = 0;
    if (!writer_) return E_NOTIMPL;
    size_t done = 0;
    // May succeed with fewer bytes than offered: with a declared length of 10 and 8 already
    // written, a count of 5 takes 2.
    HRESULT hr = exchange_->Write(buffer, count, &done);
    if (written) *written = static_cast<ULONG>(done);
    return hr;
  }

  std::shared_ptr<HttpExchange> exchange_;
  bool writer_ = false;
};

class RequestHeaders : public CComObjectRootEx<CComMultiThreadModel>, public IHttpRequestHeaders {
 public:
  BEGIN_COM_MAP(RequestHeaders)
  COM_INTERFACE_ENTRY(IHttpRequestHeaders)
  END_COM_MAP()

  HRESULT GetHeader(const char* name, const char** value) override {
    if (!value) return E_POINTER;
    *value = nullptr;
    if (!name) return E_INVALIDARG;
    // An absent header is no error: the call succeeds and *value stays null.
    if (const std::string* v = exchange_->RequestHeader(name)) *value = v->c_str();
    return S_OK;
  }
  HRESULT GetContentLength(LONGLONG* length) override {
    if (!length) return E_POINTER;
    *length = exchange_->RequestContentLength();
    return S_OK;
  }

  std::shared_ptr<HttpExchange> exchange_;
};

class ResponseHeaders : public CComObjectRootEx<CComMultiThreadModel>, public IHttpResponseHeaders {
 public:
  BEGIN_COM_MAP(ResponseHeaders)
  COM_INTERFACE_ENTRY(IHttpResponseHeaders)
  END_COM_MAP()

  HRESULT SetHeader(const char* name, const char* value) override {
    if (!name || !value) return E_INVALIDARG;
    // Fails once the head is out, and for Content-Length, Transfer-Encoding and Connection, which
    // the exchange writes itself.
    return exchange_->SetHeader(name, value);
  }
  // A length of 0 or more switches chunking off, and switching chunking on forgets the length, so
  // the later call wins.
  HRESULT SetContentLength(LONGLONG length) override { return exchange_->SetContentLength(length); }
  HRESULT SetChunked(BYTE chunked) override { return exchange_->SetChunked(chunked != 0); }
  HRESULT ApplyHook(IResponseHeaderHook* hook) override {
    if (!hook) return E_INVALIDARG;
    return hook->ApplyToHeaders(this);
  }

  std::shared_ptr<HttpExchange> exchange_;
};

// What the request and the answer share: both are the one message of an exchange.
template <class Interface>
class MessageBase : public Interface {
 public:
  HRESULT GetRequestHeaders(IHttpRequestHeaders** headers) override {
    return MakeObject<RequestHeaders>(exchange_, headers);
  }
  HRESULT GetResponseHeaders(IHttpResponseHeaders** headers) override {
    return MakeObject<ResponseHeaders>(exchange_, headers);
  }
  HRESULT GetRequestBody(IHttpBodyStream** body) override { return MakeBody(false, body); }
  HRESULT GetResponseBody(BYTE hasBody, IHttpBodyStream** body) override {
    if (!body) return E_POINTER;
    *body = nullptr;
    // A second call hands out the stream of the head already sent.
    if (!exchange_->Committed()) {
      // hasBody counts only in the call that commits; with 0 a stream is still returned, but its
      // writes fail with E_UNEXPECTED.
      HRESULT hr = exchange_->Commit(hasBody != 0);
      if (FAILED(hr)) return hr;
    }
    return MakeBody(true, body);
  }
  HRESULT IsSecure(BYTE* secure) override {
    if (!secure) return E_POINTER;
    *secure = 0;  // no TLS here
    return S_OK;
  }
  HRESULT GetHost(const char** host) override {
    if (!host) return E_POINTER;
    // Null for an HTTP/1.1 request without a Host header; HTTP/1.0 falls back to the local
    // endpoint.
    const std::string* h = exchange_->Host();
    *host = h ? h->c_str() : nullptr;
    return S_OK;
  }
  // The client's address and port.
  HRESULT GetAuxiliaryText(const char** text) override {
    if (!text) return E_POINTER;
    *text = exchange_->PeerEndpoint().c_str();
    return S_OK;
  }

  std::shared_ptr<HttpExchange> exchange_;

 private:
  HRESULT MakeBody(bool writer, IHttpBodyStream** body) {
    return MakeComObject<BodyStream>(body, [&](BodyStream& stream) {
      stream.exchange_ = exchange_;
      stream.writer_ = writer;
    });
  }
};

class Request : public CComObjectRootEx<CComMultiThreadModel>, public MessageBase<IHttpRequest> {
 public:
  BEGIN_COM_MAP(Request)
  COM_INTERFACE_ENTRY(IHttpRequest)
  COM_INTERFACE_ENTRY(IHttpMessage)
  END_COM_MAP()

  HRESULT GetVersion(const char** version) override { return Text(exchange_->Version(), version); }
  HRESULT GetMethod(const char** method) override { return Text(exchange_->Method(), method); }
  HRESULT GetTarget(const char** target) override { return Text(exchange_->Target(), target); }

 private:
  // The pointer stays good while the exchange lives, since the request's strings are not changed
  // after construction.
  static HRESULT Text(const std::string& s, const char** out) {
    if (!out) return E_POINTER;
    *out = s.c_str();
    return S_OK;
  }
};

class Response : public CComObjectRootEx<CComMultiThreadModel>, public MessageBase<IHttpResponse> {
 public:
  BEGIN_COM_MAP(Response)
  COM_INTERFACE_ENTRY(IHttpResponse)
  COM_INTERFACE_ENTRY(IHttpMessage)
  END_COM_MAP()

  HRESULT SetStatus(const char* status) override {
    if (!status) return E_INVALIDARG;
    // Takes exactly three digits from 200 to 599: "99" and "101" both give E_INVALIDARG.
    return exchange_->SetStatus(status);
  }
  HRESULT SetReason(const char* reason) override {
    if (!reason) return E_INVALIDARG;
    return exchange_->SetReason(reason);
  }
};

}  // namespace

HRESULT CreateHttpRequest(const std::shared_ptr<HttpExchange>& exchange, IHttpRequest** request) {
  return MakeObject<Request>(exchange, request);
}

// Pass the exchange the request object was made from, so that both speak for the same message.
HRESULT CreateHttpResponse(const std::shared_ptr<HttpExchange>& exchange, IHttpResponse** response) {
  return MakeObject<Response>(exchange, response);
}

}  // namespace haulhost
