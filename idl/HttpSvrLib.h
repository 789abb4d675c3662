// The outside HTTP server component. Texts are 8-bit strings in the ANSI code page (UTF-8),
// owned by the object that hands them out: the caller copies them and frees nothing.
// Slots the server's users never call are kept as reserved methods so that the named
// slots keep their positions.
// A number after a method ("// 3") is its vtable slot: 0 to 2 are IUnknown's.
#pragma once

#include "compat/com/com.h"
#include "idl/ResponseHook.h"

namespace HttpSvrLib {

struct IHttpRequest;
struct IHttpResponse;

// Only handed on by the streaming server.
struct IHttpSecurity : IUnknown {
  static constexpr IID kIid = compat::MakeGuid("{7927C5E5-B4F9-4911-A651-2948CC7EAAE0}");
};

struct IHttpResponder : IUnknown {
  static constexpr IID kIid = compat::MakeGuid("{DDEDD28C-77EA-4D83-A69B-158C4AABF680}");
  // 3: called on the server's threads, possibly at once for several requests.
  virtual HRESULT Respond(IHttpRequest* request, IHttpResponse* response) = 0;
};

struct IHttpBodyStream : IUnknown {
  static constexpr IID kIid = compat::MakeGuid("{9048F964-A21B-48A5-8597-D2602023DFB8}");
  virtual HRESULT ReservedSlot3() { return E_NOTIMPL; }
  // 4: up to size bytes; *read 0 at the end of the body.
  virtual HRESULT Read(BYTE* buffer, ULONG size, ULONG* read) = 0;
  // 5: flags is 0; *written is how many bytes were taken.
  virtual HRESULT Write(const BYTE* buffer, ULONG count, ULONG flags, ULONG* written) = 0;
};

struct IHttpRequestHeaders : IUnknown {
  static constexpr IID kIid = compat::MakeGuid("{F4252D18-7088-4B20-8806-6EAE6E7F2770}");
  virtual HRESULT ReservedSlot3() { return E_NOTIMPL; }
  virtual HRESULT ReservedSlot4() { return E_NOTIMPL; }
  virtual HRESULT ReservedSlot5() { return E_NOTIMPL; }
  virtual HRESULT ReservedSlot6() { return E_NOTIMPL; }
  // 7: names compare ignoring case; *value is NULL when the header is absent.
  virtual HRESULT GetHeader(const char* name, const char** value) = 0;
  // 8: -1 when the request has no length.
  virtual HRESULT GetContentLength(LONGLONG* length) = 0;
};

struct IHttpResponseHeaders : IUnknown {
  static constexpr IID kIid = compat::MakeGuid("{70A0AE1E-ED9F-4E8A-ACCD-21C1A48B8BBD}");
  virtual HRESULT SetHeader(const char* name, const char* value) = 0;  // 3
  virtual HRESULT SetContentLength(LONGLONG length) = 0;               // 4
  virtual HRESULT SetChunked(BYTE chunked) = 0;                        // 5: 0xFF or 0
  virtual HRESULT ApplyHook(IResponseHeaderHook* hook) = 0;            // 6: calls the hook with these headers
};

struct IHttpMessage : IUnknown {
  static constexpr IID kIid = compat::MakeGuid("{8A787CA5-4F8D-4EFB-B8F0-61408F2BD8C9}");
  virtual HRESULT ReservedSlot3() { return E_NOTIMPL; }
  virtual HRESULT GetRequestHeaders(IHttpRequestHeaders** headers) = 0;    // 4
  virtual HRESULT GetResponseHeaders(IHttpResponseHeaders** headers) = 0;  // 5
  virtual HRESULT GetRequestBody(IHttpBodyStream** body) = 0;              // 6
  // 7: hasBody is non-zero when a body follows; the headers are final from here on.
  virtual HRESULT GetResponseBody(BYTE hasBody, IHttpBodyStream** body) = 0;
  virtual HRESULT IsSecure(BYTE* secure) = 0;  // 8
  virtual HRESULT ReservedSlot9() { return E_NOTIMPL; }
  virtual HRESULT ReservedSlot10() { return E_NOTIMPL; }
  virtual HRESULT GetHost(const char** host) = 0;           // 11: the host value
  virtual HRESULT GetAuxiliaryText(const char** text) = 0;  // 12: never NULL
};

struct IHttpRequest : IHttpMessage {
  static constexpr IID kIid = compat::MakeGuid("{614E7F7F-4DB5-4F2B-A047-0BD558CEF30F}");
  virtual HRESULT ReservedSlot13() { return E_NOTIMPL; }
  virtual HRESULT ReservedSlot14() { return E_NOTIMPL; }
  virtual HRESULT ReservedSlot15() { return E_NOTIMPL; }
  virtual HRESULT ReservedSlot16() { return E_NOTIMPL; }
  virtual HRESULT ReservedSlot17() { return E_NOTIMPL; }
  virtual HRESULT ReservedSlot18() { return E_NOTIMPL; }
  virtual HRESULT ReservedSlot19() { return E_NOTIMPL; }
  virtual HRESULT GetVersion(const char** version) = 0;  // 20: such as "HTTP/1.1"
  virtual HRESULT ReservedSlot21() { return E_NOTIMPL; }
  virtual HRESULT GetMethod(const char** method) = 0;  // 22
  virtual HRESULT ReservedSlot23() { return E_NOTIMPL; }
  virtual HRESULT GetTarget(const char** target) = 0;  // 24: the raw request target
};

struct IHttpResponse : IHttpMessage {
  static constexpr IID kIid = compat::MakeGuid("{3C6712A5-C3B3-459C-8438-71DEC5E4DC54}");
  virtual HRESULT ReservedSlot13() { return E_NOTIMPL; }
  virtual HRESULT ReservedSlot14() { return E_NOTIMPL; }
  virtual HRESULT ReservedSlot15() { return E_NOTIMPL; }
  virtual HRESULT ReservedSlot16() { return E_NOTIMPL; }
  virtual HRESULT ReservedSlot17() { return E_NOTIMPL; }
  virtual HRESULT ReservedSlot18() { return E_NOTIMPL; }
  virtual HRESULT ReservedSlot19() { return E_NOTIMPL; }
  virtual HRESULT SetStatus(const char* status) = 0;  // 20: such as "206"
  virtual HRESULT ReservedSlot21() { return E_NOTIMPL; }
  virtual HRESULT SetReason(const char* reason) = 0;  // 22
};

struct IHttpServer : IUnknown {
  static constexpr IID kIid = compat::MakeGuid("{2E540043-2F1D-473D-BD9A-FC44CCBE32C8}");
  virtual HRESULT ReservedSlot3() { return E_NOTIMPL; }
  virtual HRESULT ReservedSlot4() { return E_NOTIMPL; }
  virtual HRESULT GetUrlCount(ULONG* count) = 0;       // 5
  virtual HRESULT GetUrl(ULONG index, BSTR* url) = 0;  // 6: a root URL ending in "/"
  virtual HRESULT ReservedSlot7() { return E_NOTIMPL; }
  virtual HRESULT ReservedSlot8() { return E_NOTIMPL; }
  virtual HRESULT ReservedSlot9() { return E_NOTIMPL; }
  virtual HRESULT ReservedSlot10() { return E_NOTIMPL; }
  virtual HRESULT ReservedSlot11() { return E_NOTIMPL; }
  // 12: an empty path matches every path; the cookie is never 0.
  virtual HRESULT RegisterResponder(IHttpResponder* responder, BSTR method, BSTR path, BSTR extra,
                                    LONG* cookie) = 0;
  virtual HRESULT UnregisterResponder(LONG cookie) = 0;                            // 13
  virtual HRESULT SetResponderSecurity(IHttpSecurity* security, LONG cookie) = 0;  // 14
  virtual HRESULT SetResponderOption(LONG option, LONG cookie) = 0;                // 15
};

}  // namespace HttpSvrLib
