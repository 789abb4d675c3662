/*
 * Checks the named property store of TObject: which writes it accepts, how a stored value converts
 * when read as another type, how enumeration walks the names, and what clearing and copying leave
 * behind. Values go in through a setter and come back through the typed readers, which give zero,
 * false or null when nothing suitable is stored. Enumeration needs BeginEnumProperties first and
 * keeps a separate position for each thread. The threaded tests therefore share one object, and
 * compare results only after joining.
 */
#include "imagelib/core/TObject.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "compat/base/hresult.h"

namespace {

// Turns null into visible text, because building a std::u16string from a null pointer is undefined
// and a failed test should still print both sides.
std::u16string Str(const char16_t* s) { return s ? std::u16string(s) : std::u16string(u"<null>"); }

TEST(TObject, SetReplacesValueAndKeepsOneEntry) {
  TObject o;
  EXPECT_TRUE(o.SetPropertyInt(u"color_key", 5));
  EXPECT_TRUE(o.SetPropertyInt(u"color_key", 7));
  EXPECT_EQ(o.GetPropertyType(u"color_key"), kPropertyInt);
  EXPECT_EQ(o.GetPropertyInt(u"color_key"), 7);
  o.BeginEnumProperties();
  EXPECT_EQ(Str(o.NextPropertyName()), u"color_key");
  // Null right after the first name shows that the second write replaced the entry and did not add
  // another.
  EXPECT_EQ(o.NextPropertyName(), nullptr);

  // A new type and size replace the old ones.
  EXPECT_TRUE(o.SetPropertyString(u"color_key", u"abc"));
  EXPECT_EQ(o.GetPropertyType(u"color_key"), kPropertyString);
  // Three code units and the terminator, at 2 bytes each.
  EXPECT_EQ(o.GetPropertySize(u"color_key"), 8u);
  EXPECT_EQ(Str(o.GetPropertyString(u"color_key")), u"abc");
}

TEST(TObject, RefusedWrites) {
  TObject o;
  const int32_t v = 1;
  EXPECT_FALSE(o.SetProperty(u"", kPropertyInt, 4, &v));
  EXPECT_FALSE(o.SetProperty(nullptr, kPropertyInt, 4, &v));
  EXPECT_FALSE(o.SetProperty(u"x", kPropertyInt, 0, &v));
  EXPECT_FALSE(o.SetProperty(u"x", kPropertyInt, 4, nullptr));
  EXPECT_FALSE(o.SetPropertyIntArray(u"x", &v, 0));
  EXPECT_FALSE(o.SetPropertyDoubleArray(u"x", nullptr, -1));
  EXPECT_FALSE(o.SetPropertyString(u"x", nullptr));
  EXPECT_FALSE(o.SetPropertyItemList(u"x", nullptr));
  // All the refused writes above with a usable name aimed at "x", so this shows that a refusal
  // leaves no empty entry behind.
  EXPECT_FALSE(o.HasProperty(u"x"));
  EXPECT_FALSE(o.HasProperty(u""));
  EXPECT_EQ(o.GetPropertyCount(u"x"), 0);
  EXPECT_EQ(o.GetPropertyType(u"x"), 0u);
  EXPECT_FALSE(o.RemoveProperty(u"x"));
}

TEST(TObject, ArraysAndCounts) {
  TObject o;
  const int32_t ints[] = {10, -20, 30};
  ASSERT_TRUE(o.SetPropertyIntArray(u"a", ints, 3));
  EXPECT_EQ(o.GetPropertyType(u"a"), kPropertyIntArray);
  EXPECT_EQ(o.GetPropertyCount(u"a"), 3);
  EXPECT_EQ(o.GetPropertyInt(u"a", 2), 30);
  // An index outside the array, on either side, reads as 0 and not as the nearest element.
  EXPECT_EQ(o.GetPropertyInt(u"a", 3), 0);
  EXPECT_EQ(o.GetPropertyInt(u"a", -1), 0);
  // The stored -20 has no unsigned counterpart and becomes 0 instead of wrapping to a huge number.
  EXPECT_EQ(o.GetPropertyUInt(u"a", 1), 0u);

  const bool bools[] = {true, false, true, true};
  ASSERT_TRUE(o.SetPropertyBoolArray(u"b", bools, 4));
  EXPECT_EQ(o.GetPropertyCount(u"b"), 4);
  EXPECT_FALSE(o.GetPropertyBool(u"b", 1));
  EXPECT_TRUE(o.GetPropertyBool(u"b", 3));

  const double doubles[] = {1.5, -2.5};
  ASSERT_TRUE(o.SetPropertyDoubleArray(u"d", doubles, 2));
  EXPECT_EQ(o.GetPropertySize(u"d"), 16u);
  EXPECT_EQ(o.GetPropertyCount(u"d"), 2);
  EXPECT_EQ(o.GetPropertyDouble(u"d", 1), -2.5);

  const uint32_t uints[] = {1, 0xFFFFFFFF};
  ASSERT_TRUE(o.SetPropertyUIntArray(u"u", uints, 2));
  EXPECT_EQ(o.GetPropertyUInt(u"u", 1), 0xFFFFFFFFu);

  ASSERT_TRUE(o.SetPropertyString(u"s", u"text"));
  // A string counts as one value however long it is, and reading it as a number gives 0 without
  // any parsing.
  EXPECT_EQ(o.GetPropertyCount(u"s"), 1);
  EXPECT_EQ(o.GetPropertyInt(u"s"), 0);

  // A raw value whose size is not a whole element has only its whole elements.
  const uint8_t three[] = {1, 2, 3};
  // The write is accepted, since only a size of zero is refused. Three bytes hold 3 / 4 = 0 whole
  // integers, so count and value are both 0.
  ASSERT_TRUE(o.SetProperty(u"short", kPropertyInt, 3, three));
  EXPECT_EQ(o.GetPropertyCount(u"short"), 0);
  EXPECT_EQ(o.GetPropertyInt(u"short"), 0);
}

// The conversion table of the typed readers, one row per stored value.
TEST(TObject, ConversionTable) {
  struct Row {
    const char* what;
    PropertyType type;
    std::vector<uint8_t> bytes;
    bool asBool;
    int32_t asInt;
    uint32_t asUInt;
    double asDouble;
    std::u16string asString;  // "<null>" for none
  };
  // Gives the value's bytes as they lie in memory, which is the form SetProperty takes. The copy
  // avoids reading one type through a pointer to another.
  auto bytesOf = [](auto v) {
    std::vector<uint8_t> b(sizeof v);
    std::memcpy(b.data(), &v, sizeof v);
    return b;
  };
  // Numbers other than 0 count as true, so 0.5 is true although it reads as integer 0. Fractions
  // are cut towards zero, giving 2 for 2.9 and -2 for -2.9, and text from doubles has six
  // decimals.
  const Row rows[] = {
      {"bool true", kPropertyBool, {1}, true, 1, 1, 1.0, u"true"},
      {"bool stored 7", kPropertyBool, {7}, true, 1, 1, 1.0, u"true"},
      {"bool false", kPropertyBool, {0}, false, 0, 0, 0.0, u"false"},
      {"int -5", kPropertyInt, bytesOf(int32_t{-5}), true, -5, 0, -5.0, u"-5"},
      {"int 0", kPropertyInt, bytesOf(int32_t{0}), false, 0, 0, 0.0, u"0"},
      {"uint max", kPropertyUInt, bytesOf(uint32_t{0xFFFFFFFF}), true, 0x7FFFFFFF, 0xFFFFFFFF, 4294967295.0,
       u"4294967295"},
      {"double 2.9", kPropertyDouble, bytesOf(2.9), true, 2, 2, 2.9, u"2.900000"},
      {"double -2.9", kPropertyDouble, bytesOf(-2.9), true, -2, 0, -2.9, u"-2.900000"},
      {"double 0.5", kPropertyDouble, bytesOf(0.5), true, 0, 0, 0.5, u"0.500000"},
      {"double 1e10", kPropertyDouble, bytesOf(1e10), true, 0x7FFFFFFF, 1410065408, 1e10,
       u"10000000000.000000"},
      {"double nan", kPropertyDouble, bytesOf(std::numeric_limits<double>::quiet_NaN()), true, 0, 0,
       std::numeric_limits<double>::quiet_NaN(), u"nan"},
      {"item list", kPropertyItemList, {4, 0, 'a', 'b', 0, 0}, false, 0, 0, 0.0, u"<null>"},
      {"unknown type", PropertyType(9), {1, 2, 3, 4}, false, 0, 0, 0.0, u"<null>"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    TObject o;
    // The type is not checked on writing: even the unknown type 9 is stored, and it is the readers
    // that then find nothing to convert.
    ASSERT_TRUE(o.SetProperty(u"k", r.type, static_cast<uint32_t>(r.bytes.size()), r.bytes.data()));
    EXPECT_EQ(o.GetPropertyBool(u"k"), r.asBool);
    // Signed reads stop at the limit: both 0xFFFFFFFF and 1e10 give 0x7FFFFFFF.
    EXPECT_EQ(o.GetPropertyInt(u"k"), r.asInt);
    // Negative values give 0, but a double that is too large wraps: 1e10 minus twice 4294967296
    // leaves 1410065408.
    EXPECT_EQ(o.GetPropertyUInt(u"k"), r.asUInt);
    // NaN is not equal even to itself, so this row needs its own check.
    if (std::isnan(r.asDouble)) {
      EXPECT_TRUE(std::isnan(o.GetPropertyDouble(u"k")));
    } else {
      EXPECT_EQ(o.GetPropertyDouble(u"k"), r.asDouble);
    }
    EXPECT_EQ(Str(o.GetPropertyString(u"k")), r.asString);
  }
  TObject empty;
  EXPECT_EQ(empty.GetPropertyString(u"k"), nullptr);
  EXPECT_EQ(empty.GetPropertyDouble(u"k"), 0.0);
}

TEST(TObject, FormattedTextIsCutAndPerThread) {
  TObject o;
  ASSERT_TRUE(o.SetPropertyDouble(u"big", 1e300));
  ASSERT_TRUE(o.SetPropertyInt(u"i", 42));
  const char16_t* big = o.GetPropertyString(u"big");
  ASSERT_NE(big, nullptr);
  // Written out, 1e300 has 301 digits, a point and six decimals, 308 characters in all; the text
  // is cut to 255 and still terminated.
  EXPECT_EQ(std::u16string(big).size(), 255u);
  EXPECT_EQ(big[0], u'1');

  // Another thread's formatting does not overwrite this thread's result.
  const char16_t* mine = o.GetPropertyString(u"i");
  std::thread([&] {
    for (int n = 0; n < 1000; ++n) o.GetPropertyString(u"big");
  }).join();
  EXPECT_EQ(Str(mine), u"42");
}

TEST(TObject, StoredTextIsAlwaysTerminated) {
  TObject o;
  const char16_t raw[] = {u'a', u'b'};  // no terminator given
  // The size is 4 bytes, exactly the two letters, so the terminator that the reader relies on has
  // to be added by the store.
  ASSERT_TRUE(o.SetProperty(u"t", kPropertyString, sizeof raw, raw));
  EXPECT_EQ(Str(o.GetPropertyString(u"t")), u"ab");

  // An odd byte count leaves half a code unit; the text still ends inside the stored bytes.
  const char raw3[] = {'a', 0, 'b'};
  ASSERT_TRUE(o.SetProperty(u"odd", kPropertyString, sizeof raw3, raw3));
  const char16_t* odd = o.GetPropertyString(u"odd");
  ASSERT_NE(odd, nullptr);
  EXPECT_EQ(odd[0], u'a');
  // The bytes make up 'a' and the first half of a second unit, which counts as a character of its
  // own. The reported size stays at the 3 bytes given.
  EXPECT_EQ(std::char_traits<char16_t>::length(odd), 2u);
  EXPECT_EQ(o.GetPropertySize(u"odd"), 3u);
}

TEST(TObject, ItemLists) {
  TObject o;
  // Each item begins with a two-byte count that includes itself, low byte first: 5 covers "xyz", 3
  // covers "q", and a count of 0 ends the list. That makes 5 + 3 + 2 = 10 bytes, and the trailing
  // 0xEE must not be taken in.
  const uint8_t list[] = {5, 0, 'x', 'y', 'z', 3, 0, 'q', 0, 0, 0xEE};
  ASSERT_TRUE(o.SetPropertyItemList(u"l", list));
  EXPECT_EQ(o.GetPropertySize(u"l"), 10u);
  const auto* stored = static_cast<const uint8_t*>(o.GetPropertyItemList(u"l"));
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(std::memcmp(stored, list, 10), 0);
  EXPECT_EQ(o.GetPropertyCount(u"l"), 1);

  const uint8_t malformed[] = {1, 0, 0, 0};  // an item shorter than its own count
  EXPECT_FALSE(o.SetPropertyItemList(u"m", malformed));
  ASSERT_TRUE(o.SetPropertyInt(u"i", 3));
  EXPECT_EQ(o.GetPropertyItemList(u"i"), nullptr);
}

TEST(TObject, OrderIsByCodeUnitAndCaseSensitive) {
  TObject o;
  for (const char16_t* n : {u"real_height", u"orientation", u"Orientation", u"orient", u"\u00e9", u"a"}) {
    ASSERT_TRUE(o.SetPropertyBool(n, true));
  }
  std::vector<std::u16string> seen;
  o.BeginEnumProperties();
  while (const char16_t* n = o.NextPropertyName()) seen.push_back(n);
  // Plain code unit order, free of any locale: capital O comes before all small letters, "orient"
  // before the longer "orientation", and U+00E9 after the ASCII names.
  const std::vector<std::u16string> expected = {u"Orientation", u"a",           u"orient",
                                                u"orientation", u"real_height", u"\u00e9"};
  EXPECT_EQ(seen, expected);
}

TEST(TObject, NextWithoutBeginGivesNull) {
  TObject o;
  o.SetPropertyInt(u"a", 1);
  EXPECT_EQ(o.NextPropertyName(), nullptr);
}

TEST(TObject, RemovingTheEntryUnderACursorMovesItOn) {
  TObject o;
  for (const char16_t* n : {u"a", u"b", u"c"}) o.SetPropertyInt(n, 1);
  // The cursor rests on the entry to be returned next, not on the one just returned. That is why
  // removing "b" after "a" was handed out must push it on to "c".
  o.BeginEnumProperties();
  EXPECT_EQ(Str(o.NextPropertyName()), u"a");
  // The cursor now sits on "b".
  EXPECT_TRUE(o.RemoveProperty(u"b"));
  EXPECT_EQ(Str(o.NextPropertyName()), u"c");
  EXPECT_EQ(o.NextPropertyName(), nullptr);

  // Removing the last entry under the cursor ends the enumeration.
  o.BeginEnumProperties();
  EXPECT_EQ(Str(o.NextPropertyName()), u"a");
  // "b" is already gone, so after "a" the cursor rests on "c".
  EXPECT_TRUE(o.RemoveProperty(u"c"));
  EXPECT_EQ(o.NextPropertyName(), nullptr);
}

TEST(TObject, ThreadsEnumerateIndependently) {
  TObject o;
  std::vector<std::u16string> names;
  for (int i = 0; i < 50; ++i) {
    // The second character runs from 'A' to 'r' in rising code unit order, so the names are added
    // in the order in which they will be enumerated and can be compared by index.
    names.push_back(u"p" + std::u16string(1, static_cast<char16_t>(u'A' + i)));
    o.SetPropertyInt(names.back().c_str(), i);
  }
  std::atomic<int> failures{0};
  auto walk = [&] {
    for (int round = 0; round < 20; ++round) {
      o.BeginEnumProperties();
      size_t i = 0;
      while (const char16_t* n = o.NextPropertyName()) {
        // The bound is tested first, so a surplus name counts as a failure and does not read
        // beyond the vector. The check after the loop catches names that were left out.
        if (i >= names.size() || names[i] != n) ++failures;
        ++i;
      }
      if (i != names.size()) ++failures;
    }
  };
  std::thread t1(walk), t2(walk), t3(walk);
  t1.join();
  t2.join();
  t3.join();
  EXPECT_EQ(failures.load(), 0);
}

TEST(TObject, ClearEmptiesEverythingIncludingTheName) {
  TObject o;
  EXPECT_EQ(Str(o.GetName()), u"");
  EXPECT_EQ(o.SetName(nullptr), E_FAIL);
  EXPECT_EQ(o.SetName(u"/pictures/a.jpg"), S_OK);
  EXPECT_EQ(Str(o.GetName()), u"/pictures/a.jpg");
  // The argument points into the object's own storage, so the old text must not be released before
  // it has been read.
  EXPECT_EQ(o.SetName(o.GetName()), S_OK);  // its own text
  EXPECT_EQ(Str(o.GetName()), u"/pictures/a.jpg");
  o.SetPropertyInt(u"a", 1);
  o.BeginEnumProperties();
  // Called in the middle of an enumeration, which must then end with null and not return a removed
  // entry.
  o.ClearProperties();
  EXPECT_EQ(Str(o.GetName()), u"");
  EXPECT_FALSE(o.HasProperty(u"a"));
  EXPECT_EQ(o.NextPropertyName(), nullptr);
}

TEST(TObject, CopyingReplacesSameNamesAndKeepsOthers) {
  TObject from, to;
  from.SetPropertyInt(u"orientation", 6);
  from.SetPropertyString(u"maker", u"M");
  from.SetName(u"source");
  to.SetPropertyInt(u"orientation", 1);
  to.SetPropertyBool(u"progressive", true);
  from.CopyPropertiesTo(&to);
  EXPECT_EQ(to.GetPropertyInt(u"orientation"), 6);
  EXPECT_EQ(Str(to.GetPropertyString(u"maker")), u"M");
  EXPECT_TRUE(to.GetPropertyBool(u"progressive"));
  // Copying covers the properties only; the target's name stays empty although the source has one.
  EXPECT_EQ(Str(to.GetName()), u"");

  TObject single;
  EXPECT_TRUE(from.CopyPropertyTo(u"maker", &single));
  EXPECT_FALSE(from.CopyPropertyTo(u"missing", &single));
  EXPECT_FALSE(from.CopyPropertyTo(u"maker", nullptr));
  EXPECT_EQ(Str(single.GetPropertyString(u"maker")), u"M");
  EXPECT_FALSE(single.HasProperty(u"orientation"));

  // Source and target are the same object here, so the copy must neither block on itself nor lose
  // the values it is reading.
  from.CopyPropertiesTo(&from);  // onto itself
  EXPECT_EQ(from.GetPropertyInt(u"orientation"), 6);
}

TEST(TObject, CopyingBothWaysAtOnceDoesNotDeadlock) {
  TObject a, b;
  for (int i = 0; i < 20; ++i) {
    const std::u16string n = u"k" + std::u16string(1, static_cast<char16_t>(u'a' + i));
    a.SetPropertyInt(n.c_str(), i);
    b.SetPropertyInt((n + u"b").c_str(), i);
  }
  // The two threads copy in opposite directions, so each call needs both objects in the reverse
  // order of the other. Should they ever wait for each other, the joins below would hang rather
  // than report a failure.
  std::thread t1([&] {
    for (int i = 0; i < 500; ++i) a.CopyPropertiesTo(&b);
  });
  std::thread t2([&] {
    for (int i = 0; i < 500; ++i) b.CopyPropertiesTo(&a);
  });
  t1.join();
  t2.join();
  // The two sets of names do not overlap: "kab" can only have come from b, and "ka" only from a.
  EXPECT_TRUE(a.HasProperty(u"kab"));
  EXPECT_TRUE(b.HasProperty(u"ka"));
}

}  // namespace
