// The "path,offset,length" text by which a picture names a section of a file.
#include <string>

#include "compat/base/text.h"
#include "fuzz/FuzzSupport.h"
#include "imagelib/core/SectionText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The text ends at its first NUL, as the C string the reader is given does.
  std::u16string text = fuzz::WideFromUnits(fuzz::Bytes(data, size));
  text = text.substr(0, text.find(u'\0'));

  FileSectionSpec spec;
  if (ParseFileSectionText(text.c_str(), &spec) != SectionText::kSection) return 0;
  FUZZ_CHECK(!spec.path.empty() && spec.path.size() <= kMaxSectionPathLength);
  FUZZ_CHECK(spec.offset <= static_cast<uint64_t>(INT64_MAX));
  FUZZ_CHECK(text.compare(0, spec.path.size(), spec.path) == 0);

  // The same section written out plainly names the same section.
  std::u16string plain = spec.path + u"," + compat::ToWide(static_cast<int64_t>(spec.offset)) + u"," +
                         compat::ToWide(static_cast<int64_t>(spec.length));
  FileSectionSpec back;
  FUZZ_CHECK(ParseFileSectionText(plain.c_str(), &back) == SectionText::kSection);
  FUZZ_CHECK(back.path == spec.path && back.offset == spec.offset && back.length == spec.length);
  return 0;
}
