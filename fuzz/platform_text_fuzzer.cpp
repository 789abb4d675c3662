// The platform layer's text conversions that outside texts pass through: UTF-8 and UTF-16
// (strict, lossy and the Win32 forms), decimal numbers, GUID texts, and VARIANT changes
// from a string. Each conversion that succeeds must read back to what it started from.
#include <cmath>
#include <cstring>

#include "compat/base/guid.h"
#include "compat/base/text.h"
#include "compat/com/com.h"
#include "fuzz/FuzzSupport.h"

namespace {

void Utf(std::string_view bytes, std::u16string_view units) {
  if (auto wide = compat::Utf8ToUtf16Strict(bytes)) {
    FUZZ_CHECK(compat::Utf16ToUtf8Strict(*wide) == std::string(bytes));
    FUZZ_CHECK(compat::Utf8ToUtf16Lossy(bytes) == *wide);
  }
  if (auto narrow = compat::Utf16ToUtf8Strict(units)) {
    FUZZ_CHECK(compat::Utf8ToUtf16Strict(*narrow) == std::u16string(units));
    bool usedDefault = true;
    FUZZ_CHECK(compat::Utf16ToUtf8Lossy(units, &usedDefault) == *narrow && !usedDefault);
  }
  compat::Utf8ToUtf16Lossy(bytes);
  compat::Utf16ToUtf8Lossy(units);

  // The Win32 forms: the measured size is the size written.
  const int n = static_cast<int>(bytes.size());
  int need = MultiByteToWideChar(CP_UTF8, 0, bytes.data(), n, nullptr, 0);
  if (need > 0) {
    std::u16string out(static_cast<size_t>(need), u'\0');
    FUZZ_CHECK(MultiByteToWideChar(CP_UTF8, 0, bytes.data(), n, out.data(), need) == need);
  }
  const int m = static_cast<int>(units.size());
  need = WideCharToMultiByte(CP_UTF8, 0, units.data(), m, nullptr, 0, nullptr, nullptr);
  if (need > 0) {
    std::string out(static_cast<size_t>(need), '\0');
    FUZZ_CHECK(WideCharToMultiByte(CP_UTF8, 0, units.data(), m, out.data(), need, nullptr, nullptr) == need);
  }
}

void Numbers(std::string_view text) {
  if (auto v = compat::ParseInt64(text)) FUZZ_CHECK(compat::ParseInt64(compat::ToDecimal(*v)) == v);
  if (auto v = compat::ParseUInt64(text)) FUZZ_CHECK(compat::ParseUInt64(compat::ToWideUnsigned(*v)) == v);
  if (auto v = compat::ParseDouble(text); v && !std::isnan(*v)) {
    auto back = compat::ParseDouble(compat::FormatDouble(*v));
    FUZZ_CHECK(back && std::memcmp(&*back, &*v, sizeof *v) == 0);
  }
  if (auto g = compat::ParseGuid(text)) {
    FUZZ_CHECK(compat::ParseGuid(compat::GuidToString(*g)) == g);
    FUZZ_CHECK(compat::ParseGuid(compat::GuidToStringA(*g)) == g);
  }
}

size_t ValueBytes(VARTYPE vt) {
  switch (vt) {
    case VT_I1:
    case VT_UI1: return 1;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL: return 2;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT: return 4;
    default: return 8;
  }
}

void Variants(std::u16string_view units) {
  VARIANT text;
  VariantInit(&text);
  text.vt = VT_BSTR;
  text.bstrVal = SysAllocStringLen(units.data(), static_cast<UINT>(units.size()));
  if (!text.bstrVal) return;
  for (VARTYPE vt : {VT_I1, VT_I2, VT_I4, VT_INT, VT_I8, VT_UI1, VT_UI2, VT_UI4, VT_UINT, VT_UI8, VT_R4, VT_R8, VT_BOOL,
                     VT_DATE, VT_CY, VT_UNKNOWN}) {
    VARIANT value;
    VariantInit(&value);
    if (FAILED(VariantChangeType(&value, &text, 0, vt))) continue;
    FUZZ_CHECK(value.vt == vt);
    // What became a whole number is written as a text that becomes the same number (a
    // floating-point one is written with 15 digits, as the platform writes it).
    VARIANT again, back;
    VariantInit(&again);
    VariantInit(&back);
    FUZZ_CHECK(SUCCEEDED(VariantChangeType(&again, &value, 0, VT_BSTR)));
    FUZZ_CHECK(SUCCEEDED(VariantChangeType(&back, &again, 0, vt)));
    if (vt != VT_R4 && vt != VT_R8) FUZZ_CHECK(std::memcmp(&back.llVal, &value.llVal, ValueBytes(vt)) == 0);
    VariantClear(&back);
    VariantClear(&again);
    VariantClear(&value);
  }
  VariantClear(&text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes = fuzz::Bytes(data, size);
  std::u16string units = fuzz::WideFromUnits(bytes);
  Utf(bytes, units);
  Numbers(bytes);
  Variants(fuzz::WideFromUtf8(bytes));
  return 0;
}
