/*
 * Checks the parsers and formatters behind the DLNA streaming headers, mostly as tables: each row
 * holds an input and the exact answer wanted, and one loop runs them. The parsers return an empty
 * optional for a refused value, so a row states either a refusal or a full result. In the ranges
 * and times, -1 stands for an open end or an unknown value, and times are 32-bit milliseconds. The
 * formatting tests go the other way, from such numbers back to header text, and use the same -1.
 * The tests share only the two flag constants and the small conversion helper.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "compat/base/utf.h"
#include "server/DlnaHeaderValues.h"

namespace {

// Failure messages go to a narrow stream, so the UTF-16 inputs are turned into UTF-8 before they
// are printed beside a failed check.
std::string N(std::u16string_view s) { return compat::Utf16ToUtf8Lossy(s); }

// In the negotiation table these flags admit Streaming and Background, while kOtherFlags admits
// Interactive and Background. The union test relies on the two differing: 017 or 00F gives 01F in
// the leading digits.
const std::u16string kAvFlags = u"01700000000000000000000000000000";
const std::u16string kOtherFlags = u"00F00000000000000000000000000000";

TEST(DlnaByteRange, Table) {
  constexpr auto Span = ByteRange::Kind::Span;
  constexpr auto Suffix = ByteRange::Kind::Suffix;
  constexpr auto Ignored = ByteRange::Kind::Ignored;
  // A last of -1 means the range is open. The defaults let plain spans and refused rows leave out
  // the kind and the suffix length.
  struct Case {
    std::u16string_view value;
    bool ok;
    int64_t first, last;
    ByteRange::Kind kind = Span;
    int64_t suffixLength = 0;
  } cases[] = {
      {u"bytes=0-", true, 0, -1},
      {u"bytes=0-499", true, 0, 499},
      {u"bytes=500-100", true, 500, 100},  // order is the handler's to check
      {u"bytes=9223372036854775807-", true, INT64_MAX, -1},
      {u"bytes=-500", true, 0, -1, Suffix, 500},
      {u"bytes=-0", true, 0, -1, Suffix, 0},
      {u"Bytes=0-9", true, 0, 9},  // the unit has no case
      {u"BYTES=-5", true, 0, -1, Suffix, 5},
      {u"bytes= 10-20 ", true, 10, 20},  // blanks around a list element
      {u"bytes=,10-20,", true, 10, 20},  // empty list elements count for nothing
      // Another unit, or several ranges: not acted on.
      {u"items=0-1", true, 0, -1, Ignored},
      {u"items=whatever", true, 0, -1, Ignored},
      {u"bytes=0-1,10-20", true, 0, -1, Ignored},
      {u"bytes=0-499,1000-", true, 0, -1, Ignored},
      {u"bytes=-5, 0-1", true, 0, -1, Ignored},
      // Refused.
      {u"bytes=0--5", false, 0, 0},
      {u"bytes=1-2=3", false, 0, 0},
      {u"bytes=0-5abc", false, 0, 0},
      {u"bytes=0-5;x", false, 0, 0},
      {u"bytes=a-b", false, 0, 0},
      {u"bytes=+1-2", false, 0, 0},
      {u"bytes=--5", false, 0, 0},
      {u"bytes=0-1,x", false, 0, 0},  // one bad element spoils the list
      {u"==bytes==10-20", false, 0, 0},
      {u"bytes=", false, 0, 0},
      {u"bytes=,", false, 0, 0},
      {u"bytes", false, 0, 0},
      {u"bytes=500", false, 0, 0},  // no dash
      {u"bytes=-", false, 0, 0},
      {u" bytes=0-", false, 0, 0},   // a unit is a token: no blank in it
      {u"by tes=0-", false, 0, 0},
      {u"=0-1", false, 0, 0},
      {u"", false, 0, 0},
      {u"bytes=9223372036854775808-", false, 0, 0},  // overflow of the first byte
      {u"bytes=0-99999999999999999999", false, 0, 0},
      {u"bytes=-99999999999999999999", false, 0, 0},
  };
  for (const auto& c : cases) {
    auto r = ParseByteRange(c.value);
    // This must be an ASSERT: the lines below dereference r, which is empty for a refused value.
    // It also ends the whole table at the first wrong verdict, while the EXPECTs below let later
    // rows run.
    ASSERT_EQ(r.has_value(), c.ok) << N(c.value);
    if (!c.ok) continue;
    EXPECT_EQ(r->kind, c.kind) << N(c.value);
    // Only a span carries a first and last byte worth comparing. The 0 and -1 in the Suffix and
    // Ignored rows are fillers, so a change to those fields would go unnoticed here.
    if (c.kind == Span) {
      EXPECT_EQ(r->first, c.first) << N(c.value);
      EXPECT_EQ(r->last, c.last) << N(c.value);
    }
    // A suffix counts bytes from the end of the file: bytes=-500 yields length 500, and bytes=-0
    // is still accepted, with length 0.
    if (c.kind == Suffix) {
      EXPECT_EQ(r->suffixLength, c.suffixLength) << N(c.value);
    }
  }
}

TEST(DlnaTimeSeekRange, Table) {
  constexpr auto S = NptForm::Seconds;
  constexpr auto H = NptForm::Hhmmss;
  // Times are milliseconds. A fraction is scaled by its place, not read as a count: .05 is 50 ms
  // and .5 is 500 ms. The largest start accepted is 596:31:23.647, which is 2147483647 ms; 2147484
  // seconds would be 2147484000 ms and is refused.
  struct Case {
    std::u16string_view value;
    bool ok;
    int32_t start, end;
    NptForm startForm, endForm;
  } cases[] = {
      {u"npt=10-20", true, 10000, 20000, S, S},
      {u"npt=0:00:10.5-", true, 10500, -1, H, S},
      {u"NPT=5-", true, 5000, -1, S, S},
      {u"npt=10.5-0:01:00", true, 10500, 60000, S, H},
      {u"npt=10.05-", true, 10050, -1, S, S},
      {u"npt=10.123-", true, 10123, -1, S, S},
      {u"npt=1:90:90-", true, 3600000 + 90 * 60000 + 90000, -1, H, S},  // minutes and seconds unbounded
      {u"npt=596:31:23.647-", true, INT32_MAX, -1, H, S},
      {u"npt=-5", false, 0, 0, S, S},
      {u"npt=5", false, 0, 0, S, S},
      {u"npt=1:2-", false, 0, 0, S, S},      // the start lacks seconds
      {u"npt=10.1234-", false, 0, 0, S, S},  // four fraction digits
      {u"npt=", false, 0, 0, S, S},
      {u"range=1-2", false, 0, 0, S, S},
      {u"npt=596:31:23.648-", false, 0, 0, S, S},  // one past the 32-bit range
      {u"npt=2147484-", false, 0, 0, S, S},
      {u"npt=99999999999-", false, 0, 0, S, S},
      {u"npt=99999999999:0:0-", false, 0, 0, S, S},
      {u"npt=5-1:2", false, 0, 0, S, S},  // a bad end fails the whole value
  };
  for (const auto& c : cases) {
    auto r = ParseTimeSeekRange(c.value);
    ASSERT_EQ(r.has_value(), c.ok) << N(c.value);
    if (!c.ok) continue;
    EXPECT_EQ(r->start, c.start) << N(c.value);
    EXPECT_EQ(r->end, c.end) << N(c.value);
    // Start and end keep their own notation, since one value may mix them: 10.5-0:01:00 is
    // Seconds, then Hhmmss. An open end reports Seconds even when the start was Hhmmss.
    EXPECT_EQ(r->startForm, c.startForm) << N(c.value);
    EXPECT_EQ(r->endForm, c.endForm) << N(c.value);
  }
}

TEST(DlnaNptTimes, ReadersTable) {
  // Three outcomes are told apart: empty text gives -1, a refused text gives nullopt, and anything
  // else gives milliseconds. Text made only of delimiters, such as "...", is refused, not treated
  // as empty. In 1.2.3 the third token is dropped, which leaves 1.2 seconds, or 1200.
  struct Case {
    std::u16string_view text;
    bool hhmmss;
    std::optional<int32_t> want;
  } cases[] = {
      {u"", false, -1},
      {u"", true, -1},
      {u".5", false, 5000},  // a leading "." is a skipped delimiter
      {u"1.2.3", false, 1200},
      {u"...", false, std::nullopt},
      {u"12.5", false, 12500},
      {u"-1", false, std::nullopt},  // a time is never negative
      {u"1.-5", false, std::nullopt},
      {u"0:00:12", true, 12000},
      {u"0:00:12.", true, 12000},
      {u"1:2:3:4", true, 3723000},  // further tokens are ignored
      {u"0:-1:00", true, std::nullopt},
      {u"0:00:12.1234", true, std::nullopt},
  };
  for (const auto& c : cases) {
    // The two readers differ in notation but must agree on the result type, so one comparison
    // covers both value and refusal.
    auto got = c.hhmmss ? ParseNptHhmmss(c.text) : ParseNptSeconds(c.text);
    EXPECT_EQ(got, c.want) << N(c.text);
  }
}

TEST(DlnaPlaySpeed, Table) {
  // The wanted speed is a magnitude: -1/4 yields 0.25. Zero, infinite and undefined quotients are
  // refused, and so is a numerator or denominator too large to read, such as 99999999999.
  struct Case {
    std::u16string_view value;
    std::optional<double> want;
  } cases[] = {
      {u"speed=2", 2.0},
      {u"speed=1/2", 0.5},
      {u"speed=-1", 1.0},
      {u"Speed=2", 2.0},
      {u"speed=1.5", 1.0},  // whole numbers only
      {u"speed=-1/4", 0.25},
      {u"speed=1/", std::nullopt},
      {u"speed=", std::nullopt},
      {u"speed", std::nullopt},
      {u"rate=2", std::nullopt},
      {u"speed=0", std::nullopt},
      {u"speed=-", std::nullopt},
      {u"speed=1/0", std::nullopt},  // infinite
      {u"speed=0/0", std::nullopt},  // not a number
      {u"speed=--2", std::nullopt},  // the magnitude cannot be negative
      {u"speed=1/-2", std::nullopt},
      {u"speed=99999999999", std::nullopt},
      {u"speed=1/99999999999", std::nullopt},
  };
  // Comparing doubles exactly is sound here because 2, 1, 0.5 and 0.25 all have exact binary
  // forms. A row such as 1/3 would need its want written as the same division.
  for (const auto& c : cases) EXPECT_EQ(ParsePlaySpeed(c.value), c.want) << N(c.value);
}

TEST(DlnaTransferMode, NegotiationTable) {
  // The flags are read without their last 24 digits, so kAvFlags leaves 01700000 and a text of 24
  // digits leaves nothing. An empty mode asks for the default: Streaming for audio and video,
  // Interactive for the rest. Even then an empty MIME type or empty flags are refused.
  struct Case {
    std::u16string_view mode;
    std::u16string_view mime;
    std::u16string_view flags;
    bool ok;
    std::u16string_view answered;
  } cases[] = {
      {u"", u"audio/mpeg", kAvFlags, true, u"Streaming"},
      {u"", u"image/jpeg", kOtherFlags, true, u"Interactive"},
      {u"", u"video/mpeg", u"00000000000000000000000000000000", true, u"Streaming"},  // default ignores flags
      {u"Streaming", u"audio/mpeg", kAvFlags, true, u"Streaming"},
      {u"Background", u"audio/mpeg", kAvFlags, true, u"Background"},
      {u"Interactive", u"video/mpeg", kAvFlags, false, u""},
      {u"Interactive", u"image/jpeg", kOtherFlags, true, u"Interactive"},
      {u"Background", u"image/jpeg", kOtherFlags, true, u"Background"},
      {u"Streaming", u"image/jpeg", kOtherFlags, false, u""},
      {u"streaming", u"audio/mpeg", kAvFlags, false, u""},                               // case-sensitive
      {u"Interactive", u"video/mpeg", u"01F00000000000000000000000000000", false, u""},  // forbidden for A/V
      {u"Background", u"audio/mpeg", u"01000000000000000000000000000000", false, u""},   // bit not set
      {u"", u"", kAvFlags, false, u""},
      {u"", u"audio/mpeg", u"", false, u""},
      {u"Streaming", u"audio/mpeg", u"017000000000000000000000", false, u""},  // no primary flags left
      {u"Streaming", u"AUDIO/MPEG", kAvFlags, true, u"Streaming"},             // one rule for audio and video
      {u"Streaming", u"audio/mpeg", u"FFFFFFFFF000000000000000000000000", false, u""},  // flags overflow
  };
  for (const auto& c : cases) {
    // The mode is both input and output, so each row works on its own copy and c.mode stays
    // available for the comparison below.
    std::u16string mode(c.mode);
    bool ok = NegotiateTransferMode(mode, c.mime, c.flags);
    EXPECT_EQ(ok, c.ok) << N(c.mode) << " " << N(c.mime);
    // A refusal must leave the caller's mode as it was. The answered column is therefore not
    // consulted for refused rows.
    EXPECT_EQ(mode, ok ? c.answered : c.mode) << N(c.mode) << " " << N(c.mime);
  }
}

// Only the beginning of the type counts, so application/audio does not qualify. The text "aud" is
// shorter than either prefix and must simply fail to match.
TEST(DlnaAudioVideoRule, BeginsWithAudioOrVideoIgnoringCase) {
  EXPECT_TRUE(IsAudioVideoMimeType(u"audio/x-lockmere"));
  EXPECT_TRUE(IsAudioVideoMimeType(u"Video/mp4"));
  EXPECT_FALSE(IsAudioVideoMimeType(u"image/jpeg"));
  EXPECT_FALSE(IsAudioVideoMimeType(u"application/audio"));
  EXPECT_FALSE(IsAudioVideoMimeType(u"aud"));
}

TEST(DlnaFormat, ContentRangeTable) {
  // With last at -1 the end comes from the total: 1234 gives 1233. When the total is unknown as
  // well, both become an asterisk. The final row puts this subtraction at the top of the 64-bit
  // range.
  struct Case {
    int64_t first, last, total;
    std::u16string_view want;
  } cases[] = {
      {0, 499, 1234, u"bytes 0-499/1234"},
      {500, -1, 1234, u"bytes 500-1233/1234"},
      {0, -1, -1, u"bytes 0-*/*"},
      {10, 20, -1, u"bytes 10-20/*"},
      {INT64_MAX - 1, -1, INT64_MAX, u"bytes 9223372036854775806-9223372036854775806/9223372036854775807"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatContentRange(c.first, c.last, c.total), c.want);
}

TEST(DlnaFormat, NptTimeTable) {
  // A negative time prints as an asterisk in both forms. Seconds are rounded to two decimals, so 5
  // ms becomes 0.01 and not 0.00, while Hhmmss keeps all three digits of the milliseconds.
  struct Case {
    int32_t ms;
    NptForm form;
    std::u16string_view want;
  } cases[] = {
      {-1, NptForm::Seconds, u"*"},
      {-1, NptForm::Hhmmss, u"*"},
      {0, NptForm::Seconds, u"0.00"},
      {12500, NptForm::Seconds, u"12.50"},
      {5, NptForm::Seconds, u"0.01"},
      {3723500, NptForm::Hhmmss, u"01:02:03.500"},
      {0, NptForm::Hhmmss, u"00:00:00.000"},
      {INT32_MAX, NptForm::Hhmmss, u"596:31:23.647"},  // hours are not limited to two digits
  };
  for (const auto& c : cases) EXPECT_EQ(FormatNptTime(c.ms, c.form), c.want) << c.ms;
}

TEST(DlnaFormat, TimeSeekRangeTable) {
  EXPECT_EQ(FormatTimeSeekRange(10000, 20000, 100000, NptForm::Seconds, true, 1000, 1999, 5000),
            u"npt=10.00-20.00/100.00 bytes=1000-1999/5000");
  EXPECT_EQ(FormatTimeSeekRange(10000, -1, -1, NptForm::Seconds, false, 0, 0, 0), u"npt=10.00-*/*");
  // An open end is written as the duration when that is known, here 60000 ms for both. With an
  // unknown duration, as in the line above, it stays an asterisk.
  EXPECT_EQ(FormatTimeSeekRange(10000, -1, 60000, NptForm::Hhmmss, false, 0, 0, 0),
            u"npt=00:00:10.000-00:01:00.000/00:01:00.000");
  // The bytes part needs more than the true flag: a first byte of -1 leaves it out altogether. The
  // next line has first byte 0, and the part appears with unknown end and total.
  EXPECT_EQ(FormatTimeSeekRange(0, -1, -1, NptForm::Seconds, true, -1, -1, -1), u"npt=0.00-*/*");
  EXPECT_EQ(FormatTimeSeekRange(0, -1, -1, NptForm::Seconds, true, 0, -1, -1), u"npt=0.00-*/* bytes=0-*/*");
}

TEST(DlnaFormat, Int64ToStringIsSignedDecimal) {
  EXPECT_EQ(Int64ToString(0), u"0");
  EXPECT_EQ(Int64ToString(-1), u"-1");
  EXPECT_EQ(Int64ToString(3'000'000'000LL), u"3000000000");  // files of 2 GiB and more
  // The lowest value has no positive counterpart in 64 bits, so a conversion that negates first
  // and prints digits afterwards would overflow here.
  EXPECT_EQ(Int64ToString(INT64_MIN), u"-9223372036854775808");
}

TEST(DlnaFlags, UnionTable) {
  // The second operand decides. If it is missing the result is missing, and if it is not 32
  // characters long it comes back unchanged. A missing or short first operand also yields the
  // second. In a real union, characters that are not hex digits count as zero and the output is in
  // capitals.
  struct Case {
    std::optional<std::u16string_view> a, b;
    std::optional<std::u16string_view> want;
  } cases[] = {
      {kAvFlags, kOtherFlags, u"01F00000000000000000000000000000"},
      {kAvFlags, kAvFlags, kAvFlags},
      {kAvFlags, u"0070000000000000000000000000000", u"0070000000000000000000000000000"},  // B of 31: B
      {u"short", kOtherFlags, kOtherFlags},
      {std::nullopt, kOtherFlags, kOtherFlags},
      {kAvFlags, std::nullopt, std::nullopt},
      {u"abcd000000000000000000000000000z", u"0001zz00000000000000000000000000",
       u"ABCD0000000000000000000000000000"},
  };
  for (const auto& c : cases) {
    auto got = OrDlnaFlags(c.a, c.b);
    // Presence is settled first, so that reading *c.want below is valid whenever got holds a
    // value.
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (got) {
      EXPECT_EQ(*got, *c.want);
    }
  }
}

}  // namespace
