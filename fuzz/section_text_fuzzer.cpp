// The "path,offset,length" text by which a picture names a section of a file.
#include <string>

#include "compat/base/text.h"
#include "fuzz/FuzzSupport.h"
#include "imagelib/core/SectionText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The text ends at its first NUL, as the C string the reader is given does.
  std::u16string text = fuzz::WideFromUnits(fuzz::Bytes(data, size));
  text = text.substr(0, text.find(u'\0'));

  FileSectionParts recipe;
  if (ParseFileSectionText(text.c_str(), &recipe) != SectionText::kSection) return 0;
  FUZZ_CHECK(!recipe.path.empty() && recipe.path.size() <= kMaxSectionPathLength);
  FUZZ_CHECK(recipe.offset <= static_cast<uint64_t>(INT64_MAX));
  FUZZ_CHECK(text.compare(0, recipe.path.size(), recipe.path) == 0);

  // The same section written out plainly names the same section.
  std::u16string plain = recipe.path + u"," + compat::ToWide(static_cast<int64_t>(recipe.offset)) + u"," +
                         compat::ToWide(static_cast<int64_t>(recipe.length));
  FileSectionParts back;
  FUZZ_CHECK(ParseFileSectionText(plain.c_str(), &back) == SectionText::kSection);
  FUZZ_CHECK(back.path == recipe.path && back.offset == recipe.offset && back.length == recipe.length);
  return 0;
}
