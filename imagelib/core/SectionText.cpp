#include "imagelib/core/SectionText.h"

#include <limits>
#include <string_view>

#include "compat/base/text.h"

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

}  // namespace

SectionText ParseFileSectionText(const char16_t* text, FileSectionParts* out) {
  if (!text) return SectionText::kNone;
  const std::u16string_view all(text);
  const size_t lengthComma = CommaBeforeDot(all, all.size());
  if (lengthComma == std::u16string_view::npos) return SectionText::kNone;
  const size_t offsetComma = CommaBeforeDot(all, lengthComma);
  if (offsetComma == std::u16string_view::npos) return SectionText::kMalformed;

  const auto length = compat::ParseUInt64(all.substr(lengthComma + 1));
  const auto offset = compat::ParseUInt64(all.substr(offsetComma + 1, lengthComma - offsetComma - 1));
  if (!length || *length > std::numeric_limits<uint32_t>::max()) return SectionText::kMalformed;
  if (!offset || *offset > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
    return SectionText::kMalformed;
  if (offsetComma == 0 || offsetComma > kMaxSectionPathLength) return SectionText::kMalformed;

  if (out) {
    out->path.assign(all.substr(0, offsetComma));
    out->offset = *offset;
    out->length = static_cast<uint32_t>(*length);
  }
  return SectionText::kSection;
}
