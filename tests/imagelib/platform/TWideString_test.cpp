/*
 * Checks two string classes and the free functions for wide text. TWideString handles share a
 * counted record until one of them is written, and the record's capacity moves in steps of 64.
 * TPlainWideString copies its text for each object. The tests read capacity, record address and
 * reference count directly, because the text alone would not reveal whether a record was shared,
 * moved or kept.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "imagelib/platform/TPlainWideString.h"
#include "imagelib/platform/TWideString.h"

namespace {

std::u16string Repeat(char16_t c, size_t n) { return std::u16string(n, c); }

// The string must have a record: after Detach the pointer is null and this must not be called.
int32_t Capacity(const TWideString& s) { return s.GetRecord()->GetCapacity(); }

// The capacity is the smallest multiple of 64 that holds the text and its terminator, so 63
// characters need 64 and 64 need 128. In these cases a block above 128 is given up only when the
// new text fits in 64: going from 200 to 63 shrinks 256 to 64, while going from 191 to 100 keeps
// 192.
TEST(WideString, CapacityGrowsInStepsOf64AndShrinksOnlyFromAbove128) {
  struct Case {
    size_t first;   // length assigned first
    size_t second;  // length assigned next
    int32_t capacityAfterFirst;
    int32_t capacityAfterSecond;
  } cases[] = {
      {0, 63, 64, 64},      {63, 64, 64, 128},  {64, 10, 128, 128},  {128, 10, 192, 64},
      {191, 100, 192, 192}, {200, 63, 256, 64}, {255, 64, 256, 256}, {10, 300, 64, 320},
  };
  for (const Case& c : cases) {
    TWideString s;
    s = Repeat(u'x', c.first).c_str();
    EXPECT_EQ(s.GetLength(), int32_t(c.first));
    EXPECT_EQ(Capacity(s), c.capacityAfterFirst) << c.first;
    s = Repeat(u'y', c.second).c_str();
    // One side is a std::u16string, so this compares the characters and not the addresses.
    EXPECT_EQ(s.c_str(), Repeat(u'y', c.second));
    EXPECT_EQ(Capacity(s), c.capacityAfterSecond) << c.first << " then " << c.second;
  }
}

TEST(WideString, AppendsGrowAtMostOncePer64Characters) {
  TWideString s;
  std::u16string expected;
  int grows = 0;
  // An empty string already has a block of 64, so this first block is not counted as a growth.
  int32_t last = Capacity(s);
  for (int i = 0; i < 300; ++i) {
    char16_t one[2] = {char16_t(u'a' + i % 26), 0};
    s += one;
    expected += one[0];
    if (Capacity(s) != last) ++grows;
    last = Capacity(s);
  }
  EXPECT_EQ(s.c_str(), expected);
  EXPECT_EQ(grows, 4);  // 64 -> 128 -> 192 -> 256 -> 320
}

TEST(WideString, CopiesShareUntilOneIsWritten) {
  TWideString a(u"shared");
  TWideString b(a);
  EXPECT_EQ(a.GetRecord(), b.GetRecord());
  EXPECT_EQ(a.GetRecord()->GetRefCount(), 2);
  // Writing to b must leave the shared record to a, so b moves to a record of its own and both
  // counts end at 1.
  b = u"changed";
  EXPECT_EQ(a.c_str(), std::u16string(u"shared"));
  EXPECT_EQ(b.c_str(), std::u16string(u"changed"));
  EXPECT_NE(a.GetRecord(), b.GetRecord());
  EXPECT_EQ(a.GetRecord()->GetRefCount(), 1);
  EXPECT_EQ(b.GetRecord()->GetRefCount(), 1);

  TWideString c(a);
  c += u"!";
  EXPECT_EQ(a.c_str(), std::u16string(u"shared"));
  EXPECT_EQ(c.c_str(), std::u16string(u"shared!"));
}

TEST(WideString, AssigningASharingStringOrItselfChangesNothing) {
  TWideString a(u"text");
  TWideString b(a);
  const auto* record = a.GetRecord();
  a = b;
  // The reference names the same object, which makes the next line a true self-assignment. The
  // record must survive it with its count unchanged.
  const TWideString& same = a;
  a = same;
  EXPECT_EQ(a.GetRecord(), record);
  EXPECT_EQ(record->GetRefCount(), 2);

  TWideString other(u"other");
  other = a;
  EXPECT_EQ(other.GetRecord(), record);
  // The three holders are a, b and other.
  EXPECT_EQ(record->GetRefCount(), 3);
}

TEST(WideString, TextFromItsOwnBufferStaysIntact) {
  // Assigning a short tail of a long text shrinks (and moves) the block it is read from.
  std::u16string long_text = Repeat(u'a', 190) + u"tail";
  // The text has 194 characters, and with the terminator that needs a block of 256.
  TWideString s(long_text.c_str());
  ASSERT_EQ(Capacity(s), 256);
  // The source points into the block being replaced, so the characters must be saved before that
  // block is released.
  s = s.c_str() + 190;
  EXPECT_EQ(s.c_str(), std::u16string(u"tail"));
  EXPECT_EQ(Capacity(s), 64);

  s = s.c_str();
  EXPECT_EQ(s.c_str(), std::u16string(u"tail"));

  // Appending the string to itself, also when the block must grow.
  TWideString grow(Repeat(u'z', 40).c_str());
  // Twice 40 is 80 characters, which no longer fits in 64, so the block moves while it is also the
  // source.
  grow += grow;
  EXPECT_EQ(grow.c_str(), Repeat(u'z', 80));
  // From position 70 of 80 there are ten characters left, giving 90.
  grow.Append(grow.c_str() + 70);
  EXPECT_EQ(grow.c_str(), Repeat(u'z', 90));

  // Text of a record shared with another handle, written through one of them.
  TWideString first(u"abcdef");
  TWideString second(first);
  second = first.c_str() + 2;
  EXPECT_EQ(second.c_str(), std::u16string(u"cdef"));
  EXPECT_EQ(first.c_str(), std::u16string(u"abcdef"));
}

// Assigning null clears the string, while appending null leaves it as it was. The casts choose
// between the narrow and the wide overloads.
TEST(WideString, NullTextsActAsEmpty) {
  TWideString s(u"keep");
  s = static_cast<const char16_t*>(nullptr);
  EXPECT_EQ(s.GetLength(), 0);
  EXPECT_EQ(s.c_str(), std::u16string());
  s = u"x";
  s += static_cast<const char16_t*>(nullptr);
  EXPECT_EQ(s.c_str(), std::u16string(u"x"));
  TWideString fromAnsi(static_cast<const char*>(nullptr));
  EXPECT_EQ(fromAnsi.GetLength(), 0);
  TWideString fromWide(static_cast<const char16_t*>(nullptr));
  EXPECT_EQ(fromWide.GetLength(), 0);
}

// Narrow text is read as UTF-8: two bytes become the single é and three bytes the single euro
// sign. Assignment and append convert in the same way as the constructor.
TEST(WideString, AnsiTextIsConvertedFromUtf8) {
  TWideString s("caf\xC3\xA9");
  EXPECT_EQ(s.c_str(), std::u16string(u"café"));
  s = "\xE2\x82\xAC 5";
  EXPECT_EQ(s.c_str(), std::u16string(u"€ 5"));
  s += "!";
  EXPECT_EQ(s.c_str(), std::u16string(u"€ 5!"));
}

TEST(WideString, ReleasedHandleReadsEmptyAndComesBackOnWrite) {
  TWideString s(u"gone");
  // The handle gives up its record and has none, which reads as empty text. A copy of it has none
  // either, and the first write to each creates a new one.
  s.Detach();
  EXPECT_EQ(s.GetRecord(), nullptr);
  EXPECT_EQ(s.GetLength(), 0);
  TWideString copy(s);
  EXPECT_EQ(copy.GetRecord(), nullptr);
  s += u"back";
  EXPECT_EQ(s.c_str(), std::u16string(u"back"));
  copy = u"new";
  EXPECT_EQ(copy.c_str(), std::u16string(u"new"));
}

// A count below zero acts as zero, and a count at or above the length returns the whole text by
// sharing the record instead of copying. Shorter pieces get their own record.
TEST(WideString, LeftAndRight) {
  TWideString s(u"abcdef");
  struct Case {
    int32_t n;
    const char16_t* left;
    const char16_t* right;
    bool shares;
  } cases[] = {
      {-3, u"", u"", false},           {0, u"", u"", false},
      {2, u"ab", u"ef", false},        {5, u"abcde", u"bcdef", false},
      {6, u"abcdef", u"abcdef", true}, {99, u"abcdef", u"abcdef", true},
  };
  for (const Case& c : cases) {
    TWideString l = s.Left(c.n), r = s.Right(c.n);
    EXPECT_EQ(l.c_str(), std::u16string(c.left)) << c.n;
    EXPECT_EQ(r.c_str(), std::u16string(c.right)) << c.n;
    EXPECT_EQ(l.GetRecord() == s.GetRecord(), c.shares) << c.n;
    EXPECT_EQ(r.GetRecord() == s.GetRecord(), c.shares) << c.n;
  }
}

// Positions start at 0 and a failed search gives -1. An empty search text is found at 0, and one
// that would run past the end, such as "c.d", is not found.
TEST(WideString, FindAndReverseFind) {
  TWideString s(u"a.b.c");
  EXPECT_EQ(s.Find(u'.'), 1);
  EXPECT_EQ(s.ReverseFind(u'.'), 3);
  EXPECT_EQ(s.Find(u'x'), -1);
  EXPECT_EQ(s.ReverseFind(u'x'), -1);
  EXPECT_EQ(s.Find(u"b.c"), 2);
  EXPECT_EQ(s.Find(u"c.d"), -1);
  EXPECT_EQ(s.Find(u""), 0);
  EXPECT_EQ(TWideString().Find(u'a'), -1);
}

// Code units are compared as unsigned numbers, so B (0x42) comes before a (0x61) and 0xFFFF comes
// after it. Ignoring case turns the first result around, since b follows a.
TEST(WideString, ComparisonsGoByCodeUnit) {
  struct Case {
    const char16_t* a;
    const char16_t* b;
    int compare;
    int noCase;
  } cases[] = {
      {u"B", u"a", -1, 1},     {u"abc", u"abc", 0, 0},  {u"abc", u"ABC", 1, 0},
      {u"ab", u"abc", -1, -1}, {u"\xFFFF", u"a", 1, 1}, {u"", u"", 0, 0},
  };
  for (const Case& c : cases) {
    TWideString a(c.a);
    EXPECT_EQ(a.Compare(c.b), c.compare) << std::u16string(c.a).size();
    EXPECT_EQ(a.Collate(c.b), c.compare);
    // Only the sign of this result is relied on, so it is reduced to -1, 0 or 1, whereas Compare
    // and Collate are expected to return exactly those values.
    EXPECT_EQ(a.CompareNoCase(c.b) < 0 ? -1 : a.CompareNoCase(c.b) > 0 ? 1 : 0, c.noCase);
    EXPECT_EQ(a < TWideString(c.b), c.compare < 0);
    EXPECT_EQ(a == c.b, c.compare == 0);
    EXPECT_EQ(c.b == a, c.compare == 0);
    EXPECT_EQ(c.b<a, c.compare> 0);
  }
}

TEST(WideString, Concatenation) {
  TWideString a(u"ab"), b(u"cd");
  EXPECT_EQ((a + b).c_str(), std::u16string(u"abcd"));
  EXPECT_EQ((a + u"x").c_str(), std::u16string(u"abx"));
  EXPECT_EQ((u"x" + b).c_str(), std::u16string(u"xcd"));
  EXPECT_EQ(a.c_str(), std::u16string(u"ab"));
  // The sum has its own record, so the operand is neither changed nor still shared afterwards.
  EXPECT_EQ(a.GetRecord()->GetRefCount(), 1);
}

TEST(WideString, SharedRecordsSurviveCopiesAndReleasesOnManyThreads) {
  TWideString source(u"the shared text");
  std::vector<std::thread> threads;
  // Each thread captures its own handle to the one record, so the four of them raise and lower the
  // same count at the same time.
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([copy = TWideString(source), t] {
      for (int i = 0; i < 2000; ++i) {
        TWideString local(copy);
        TWideString other;
        other = local;
        // A write in about one turn of three makes other leave the shared record; the length check
        // below shows that local still sees the 15 original characters.
        if (i % 3 == t % 3) other += u"+";
        EXPECT_EQ(local.GetLength(), 15);
      }
    });
  // The count can be checked only after the joins, when the handles captured by the threads are
  // gone and source is the last holder.
  for (auto& th : threads) th.join();
  EXPECT_EQ(source.GetRecord()->GetRefCount(), 1);
  EXPECT_EQ(source.c_str(), std::u16string(u"the shared text"));
}

// Here null means no change, unlike TWideString, where assigning null clears the text. Copies have
// separate buffers from the start.
TEST(PlainWideString, OwnsItsTextAndKeepsItOnNull) {
  TPlainWideString s(u"one");
  TPlainWideString copy(s);
  EXPECT_NE(copy.c_str(), s.c_str());
  s.Assign(nullptr);
  EXPECT_EQ(s.c_str(), std::u16string(u"one"));
  s += u" two";
  EXPECT_EQ(s.c_str(), std::u16string(u"one two"));
  // The source is the string's own buffer, so the seven characters must be read correctly even if
  // the buffer is replaced; the next assignment takes the last seven in the same way.
  s.Append(s.c_str());
  EXPECT_EQ(s.c_str(), std::u16string(u"one twoone two"));
  s = s.c_str() + 7;
  EXPECT_EQ(s.c_str(), std::u16string(u"one two"));
  EXPECT_EQ(s.GetLength(), 7);
  EXPECT_EQ(copy.c_str(), std::u16string(u"one"));
  EXPECT_EQ(TPlainWideString(static_cast<const char*>(nullptr)).GetLength(), 0);
}

TEST(PlainWideString, PiecesSearchesAndAnsiCopy) {
  TPlainWideString s(u"x-y-\u00e9");
  EXPECT_EQ(s.Left(-1).GetLength(), 0);
  EXPECT_EQ(s.Left(3).c_str(), std::u16string(u"x-y"));
  EXPECT_EQ(s.Right(1).c_str(), std::u16string(u"\u00e9"));
  EXPECT_EQ(s.Right(50).c_str(), std::u16string(u"x-y-\u00e9"));
  EXPECT_EQ(s.Find(u'-'), 1);
  EXPECT_EQ(s.ReverseFind(u'-'), 3);
  EXPECT_EQ(s.Find(u"y-"), 2);
  // The narrow copy is UTF-8, so the accented letter takes two bytes.
  EXPECT_EQ(std::string(s.ToAnsi()), "x-y-\xC3\xA9");
  EXPECT_TRUE(TPlainWideString(u"B") < u"a");
  EXPECT_EQ((TPlainWideString(u"a") + u"b" + TPlainWideString(u"c")).c_str(), std::u16string(u"abc"));
}

TEST(WideStr, FreeFunctions) {
  // The functions take no size, so the buffer must have room for the result and its terminator;
  // both writing functions return the destination.
  char16_t buffer[16] = u"ab";
  EXPECT_EQ(WideStrLen(buffer), 2u);
  EXPECT_EQ(WideStrCat(buffer, u"cd"), buffer);
  EXPECT_EQ(std::u16string(buffer), u"abcd");
  EXPECT_EQ(WideStrCpy(buffer, u"z"), buffer);
  EXPECT_EQ(std::u16string(buffer), u"z");
}

}  // namespace
