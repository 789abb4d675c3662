#include "imagelib/core/SectionText.h"

#include <gtest/gtest.h>

namespace {

TEST(SectionText, Table) {
  struct Case {
    const char16_t* text;
    SectionText kind;
    const char16_t* path = nullptr;
    uint64_t offset = 0;
    uint32_t length = 0;
  } cases[] = {
      {u"/p/photo.jpg,1024,20000", SectionText::kSection, u"/p/photo.jpg", 1024, 20000},
      {u"/p/photo.jpg,0,0", SectionText::kSection, u"/p/photo.jpg", 0, 0},
      {u"/p/photo.jpg,9223372036854775807,4294967295", SectionText::kSection, u"/p/photo.jpg",
       9223372036854775807ull, 4294967295u},
      {u"noext,5,6", SectionText::kSection, u"noext", 5, 6},
      {u"/p/photo.jpg", SectionText::kNone},
      {u"/p,a,b/photo.jpg", SectionText::kNone},  // commas only before the last dot
      {u"/p/a.b,c.jpg", SectionText::kNone},
      {u"", SectionText::kNone},
      {u"/p/photo.jpg,20000", SectionText::kMalformed},  // a length without an offset
      {u"/p/photo.jpg,1.5,7", SectionText::kMalformed},  // a dot ends the offset scan
      // Numbers read as the C runtime's integer reader does: blanks skipped, digits up to
      // the first other character, none at all giving 0.
      {u"/p/photo.jpg,+5,10", SectionText::kSection, u"/p/photo.jpg", 5, 10},
      {u"/p/photo.jpg, 5,\t10", SectionText::kSection, u"/p/photo.jpg", 5, 10},
      {u"/p/photo.jpg,5x,10 bytes", SectionText::kSection, u"/p/photo.jpg", 5, 10},
      {u"/p/photo.jpg,,10", SectionText::kSection, u"/p/photo.jpg", 0, 10},
      {u"/p/photo.jpg,5,", SectionText::kSection, u"/p/photo.jpg", 5, 0},
      {u"/p/photo.jpg,x,y", SectionText::kSection, u"/p/photo.jpg", 0, 0},
      {u"/p/photo.jpg,007,0010", SectionText::kSection, u"/p/photo.jpg", 7, 10},
      // A position or length below 0 means nothing: refused rather than taken with its sign.
      {u"/p/photo.jpg,-5,10", SectionText::kMalformed},
      {u"/p/photo.jpg,5, -10", SectionText::kMalformed},
      {u"/p/photo.jpg,-0,10", SectionText::kMalformed},
      {u"/p/photo.jpg,+-5,10", SectionText::kSection, u"/p/photo.jpg", 0, 10},
      {u"/p/photo.jpg,1,4294967296x", SectionText::kMalformed},  // the range counts the digits read
      {u"/p/photo.jpg,9223372036854775808,1", SectionText::kMalformed},  // offset over INT64_MAX
      {u"/p/photo.jpg,1,4294967296", SectionText::kMalformed},           // length over 32 bits
      {u"/p/photo.jpg,1,99999999999999999999999", SectionText::kMalformed},
      {u",1,2", SectionText::kMalformed},  // no path
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
    FileSectionParts out;
    out.offset = 77;
    ASSERT_EQ(ParseFileSectionText(c.text, &out), c.kind);
    if (c.kind == SectionText::kSection) {
      EXPECT_EQ(out.path, c.path);
      EXPECT_EQ(out.offset, c.offset);
      EXPECT_EQ(out.length, c.length);
    } else {
      EXPECT_EQ(out.offset, 77u);  // untouched
    }
  }
  EXPECT_EQ(ParseFileSectionText(nullptr, nullptr), SectionText::kNone);
  EXPECT_EQ(ParseFileSectionText(u"a.b,1,2", nullptr), SectionText::kSection);
}

TEST(SectionText, PathLengthLimit) {
  std::u16string longest(kMaxSectionPathLength - 4, u'a');
  longest += u".jpg";
  EXPECT_EQ(ParseFileSectionText((longest + u",1,2").c_str(), nullptr), SectionText::kSection);
  EXPECT_EQ(ParseFileSectionText((u"a" + longest + u",1,2").c_str(), nullptr), SectionText::kMalformed);
}

}  // namespace
