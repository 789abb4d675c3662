/*
 * Keeps a descriptor of four fields joined by colons, the fourth of them in two forms: parsed
 * values and text. Putting the whole descriptor or the whole fourth field parses the text into
 * values and keeps the text as given. Putting a single property changes its value and renders the
 * fourth field again, so the text and the values stay in step. Input is checked before the lock is
 * taken and anything is stored, so a refused put leaves the object as it was.
 */
#include "host/components/ProtocolInfo.h"

#include <cmath>

#include "compat/base/text.h"
#include "compat/base/utf.h"
#include "host/common/ComText.h"

namespace haulhost {

namespace {

constexpr std::u16string_view kPn = u"DLNA.ORG_PN";
constexpr std::u16string_view kOp = u"DLNA.ORG_OP";
constexpr std::u16string_view kPs = u"DLNA.ORG_PS";
constexpr std::u16string_view kCi = u"DLNA.ORG_CI";
constexpr std::u16string_view kFlags = u"DLNA.ORG_FLAGS";

bool IsHex(char16_t c) {
  return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// The first three fields are joined by ":", so none may hold one.
bool ValidField(std::u16string_view s) { return s.find(u':') == std::u16string_view::npos; }

// Parameters of the fourth field are separated by ";".
bool ValidProfile(std::u16string_view s) { return s.find(u';') == std::u16string_view::npos; }

bool ValidFlags(std::u16string_view s) {
  // Empty passes so that a put can clear the flags; other text must be exactly 32 hex digits.
  if (s.empty()) return true;
  if (s.size() != 32) return false;
  for (char16_t c : s)
    if (!IsHex(c)) return false;
  return true;
}

bool AllDigits(std::u16string_view s) {
  // Refusing empty text here makes ValidSpeed turn down "1/" and "/2".
  if (s.empty()) return false;
  for (char16_t c : s)
    if (c < u'0' || c > u'9') return false;
  return true;
}

// A number written out ("2", "-0.5") or a fraction ("1/2", "-1/3").
bool ValidSpeed(std::u16string_view s) {
  if (s.empty()) return false;
  size_t slash = s.find(u'/');
  if (slash != std::u16string_view::npos) {
    // Only the first slash splits, so "1/2/3" has the denominator "2/3", which fails the digit
    // test.
    std::u16string_view num = s.substr(0, slash), den = s.substr(slash + 1);
    // The sign may stand on the numerator only: "-1/3" passes and "1/-3" does not.
    if (!num.empty() && (num[0] == u'-' || num[0] == u'+')) num.remove_prefix(1);
    // value_or(0) turns down a denominator that does not parse along with one that is zero.
    return AllDigits(num) && AllDigits(den) && compat::ParseUInt64(den).value_or(0) != 0;
  }
  // Non-ASCII text is refused first, so the lossy conversion below cannot change what gets parsed.
  for (char16_t c : s)
    if (c > 0x7F) return false;
  auto v = compat::ParseDouble(compat::Utf16ToUtf8Lossy(s));
  return v && std::isfinite(*v);
}

std::vector<std::u16string_view> Split(std::u16string_view s, char16_t sep) {
  std::vector<std::u16string_view> parts;
  size_t start = 0;
  // The <= matters at the end of the text: "1," gives "1" and an empty part, and empty text gives
  // one empty part, so a speed list with a gap is refused rather than shortened.
  while (start <= s.size()) {
    size_t at = s.find(sep, start);
    if (at == std::u16string_view::npos) at = s.size();
    parts.push_back(s.substr(start, at - start));
    start = at + 1;
  }
  return parts;
}

}  // namespace

// Writes the parameters that are set in a fixed order, vendor ones last. Profile "MP3" with time
// seek on and range off gives "DLNA.ORG_PN=MP3;DLNA.ORG_OP=10".
std::u16string ProtocolInfo::Render(const Fields& f) {
  std::vector<std::u16string> params;
  if (!f.profile.empty()) params.push_back(std::u16string(kPn) + u"=" + f.profile);
  // The separate flag tells "00", where both were put as false, from a parameter that was never
  // given.
  if (f.operationSet) {
    std::u16string op = std::u16string(kOp) + u"=";
    op += f.timeSeek ? u'1' : u'0';
    op += f.range ? u'1' : u'0';
    params.push_back(op);
  }
  if (!f.speeds.empty()) {
    std::u16string ps = std::u16string(kPs) + u"=";
    for (size_t i = 0; i < f.speeds.size(); ++i) ps += (i ? u"," : u"") + f.speeds[i];
    params.push_back(ps);
  }
  if (f.conversionSet) params.push_back(std::u16string(kCi) + (f.conversion ? u"=1" : u"=0"));
  if (!f.flags.empty()) params.push_back(std::u16string(kFlags) + u"=" + f.flags);
  for (const auto& v : f.vendor) params.push_back(v);
  // With nothing set the field is "*", so the rendered text is never empty.
  if (params.empty()) return u"*";
  std::u16string out;
  for (size_t i = 0; i < params.size(); ++i) out += (i ? u";" : u"") + params[i];
  return out;
}

// One malformed known parameter refuses the whole text; unknown ones are kept word for word in
// their order.
std::optional<ProtocolInfo::Fields> ProtocolInfo::ParseFourthField(std::u16string_view text) {
  Fields f;
  if (text == u"*" || text.empty()) return f;
  // Indexed by the same number as the switch below, one entry for each known key.
  bool seen[5] = {};
  for (std::u16string_view param : Split(text, u';')) {
    // Doubled or trailing semicolons are skipped here and vanish when the field is next rendered.
    if (param.empty()) continue;
    size_t eq = param.find(u'=');
    std::u16string_view key = param.substr(0, eq);
    std::u16string_view value =
        eq == std::u16string_view::npos ? std::u16string_view() : param.substr(eq + 1);
    // Keys are matched with case, so "dlna.org_op=01" is kept as a vendor parameter.
    int which = key == kPn ? 0 : key == kOp ? 1 : key == kPs ? 2 : key == kCi ? 3 : key == kFlags ? 4 : -1;
    if (which < 0) {
      f.vendor.emplace_back(param);
      continue;
    }
    // A known key may appear once and needs its "="; vendor parameters may repeat or stand alone.
    if (seen[which] || eq == std::u16string_view::npos) return std::nullopt;
    seen[which] = true;
    switch (which) {
      case 0:
        f.profile = std::u16string(value);
        break;
      case 1:
        // Exactly two digits, time seek first and range second: "01" means ranges without time
        // seek.
        if (value.size() != 2 || (value[0] != u'0' && value[0] != u'1') ||
            (value[1] != u'0' && value[1] != u'1'))
          return std::nullopt;
        f.operationSet = true;
        f.timeSeek = value[0] == u'1' ? VARIANT_TRUE : VARIANT_FALSE;
        f.range = value[1] == u'1' ? VARIANT_TRUE : VARIANT_FALSE;
        break;
      case 2:
        for (std::u16string_view speed : Split(value, u',')) {
          // An empty value splits into one empty part, so "DLNA.ORG_PS=" is refused here.
          if (!ValidSpeed(speed)) return std::nullopt;
          f.speeds.emplace_back(speed);
        }
        break;
      case 3:
        if (value != u"0" && value != u"1") return std::nullopt;
        f.conversionSet = true;
        f.conversion = value == u"1" ? VARIANT_TRUE : VARIANT_FALSE;
        break;
      case 4:
        // ValidFlags accepts empty text for the sake of put_DlnaFlags, so it has to be refused
        // separately here.
        if (value.empty() || !ValidFlags(value)) return std::nullopt;
        f.flags = std::u16string(value);
        break;
    }
  }
  return f;
}

// The field must be a member of this object, since it is written under this lock. A null validator
// accepts any text.
HRESULT ProtocolInfo::PutText(std::u16string& field, BSTR value, bool (*valid)(std::u16string_view)) {
  std::u16string_view v = BstrView(value);
  if (valid && !valid(v)) return E_INVALIDARG;
  ObjectLock lock(this);
  field = std::u16string(v);
  // Replaces text kept from a whole-field put, so its parameters may change order here.
  fourth_ = Render(fields_);
  return S_OK;
}

// setFlag marks the parameter as given even when the value is false, so that Render writes the 0.
HRESULT ProtocolInfo::PutBool(VARIANT_BOOL& field, VARIANT_BOOL value, bool* setFlag) {
  ObjectLock lock(this);
  field = value;
  if (setFlag) *setFlag = true;
  fourth_ = Render(fields_);
  return S_OK;
}

HRESULT ProtocolInfo::get_Protocol(BSTR* out) {
  ObjectLock lock(this);
  return ReturnBstr(protocol_, out);
}
HRESULT ProtocolInfo::put_Protocol(BSTR v) { return PutText(protocol_, v, ValidField); }
HRESULT ProtocolInfo::get_Network(BSTR* out) {
  ObjectLock lock(this);
  return ReturnBstr(network_, out);
}
HRESULT ProtocolInfo::put_Network(BSTR v) { return PutText(network_, v, ValidField); }
HRESULT ProtocolInfo::get_ContentFormat(BSTR* out) {
  ObjectLock lock(this);
  return ReturnBstr(contentFormat_, out);
}
HRESULT ProtocolInfo::put_ContentFormat(BSTR v) { return PutText(contentFormat_, v, ValidField); }
HRESULT ProtocolInfo::get_ProfileName(BSTR* out) {
  ObjectLock lock(this);
  return ReturnBstr(fields_.profile, out);
}
HRESULT ProtocolInfo::put_ProfileName(BSTR v) { return PutText(fields_.profile, v, ValidProfile); }
HRESULT ProtocolInfo::get_DlnaFlags(BSTR* out) {
  ObjectLock lock(this);
  return ReturnBstr(fields_.flags, out);
}
HRESULT ProtocolInfo::put_DlnaFlags(BSTR v) { return PutText(fields_.flags, v, ValidFlags); }

HRESULT ProtocolInfo::get_AdditionalInfo(BSTR* out) {
  ObjectLock lock(this);
  return ReturnBstr(fourth_, out);
}

HRESULT ProtocolInfo::put_AdditionalInfo(BSTR v) {
  std::u16string_view text = BstrView(v);
  auto parsed = ParseFourthField(text);
  if (!parsed) return E_INVALIDARG;
  ObjectLock lock(this);
  fields_ = std::move(*parsed);
  // The text is kept as it was put; it is made again from the values when one changes.
  fourth_ = text.empty() ? std::u16string(u"*") : std::u16string(text);
  return S_OK;
}

HRESULT ProtocolInfo::get_TimeSeekSupported(VARIANT_BOOL* out) {
  if (!out) return E_POINTER;
  ObjectLock lock(this);
  *out = fields_.timeSeek;
  return S_OK;
}
HRESULT ProtocolInfo::put_TimeSeekSupported(VARIANT_BOOL v) {
  return PutBool(fields_.timeSeek, v, &fields_.operationSet);
}
HRESULT ProtocolInfo::get_RangeSupported(VARIANT_BOOL* out) {
  if (!out) return E_POINTER;
  ObjectLock lock(this);
  *out = fields_.range;
  return S_OK;
}
HRESULT ProtocolInfo::put_RangeSupported(VARIANT_BOOL v) {
  return PutBool(fields_.range, v, &fields_.operationSet);
}
HRESULT ProtocolInfo::get_ConversionIndicator(VARIANT_BOOL* out) {
  if (!out) return E_POINTER;
  ObjectLock lock(this);
  *out = fields_.conversion;
  return S_OK;
}
HRESULT ProtocolInfo::put_ConversionIndicator(VARIANT_BOOL v) {
  return PutBool(fields_.conversion, v, &fields_.conversionSet);
}

HRESULT ProtocolInfo::get_PlaySpeeds(SAFEARRAY** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  ObjectLock lock(this);
  // No speeds gives an array of zero elements, not a null pointer.
  SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(fields_.speeds.size()));
  if (!array) return E_OUTOFMEMORY;
  for (LONG i = 0; i < static_cast<LONG>(fields_.speeds.size()); ++i) {
    // The array takes its own copy of the element, so this variant can free its text after each
    // pass.
    CComVariant v(fields_.speeds[static_cast<size_t>(i)].c_str());
    HRESULT hr = SafeArrayPutElement(array, &i, &v);
    if (FAILED(hr)) {
      SafeArrayDestroy(array);
      return hr;
    }
  }
  *out = array;
  return S_OK;
}

HRESULT ProtocolInfo::put_PlaySpeeds(SAFEARRAY* speeds) {
  // Collected apart from the object, so a bad element halfway through leaves the old speeds in
  // place. A null array clears them.
  std::vector<std::u16string> texts;
  if (speeds) {
    VARTYPE vt = VT_EMPTY;
    if (FAILED(SafeArrayGetVartype(speeds, &vt)) || vt != VT_VARIANT || SafeArrayGetDim(speeds) != 1)
      return E_INVALIDARG;
    LONG lower = 0, upper = -1;
    SafeArrayGetLBound(speeds, 1, &lower);
    SafeArrayGetUBound(speeds, 1, &upper);
    for (LONG i = lower; i <= upper; ++i) {
      CComVariant element;
      if (FAILED(SafeArrayGetElement(speeds, &i, &element))) return E_INVALIDARG;
      CComVariant text;
      // Elements need not be strings: an integer 2 becomes "2" and is then checked like any other
      // text.
      if (FAILED(VariantChangeType(&text, &element, 0, VT_BSTR))) return E_INVALIDARG;
      std::u16string_view t = BstrView(text.bstrVal);
      if (!ValidSpeed(t)) return E_INVALIDARG;
      texts.emplace_back(t);
    }
  }
  ObjectLock lock(this);
  fields_.speeds = std::move(texts);
  fourth_ = Render(fields_);
  return S_OK;
}

HRESULT ProtocolInfo::get_ProtocolInfo(BSTR* out) {
  ObjectLock lock(this);
  return ReturnBstr(protocol_ + u":" + network_ + u":" + contentFormat_ + u":" + fourth_, out);
}

HRESULT ProtocolInfo::put_ProtocolInfo(BSTR v) {
  std::u16string_view text = BstrView(v);
  size_t a = text.find(u':');
  // A missing colon is carried forward, because npos + 1 wraps to 0 and would search from the
  // start again.
  size_t b = a == std::u16string_view::npos ? a : text.find(u':', a + 1);
  size_t c = b == std::u16string_view::npos ? b : text.find(u':', b + 1);
  if (c == std::u16string_view::npos) return E_INVALIDARG;
  // Only the first three colons divide the text; later ones belong to the fourth field.
  std::u16string_view fourth = text.substr(c + 1);
  auto parsed = ParseFourthField(fourth);
  // An empty fourth field is refused here, while put_AdditionalInfo takes it as "*".
  if (!parsed || fourth.empty()) return E_INVALIDARG;
  ObjectLock lock(this);
  // For "http-get:*:audio/mpeg:*" the colons are at 8, 10 and 21, so the lengths below come to 1
  // and 10.
  protocol_ = std::u16string(text.substr(0, a));
  network_ = std::u16string(text.substr(a + 1, b - a - 1));
  contentFormat_ = std::u16string(text.substr(b + 1, c - b - 1));
  fields_ = std::move(*parsed);
  fourth_ = std::u16string(fourth);
  return S_OK;
}

}  // namespace haulhost
