// The outside components are called by slot: a method declared out of place breaks every
// call made through it, so each named method is checked at its position.
#include <gtest/gtest.h>

#include <cstring>

#include "idl/idl.h"
#include "tests/support/CountedObject.h"

namespace {

// Itanium C++ ABI: a pointer to a virtual member function holds 1 + its offset in the table.
template <class C, class R, class... A>
ptrdiff_t SlotOf(R (C::*method)(A...)) {
  // Mirrors the two words of a member pointer under that ABI, so the raw slot offset can be read
  // out.
  struct Rep {
    uintptr_t ptr;
    ptrdiff_t adjust;
  } rep;
  // Stops the build on a platform whose member pointers have another size, where the copy below
  // would be meaningless.
  static_assert(sizeof(method) == sizeof(Rep));
  // The language has no cast from a member pointer to an integer, so the bytes are copied.
  std::memcpy(&rep, &method, sizeof rep);
  // An even value is the address of a non-virtual function, and a non-zero adjustment means that
  // the method sits in a base at another offset. Both give -1, which matches no expected slot and
  // so fails the check.
  if ((rep.ptr & 1) == 0 || rep.adjust != 0) return -1;
  // With 8-byte pointers, slot 5 is stored as 1 + 5 * 8 = 41, and (41 - 1) / 8 gives 5 back.
  return static_cast<ptrdiff_t>((rep.ptr - 1) / sizeof(void*));
}

// One row of a table: the method's printed name, the slot the compiler gave it and the slot that
// callers use.
struct Slot {
  const char* name;
  ptrdiff_t actual;
  ptrdiff_t expected;
};
// Builds the name from the macro's arguments, so a failure prints text such as
// IHttpServer::GetUrl. The method must be non-const and not overloaded, or SlotOf cannot deduce
// its signature.
#define SLOT(I, M, N) \
  Slot { #I "::" #M, SlotOf(&I::M), N }

TEST(IdlSlots, HttpServerComponent) {
  using namespace HttpSvrLib;
  // Positions count from the start of the whole table, inherited methods included. QueryInterface,
  // AddRef and Release take 0 to 2, so an interface's own methods begin at 3 at the earliest.
  // Numbers skipped here, such as 7 to 11 of IHttpServer, still take up room: removing a
  // declaration there would move all that follow. GetHost is looked up through both IHttpMessage
  // and IHttpRequest, and must be at 11 in each.
  const Slot slots[] = {
      SLOT(IHttpServer, AddRef, 1),
      SLOT(IHttpServer, Release, 2),
      SLOT(IHttpServer, GetUrlCount, 5),
      SLOT(IHttpServer, GetUrl, 6),
      SLOT(IHttpServer, RegisterResponder, 12),
      SLOT(IHttpServer, UnregisterResponder, 13),
      SLOT(IHttpServer, SetResponderSecurity, 14),
      SLOT(IHttpServer, SetResponderOption, 15),
      SLOT(IHttpMessage, GetRequestHeaders, 4),
      SLOT(IHttpMessage, GetResponseHeaders, 5),
      SLOT(IHttpMessage, GetRequestBody, 6),
      SLOT(IHttpMessage, GetResponseBody, 7),
      SLOT(IHttpMessage, IsSecure, 8),
      SLOT(IHttpMessage, GetHost, 11),
      SLOT(IHttpMessage, GetAuxiliaryText, 12),
      SLOT(IHttpRequest, GetHost, 11),
      SLOT(IHttpRequest, GetVersion, 20),
      SLOT(IHttpRequest, GetMethod, 22),
      SLOT(IHttpRequest, GetTarget, 24),
      SLOT(IHttpResponse, GetAuxiliaryText, 12),
      SLOT(IHttpResponse, SetStatus, 20),
      SLOT(IHttpResponse, SetReason, 22),
      SLOT(IHttpRequestHeaders, GetHeader, 7),
      SLOT(IHttpRequestHeaders, GetContentLength, 8),
      SLOT(IHttpResponseHeaders, SetHeader, 3),
      SLOT(IHttpResponseHeaders, SetContentLength, 4),
      SLOT(IHttpResponseHeaders, SetChunked, 5),
      SLOT(IHttpResponseHeaders, ApplyHook, 6),
      SLOT(IHttpBodyStream, Read, 4),
      SLOT(IHttpBodyStream, Write, 5),
      SLOT(IHttpResponder, Respond, 3),
      SLOT(IResponseHeaderHook, ApplyToHeaders, 3),
  };
  // EXPECT lets the loop go on after a mismatch. One misplaced declaration shifts those after it,
  // so the first name reported for an interface is the place to look.
  for (const auto& s : slots) EXPECT_EQ(s.actual, s.expected) << s.name;
}

TEST(IdlSlots, MediaComponents) {
  // Where both accessors of a property are listed, the setter comes directly after the getter, as
  // with get_Protocol at 7 and put_Protocol at 8. ITranscodeHost has no row for slots 4 and 9, yet
  // GetFormats at 5 and CreateTranscoder at 10 depend on those places being filled. The rows of
  // ITranscoder run from 3 to 13 without a gap.
  const Slot slots[] = {
      SLOT(IProtocolInfo, get_Protocol, 7),
      SLOT(IProtocolInfo, put_Protocol, 8),
      SLOT(IProtocolInfo, get_Network, 9),
      SLOT(IProtocolInfo, put_Network, 10),
      SLOT(IProtocolInfo, get_ContentFormat, 11),
      SLOT(IProtocolInfo, put_ContentFormat, 12),
      SLOT(IProtocolInfo, get_AdditionalInfo, 13),
      SLOT(IProtocolInfo, put_AdditionalInfo, 14),
      SLOT(IProtocolInfo, get_ProfileName, 15),
      SLOT(IProtocolInfo, put_ProfileName, 16),
      SLOT(IProtocolInfo, get_TimeSeekSupported, 17),
      SLOT(IProtocolInfo, put_TimeSeekSupported, 18),
      SLOT(IProtocolInfo, get_RangeSupported, 19),
      SLOT(IProtocolInfo, put_RangeSupported, 20),
      SLOT(IProtocolInfo, get_PlaySpeeds, 21),
      SLOT(IProtocolInfo, put_PlaySpeeds, 22),
      SLOT(IProtocolInfo, get_ConversionIndicator, 23),
      SLOT(IProtocolInfo, put_ConversionIndicator, 24),
      SLOT(IProtocolInfo, get_DlnaFlags, 25),
      SLOT(IProtocolInfo, put_DlnaFlags, 26),
      SLOT(IProtocolInfo, get_ProtocolInfo, 29),
      SLOT(IProtocolInfo, put_ProtocolInfo, 30),
      SLOT(IMediaFormat, get_MimeType, 3),
      SLOT(IMediaFormat, put_MimeType, 4),
      SLOT(IMediaFormat, get_ProfileName, 5),
      SLOT(IMediaFormat, put_ProfileName, 6),
      SLOT(IMediaFormat, get_Converted, 7),
      SLOT(IMediaFormat, put_Converted, 8),
      SLOT(IMediaFormat, get_TimeSeekSupported, 9),
      SLOT(IMediaFormat, put_TimeSeekSupported, 10),
      SLOT(IMediaFormat, get_ByteRangesSupported, 11),
      SLOT(IMediaFormat, put_ByteRangesSupported, 12),
      SLOT(IMediaFormat, get_PlaySpeeds, 13),
      SLOT(IMediaFormat, put_PlaySpeeds, 14),
      SLOT(IFormatVendorProfile, get_VendorProfileName, 3),
      SLOT(IFormatTransportTag, get_TransportTag, 3),
      SLOT(INameValue, get_Name, 3),
      SLOT(INameValue, put_Name, 4),
      SLOT(INameValue, get_Value, 5),
      SLOT(INameValue, put_Value, 6),
      SLOT(ITranscodeHost, Configure, 3),
      SLOT(ITranscodeHost, GetFormats, 5),
      SLOT(ITranscodeHost, GetSourceFormats, 6),
      SLOT(ITranscodeHost, CanTranscode, 7),
      SLOT(ITranscodeHost, GetSourceAttributes, 8),
      SLOT(ITranscodeHost, CreateTranscoder, 10),
      SLOT(ITranscoder, Open, 3),
      SLOT(ITranscoder, Close, 4),
      SLOT(ITranscoder, Begin, 5),
      SLOT(ITranscoder, End, 6),
      SLOT(ITranscoder, Seek, 7),
      SLOT(ITranscoder, SetStartTime, 8),
      SLOT(ITranscoder, SetEndTime, 9),
      SLOT(ITranscoder, SetSpeed, 10),
      SLOT(ITranscoder, GetSize, 11),
      SLOT(ITranscoder, GetDuration, 12),
      SLOT(ITranscoder, Read, 13),
      SLOT(IStreamSession, SetSessionId, 3),
      SLOT(IExportTarget, GetAddress, 6),
      SLOT(IExportTargetAddress, GetAddressText, 7),
  };
  for (const auto& s : slots) EXPECT_EQ(s.actual, s.expected) << s.name;
}

TEST(IdlSlots, LibraryInterfaces) {
  // Within each of these interfaces the listed slots run on from 3 without a gap. A new method can
  // therefore go only after the last one listed; put anywhere earlier, it would move the methods
  // behind it.
  const Slot slots[] = {
      SLOT(IZrvStreamhaulServer, Start, 3),
      SLOT(IZrvStreamhaulServer, Activate, 4),
      SLOT(IZrvStreamhaulServer, Deactivate, 5),
      SLOT(IZrvStreamhaulServer, AddResolver, 6),
      SLOT(IZrvStreamhaulServer, RemoveResolver, 7),
      SLOT(IZrvStreamhaulServer, GetServerCap, 8),
      SLOT(IZrvStreamhaulServer, SetResponseHook, 9),
      SLOT(IZrvHaulservCap, GetProtocolInfos, 3),
      SLOT(IZrvHaulservCapExporter, SetServerCap, 3),
      SLOT(IZrvResResolver, SetExporter, 3),
      SLOT(IZrvResResolver, Resolve, 4),
      SLOT(IZrvResExporter, ExportDirect, 3),
      SLOT(IZrvResExporter, ExportFormats, 4),
      SLOT(IZrvExportedResInfos, get_Item, 3),
      SLOT(IZrvExportedResInfos, get__NewEnum, 4),
      SLOT(IZrvExportedResInfos, get_Count, 5),
      SLOT(IZrvExportedResInfo, get_Url, 3),
      SLOT(IZrvExportedResInfo, get_Attributes, 4),
      SLOT(IZrvResAttributes, get_Item, 3),
      SLOT(IZrvResAttributes, get__NewEnum, 4),
      SLOT(IZrvResAttributes, get_Count, 5),
      SLOT(IZrvResAttribute, get_Name, 3),
      SLOT(IZrvResAttribute, get_Value, 4),
  };
  for (const auto& s : slots) EXPECT_EQ(s.actual, s.expected) << s.name;
}

// A host implements only the named slots; the reserved ones answer for themselves.
TEST(IdlSlots, ReservedSlotsAnswerNotImplemented) {
  // Overriding just these two methods and still creating the object shows that the reserved slots
  // are not pure virtual.
  struct Headers : haulserv::test::UncountedObject<HttpSvrLib::IHttpRequestHeaders> {
    HRESULT GetHeader(const char*, const char**) override { return S_OK; }
    HRESULT GetContentLength(LONGLONG*) override { return S_OK; }
  } headers;
  // Calling through the interface pointer goes by the table, as an outside caller would.
  HttpSvrLib::IHttpRequestHeaders* p = &headers;
  EXPECT_EQ(p->ReservedSlot3(), E_NOTIMPL);
  EXPECT_EQ(p->ReservedSlot6(), E_NOTIMPL);
}

TEST(IdlIds, InterfaceIdsAreDistinct) {
  // QueryInterface picks an interface by its id alone. If two shared one, a caller could get a
  // pointer to the wrong table and call unrelated methods through it. The list is kept by hand, so
  // a new interface is covered once it is added here.
  const IID ids[] = {
      uuidof<HttpSvrLib::IHttpServer>(),
      uuidof<HttpSvrLib::IHttpMessage>(),
      uuidof<HttpSvrLib::IHttpRequest>(),
      uuidof<HttpSvrLib::IHttpResponse>(),
      uuidof<HttpSvrLib::IHttpRequestHeaders>(),
      uuidof<HttpSvrLib::IHttpResponseHeaders>(),
      uuidof<HttpSvrLib::IHttpBodyStream>(),
      uuidof<HttpSvrLib::IHttpResponder>(),
      uuidof<HttpSvrLib::IHttpSecurity>(),
      uuidof<IResponseHook>(),
      uuidof<IResponseHeaderHook>(),
      uuidof<IProtocolInfo>(),
      uuidof<IMediaFormat>(),
      uuidof<IFormatVendorProfile>(),
      uuidof<IFormatTransportTag>(),
      uuidof<INameValue>(),
      uuidof<ITranscodeHost>(),
      uuidof<ITranscoder>(),
      uuidof<IStreamSession>(),
      uuidof<IExportTarget>(),
      uuidof<IExportTargetAddress>(),
      uuidof<IZrvStreamhaulServer>(),
      uuidof<IZrvHaulservCap>(),
      uuidof<IZrvHaulservCapExporter>(),
      uuidof<IZrvResResolver>(),
      uuidof<IZrvResExporter>(),
      uuidof<IZrvExportedResInfos>(),
      uuidof<IZrvExportedResInfo>(),
      uuidof<IZrvResAttributes>(),
      uuidof<IZrvResAttribute>(),
      uuidof<IUnknown>(),
  };
  // Starting j after i compares each pair once and no id with itself: 31 ids make 465 pairs. A
  // failure prints the shared id.
  for (size_t i = 0; i < std::size(ids); ++i)
    for (size_t j = i + 1; j < std::size(ids); ++j)
      EXPECT_FALSE(ids[i] == ids[j]) << compat::GuidToStringA(ids[i]);
}

}  // namespace
