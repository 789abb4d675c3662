#include "imagelib/core/SectionText.h"

#include <limits>
#include <optional>
#include <string_view>


namespace {

// Index of the comma that a backward scan from `end` meets before any dot; npos if none.
size_t CommaBeforeDot(std::u16string_view text, size_t end) {
  while (end > 0) {
    const char16_t c = text[--end];
    if (c == u'.') return std::u16string_view::npos;
    if (c == u',') return end;
  }
  return std::u16string_view::npos;
}

// The leading number of a section part, read as `_wtoi` reads: blanks skipped, an optional
// sign, digits up to the first other character, none giving 0. A minus sign is refused: a
// negative offset or length means nothing. Too large for `limit`: refused.
std::optional<uint64_t> ReadSectionNumber(std::u16string_view text, uint64_t limit) {
  size_t i = 0;
  while (i < text.size() && (text[i] == u' ' || (text[i] >= u'\t' && text[i] <= u'\r'))) ++i;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
    if (text[i] == u'-') return std::nullopt;
    ++i;
  }
  uint64_t value = 0;
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    const uint64_t digit = static_cast<uint64_t>(text[i] - u'0');
    if (value > (limit - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

SectionText ParseFileSectionText(const char16_t* text, FileSectionParts* out) {
  if (!text) return SectionText::kNone;
  const std::u16string_view all(text);
  const size_t lengthComma = CommaBeforeDot(all, all.size());
  if (lengthComma == std::u16string_view::npos) return SectionText::kNone;
  const size_t offsetComma = CommaBeforeDot(all, lengthComma);
  if (offsetComma == std::u16string_view::npos) return SectionText::kMalformed;

  const auto length = ReadSectionNumber(all.substr(lengthComma + 1), std::numeric_limits<uint32_t>::max());
  const auto offset = ReadSectionNumber(all.substr(offsetComma + 1, lengthComma - offsetComma - 1),
                                        static_cast<uint64_t>(std::numeric_limits<int64_t>::max()));
  if (!length || !offset) return SectionText::kMalformed;
  if (offsetComma == 0 || offsetComma > kMaxSectionPathLength) return SectionText::kMalformed;

  if (out) {
    out->path.assign(all.substr(0, offsetComma));
    out->offset = *offset;
    out->length = static_cast<uint32_t>(*length);
  }
  return SectionText::kSection;
}
