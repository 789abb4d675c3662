// Small stand-ins for the host's components, made through COM as the library makes them:
// the descriptor, the media format and the transcode host are registered in the test process
// with CoRegisterClassObject. Also an HTTP server that records its registrations, resolvers,
// export selectors, a response hook, and an object that answers nothing beyond IUnknown.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "compat/atl/atl.h"
#include "compat/base/text.h"
#include "idl/idl.h"
#include "tests/support/CountedObject.h"

namespace doubles {

using haulserv::test::CountedObject;

// Gives the object's identity pointer, the one QueryInterface answers for IUnknown, without adding
// a reference. It is valid only while something else holds the object. A plain conversion would be
// ambiguous for a double that inherits several interfaces.
template <class T>
IUnknown* Unk(const CComPtr<T>& object) {
  return object->Unknown();
}

// Takes the length from the BSTR itself, so embedded null characters survive. NULL and empty both
// become an empty string, and the BSTR stays the caller's to free.
inline std::u16string Text(BSTR b) { return b ? std::u16string(b, SysStringLen(b)) : std::u16string(); }

// A null text gives a NULL BSTR.
inline HRESULT Give(const std::optional<std::u16string>& text, BSTR* out) {
  // The out pointer is cleared before anything can fail, so the caller finds either NULL or a
  // string it must free. An empty text still allocates, which keeps an empty BSTR distinct from
  // the NULL of an unset one.
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!text) return S_OK;
  *out = SysAllocStringLen(text->data(), static_cast<UINT>(text->size()));
  return *out ? S_OK : E_OUTOFMEMORY;
}

// VT_ARRAY | VT_R8.
inline _variant_t Speeds(const std::vector<double>& speeds) {
  // The variant owns the array and destroys it when it goes. An empty list still gives an array,
  // with no elements, rather than a null pointer.
  _variant_t v;
  v.vt = VT_ARRAY | VT_R8;
  v.parray = SafeArrayCreateVector(VT_R8, 0, static_cast<ULONG>(speeds.size()));
  for (LONG i = 0; i < static_cast<LONG>(speeds.size()); ++i) {
    // SafeArrayPutElement takes the address of a value and copies from it, so a local of exactly
    // the element type is passed.
    double d = speeds[i];
    SafeArrayPutElement(v.parray, &i, &d);
  }
  return v;
}

// A settable format whose optional interfaces follow its data: QueryInterface calls Answers, which
// offers the vendor profile or the transport tag while that text is set. To test a getter that
// fails, set the text as well as the failure code, or the caller gets E_NOINTERFACE before it can
// reach the getter.
struct MediaFormat : CountedObject<IMediaFormat, IFormatVendorProfile, IFormatTransportTag> {
  std::optional<std::u16string> mimeType, profile;  // unset reads as a NULL BSTR
  VARIANT_BOOL converted = VARIANT_FALSE, timeSeek = VARIANT_FALSE, byteRanges = VARIANT_FALSE;
  _variant_t speeds = Speeds({});
  std::optional<std::u16string> vendorProfile, transportTag;  // absent: the interface is not answered
  HRESULT failVendorProfile = S_OK, failTransportTag = S_OK;

  bool Answers(REFIID iid) override {
    if (iid == IFormatVendorProfile::kIid) return vendorProfile.has_value();
    if (iid == IFormatTransportTag::kIid) return transportTag.has_value();
    return true;
  }
  HRESULT get_MimeType(BSTR* out) override { return Give(mimeType, out); }
  HRESULT put_MimeType(BSTR v) override { return mimeType = Text(v), S_OK; }
  HRESULT get_ProfileName(BSTR* out) override { return Give(profile, out); }
  HRESULT put_ProfileName(BSTR v) override { return profile = Text(v), S_OK; }
  HRESULT get_Converted(VARIANT_BOOL* out) override { return *out = converted, S_OK; }
  HRESULT put_Converted(VARIANT_BOOL v) override { return converted = v, S_OK; }
  HRESULT get_TimeSeekSupported(VARIANT_BOOL* out) override { return *out = timeSeek, S_OK; }
  HRESULT put_TimeSeekSupported(VARIANT_BOOL v) override { return timeSeek = v, S_OK; }
  HRESULT get_ByteRangesSupported(VARIANT_BOOL* out) override { return *out = byteRanges, S_OK; }
  HRESULT put_ByteRangesSupported(VARIANT_BOOL v) override { return byteRanges = v, S_OK; }
  // VariantCopy clears its destination before copying, so the caller must pass an initialised
  // VARIANT. The copy has its own array, and later changes to speeds do not reach it.
  HRESULT get_PlaySpeeds(VARIANT* out) override { return VariantCopy(out, &speeds); }
  HRESULT put_PlaySpeeds(VARIANT v) override { return VariantCopy(&speeds, &v); }
  HRESULT get_VendorProfileName(BSTR* out) override {
    return FAILED(failVendorProfile) ? failVendorProfile : Give(vendorProfile, out);
  }
  HRESULT get_TransportTag(BSTR* out) override {
    return FAILED(failTransportTag) ? failTransportTag : Give(transportTag, out);
  }
};

// Renders its fourth field as "PN=..;OP=..;PS=..;CI=..;FLAGS=..", leaving out what is unset,
// and reads the same form back from a whole string. Made from a text, it gives that text as
// its whole string, as it is.
struct ProtocolInfo : CountedObject<IProtocolInfo> {
  std::u16string protocol, network, contentFormat, info, profile, flags;
  std::optional<VARIANT_BOOL> timeSeek, range, conversion;
  std::vector<std::u16string> speeds;
  // Differs from an empty speeds list, for which the getter gives an array with no elements; here
  // it succeeds with a null pointer.
  bool noSpeedArray = false;  // the getter gives no array at all
  // While set, this text is what get_ProtocolInfo gives, whatever the separate fields hold or are
  // later set to.
  std::optional<std::u16string> whole;
  HRESULT fail = S_OK;  // what reading the whole string answers instead

  ProtocolInfo() = default;
  explicit ProtocolInfo(std::u16string text) : whole(std::move(text)) {}

  // Rebuilds info from the separate fields in a fixed order, so the order in which a caller sets
  // them does not show in the text. Anything that info held before is replaced.
  void Render() {
    std::u16string s;
    auto add = [&](std::u16string_view name, std::u16string_view value) {
      if (!s.empty()) s += u';';
      s += name;
      s += u'=';
      s += value;
    };
    if (!profile.empty()) add(u"PN", profile);
    // One flag being set is enough to write both digits, time seek first and range second, with an
    // unset one written as 0. Time seek true and range unset gives OP=10; both set to false gives
    // OP=00, while both unset leaves the field out.
    if (timeSeek || range)
      add(u"OP", std::u16string(1, timeSeek == VARIANT_TRUE ? u'1' : u'0') + (range == VARIANT_TRUE ? u'1' : u'0'));
    // The speeds are joined by commas in list order: "2" and "-1" become PS=2,-1.
    if (!speeds.empty()) {
      std::u16string list;
      for (const auto& sp : speeds) list += (list.empty() ? u"" : u",") + sp;
      add(u"PS", list);
    }
    if (conversion) add(u"CI", *conversion == VARIANT_TRUE ? u"1" : u"0");
    if (!flags.empty()) add(u"FLAGS", flags);
    info = s;
  }
  // The setters of the rendered fields go through here, so info is current after each of them. A
  // text given through put_AdditionalInfo is stored without parsing and lasts until the next such
  // call renders over it.
  template <class T, class V>
  HRESULT Set(T& field, V value) {
    field = value;
    Render();
    return S_OK;
  }

  HRESULT get_Protocol(BSTR* out) override { return Give(protocol, out); }
  HRESULT put_Protocol(BSTR v) override { return protocol = Text(v), S_OK; }
  HRESULT get_Network(BSTR* out) override { return Give(network, out); }
  HRESULT put_Network(BSTR v) override { return network = Text(v), S_OK; }
  HRESULT get_ContentFormat(BSTR* out) override { return Give(contentFormat, out); }
  HRESULT put_ContentFormat(BSTR v) override { return contentFormat = Text(v), S_OK; }
  HRESULT get_AdditionalInfo(BSTR* out) override { return Give(info, out); }
  HRESULT put_AdditionalInfo(BSTR v) override { return info = Text(v), S_OK; }
  // No profile reads as a NULL BSTR, as a host's descriptor may give it.
  HRESULT get_ProfileName(BSTR* out) override {
    return Give(profile.empty() ? std::nullopt : std::optional<std::u16string>(profile), out);
  }
  HRESULT put_ProfileName(BSTR v) override { return Set(profile, Text(v)); }
  HRESULT get_TimeSeekSupported(VARIANT_BOOL* out) override { return *out = timeSeek.value_or(0), S_OK; }
  HRESULT put_TimeSeekSupported(VARIANT_BOOL v) override { return Set(timeSeek, v); }
  HRESULT get_RangeSupported(VARIANT_BOOL* out) override { return *out = range.value_or(0), S_OK; }
  HRESULT put_RangeSupported(VARIANT_BOOL v) override { return Set(range, v); }
  HRESULT get_PlaySpeeds(SAFEARRAY** out) override {
    *out = nullptr;
    if (noSpeedArray) return S_OK;
    *out = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(speeds.size()));
    for (LONG i = 0; i < static_cast<LONG>(speeds.size()); ++i) {
      // The variant makes its own BSTR and the array stores a copy of it, so the local one can be
      // freed at the end of each turn.
      _variant_t v(speeds[i].c_str());
      SafeArrayPutElement(*out, &i, &v);
    }
    return S_OK;
  }
  HRESULT put_PlaySpeeds(SAFEARRAY* list) override {
    speeds.clear();
    // A null list, or one whose bound cannot be read, leaves upper at -1: the loop does not run
    // and the speeds end up empty. An empty array has the same bound and the same result. Indexes
    // are taken to start at 0.
    LONG upper = -1;
    if (list && SUCCEEDED(SafeArrayGetUBound(list, 1, &upper)))
      for (LONG i = 0; i <= upper; ++i) {
        _variant_t v;
        SafeArrayGetElement(list, &i, &v);
        // Elements must be strings. A different type stops here, with the speeds read so far kept
        // and info not yet rendered again.
        if (v.vt != VT_BSTR) return E_INVALIDARG;
        speeds.push_back(Text(v.bstrVal));
      }
    Render();
    return S_OK;
  }
  HRESULT get_ConversionIndicator(VARIANT_BOOL* out) override { return *out = conversion.value_or(0), S_OK; }
  HRESULT put_ConversionIndicator(VARIANT_BOOL v) override { return Set(conversion, v); }
  HRESULT get_DlnaFlags(BSTR* out) override { return Give(flags, out); }
  HRESULT put_DlnaFlags(BSTR v) override { return Set(flags, Text(v)); }
  HRESULT get_ProtocolInfo(BSTR* out) override {
    // The failure code outranks the whole text, which outranks the four fields. Those are joined
    // by colons, so "http-get", "*", "video/mp4" and "PN=X" give http-get:*:video/mp4:PN=X.
    if (FAILED(fail)) return fail;
    if (whole) return Give(whole, out);
    return Give(protocol + u':' + network + u':' + contentFormat + u':' + info, out);
  }
  HRESULT put_ProtocolInfo(BSTR v) override {
    std::u16string text = Text(v);
    // The first three colons end these fields, and what is left, further colons included, is the
    // fourth. A text with fewer than three colons is refused, by which time the fields before the
    // missing colon have already been overwritten.
    std::u16string* fields[] = {&protocol, &network, &contentFormat};
    for (auto* field : fields) {
      size_t colon = text.find(u':');
      if (colon == std::u16string::npos) return E_INVALIDARG;
      *field = text.substr(0, colon);
      text.erase(0, colon + 1);
    }
    // The parsed values are dropped first, so a name missing from the new text reads as unset
    // instead of keeping its earlier value.
    profile.clear(), flags.clear(), speeds.clear();
    timeSeek.reset(), range.reset(), conversion.reset();
    // Walks the parts between semicolons. For the last part end is the text's size, so start moves
    // past it and the loop stops. Parts without an equals sign are skipped.
    for (size_t start = 0; start < text.size();) {
      size_t end = text.find(u';', start);
      if (end == std::u16string::npos) end = text.size();
      std::u16string part = text.substr(start, end - start);
      start = end + 1;
      size_t eq = part.find(u'=');
      if (eq == std::u16string::npos) continue;
      std::u16string name = part.substr(0, eq), value = part.substr(eq + 1);
      if (name == u"PN") profile = value;
      // Needs exactly two digits, otherwise both flags stay unset. "10" gives time seek -1, which
      // is VARIANT_TRUE, and range 0.
      if (name == u"OP" && value.size() == 2) timeSeek = value[0] == u'1' ? -1 : 0, range = value[1] == u'1' ? -1 : 0;
      if (name == u"CI") conversion = value == u"1" ? -1 : 0;
      if (name == u"FLAGS") flags = value;
      if (name == u"PS")
        for (size_t s = 0; s <= value.size();) {
          size_t comma = value.find(u',', s);
          if (comma == std::u16string::npos) comma = value.size();
          speeds.push_back(value.substr(s, comma - s));
          s = comma + 1;
        }
    }
    // The fourth field is kept as it was written, with its order and unknown names, instead of
    // being rendered. The next setter that renders replaces it with the known fields alone.
    info = text;
    return S_OK;
  }
};

// A transcoder that opens and closes but has no data to give: size and duration are -1 for
// unknown, and reading is not implemented. With answersSession off, a query for IStreamSession
// fails, as for a transcoder without sessions.
struct Transcoder : CountedObject<ITranscoder, IStreamSession> {
  bool answersSession = true;
  std::vector<BYTE> sessionId;
  HRESULT failSetSessionId = S_OK;
  bool Answers(REFIID iid) override { return iid != IStreamSession::kIid || answersSession; }
  HRESULT Open(VARIANT, IMediaFormat*) override { return S_OK; }
  HRESULT Close() override { return S_OK; }
  HRESULT Begin() override { return S_OK; }
  HRESULT End() override { return S_OK; }
  HRESULT Seek(LONGLONG) override { return S_OK; }
  HRESULT SetStartTime(LONG, LONG*, LONGLONG*) override { return E_NOTIMPL; }
  HRESULT SetEndTime(LONG, LONG*, LONGLONG*) override { return E_NOTIMPL; }
  HRESULT SetSpeed(double) override { return S_OK; }
  HRESULT GetSize(LONGLONG* size) override { return *size = -1, S_OK; }
  HRESULT GetDuration(LONG* duration) override { return *duration = -1, S_OK; }
  HRESULT Read(LONG, SAFEARRAY**, VARIANT_BOOL*) override { return E_NOTIMPL; }
  HRESULT SetSessionId(const BYTE* id) override {
    if (FAILED(failSetSessionId)) return failSetSessionId;
    // Copies 16 bytes, so the caller's buffer must hold at least that many. After a refused call
    // sessionId keeps its earlier content.
    sessionId.assign(id, id + 16);
    return S_OK;
  }
};

// A transcoder that streams `data` as an LPCM-like source: bytesPerSecond bytes make one
// second, so times and byte positions map onto each other. It records the calls it gets.
struct StreamTranscoder : Transcoder {
  std::string data;
  // Must not be 0, since GetDuration divides by it.
  int64_t bytesPerSecond = 1000;
  bool sizeKnown = true, durationKnown = true;
  int emptyReadsFirst = 0;         // reads that give nothing, without the end flag, before the data
  size_t stallAt = SIZE_MAX;       // from this position on: nothing, and never the end flag
  int emptyReads = 0;              // reads that gave nothing without the end flag
  HRESULT failOpen = S_OK, failReach = S_OK;
  // pos is the next byte to read and stop the first byte not to read; SIZE_MAX as stop means up to
  // the end of data. Seeking and the time calls move these, and Read works from them.
  size_t pos = 0, stop = SIZE_MAX;
  std::optional<double> speed;
  // Names in the order of the calls, written before a failure code is returned, so refused calls
  // show too. Read, GetSize, GetDuration and SetSessionId leave no entry.
  std::vector<std::string> calls;

  HRESULT Open(VARIANT, IMediaFormat*) override { return calls.push_back("Open"), failOpen; }
  HRESULT Close() override { return calls.push_back("Close"), S_OK; }
  HRESULT Begin() override { return calls.push_back("Begin"), S_OK; }
  HRESULT End() override { return calls.push_back("End"), S_OK; }
  HRESULT Seek(LONGLONG offset) override {
    calls.push_back("Seek");
    if (FAILED(failReach)) return failReach;
    pos = static_cast<size_t>(offset);
    return S_OK;
  }
  HRESULT SetStartTime(LONG time, LONG* actual, LONGLONG* position) override {
    calls.push_back("SetStartTime");
    if (FAILED(failReach)) return failReach;
    // Milliseconds become bytes, rounded down: 1500 ms at 4000 bytes per second is position 6000.
    // The product is computed in 64 bits, so a large LONG time does not overflow it.
    pos = static_cast<size_t>(time * bytesPerSecond / 1000);
    *actual = time;
    *position = static_cast<LONGLONG>(pos);
    return S_OK;
  }
  HRESULT SetEndTime(LONG time, LONG* actual, LONGLONG* position) override {
    calls.push_back("SetEndTime");
    if (FAILED(failReach)) return failReach;
    // stop is exclusive, while the position reported to the caller is the last byte included: 1500
    // ms at 1000 bytes per second sets stop to 1500 and reports 1499.
    stop = static_cast<size_t>(time * bytesPerSecond / 1000);
    *actual = time;
    *position = static_cast<LONGLONG>(stop) - 1;
    return S_OK;
  }
  HRESULT SetSpeed(double s) override {
    calls.push_back("SetSpeed");
    speed = s;
    return S_OK;
  }
  HRESULT GetSize(LONGLONG* size) override {
    // The size of all the data, whatever start, end or speed was set, and -1 when it is to look
    // unknown.
    return *size = sizeKnown ? static_cast<LONGLONG>(data.size()) : -1, S_OK;
  }
  HRESULT GetDuration(LONG* duration) override {
    return *duration = durationKnown ? static_cast<LONG>(data.size() * 1000 / bytesPerSecond) : -1, S_OK;
  }
  HRESULT Read(LONG count, SAFEARRAY** out, VARIANT_BOOL* end) override {
    *end = VARIANT_FALSE;
    // The data ends at the end time or at its real end, whichever comes first, and stallAt can cut
    // it shorter still. With 10 bytes and a count of 4, the reads give 4, 4 and 2 bytes.
    size_t last = std::min(stop, data.size());
    size_t n = 0;
    // A planned empty read leaves pos where it is, so the data that follows is complete.
    if (emptyReadsFirst > 0) {
      --emptyReadsFirst;
    } else if (pos < std::min(last, stallAt)) {
      n = std::min(static_cast<size_t>(count), std::min(last, stallAt) - pos);
    }
    *out = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(n));
    if (n) {
      void* p = nullptr;
      SafeArrayAccessData(*out, &p);
      std::copy_n(data.data() + pos, n, static_cast<char*>(p));
      // An array with a lock on it cannot be destroyed, so the access must end before the caller
      // receives it.
      SafeArrayUnaccessData(*out);
    }
    pos += n;
    // The end flag comes with the read that delivers the last bytes, not with an extra empty one.
    // Setting stallAt to any position suppresses it altogether, so a reader sees a source that
    // hangs.
    if (pos >= last && stallAt == SIZE_MAX) *end = VARIANT_TRUE;
    if (n == 0 && *end != VARIANT_TRUE) ++emptyReads;
    return S_OK;
  }
};

// Unset, a name or value reads as a NULL BSTR.
struct NameValue : CountedObject<INameValue> {
  std::optional<std::u16string> name, value;
  HRESULT failName = S_OK;

  NameValue() = default;
  NameValue(std::u16string n, std::u16string v) : name(std::move(n)), value(std::move(v)) {}
  HRESULT get_Name(BSTR* out) override { return FAILED(failName) ? failName : Give(name, out); }
  HRESULT put_Name(BSTR v) override { return name = Text(v), S_OK; }
  HRESULT get_Value(BSTR* out) override { return Give(value, out); }
  HRESULT put_Value(BSTR v) override { return value = Text(v), S_OK; }
};

// A host with scripted answers: the lists and failure codes are set by the test, and the calls
// that matter are recorded. Failure codes take effect after the recording, so a refused Configure
// or source query still shows in its list.
struct TranscodeHost : CountedObject<ITranscodeHost> {
  std::vector<CComPtr<IUnknown>> formats;  // what GetFormats hands out, in order
  bool nullFormatArray = false;
  std::vector<std::u16string> configurations;
  HRESULT failConfigure = S_OK;
  VARIANT_BOOL canTranscode = VARIANT_TRUE;
  CComPtr<ITranscoder> transcoder;
  int getFormatsCalls = 0;

  HRESULT Configure(BSTR configuration) override {
    configurations.push_back(Text(configuration));
    return failConfigure;
  }
  HRESULT GetFormats(SAFEARRAY** out) override {
    ++getFormatsCalls;
    *out = nullptr;
    if (nullFormatArray) return S_OK;
    *out = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(formats.size()));
    for (LONG i = 0; i < static_cast<LONG>(formats.size()); ++i) {
      // The true makes the variant add a reference of its own. The array's copy adds another,
      // which the caller releases with the array, so formats keeps its objects.
      _variant_t v(formats[i].p, true);
      SafeArrayPutElement(*out, &i, &v);
    }
    return S_OK;
  }
  // What GetSourceFormats hands out for any source: these elements, as an array of
  // sourceFormatType (VT_VARIANT unless a test wants the wrong kind).
  std::vector<_variant_t> sourceFormats;
  VARTYPE sourceFormatType = VT_VARIANT;
  bool nullSourceFormatArray = false;
  HRESULT failSourceFormats = S_OK;
  std::vector<std::u16string> sourceFormatsAskedFor;  // the VT_BSTR source of each call
  HRESULT GetSourceFormats(VARIANT source, SAFEARRAY** out) override {
    *out = nullptr;
    // Sources of another type are recorded as an empty text, which keeps one entry for each call.
    sourceFormatsAskedFor.push_back(source.vt == VT_BSTR ? Text(source.bstrVal) : u"");
    if (FAILED(failSourceFormats)) return failSourceFormats;
    if (nullSourceFormatArray) return S_OK;
    *out = SafeArrayCreateVector(sourceFormatType, 0, static_cast<ULONG>(sourceFormats.size()));
    // An array of another type keeps the requested number of elements at their initial value,
    // since variants cannot be stored in it.
    if (sourceFormatType != VT_VARIANT) return S_OK;
    for (LONG i = 0; i < static_cast<LONG>(sourceFormats.size()); ++i) SafeArrayPutElement(*out, &i, &sourceFormats[i]);
    return S_OK;
  }
  HRESULT CanTranscode(VARIANT, IMediaFormat*, VARIANT_BOOL* can) override { return *can = canTranscode, S_OK; }
  // What GetSourceAttributes hands out for every form: name/value objects of these pairs
  // (an array of sourceAttributeType), NULL or a failure. Each call records the form's MIME type.
  std::vector<std::pair<std::u16string, std::u16string>> sourceAttributes;
  VARTYPE sourceAttributeType = VT_VARIANT;
  bool nullSourceAttributes = false;
  HRESULT failSourceAttributes = S_OK;
  std::vector<std::u16string> attributesAskedFor;
  HRESULT GetSourceAttributes(VARIANT, IMediaFormat* format, SAFEARRAY** out) override;
  HRESULT CreateTranscoder(VARIANT, IMediaFormat*, ITranscoder** out) override {
    *out = transcoder;
    // The same transcoder goes to every caller, each with its own reference. When none is set the
    // call still succeeds, with a null pointer.
    if (*out) (*out)->AddRef();
    return S_OK;
  }
};

inline HRESULT TranscodeHost::GetSourceAttributes(VARIANT, IMediaFormat* format, SAFEARRAY** out) {
  *out = nullptr;
  BSTR mime = nullptr;
  // The format must not be null. A format without a MIME type leaves mime NULL and is recorded as
  // an empty text.
  format->get_MimeType(&mime);
  attributesAskedFor.push_back(Text(mime));
  SysFreeString(mime);
  if (FAILED(failSourceAttributes)) return failSourceAttributes;
  if (nullSourceAttributes) return S_OK;
  *out = SafeArrayCreateVector(sourceAttributeType, 0, static_cast<ULONG>(sourceAttributes.size()));
  if (sourceAttributeType != VT_VARIANT) return S_OK;
  for (LONG i = 0; i < static_cast<LONG>(sourceAttributes.size()); ++i) {
    CComPtr<NameValue> pair(new NameValue);
    // The object starts with one reference and CComPtr adds a second; this drops the first, so the
    // pair lives exactly as long as its holders.
    pair->Release();
    pair->name = sourceAttributes[i].first;
    pair->value = sourceAttributes[i].second;
    _variant_t element(static_cast<IUnknown*>(pair.p), true);
    SafeArrayPutElement(*out, &i, &element);
  }
  return S_OK;
}

// A factory making a new T for each request, or handing out one shared object.
template <class T>
struct Factory : CountedObject<IClassFactory> {
  // Not counted: whoever sets it must keep the object alive while the factory can be asked.
  T* shared = nullptr;
  HRESULT failWith = S_OK;
  int failAfter = -1;  // this many creations succeed, then failWith; -1: failWith decides alone
  std::function<void(T*)> onCreate;
  HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
    *out = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    // With failAfter at 2 and a failing failWith, two creations succeed while the count falls to
    // 0, and the third fails. At 0 or below failWith decides, so a succeeding failWith means no
    // failure at all.
    if (failAfter > 0) {
      --failAfter;
    } else if (FAILED(failWith)) {
      return failWith;
    }
    T* object = shared ? shared : new T;
    // A new object brings its first reference along and a shared one needs this extra one, so the
    // Release at the end balances both cases.
    if (shared) object->AddRef();
    // Runs before the caller can see the object, so a test can prepare it here. A shared object
    // passes through on each request, not just the first.
    if (onCreate) onCreate(object);
    HRESULT hr = object->QueryInterface(iid, out);
    // Leaves the caller's reference as the one this request added. If the interface was refused, a
    // new object is destroyed here.
    object->Release();
    return hr;
  }
  HRESULT LockServer(BOOL) override { return S_OK; }
};

// Registers a factory for the class for the life of the object.
class ClassRegistration {
 public:
  ClassRegistration(REFCLSID clsid, IClassFactory* factory) {
    CoRegisterClassObject(clsid, factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie_);
  }
  ~ClassRegistration() {
    if (cookie_) CoRevokeClassObject(cookie_);
  }
  // A copy would revoke the same cookie a second time.
  ClassRegistration(const ClassRegistration&) = delete;
  ClassRegistration& operator=(const ClassRegistration&) = delete;

 private:
  DWORD cookie_ = 0;
};

// The three components every streaming server needs, registered while the object lives;
// the transcode host is one shared object the test configures.
struct Components {
  CComPtr<TranscodeHost> host{new TranscodeHost};
  CComPtr<Factory<ProtocolInfo>> descriptors{new Factory<ProtocolInfo>};
  CComPtr<Factory<MediaFormat>> formats{new Factory<MediaFormat>};
  CComPtr<Factory<TranscodeHost>> hosts{new Factory<TranscodeHost>};
  // Declared after the factories, so the classes are revoked before the factories' pointers are
  // released.
  ClassRegistration descriptorClass{CLSID_ProtocolInfo, descriptors};
  ClassRegistration formatClass{CLSID_MediaFormat, formats};
  ClassRegistration hostClass{CLSID_TranscodeHost, hosts};

  Components() {
    host->Release();  // the CComPtr holds the one reference
    descriptors->Release();
    formats->Release();
    hosts->Release();
    // The factory takes no reference; host is declared first and thus released last, after the
    // class is revoked.
    hosts->shared = host;
  }
};

struct Registration {
  CComPtr<HttpSvrLib::IHttpResponder> responder;  // the counted reference of the registration
  std::u16string method, path, extra;
  std::vector<LONG> options;
  HttpSvrLib::IHttpSecurity* security = nullptr;
  // Tells a null security that was set from one that was never set. The security pointer itself is
  // not counted.
  bool securitySet = false;
};

// Keeps its registrations by cookie. Cookies count up from 1 and are not reused, so one that was
// unregistered stays unknown, and the calls that take it answer E_INVALIDARG.
struct HttpServer : CountedObject<HttpSvrLib::IHttpServer> {
  std::vector<std::u16string> baseUrls{u"http://127.0.0.1:8080/"};
  std::map<LONG, Registration> registrations;
  std::vector<LONG> unregistered;
  LONG nextCookie = 1;
  HRESULT failRegister = S_OK, failGetUrl = S_OK;

  HRESULT GetUrlCount(ULONG* count) override { return *count = static_cast<ULONG>(baseUrls.size()), S_OK; }
  HRESULT GetUrl(ULONG index, BSTR* url) override {
    if (FAILED(failGetUrl)) return failGetUrl;
    if (index >= baseUrls.size()) return E_INVALIDARG;
    return Give(baseUrls[index], url);
  }
  HRESULT RegisterResponder(HttpSvrLib::IHttpResponder* responder, BSTR method, BSTR path, BSTR extra,
                            LONG* cookie) override {
    if (FAILED(failRegister)) return failRegister;
    *cookie = nextCookie++;
    Registration r;
    r.responder = responder;
    r.method = Text(method), r.path = Text(path), r.extra = Text(extra);
    registrations[*cookie] = std::move(r);
    return S_OK;
  }
  // The responder is let go after the table no longer holds it: its release may destroy a
  // server that unregisters again on its way out.
  HRESULT UnregisterResponder(LONG cookie) override {
    // Recorded before the lookup, so repeated and unknown cookies show in the list too.
    unregistered.push_back(cookie);
    auto it = registrations.find(cookie);
    if (it == registrations.end()) return E_INVALIDARG;
    Registration dropped = std::move(it->second);
    registrations.erase(it);
    return S_OK;
  }
  HRESULT SetResponderSecurity(HttpSvrLib::IHttpSecurity* security, LONG cookie) override {
    auto it = registrations.find(cookie);
    if (it == registrations.end()) return E_INVALIDARG;
    it->second.security = security;
    it->second.securitySet = true;
    return S_OK;
  }
  HRESULT SetResponderOption(LONG option, LONG cookie) override {
    auto it = registrations.find(cookie);
    if (it == registrations.end()) return E_INVALIDARG;
    it->second.options.push_back(option);
    return S_OK;
  }
  // What a shut-down HTTP server does: every registration lets its responder go.
  void Shutdown() {
    // The table is emptied before any responder is released. One that unregisters from its
    // destructor then finds nothing and gets E_INVALIDARG, instead of changing a map that is being
    // destroyed.
    std::map<LONG, Registration> dropped;
    dropped.swap(registrations);
  }
};

struct Security : CountedObject<HttpSvrLib::IHttpSecurity> {};

struct Resolver : CountedObject<IDispatch, IZrvResResolver> {
  CComPtr<IZrvResExporter> exporter;
  int setExporterCalls = 0;
  std::map<std::u16string, std::u16string> paths;  // id -> path given back as VT_BSTR
  int resolverQueriesLeft = -1;                     // answers IZrvResResolver this many times; -1 always
  HRESULT failSetExporter = S_OK;
  HRESULT failResolve = S_OK;  // given back by Resolve for every id when it is a failure

  bool Answers(REFIID iid) override {
    // Queries for other interfaces do not use up the count. With 1, the first query for
    // IZrvResResolver succeeds and later ones get E_NOINTERFACE.
    if (iid != IZrvResResolver::kIid || resolverQueriesLeft < 0) return true;
    if (resolverQueriesLeft == 0) return false;
    --resolverQueriesLeft;
    return true;
  }
  HRESULT GetTypeInfoCount(UINT* n) override { return *n = 0, S_OK; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }
  HRESULT SetExporter(IZrvResExporter* e) override {
    // Counts refused calls too; those leave the earlier exporter in place. An accepted one is held
    // by reference until it is replaced or the resolver goes.
    ++setExporterCalls;
    if (FAILED(failSetExporter)) return failSetExporter;
    exporter = e;
    return S_OK;
  }
  HRESULT Resolve(BSTR id, VARIANT* source) override {
    if (FAILED(failResolve)) return failResolve;
    auto it = paths.find(Text(id));
    if (it == paths.end()) return E_INVALIDARG;
    // Writes over the variant without clearing it, so the caller must pass an empty one, and it
    // owns the string afterwards.
    source->vt = VT_BSTR;
    source->bstrVal = SysAllocStringLen(it->second.data(), static_cast<UINT>(it->second.size()));
    return S_OK;
  }
};

// An export selector whose address text picks a base URL.
struct Selector : CountedObject<IExportTarget, IExportTargetAddress> {
  std::optional<std::u16string> address;
  HRESULT failGetAddress = S_OK;
  bool nullAddress = false;
  HRESULT GetAddress(IExportTargetAddress** out) override {
    *out = nullptr;
    // The caller can meet three outcomes: a failure code, success with a null address, or this
    // object itself under its second interface, with a reference added for the caller.
    if (FAILED(failGetAddress)) return failGetAddress;
    if (nullAddress) return S_OK;
    *out = this;
    AddRef();
    return S_OK;
  }
  int addressReads = 0;
  HRESULT GetAddressText(BSTR* out) override { return ++addressReads, Give(address, out); }
};

// Does not answer IResponseHeaderHook, unlike HeaderHook below, so it stands for a hook that
// cannot be applied to headers.
struct Hook : CountedObject<IResponseHook> {};

// An object that answers nothing beyond IUnknown.
struct Plain : CountedObject<IUnknown> {};

// A hook the HTTP server can apply: it adds one header to every answer.
struct HeaderHook : CountedObject<IResponseHook, IResponseHeaderHook> {
  // The header list's own result is passed on, so a failure to set the header reaches whoever
  // applies the hook.
  HRESULT ApplyToHeaders(HttpSvrLib::IHttpResponseHeaders* headers) override {
    return headers->SetHeader("X-Hooked", "yes");
  }
};

// Makes a double held by the returned pointer alone: the construction reference is dropped once
// CComPtr has added its own. Without that the object would outlive its last holder.
template <class T>
CComPtr<T> New() {
  CComPtr<T> p(new T);
  p->Release();
  return p;
}

}  // namespace doubles
