// The texts derived from an Exif block, and the record that fills a new one.
#include <charconv>
#include <cmath>
#include <cstring>
#include <numeric>
#include <string>

#include "compat/base/utf.h"
#include "imagelib/exif/TExifTagManager.h"

namespace {

// printf-style "%.<precision>f" without the process locale.
std::string Fixed(double v, int precision) {
  // Room for the 309 integer digits of the largest double plus a sign, the point and some
  // decimals; a result that does not fit comes back as an empty string.
  char buffer[400];
  auto r = std::to_chars(buffer, buffer + sizeof(buffer), v, std::chars_format::fixed, precision);
  return r.ec == std::errc() ? std::string(buffer, r.ptr) : std::string();
}

TWideString Wide(const std::string& s) { return TWideString(s.c_str()); }

// "F2.8" for an APEX aperture value.
TWideString ApertureFromApex(double apex) {
  // The f-number is the square root of 2 raised to the APEX value: 3 gives 2.828, shown as "F2.8".
  double x = std::pow(std::sqrt(2.0), apex);
  // Written as a negation so that NaN is refused along with a power that underflows to 0.
  if (!(x > 0)) return TWideString();
  return Wide("F" + Fixed(x, 1));
}

// The size bounds the search for the zero, so a field filled to its last byte is taken whole.
std::string FieldText(const char* field, size_t size) { return std::string(field, strnlen(field, size)); }

}  // namespace

void SetExifInfoText(char* field, size_t fieldSize, const char16_t* text) {
  // With no room even for the zero, fieldSize - 1 below would wrap around.
  if (fieldSize == 0) return;
  // Clearing the whole field supplies the closing zero for the copy below and leaves no old bytes
  // behind a shorter text.
  std::memset(field, 0, fieldSize);
  if (text == nullptr) return;
  std::string s = compat::Utf16ToUtf8Lossy(text);
  size_t n = s.size();
  if (n > fieldSize - 1) {
    // s[n] is the first byte left out. With 4 bytes of room, "ab" and a two-byte character start
    // at n = 3 on its second byte, back up to 2 and keep "ab".
    n = fieldSize - 1;
    // Back up over continuation bytes so that no character is split.
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  }
  std::memcpy(field, s.data(), n);
}

// Nominal exposure times by whole APEX step, each step about halving the time: -5 is "30", 0 is
// "1" and 12 is "1/4000". The offset of 5 and the range check must follow any change to the table.
TWideString ShutterSpeedText(int64_t index) {
  static const char* const kTexts[] = {"30",   "15",   "8",     "4",     "2",     "1",
                                       "1/2",  "1/4",  "1/8",   "1/15",  "1/30",  "1/60",
                                       "1/125", "1/250", "1/500", "1/1000", "1/2000", "1/4000"};
  if (index < -5 || index > 12) return TWideString();
  return TWideString(kTexts[index + 5]);
}

// The f-number tag is preferred, 28/10 giving "F2.8". If it is missing or either part is 0, the
// APEX aperture value is converted instead.
TWideString TExifTagManager::GetFNumber() const {
  TExifTagIFD* exif = GetExifIFD();
  if (exif == nullptr) return TWideString();
  if (const auto* f = ExifTagAs<TExifTagRational>(exif->Find(kExifFNumber, false)); f && f->GetCount() > 0) {
    ExifRational r = f->At(0);
    if (r.numerator != 0 && r.denominator != 0) {
      return Wide("F" + Fixed(static_cast<double>(r.numerator) / r.denominator, 1));
    }
  }
  if (const auto* a = ExifTagAs<TExifTagRational>(exif->Find(kExifApertureValue, false)); a && a->GetCount() > 0) {
    ExifRational r = a->At(0);
    // A numerator of 0 is valid here, unlike above: APEX 0 means F1.0.
    if (r.denominator != 0) return ApertureFromApex(static_cast<double>(r.numerator) / r.denominator);
  }
  return TWideString();
}

TWideString TExifTagManager::GetApertureText(uint16_t tag) const {
  TExifTagIFD* exif = GetExifIFD();
  if (exif == nullptr) return TWideString();
  TExifTagDataBase* e = exif->Find(tag, false);
  // The entry may hold unsigned or signed rationals, and both are accepted. A signed value can be
  // negative: -1 gives "F0.7".
  if (const auto* u = ExifTagAs<TExifTagRational>(e); u && u->GetCount() > 0) {
    ExifRational r = u->At(0);
    if (r.denominator != 0) return ApertureFromApex(static_cast<double>(r.numerator) / r.denominator);
  } else if (const auto* s = ExifTagAs<TExifTagSRational>(e); s && s->GetCount() > 0) {
    ExifSRational r = s->At(0);
    if (r.denominator != 0) return ApertureFromApex(static_cast<double>(r.numerator) / r.denominator);
  }
  return TWideString();
}

// Prefers the exposure time as a fraction and falls back to the APEX shutter speed when that is
// missing or has a zero part.
TWideString TExifTagManager::GetExposureTime() const {
  TExifTagIFD* exif = GetExifIFD();
  if (exif == nullptr) return TWideString();
  if (const auto* t = ExifTagAs<TExifTagRational>(exif->Find(kExifExposureTime, false)); t && t->GetCount() > 0) {
    const uint32_t a = t->At(0).numerator, b = t->At(0).denominator;
    if (a != 0 && b != 0) {
      // Longer than one second is shown as a decimal, 5/2 as "2.5"; exactly one second goes on and
      // becomes "1/1".
      if (a > b) return Wide(Fixed(static_cast<double>(a) / b, 1));
      const uint32_t g = std::gcd(a, b);
      // A reduced numerator below 10 is kept: 10/600 gives "1/60" and 3/10 stays "3/10".
      if (a / g < 10) return Wide(std::to_string(a / g) + "/" + std::to_string(b / g));
      // Otherwise the nearest unit fraction is used: 11/1000 gives 90.9, rounded to "1/91".
      return Wide("1/" + std::to_string(static_cast<int64_t>(static_cast<double>(b) / a + 0.5)));
    }
  }
  if (const auto* s = ExifTagAs<TExifTagSRational>(exif->Find(kExifShutterSpeedValue, false));
      s && s->GetCount() > 0) {
    ExifSRational r = s->At(0);
    if (r.denominator != 0) {
      // The division drops the fraction, so 13/2 picks step 6, "1/60". In 64 bits INT32_MIN / -1
      // cannot overflow.
      return ShutterSpeedText(static_cast<int64_t>(r.numerator) / static_cast<int64_t>(r.denominator));
    }
  }
  return TWideString();
}

TWideString TExifTagManager::GetUserComment() const {
  TExifTagIFD* exif = GetExifIFD();
  if (exif == nullptr) return TWideString();
  const auto* c = ExifTagAs<TExifTagUndefined>(exif->Find(kExifUserComment, false));
  // The first 8 bytes name the character code, so a value of 8 bytes or fewer holds no text.
  if (c == nullptr || c->GetCount() <= 8) return TWideString();
  const auto* bytes = static_cast<const uint8_t*>(c->GetData());
  const uint8_t* text = bytes + 8;
  const size_t length = c->GetCount() - 8;
  static constexpr uint8_t kAscii[8] = {'A', 'S', 'C', 'I', 'I', 0, 0, 0};
  static constexpr uint8_t kJis[8] = {'J', 'I', 'S', 0, 0, 0, 0, 0};
  static constexpr uint8_t kUndefined[8] = {};
  static constexpr uint8_t kUnicode[8] = {'U', 'N', 'I', 'C', 'O', 'D', 'E', 0};
  if (!std::memcmp(bytes, kAscii, 8) || !std::memcmp(bytes, kJis, 8) || !std::memcmp(bytes, kUndefined, 8)) {
    const char* s = reinterpret_cast<const char*>(text);
    // The text need not end in a zero; the search stops at the end of the entry's data.
    return TWideString(compat::Utf8ToUtf16Lossy(std::string_view(s, strnlen(s, length))).c_str());
  }
  if (!std::memcmp(bytes, kUnicode, 8)) {
    // UTF-16 units in the block's own byte order.
    std::u16string units(length / 2, u'\0');
    // Halving the length drops an odd last byte. The bytes 00 41 are "A" in Motorola order, 41 00
    // in the other.
    for (size_t i = 0; i < units.size(); ++i) {
      const uint8_t first = text[2 * i], second = text[2 * i + 1];
      units[i] = IsMotorola() ? char16_t(first << 8 | second) : char16_t(second << 8 | first);
    }
    return TWideString(units.c_str());
  }
  return TWideString();
}

// Fills the main and Exif directories, which must both exist already, from the groups that
// info.size covers. A size between two limits counts as the lower one: 1000 fills the first two
// groups.
bool TExifTagManager::SetInfo(const ExifInfo& info) {
  TExifTagIFD* ifd0 = GetMainIFD();
  TExifTagIFD* exif = GetExifIFD();
  if (ifd0 == nullptr || exif == nullptr || info.size < kExifInfoSize1) return false;

  const std::string dateTime = FieldText(info.dateTime, sizeof(info.dateTime));
  ifd0->AddAscii(kExifMake, FieldText(info.make, sizeof(info.make)).c_str());
  ifd0->AddAscii(kExifModel, FieldText(info.model, sizeof(info.model)).c_str());
  ifd0->AddAscii(kExifDateTime, dateTime.c_str());
  exif->AddLong(kExifPixelXDimension, static_cast<uint32_t>(info.pixelX));
  exif->AddLong(kExifPixelYDimension, static_cast<uint32_t>(info.pixelY));
  // The smallest record has no further dates, so its single date serves for all three tags. A
  // larger record adds these two again from its own fields.
  exif->AddAscii(kExifDateTimeOriginal, dateTime.c_str());
  exif->AddAscii(kExifDateTimeDigitized, dateTime.c_str());

  if (info.size >= kExifInfoSize2) {
    ifd0->AddShort(kExifOrientation, info.orientation);
    ifd0->AddAscii(kExifSoftware, FieldText(info.software, sizeof(info.software)).c_str());
    exif->AddAscii(kExifDateTimeOriginal, FieldText(info.dateTimeOriginal, sizeof(info.dateTimeOriginal)).c_str());
    exif->AddAscii(kExifDateTimeDigitized,
                   FieldText(info.dateTimeDigitized, sizeof(info.dateTimeDigitized)).c_str());
  }
  if (info.size >= kExifInfoSize3) {
    ifd0->AddAscii(kExifImageDescription, FieldText(info.imageDescription, sizeof(info.imageDescription)).c_str());
    const std::string comment = FieldText(info.userComment, sizeof(info.userComment));
    // The explicit length keeps the three zeros of the code, which a plain literal would lose.
    // "abc" makes 8 + 3 + 1 = 12 bytes, in the layout GetUserComment reads.
    std::string value("ASCII\0\0\0", 8);
    value += comment;
    value.push_back('\0');
    exif->AddUndefined(kExifUserComment, value.data(), static_cast<uint32_t>(value.size()));
  }
  return true;
}
