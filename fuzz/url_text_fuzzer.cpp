// The text steps of a resource URL: the segment decoder a request target goes through, and
// the escape whose output it must read back.
#include "fuzz/FuzzSupport.h"
#include "server/UrlText.h"

namespace {

bool OnlyUrlCharacters(std::string_view escaped) {
  for (unsigned char c : escaped) {
    bool kept = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == ':' || c == ';' ||
                c == '?' || c == '@' || c == '&' || c == '=' || c == '%';
    if (!kept) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes = fuzz::Bytes(data, size);

  try {
    std::string decoded = UrlDecode(bytes);
    FUZZ_CHECK(compat::Utf8ToUtf16Strict(decoded).has_value());
    // A decoded NUL has no escape of its own ("%00" is the backslash).
    if (decoded.find('\0') == std::string::npos) {
      std::string again = EscapeUrlSegment(decoded);
      FUZZ_CHECK(OnlyUrlCharacters(again));
      FUZZ_CHECK(UrlDecode(again) == decoded);
    }
  } catch (HRESULT) {
  }
  try {
    UrlDecodeToWide(bytes);
  } catch (HRESULT) {
  }

  try {
    std::u16string wide = Utf8ToWide(bytes);
    FUZZ_CHECK(ToUtf8(wide) == bytes);
  } catch (HRESULT) {
  }

  std::u16string units = fuzz::WideFromUnits(bytes);
  try {
    std::string escaped = EscapeUrlText(units);
    FUZZ_CHECK(OnlyUrlCharacters(escaped));
    FUZZ_CHECK(UrlDecodeToWide(escaped) == units);
  } catch (HRESULT) {
  }

  std::u16string text = fuzz::WideFromUtf8(bytes);
  if (IsSafeMimeType(text))
    for (char16_t c : text) FUZZ_CHECK(c >= 0x20 && c < 0x7F);
  if (IsSafeProfileName(text))
    for (char16_t c : text)
      FUZZ_CHECK((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_');
  return 0;
}
