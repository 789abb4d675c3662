/*
 * Checks that Exif trees are written at exact byte positions, read back unchanged and edited by
 * fixed rules. Most store tests build a tree with Create, attach a thumbnail, which Store
 * requires, and inspect the bytes through PayloadView before loading them into a second manager
 * and comparing the trees with SameTree. The load tests patch a camera block to see what is
 * refused as a whole and what costs only a part. Directory offsets count from the byte-order mark,
 * so a raw index into the payload is the offset plus 6. The remaining tests cover directories, tag
 * values, cloning and date texts without a payload.
 */
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "ExifTestSupport.h"
#include "imagelib/exif/ExifDateTime.h"
#include "imagelib/exif/TExifTagManager.h"

using namespace exif_test;

namespace {

// Also checks that the count Store returns is the number of bytes it wrote, the 6 signature bytes
// included.
Bytes StoreBlock(TExifTagManager& m) {
  TStreamMemory s;
  uint32_t n = m.Store(&s);
  EXPECT_EQ(n, s.GetSize());
  return StreamBytes(s);
}

TEST(ExifStore, DefaultBlockGoldenLayout) {
  TExifTagManager m;
  ASSERT_TRUE(m.Create());
  m.SetThumbnailData(kThumb, sizeof(kThumb));
  Bytes p = StoreBlock(m);
  const uint8_t head[] = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 0x2A, 0, 8, 0, 0, 0};
  ASSERT_GE(p.size(), sizeof(head));
  EXPECT_EQ(0, std::memcmp(p.data(), head, sizeof(head)));

  PayloadView v{p, false};
  // IFD0 at 8 (payload offset 14): 8 entries, values 8 + 8 + 20 bytes.
  EXPECT_EQ(v.Tags(8), (std::vector<uint16_t>{270, 274, 282, 283, 296, 306, 531, 34665}));
  // The Exif directory follows IFD0: 8 + 2 for the count + 8 * 12 for the entries + 4 for the link
  // + 36 bytes of values = 146.
  EXPECT_EQ(v.Field(8, 34665), 146);
  // IFD1 comes after the sub-directories of IFD0, because the Interoperability directory at 300
  // takes 2 + 2 * 12 + 4 = 30 bytes.
  EXPECT_EQ(v.Next(8), 330u);
  EXPECT_EQ(v.Tags(146), (std::vector<uint16_t>{36864, 36867, 36868, 37121, 40960, 40961, 40962, 40963, 40965}));
  // 146 + 2 + 9 * 12 + 4 = 260, and the two dates of 20 bytes each bring it to 300.
  EXPECT_EQ(v.Field(146, 40965), 300);
  EXPECT_EQ(v.Next(146), 0u);
  EXPECT_EQ(v.Tags(300), (std::vector<uint16_t>{1, 2}));
  EXPECT_EQ(v.Tags(330), (std::vector<uint16_t>{259, 282, 283, 296, 513, 514}));
  EXPECT_EQ(v.Next(330), 0u);
  EXPECT_EQ(v.Field(330, 259), 6);
  EXPECT_EQ(v.Field(330, 296), 2);
  // The thumbnail follows IFD1 and its values: 330 + 2 + 6 * 12 + 4 = 408, plus two resolutions of
  // 8 bytes = 424.
  EXPECT_EQ(v.Field(330, 513), 424);
  EXPECT_EQ(v.Field(330, 514), int64_t(sizeof(kThumb)));
  ASSERT_EQ(p.size(), 6 + 424 + sizeof(kThumb));
  EXPECT_EQ(0, std::memcmp(p.data() + 6 + 424, kThumb, sizeof(kThumb)));
  // Values: XResolution 72/1 in IFD0's value area, "R98" inline.
  int64_t xres = v.Field(8, 282);
  EXPECT_EQ(v.U32(xres), 72u);
  EXPECT_EQ(v.U32(xres + 4), 1u);
  // 300 + 2 + 8 is the value field of the first Interoperability entry; the three characters and
  // their zero fill its 4 bytes.
  EXPECT_EQ(0, std::memcmp(p.data() + 6 + 300 + 2 + 8, "R98", 4));
  // Dates of the default block are the local time, identical in all three places.
  int64_t dt = v.Field(8, 306);
  std::string date(reinterpret_cast<const char*>(p.data()) + 6 + dt);
  EXPECT_TRUE(IsExifDateTime(date.c_str())) << date;
}

TEST(ExifStore, MotorolaOrder) {
  TExifTagManager m;
  // The order is chosen before Create and has to survive it.
  EXPECT_TRUE(m.SetByteOrder(1));
  ASSERT_TRUE(m.Create());
  EXPECT_TRUE(m.IsMotorola());
  m.GetMainIFD()->AddAscii(kExifMake, "Maker");
  m.SetThumbnailData(kThumb, sizeof(kThumb));
  Bytes p = StoreBlock(m);
  const uint8_t head[] = {'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 0x2A, 0, 0, 0, 8};
  EXPECT_EQ(0, std::memcmp(p.data(), head, sizeof(head)));
  PayloadView v{p, true};
  int64_t xres = v.Field(8, 282);
  const uint8_t rational[] = {0, 0, 0, 0x48, 0, 0, 0, 1};
  EXPECT_EQ(0, std::memcmp(p.data() + 6 + xres, rational, 8));
  // Text is stored unchanged; 5 characters and the zero go to the value area, 6 bytes.
  int64_t make = v.Field(8, 271);
  EXPECT_EQ(0, std::memcmp(p.data() + 6 + make, "Maker", 6));
  // The Short Orientation 1 is left-aligned: 00 01 00 00.
  uint16_t n = v.U16(8);
  // The raw field is compared, since a decoded value would not show on which side the padding
  // lies. The entry is searched by tag because its index depends on the sorted neighbours.
  for (uint16_t i = 0; i < n; ++i) {
    // e is an index into the payload and so includes the signature, while U16 takes an offset
    // without it.
    size_t e = 6 + 8 + 2 + 12 * i;
    if (v.U16(8 + 2 + 12 * i) == 274) {
      const uint8_t field[] = {0, 1, 0, 0};
      EXPECT_EQ(0, std::memcmp(p.data() + e + 8, field, 4));
    }
  }

  TExifTagManager back;
  ASSERT_TRUE(back.Load(p.data(), p.size()));
  EXPECT_TRUE(back.IsMotorola());
  std::string where;
  EXPECT_TRUE(SameTree(m.GetRoot(), back.GetRoot(), &where)) << where;
  EXPECT_EQ(back.GetMainIFD()->FindRational(kExifXResolution, false, 0), 72.0);
  EXPECT_EQ(back.GetMainIFD()->FindAscii(kExifMake, false), u"Maker");
}

TEST(ExifStore, ValuePlacementBySize) {
  TExifTagManager m;
  m.Create();
  TExifTagIFD* ifd0 = m.GetMainIFD();
  ifd0->AddAscii(kExifMake, "abc");    // count 4: inside the entry
  ifd0->AddAscii(kExifModel, "abcde");  // count 6: value area, 6 bytes
  ifd0->AddAscii(kExifSoftware, "abcd");  // count 5: value area, rounded to 6
  m.SetThumbnailData(kThumb, sizeof(kThumb));
  Bytes p = StoreBlock(m);
  PayloadView v{p, false};
  EXPECT_EQ(0, std::memcmp(&p[6 + 8 + 2 + 12 * 1 + 8], "abc", 4));  // Make is the second entry
  int64_t model = v.Field(8, 272), software = v.Field(8, 305);
  EXPECT_EQ(0, std::memcmp(p.data() + 6 + model, "abcde", 6));
  // Values lie in tag order: Model (272) with 6 bytes, the resolutions (282 and 283) with 8 each,
  // then Software (305).
  EXPECT_EQ(software, model + 6 + 16);  // the two resolutions sort between them
  // The literal has 6 bytes with its implicit zero, so the padding byte must be zero as well.
  EXPECT_EQ(0, std::memcmp(p.data() + 6 + software, "abcd\0", 6));
  // 11 entries are the 8 default ones and the 3 added here. The values are Model 6, resolutions 8
  // + 8, date 20 and Software 6; the last 6 are the entry count and the link. Nothing of the Exif
  // sub-directory is in the sum.
  EXPECT_EQ(ifd0->GetWriteSize(false), 12u * 11 + 6 + 8 + 8 + 20 + 6 + 6);
}

TEST(ExifStore, GpsDirectoryFollowsInteroperability) {
  TExifTagManager m;
  m.Create();
  auto* gps = new TExifTagIFD(kExifTagGpsIFD);
  // Added in the wrong order on purpose: the tags must come out as 1, 2 below.
  gps->AddRational(2, 51, 1);
  gps->AddAscii(1, "N");
  m.GetMainIFD()->Add(gps);
  m.SetThumbnailData(kThumb, sizeof(kThumb));
  Bytes p = StoreBlock(m);
  PayloadView v{p, false};
  int64_t exif = v.Field(8, 34665), gpsAt = v.Field(8, 34853);
  int64_t interop = v.Field(exif, 40965);
  EXPECT_GT(interop, exif);
  // 2 + 2 * 12 + 4 = 30.
  EXPECT_EQ(gpsAt, interop + 30);  // the Interoperability directory is 2 entries, no values
  EXPECT_EQ(v.Tags(gpsAt), (std::vector<uint16_t>{1, 2}));

  TExifTagManager back;
  ASSERT_TRUE(back.Load(p.data(), p.size()));
  std::string where;
  EXPECT_TRUE(SameTree(m.GetRoot(), back.GetRoot(), &where)) << where;
  EXPECT_EQ(back.GetMainIFD()->FindDirectory(kExifTagGpsIFD, false)->Find(2, false)->ToString(0), u"51/1");
}

TEST(ExifStore, NothingWithoutTreeIfd1OrThumbnail) {
  TStreamMemory s;
  TExifTagManager empty;
  EXPECT_EQ(empty.Store(&s), 0u);
  TExifTagManager noThumb;
  noThumb.Create();
  EXPECT_EQ(noThumb.Store(&s), 0u);
  TExifTagManager noIfd1;
  noIfd1.Create();
  // Index 1 of the root is IFD1; index 0 is the main directory.
  noIfd1.GetRoot()->RemoveAt(1);
  noIfd1.SetThumbnailData(kThumb, sizeof(kThumb));
  EXPECT_EQ(noIfd1.Store(&s), 0u);
  // All three attempts used this stream, so a refused Store leaves no partial output.
  EXPECT_EQ(s.GetSize(), 0);
}

TEST(ExifLoad, CameraBlockRoundTripKeepsMakerNote) {
  Bytes original = CameraBlock().Payload();
  TExifTagManager m;
  ASSERT_TRUE(m.Load(original.data(), original.size()));
  EXPECT_TRUE(m.IsMotorola());
  ASSERT_TRUE(m.HasThumbnailIFD());
  EXPECT_EQ(m.GetMainIFD()->FindShort(kExifOrientation, false, 0), 6);
  EXPECT_EQ(m.GetMainIFD()->FindAscii(kExifMake, false), u"CameraMaker");
  EXPECT_EQ(m.GetMainIFD()->FindSLong(0xC000, false, 0), -7);
  EXPECT_EQ(m.GetExposureTime(), u"1/125");
  ASSERT_NE(m.GetThumbnailStream(), nullptr);
  EXPECT_EQ(m.GetThumbnailStream()->GetSize(), LONGLONG(sizeof(kThumb)));

  Bytes stored = StoreBlock(m);
  ASSERT_FALSE(stored.empty());
  TExifTagManager back;
  ASSERT_TRUE(back.Load(stored.data(), stored.size()));
  std::string where;
  // m is compared as Store left it, not as it was loaded.
  EXPECT_TRUE(SameTree(m.GetRoot(), back.GetRoot(), &where)) << where;
  const auto* note = ExifTagAs<TExifTagUndefined>(back.FindTag(kExifMakerNote, true));
  ASSERT_NE(note, nullptr);
  ASSERT_EQ(note->GetCount(), 40u);
  // The note is opaque bytes, so it must return unchanged, from 0xA0 up to 0xC7, although the
  // block was rearranged.
  for (uint32_t i = 0; i < 40; ++i) EXPECT_EQ(note->At(i), 0xA0 + i);
  // Index 2 is the third rational; the fraction is kept as written, not reduced.
  EXPECT_EQ(back.GetMainIFD()->FindDirectory(kExifTagGpsIFD, false)->Find(2, false)->ToString(2), u"15/100");
  EXPECT_EQ(back.GetMainIFD()->GetAt(0)->GetTag(), 271);  // sorted on store
  // IFD1 got the thumbnail tags; the thumbnail bytes are the same.
  EXPECT_EQ(back.GetThumbnailIFD()->FindRational(kExifXResolution, false, 0), 72.0);
  ASSERT_NE(back.GetThumbnailStream(), nullptr);
  TStreamMemory thumb;
  ASSERT_TRUE(back.GetThumbnail(&thumb));
  EXPECT_EQ(StreamBytes(thumb), Bytes(kThumb, kThumb + sizeof(kThumb)));
}

TEST(ExifLoad, ThumbnailBounds) {
  struct Row {
    const char* name;
    int64_t lengthDelta;  // added to the real thumbnail length
    bool dropOffset;
    bool loaded;
  };
  const Row rows[] = {
      {"exact end", 0, false, true},
      {"one byte past the end", 1, false, false},
      {"huge length", 0xFFFFFFF0, false, false},
      {"no offset tag", 0, true, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    PayloadBuilder b = CameraBlock();
    // The IFD1 entries 513 and 514 follow at the end, before the thumbnail.
    const size_t lengthEntry = b.Size() - sizeof(kThumb) - 4 - 12;
    const size_t offsetEntry = lengthEntry - 12;
    b.Set32(lengthEntry + 8, uint32_t(sizeof(kThumb) + row.lengthDelta));
    // With tag 999 in place of 513 the length stands alone, and there is nowhere to read from.
    if (row.dropOffset) b.Set16(offsetEntry, 999);
    Bytes p = b.Payload();
    TExifTagManager m;
    // A bad thumbnail costs only the thumbnail; the tags still load.
    ASSERT_TRUE(m.Load(p.data(), p.size()));
    EXPECT_EQ(m.GetThumbnailStream() != nullptr, row.loaded);
  }
}

TEST(ExifLoad, RefusedPayloads) {
  Bytes good = CameraBlock().Payload();
  struct Row {
    const char* name;
    // Counted from the start of the payload: the byte-order mark is at 6, the 42 at 8 and the IFD0
    // offset at 10. The camera block is big-endian, hence 0, 43.
    size_t at;
    std::vector<uint8_t> bytes;
  };
  const Row rows[] = {
      {"not Exif", 0, {'E', 'x', 'i', 'x'}},
      {"no zero after Exif", 4, {1}},
      {"mixed byte-order mark", 6, {'I', 'M'}},
      {"lower-case mark", 6, {'m', 'm'}},
      {"not 42", 8, {0, 43}},
      {"IFD0 past the end", 10, {0x7F, 0xFF, 0xFF, 0xFF}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Bytes p = good;
    std::copy(row.bytes.begin(), row.bytes.end(), p.begin() + row.at);
    TExifTagManager m;
    // Starts from a filled manager, so that a refused Load is seen to drop the old tree.
    m.Create();
    EXPECT_FALSE(m.Load(p.data(), p.size()));
    EXPECT_EQ(m.GetRoot(), nullptr);
    EXPECT_EQ(m.GetThumbnailStream(), nullptr);
  }
  TExifTagManager m;
  // The signature and the header take 6 + 8 = 14 bytes, so 13 is one short.
  EXPECT_FALSE(m.Load(good.data(), 13));  // header without the IFD0 offset
  EXPECT_FALSE(m.Load(nullptr, 100));
}

TEST(ExifLoad, UnknownTypeEndsTheChainKeepingWhatWasRead) {
  PayloadBuilder b = CameraBlock();
  // The third IFD0 entry (the SLong) gets type 13.
  b.Set16(8 + 2 + 12 * 2 + 2, 13);
  Bytes p = b.Payload();
  TExifTagManager m;
  ASSERT_TRUE(m.Load(p.data(), p.size()));
  ASSERT_NE(m.GetMainIFD(), nullptr);
  // Unlike a bad value offset, which loses one tag, an unknown type stops the reading: the later
  // entries and IFD1 are gone too.
  EXPECT_EQ(m.GetMainIFD()->GetCount(), 2);
  EXPECT_EQ(m.GetMainIFD()->FindShort(kExifOrientation, false, 0), 6);
  EXPECT_FALSE(m.HasThumbnailIFD());
}

TEST(ExifIFD, AddReplacesInPlaceAndFindsDepthFirst) {
  TExifTagIFD dir;
  dir.AddShort(kExifOrientation, 1);
  dir.AddAscii(kExifMake, "m");
  EXPECT_EQ(dir.Add(nullptr), -1);
  auto* sub = new TExifTagIFD(kExifTagExifIFD);
  sub->AddShort(kExifColorSpace, 1);
  sub->AddShort(kExifOrientation, 9);
  // Add returns the index of the entry, here behind Orientation and Make.
  EXPECT_EQ(dir.Add(sub), 2);
  dir.AddShort(kExifColorSpace, 2);
  // Replaces the entry at index 0; the Orientation inside the sub-directory is left alone, so the
  // count stays 4.
  dir.AddShort(kExifOrientation, 3);
  EXPECT_EQ(dir.GetCount(), 4);
  EXPECT_EQ(dir.GetAt(0)->GetTag(), kExifOrientation);
  EXPECT_EQ(dir.FindShort(kExifOrientation, true, 0), 3);
  // The sub-directory is searched where it stands: before the later ColorSpace entry.
  EXPECT_EQ(dir.FindShort(kExifColorSpace, true, 0), 1);
  EXPECT_EQ(dir.FindShort(kExifColorSpace, false, 0), 2);
  EXPECT_EQ(dir.FindLong(kExifOrientation, true, 0), 0u);  // another type
  EXPECT_EQ(dir.FindAscii(999, true), u"");
  // An index outside the directory is ignored.
  dir.RemoveAt(7);
  dir.RemoveAt(0);
  // The sub-directory still holds an Orientation of 9, but this search does not descend.
  EXPECT_EQ(dir.FindShort(kExifOrientation, false, 0), 0);
  EXPECT_EQ(dir.GetAt(-1), nullptr);
  EXPECT_EQ(dir.GetAt(3), nullptr);

  dir.Sort();
  EXPECT_EQ(dir.GetAt(0)->GetTag(), kExifMake);
  EXPECT_EQ(dir.GetAt(1)->GetTag(), kExifTagExifIFD);
}

TEST(ExifIFD, ElementAccessOutsideTheValueThrows) {
  TExifTagShort empty(kExifOrientation, 0);
  // Written out instead of EXPECT_THROW so that the message can be checked too.
  try {
    empty.At(0);
    FAIL() << "no exception";
  } catch (const std::out_of_range& e) {
    EXPECT_STREQ(e.what(), "invalid range");
  }
  EXPECT_THROW(empty.SetAt(1, 0), std::out_of_range);
  TExifTagIFD dir;
  dir.Add(new TExifTagShort(kExifOrientation, 0));
  EXPECT_THROW(dir.FindShort(kExifOrientation, false, 0), std::out_of_range);
  // Text conversion is lenient where At is strict: a missing element gives an empty string.
  EXPECT_EQ(empty.ToString(0), u"");
  // 0x20000000 rationals of 8 bytes are 0x100000000 bytes, which would be 0 in 32 bits.
  EXPECT_THROW(TExifTagRational(1, 0x20000000), std::bad_alloc);
}

TEST(ExifIFD, ToStringByType) {
  TExifTagIFD d;
  d.AddByte(1, 200);
  d.AddAscii(2, "text");
  d.AddShort(3, 65535);
  // Above 2147483647, so a signed conversion would show as a negative number.
  d.AddLong(4, 4000000000u);
  d.AddRational(5, 10, 1250);
  // All 5 bytes are stored, but the text ends at the zero inside them.
  d.AddUndefined(7, "ab\0cd", 5);
  d.AddSLong(9, -12);
  d.AddSRational(10, -3, 2);
  const char16_t* want[] = {u"200", u"text", u"65535", u"4000000000", u"10/1250", u"ab", u"-12", u"-3/2"};
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(d.GetAt(i)->ToString(0), want[i]) << i;
  }
  // The index is ignored for text, even one past the last character.
  EXPECT_EQ(d.GetAt(1)->ToString(5), u"text");
  EXPECT_EQ(d.FindSRational(10, false, 0), -1.5);
}

TEST(ExifManager, CloneIsDeep) {
  TExifTagManager m;
  m.SetByteOrder(1);
  m.Create();
  m.SetThumbnailData(kThumb, sizeof(kThumb));
  std::unique_ptr<TExifTagManager> c(m.Clone());
  std::string where;
  EXPECT_TRUE(SameTree(m.GetRoot(), c->GetRoot(), &where)) << where;
  EXPECT_TRUE(c->IsMotorola());
  // Both changes are made to the original after cloning; the copy must keep Orientation 1 and its
  // own thumbnail.
  m.GetMainIFD()->AddShort(kExifOrientation, 8);
  m.SetThumbnailData(nullptr, 0);
  EXPECT_EQ(c->GetMainIFD()->FindShort(kExifOrientation, false, 0), 1);
  ASSERT_NE(c->GetThumbnailStream(), nullptr);
  EXPECT_EQ(c->GetThumbnailStream()->GetSize(), LONGLONG(sizeof(kThumb)));
  // The temporary manager is destroyed at the end of this line, so the copy must not depend on it.
  std::unique_ptr<TExifTagManager> none(TExifTagManager().Clone());
  EXPECT_EQ(none->GetRoot(), nullptr);
}

TEST(ExifDateTime, Texts) {
  struct Row {
    const char* text;
    bool ok;
  };
  // The good row uses the highest hour, minute and second. The bad ones go one step past a limit,
  // change the length or a separator, or leave the digits blank.
  const Row rows[] = {
      {"2007:01:31 23:59:59", true},  {"2007:13:01 10:00:00", false}, {"2007:00:01 10:00:00", false},
      {"0000:01:01 10:00:00", false}, {"2007:01:32 10:00:00", false}, {"2007:01:01 24:00:00", false},
      {"2007:01:01 10:60:00", false}, {"2007:01:01 10:00:60", false}, {"2007:01:01 10:00:0", false},
      {"2007:01:01 10:00:000", false}, {"2007-01-01 10:00:00", false}, {"2007:01:01T10:00:00", false},
      {"    :  :     :  :  ", false}, {"", false}};
  for (const Row& row : rows) EXPECT_EQ(IsExifDateTime(row.text), row.ok) << row.text;
  EXPECT_FALSE(IsExifDateTime(nullptr));

  SYSTEMTIME t{};
  ASSERT_TRUE(ParseExifDateTime("2021:02:03 04:05:06", &t));
  EXPECT_EQ(t.wYear, 2021);
  EXPECT_EQ(t.wSecond, 6);
  // 19 characters and the closing zero.
  char text[20];
  ASSERT_TRUE(FormatExifDateTime(t, text));
  EXPECT_STREQ(text, "2021:02:03 04:05:06");
  // Five digits do not fit the four-digit year.
  t.wYear = 10000;
  EXPECT_FALSE(FormatExifDateTime(t, text));
}

}  // namespace
