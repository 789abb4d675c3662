/*
 * Checks how Exif values become readable text, how an ExifInfo record is written into a block, and
 * how a block is turned into named properties of a TObject. Most tests create a default block, add
 * raw entries to its main or Exif directory, and read them back through the manager's getters or
 * SetExifProperties. A manager has to be created before its directories are used; the tests also
 * pin down what one that was not created does. Rows of a table each get a fresh block, so no entry
 * carries over.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ExifTestSupport.h"
#include "imagelib/core/TObject.h"
#include "imagelib/exif/ExifInfo.h"
#include "imagelib/exif/ExifProperties.h"

using namespace exif_test;

namespace {

// A default block whose Exif directory gets the given extra entries.
struct Block {
  TExifTagManager m;
  Block() { m.Create(); }
  // Relies on Create having run in the constructor, so the tests can add entries without checking
  // the pointer.
  TExifTagIFD* Exif() { return m.GetExifIFD(); }
};

TEST(ExifText, ExposureTime) {
  struct Row {
    uint32_t a, b;
    const char16_t* text;
  };
  // A fraction is reduced (4/10 to 2/5) or brought to a numerator of 1 (33/1000 to 1/30), and 5/2
  // and 30/1 are written as decimals. The last row has nearly equal parts at the top of the 32-bit
  // range and must come out as 1/1, with no overflow on the way.
  const Row rows[] = {{10, 1250, u"1/125"}, {1, 3, u"1/3"}, {4, 10, u"2/5"}, {33, 1000, u"1/30"},
                      {5, 2, u"2.5"},     {1, 1, u"1/1"}, {30, 1, u"30.0"}, {9, 10, u"9/10"},
                      {0xFFFFFFFE, 0xFFFFFFFF, u"1/1"}};
  for (const Row& row : rows) {
    Block b;
    b.Exif()->AddRational(kExifExposureTime, row.a, row.b);
    EXPECT_EQ(b.m.GetExposureTime(), row.text) << row.a << "/" << row.b;
  }
}

TEST(ExifText, ShutterSpeedWithoutExposureTime) {
  struct Row {
    int32_t n, d;
    const char16_t* text;
  };
  // The value is an exponent: the time is 2 to the power -n/d seconds, shown as the customary
  // camera speed. 7 means 1/128 and reads 1/125; -5 means 32 and reads 30. Fractions are cut
  // toward zero, so 15/2 counts as 7 and -7/2 as -3. A value of 13, a zero denominator, and
  // INT32_MIN / -1, whose quotient does not fit 32 bits, give empty text.
  const Row rows[] = {{7, 1, u"1/125"},  {-3, 1, u"8"},  {13, 1, u""},       {-5, 1, u"30"}, {12, 1, u"1/4000"},
                      {15, 2, u"1/125"}, {-7, 2, u"8"}, {1, 0, u""},         {INT32_MIN, -1, u""}};
  for (const Row& row : rows) {
    Block b;
    b.Exif()->AddSRational(kExifShutterSpeedValue, row.n, row.d);
    EXPECT_EQ(b.m.GetExposureTime(), row.text) << row.n << "/" << row.d;
  }
  // An ExposureTime with a zero part falls through to ShutterSpeedValue.
  Block b;
  b.Exif()->AddRational(kExifExposureTime, 0, 100);
  // 6 stands for 1/64 second, shown as 1/60.
  b.Exif()->AddSRational(kExifShutterSpeedValue, 6, 1);
  EXPECT_EQ(b.m.GetExposureTime(), u"1/60");
  Block none;
  EXPECT_EQ(none.m.GetExposureTime(), u"");
}

TEST(ExifText, ApertureTexts) {
  {
    Block b;
    b.Exif()->AddRational(kExifFNumber, 28, 10);
    // ApertureValue 5 alone would mean about F5.7, so F2.8 shows that FNumber is preferred.
    b.Exif()->AddRational(kExifApertureValue, 5, 1);
    EXPECT_EQ(b.m.GetFNumber(), u"F2.8");
  }
  {
    Block b;
    // Aperture values are exponents too: the F-number is 2 to the power of half the value, and
    // 2^1.5 is about 2.83.
    b.Exif()->AddRational(kExifApertureValue, 3, 1);
    EXPECT_EQ(b.m.GetFNumber(), u"F2.8");
  }
  {
    Block b;
    b.Exif()->AddRational(kExifFNumber, 0, 10);
    EXPECT_EQ(b.m.GetFNumber(), u"");
  }
  {
    Block b;
    b.Exif()->AddSRational(kExifMaxApertureValue, -2, 1);
    EXPECT_EQ(b.m.GetApertureText(kExifMaxApertureValue), u"F0.5");
    // The same tag is added a second time. The empty text shows that the lookup sees the new
    // entry, since the old -2/1 would still give F0.5.
    b.Exif()->AddRational(kExifMaxApertureValue, 1, 0);
    EXPECT_EQ(b.m.GetApertureText(kExifMaxApertureValue), u"");
  }
  {
    // Only the Exif directory is consulted.
    Block b;
    b.m.GetMainIFD()->AddRational(kExifFNumber, 28, 10);
    EXPECT_EQ(b.m.GetFNumber(), u"");
  }
}

TEST(ExifText, UserComment) {
  struct Row {
    const char* name;
    std::string value;
    std::u16string text;
  };
  // The first 8 bytes of a user comment name its character code. The explicit lengths here and
  // below keep the zero bytes, at which a plain C string would end.
  std::string unicode("UNICODE\0", 8);
  const char16_t units[] = u"Hi\u00e9";
  // 6 bytes are three UTF-16 units without the closing zero. They are copied in the machine's own
  // order, which has to match the block's order for the text to be read back.
  unicode.append(reinterpret_cast<const char*>(units), 6);
  // The "ascii" row holds a two-byte UTF-8 character and a final zero: 8 + 5 + 1 = 14 bytes. An
  // unknown code gives empty text, while eight zero bytes still let the text through.
  const Row rows[] = {
      {"ascii", std::string("ASCII\0\0\0caf\xc3\xa9\0", 14), u"caf\u00e9"},
      {"jis", std::string("JIS\0\0\0\0\0abc", 11), u"abc"},
      {"undefined code", std::string(8, '\0') + "xyz", u"xyz"},
      {"unicode", unicode, u"Hi\u00e9"},
      {"other code", std::string("UTF8\0\0\0\0abc", 11), u""},
      {"only the code", std::string("ASCII\0\0\0", 8), u""},
  };
  for (const Row& row : rows) {
    Block b;
    b.Exif()->AddUndefined(kExifUserComment, row.value.data(), uint32_t(row.value.size()));
    EXPECT_EQ(std::u16string(b.m.GetUserComment().c_str()), row.text) << row.name;
  }
  // A Motorola block holds its UTF-16 units high byte first.
  TExifTagManager motorola;
  // The byte order is set before Create, and the assertion below makes sure that it is still in
  // force afterwards.
  motorola.SetByteOrder(1);
  motorola.Create();
  ASSERT_TRUE(motorola.IsMotorola());
  const std::string big = std::string("UNICODE\0", 8) + std::string("\0H\0i\0\xe9\x65\xe5", 8);
  motorola.GetExifIFD()->AddUndefined(kExifUserComment, big.data(), uint32_t(big.size()));
  EXPECT_EQ(std::u16string(motorola.GetUserComment().c_str()), u"Hi\u00e9\u65e5");
  Block intel;
  // The same four characters with each pair of bytes swapped: U+65E5 is stored as E5 65 here and
  // as 65 E5 above. Both blocks must give the same text.
  const std::string little = std::string("UNICODE\0", 8) + std::string("H\0i\0\xe9\0\xe5\x65", 8);
  intel.Exif()->AddUndefined(kExifUserComment, little.data(), uint32_t(little.size()));
  EXPECT_EQ(std::u16string(intel.m.GetUserComment().c_str()), u"Hi\u00e9\u65e5");
}

TEST(ExifInfoRecord, SetInfoWritesTheValidGroups) {
  ExifInfo info{};
  // The size tells SetInfo how much of the record is valid, and so which groups of fields it may
  // write.
  info.size = kExifInfoSize3;
  SetExifInfoText(info.make, u"Maker");
  SetExifInfoText(info.model, u"Model");
  SetExifInfoText(info.dateTime, u"2020:01:02 03:04:05");
  SetExifInfoText(info.dateTimeOriginal, u"2019:01:01 00:00:00");
  SetExifInfoText(info.dateTimeDigitized, u"2018:01:01 00:00:00");
  SetExifInfoText(info.software, u"");
  SetExifInfoText(info.imageDescription, u"desc");
  SetExifInfoText(info.userComment, u"hello");
  info.pixelX = 640;
  info.pixelY = 480;
  info.orientation = 1;

  Block b;
  ASSERT_TRUE(b.m.SetInfo(info));
  TExifTagIFD* ifd0 = b.m.GetMainIFD();
  EXPECT_EQ(ifd0->FindAscii(kExifMake, false), u"Maker");
  EXPECT_EQ(ifd0->FindAscii(kExifModel, false), u"Model");
  // 19 characters and the closing zero.
  EXPECT_EQ(ifd0->Find(kExifDateTime, false)->GetCount(), 20u);
  EXPECT_EQ(ifd0->Find(kExifSoftware, false)->GetCount(), 1u);  // empty text: one zero byte
  EXPECT_EQ(ifd0->FindAscii(kExifImageDescription, false), u"desc");
  EXPECT_EQ(b.Exif()->FindLong(kExifPixelXDimension, false, 0), 640u);
  EXPECT_EQ(b.Exif()->FindAscii(kExifDateTimeOriginal, false), u"2019:01:01 00:00:00");
  EXPECT_EQ(b.Exif()->FindAscii(kExifDateTimeDigitized, false), u"2018:01:01 00:00:00");
  const auto* comment = ExifTagAs<TExifTagUndefined>(b.Exif()->Find(kExifUserComment, false));
  ASSERT_NE(comment, nullptr);
  // 8 bytes of character code, 5 of text and a closing zero make 14.
  EXPECT_EQ(comment->GetCount(), 5u + 9u);
  EXPECT_EQ(0, std::memcmp(comment->GetData(), "ASCII\0\0\0hello\0", 14));
  EXPECT_EQ(b.m.GetUserComment(), u"hello");

  // The first group alone: the dates of the Exif directory are DateTime.
  info.size = kExifInfoSize1;
  // The record still holds its software, comment and original date texts; only the smaller size
  // keeps them out of this block.
  Block first;
  ASSERT_TRUE(first.m.SetInfo(info));
  EXPECT_EQ(first.Exif()->FindAscii(kExifDateTimeOriginal, false), u"2020:01:02 03:04:05");
  EXPECT_FALSE(first.m.GetMainIFD()->Has(kExifSoftware, false));
  EXPECT_FALSE(first.Exif()->Has(kExifUserComment, false));

  // One byte less than the smallest group is refused.
  info.size = kExifInfoSize1 - 1;
  Block refused;
  EXPECT_FALSE(refused.m.SetInfo(info));
  TExifTagManager empty;
  // The full size is restored so that the refusal can come only from the manager, on which Create
  // was not called.
  info.size = kExifInfoSize3;
  EXPECT_FALSE(empty.SetInfo(info));
}

TEST(ExifInfoRecord, UnterminatedFieldsStayInside) {
  ExifInfo info;
  std::memset(&info, 'x', sizeof(info));
  // The memset also overwrote the size, so it has to be set again for the record to be accepted.
  info.size = kExifInfoSize3;
  Block b;
  ASSERT_TRUE(b.m.SetInfo(info));
  // 256 characters from the field plus an added zero; the description gives 512 + 1. Reading past
  // the field would run into more x bytes and raise the count.
  EXPECT_EQ(b.m.GetMainIFD()->Find(kExifMake, false)->GetCount(), 257u);
  EXPECT_EQ(b.m.GetMainIFD()->Find(kExifImageDescription, false)->GetCount(), 513u);
}

TEST(ExifInfoRecord, TextsAreCutAtACharacterBoundary) {
  // Room for 7 bytes of UTF-8 and the closing zero. The field is reused, so each call also has to
  // end its text properly over the previous one.
  char field[8];
  SetExifInfoText(field, u"abcdefghij");
  EXPECT_STREQ(field, "abcdefg");
  SetExifInfoText(field, u"abcde\u00e9");  // 'e' acute takes two bytes: 7 fit
  EXPECT_STREQ(field, "abcde\xc3\xa9");
  SetExifInfoText(field, u"abcdef\u00e9");  // the two bytes would end at 8: cut before them
  EXPECT_STREQ(field, "abcdef");
  SetExifInfoText(field, u"ab\U0001F600xyz");  // a four-byte character at 2..5
  EXPECT_STREQ(field, "ab\xf0\x9f\x98\x80x");
  // 4 + 4 bytes would need 8, so the last character is dropped whole instead of being split.
  SetExifInfoText(field, u"abcd\U0001F600");
  EXPECT_STREQ(field, "abcd");
  SetExifInfoText(field, nullptr);
  EXPECT_STREQ(field, "");
}

TEST(ExifProperties, FromABlock) {
  Block b;
  TExifTagIFD* ifd0 = b.m.GetMainIFD();
  ifd0->AddShort(kExifOrientation, 6);
  ifd0->AddAscii(kExifMake, "Maker");
  b.Exif()->AddRational(kExifExposureTime, 10, 1250);
  b.Exif()->AddRational(kExifFNumber, 28, 10);
  b.Exif()->AddShort(kExifIsoSpeedRatings, 200);
  b.Exif()->AddRational(kExifFocalLength, 55, 10);
  b.Exif()->AddSRational(kExifExposureBiasValue, -2, 3);
  b.Exif()->AddShort(kExifLightSource, 4);
  TObject o;
  SetExifProperties(b.m, &o);
  EXPECT_EQ(o.GetPropertyType(u"orientation"), kPropertyInt);
  EXPECT_EQ(o.GetPropertyInt(u"orientation"), 6);
  EXPECT_EQ(std::u16string(o.GetPropertyString(u"maker")), u"Maker");
  EXPECT_EQ(std::u16string(o.GetPropertyString(u"model")), u"");
  EXPECT_EQ(std::u16string(o.GetPropertyString(u"shutter_speed")), u"1/125");
  EXPECT_EQ(std::u16string(o.GetPropertyString(u"fnumber")), u"F2.8");
  EXPECT_EQ(std::u16string(o.GetPropertyString(u"iso")), u"200");
  EXPECT_EQ(std::u16string(o.GetPropertyString(u"focal_length")), u"5.5mm");
  // -2/3 is -0.667, rounded to one decimal.
  EXPECT_EQ(std::u16string(o.GetPropertyString(u"exposure_bias")), u"-0.7");
  // The light source is an unsigned property while the orientation is a signed one, so readers
  // have to use the matching getter.
  EXPECT_EQ(o.GetPropertyType(u"light_source"), kPropertyUInt);
  EXPECT_EQ(o.GetPropertyUInt(u"light_source"), 4u);
  EXPECT_TRUE(o.HasProperty(u"date_time"));

  // Missing tags still give their properties, except "iso".
  Block bare;
  // Create leaves an Orientation entry in a default block, so it is removed here to reach the case
  // of a missing tag, which reads as 0.
  bare.m.GetMainIFD()->RemoveAt(bare.m.GetMainIFD()->FindIndex(kExifOrientation));
  TObject p;
  SetExifProperties(bare.m, &p);
  EXPECT_EQ(p.GetPropertyInt(u"orientation"), 0);
  EXPECT_TRUE(p.HasProperty(u"orientation"));
  EXPECT_EQ(std::u16string(p.GetPropertyString(u"focal_length")), u"0.0mm");
  EXPECT_EQ(std::u16string(p.GetPropertyString(u"exposure_bias")), u"0.0");
  EXPECT_EQ(std::u16string(p.GetPropertyString(u"user_comment")), u"");
  EXPECT_FALSE(p.HasProperty(u"iso"));

  TExifTagManager empty;
  TObject q;
  SetExifProperties(empty, &q);
  // The enumeration has to be started before the first name is asked for. A null first name means
  // that a manager without a block sets no properties, not even empty ones.
  q.BeginEnumProperties();
  EXPECT_EQ(q.NextPropertyName(), nullptr);
}

}  // namespace
