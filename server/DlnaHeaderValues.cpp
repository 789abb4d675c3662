/*
 * Reads the range, time and speed values of media requests, settles the transfer mode, and writes
 * the range values of the answer. The parsers return an empty optional for text they do not
 * accept. Time parsing is layered: ParseTimeSeekRange splits at the dash, ParseNptEither picks the
 * form by the colon, and FitTime holds the result to 32-bit milliseconds. In times and positions,
 * -1 stands for open or unknown, and the formatters turn it into "*" or into a value derived from
 * the total or the duration. Whether a range runs backwards is left to PlanBody.
 */
#include "server/DlnaHeaderValues.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "compat/base/text.h"
#include "server/TextRules.h"

namespace {

constexpr std::u16string_view kEquals = u"=";
constexpr std::u16string_view kDash = u"-";

// A name "=" value header: the name must pass the test, the value is the next token.
template <class NameTest>
std::optional<std::u16string_view> ValueAfterName(std::u16string_view text, NameTest nameOk) {
  // The position is shared by both calls, so the value is read from where the name ended.
  size_t pos = 0;
  std::u16string_view name, value;
  if (!NextToken(text, kEquals, pos, name) || !nameOk(name)) return std::nullopt;
  if (!NextToken(text, kEquals, pos, value)) return std::nullopt;
  return value;
}

// A range must hold a "-" that is not its first character.
bool HasInnerDash(std::u16string_view rangeText) {
  size_t dash = rangeText.find(u'-');
  return dash != std::u16string_view::npos && dash != 0;
}

// A time is never negative; whole numbers that overflow are refused.
std::optional<int64_t> ReadTimePart(std::u16string_view text) {
  auto v = ReadLeadingDecimal<int32_t>(text);
  if (!v || *v < 0) return std::nullopt;
  return *v;
}

// One to three fraction digits, scaled to milliseconds ("5" is 500, "05" is 50).
std::optional<int64_t> ReadFractionMs(std::u16string_view text) {
  if (text.empty() || text.size() > 3) return std::nullopt;
  auto v = ReadTimePart(text);
  if (!v) return std::nullopt;
  int64_t ms = *v;
  for (size_t n = text.size(); n < 3; ++n) ms *= 10;
  return ms;
}

// Whole seconds and an optional fraction, both read with the "." delimiter.
std::optional<int64_t> ReadSecondsMs(std::u16string_view text) {
  size_t pos = 0;
  std::u16string_view whole, fraction;
  if (!NextToken(text, std::u16string_view(u"."), pos, whole)) return std::nullopt;
  auto seconds = ReadTimePart(whole);
  if (!seconds) return std::nullopt;
  int64_t ms = 0;
  if (NextToken(text, std::u16string_view(u"."), pos, fraction)) {
    auto f = ReadFractionMs(fraction);
    if (!f) return std::nullopt;
    ms = *f;
  }
  return *seconds * 1000 + ms;
}

// Milliseconds must fit 32 bits: 2147483.647 seconds, a little under 25 days, is the longest time
// accepted. An empty input stays empty, so callers can pass a parse result straight in.
std::optional<int32_t> FitTime(std::optional<int64_t> ms) {
  if (!ms || *ms > INT32_MAX) return std::nullopt;
  return static_cast<int32_t>(*ms);
}

// The form is reported along with the time because the two ends of a range may be written
// differently. An empty text has no colon, so an open end comes back as -1 in the Seconds form.
std::optional<int32_t> ParseNptEither(std::u16string_view text, NptForm& form) {
  if (text.find(u':') != std::u16string_view::npos) {
    form = NptForm::Hhmmss;
    return ParseNptHhmmss(text);
  }
  form = NptForm::Seconds;
  return ParseNptSeconds(text);
}

std::u16string Widen(const char* s) { return compat::WidenAscii(s); }

// The characters of an HTTP token.
bool IsTokenChar(char16_t c) {
  if ((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z')) return true;
  return std::u16string_view(u"!#$%&'*+-.^_`|~").find(c) != std::u16string_view::npos;
}

std::u16string_view TrimBlanks(std::u16string_view text) {
  while (!text.empty() && (text.front() == u' ' || text.front() == u'\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == u' ' || text.back() == u'\t')) text.remove_suffix(1);
  return text;
}

// One or more digits and nothing else; a value past the signed 64-bit range is refused.
std::optional<int64_t> ReadPosition(std::u16string_view text) {
  // The digit test also refuses a sign, so a parsed position is never negative and cannot be
  // mistaken for the -1 that PlanBody reads as an open end.
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; }))
    return std::nullopt;
  return compat::ParseInt64(text);
}

// first "-" [last], or "-" suffix-length.
std::optional<ByteRange> ParseOneByteRange(std::u16string_view text) {
  const size_t dash = text.find(u'-');
  if (dash == std::u16string_view::npos) return std::nullopt;
  ByteRange r;
  // "-500" asks for the last 500 bytes. A lone "-" leaves an empty length, which ReadPosition
  // refuses.
  if (dash == 0) {
    auto length = ReadPosition(text.substr(1));
    if (!length) return std::nullopt;
    r.kind = ByteRange::Kind::Suffix;
    r.suffixLength = *length;
    return r;
  }
  auto first = ReadPosition(text.substr(0, dash));
  if (!first) return std::nullopt;
  r.first = *first;
  // "500-" has nothing after the dash and leaves the last position at its default. "9-5" passes
  // here; PlanBody raises the error for it.
  if (dash + 1 < text.size()) {
    auto last = ReadPosition(text.substr(dash + 1));
    if (!last) return std::nullopt;
    r.last = *last;
  }
  return r;
}

}  // namespace

// Has three outcomes: empty for malformed text, a range of kind Ignored for one that is well
// formed but not acted on, and otherwise the single range. PlanBody treats Ignored as if the
// header were absent.
std::optional<ByteRange> ParseByteRange(std::u16string_view value) {
  const size_t equals = value.find(u'=');
  if (equals == std::u16string_view::npos) return std::nullopt;
  const std::u16string_view unit = value.substr(0, equals);
  if (unit.empty() || !std::all_of(unit.begin(), unit.end(), IsTokenChar)) return std::nullopt;
  // A unit the server does not know must be ignored, not refused.
  if (!compat::WStrEqualsFold(unit, u"bytes")) return ByteRange{ByteRange::Kind::Ignored};

  std::u16string_view rest = value.substr(equals + 1);
  std::optional<ByteRange> single;
  size_t ranges = 0;
  // A list: elements between commas, blanks around them, empty ones skipped.
  for (;;) {
    const size_t comma = rest.find(u',');
    std::u16string_view element = TrimBlanks(rest.substr(0, comma));
    if (!element.empty()) {
      auto range = ParseOneByteRange(element);
      // One malformed element refuses the whole list, even when valid ranges came before it.
      if (!range) return std::nullopt;
      // Only the first range is kept, but counting goes on, since a second one changes the answer.
      // "bytes=0-9,," still counts as one range.
      if (++ranges == 1) single = range;
    }
    if (comma == std::u16string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  // Reached by "bytes=" and by a list of nothing but commas and blanks.
  if (ranges == 0) return std::nullopt;
  // Several ranges are answered with the whole body rather than as multipart.
  if (ranges > 1) return ByteRange{ByteRange::Kind::Ignored};
  return single;
}

// "npt=10.5-20" gives 10500 and 20000; "npt=10-" gives 10000 and an end of -1. The unit name is
// compared without regard to case.
std::optional<TimeSeekRange> ParseTimeSeekRange(std::u16string_view value) {
  auto rangeText = ValueAfterName(value, [](std::u16string_view n) { return compat::WStrEqualsFold(n, u"npt"); });
  if (!rangeText || !HasInnerDash(*rangeText)) return std::nullopt;
  size_t pos = 0;
  std::u16string_view startText, endText;
  // The result needs no test: HasInnerDash has made sure that text stands before the dash. The end
  // may be missing, and an empty text then stands for the open end.
  NextToken(*rangeText, kDash, pos, startText);
  if (!NextToken(*rangeText, kDash, pos, endText)) endText = {};
  TimeSeekRange r;
  auto start = ParseNptEither(startText, r.startForm);
  if (!start) return std::nullopt;
  r.start = *start;
  auto end = ParseNptEither(endText, r.endForm);
  if (!end) return std::nullopt;
  r.end = *end;
  return r;
}

std::optional<int32_t> ParseNptSeconds(std::u16string_view text) {
  // Empty text is a valid open end, not an error, so it gives -1 rather than an empty optional.
  if (text.empty()) return -1;
  return FitTime(ReadSecondsMs(text));
}

// "1:02:03.5" is 3600000 + 120000 + 3500 = 3723500 milliseconds. All three parts must be there,
// while an empty text is again the open end, -1.
std::optional<int32_t> ParseNptHhmmss(std::u16string_view text) {
  if (text.empty()) return -1;
  size_t pos = 0;
  std::u16string_view h, m, s;
  constexpr std::u16string_view kColon = u":";
  if (!NextToken(text, kColon, pos, h) || !NextToken(text, kColon, pos, m) ||
      !NextToken(text, kColon, pos, s))
    return std::nullopt;
  auto hours = ReadTimePart(h);
  auto minutes = ReadTimePart(m);
  if (!hours || !minutes) return std::nullopt;
  std::optional<int64_t> secondsMs;
  // Only seconds with a "." go through the fraction reader; hours and minutes are always whole.
  if (s.find(u'.') != std::u16string_view::npos) {
    secondsMs = ReadSecondsMs(s);
  } else if (auto whole = ReadTimePart(s)) {
    secondsMs = *whole * 1000;
  }
  if (!secondsMs) return std::nullopt;
  // Each part fits 31 bits, so the sum cannot overflow 64 bits before the range check.
  return FitTime(*hours * 3600000 + *minutes * 60000 + *secondsMs);
}

// Accepts a whole number or a fraction: "speed=2" gives 2 and "speed=1/2" gives 0.5.
std::optional<double> ParsePlaySpeed(std::u16string_view value) {
  auto text =
      ValueAfterName(value, [](std::u16string_view n) { return compat::WStrEqualsFold(n, u"speed"); });
  if (!text) return std::nullopt;
  std::u16string_view v = *text;
  // One leading minus is dropped, so the result is the magnitude alone: "speed=-2" also gives 2,
  // and the caller cannot see the direction.
  if (!v.empty() && v.front() == u'-') v.remove_prefix(1);
  double speed;
  if (v.find(u'/') != std::u16string_view::npos) {
    size_t pos = 0;
    std::u16string_view num, den;
    constexpr std::u16string_view kSlash = u"/";
    if (!NextToken(v, kSlash, pos, num) || !NextToken(v, kSlash, pos, den)) return std::nullopt;
    auto n = ReadLeadingDecimal<int32_t>(num);
    auto d = ReadLeadingDecimal<int32_t>(den);
    if (!n || !d) return std::nullopt;
    // The division is done in doubles, so a zero denominator gives infinity or NaN instead of
    // trapping, and the finite test below refuses it.
    speed = static_cast<double>(*n) / static_cast<double>(*d);
  } else {
    auto n = ReadLeadingDecimal<int32_t>(v);
    if (!n) return std::nullopt;
    speed = *n;
  }
  // A transcoder cannot play at zero, at a negative magnitude or at an infinite speed.
  if (!std::isfinite(speed) || speed <= 0) return std::nullopt;
  return speed;
}

// Compares the first five characters only, without regard to case; what follows them, the slash
// included, is not looked at. A shorter text simply does not match.
bool IsAudioVideoMimeType(std::u16string_view mimeType) {
  auto head = mimeType.substr(0, 5);
  return compat::WStrEqualsFold(head, u"audio") || compat::WStrEqualsFold(head, u"video");
}

// Returns whether the transfer mode is acceptable. The mode goes both ways: an empty one is filled
// in with the default for the media type, a named one is checked and left as it is.
bool NegotiateTransferMode(std::u16string& mode, std::u16string_view mimeType,
                           std::u16string_view dlnaFlags) {
  if (mimeType.empty() || dlnaFlags.empty()) return false;
  // The flags proper are what stands before the last 24 characters, so 8 hex digits of a
  // 32-character text. A text of 24 characters or fewer leaves the flags at 0, and a named mode is
  // then refused.
  std::u16string_view primary = dlnaFlags.size() > 24 ? dlnaFlags.substr(0, dlnaFlags.size() - 24) : u"";
  size_t i = 0;
  while (i < primary.size() && (primary[i] == ' ' || primary[i] == '\t')) ++i;
  uint64_t flags = 0;
  for (; i < primary.size() && HexDigitValue(primary[i]) >= 0; ++i) {
    flags = flags * 16 + static_cast<uint64_t>(HexDigitValue(primary[i]));
    // Testing after every digit keeps the value within 32 bits, so the 64-bit accumulator cannot
    // overflow however long the text is.
    if (flags > 0xFFFFFFFFu) return false;
  }
  bool audioVideo = IsAudioVideoMimeType(mimeType);
  // The default mode is given without looking at the flag bits; the flags text only had to be
  // present and fit 32 bits.
  if (mode.empty()) {
    mode = audioVideo ? u"Streaming" : u"Interactive";
    return true;
  }
  uint32_t bit;
  // Mode names are matched exactly, case included, and an unknown name is refused.
  if (mode == u"Streaming")
    bit = kDlnaFlagStreaming;
  else if (mode == u"Interactive")
    bit = kDlnaFlagInteractive;
  else if (mode == u"Background")
    bit = kDlnaFlagBackground;
  else
    return false;
  if ((flags & bit) == 0) return false;
  // Even with its flag set, Interactive is refused for audio and video, and Streaming for
  // everything else. Background suits both.
  if (mode == (audioVideo ? u"Interactive" : u"Streaming")) return false;
  return true;
}

// 10500 becomes "10.50" in the Seconds form, and 3723500 becomes "01:02:03.500" in the other.
// Hours are not wrapped into days, so they may take more than two digits.
std::u16string FormatNptTime(int32_t milliseconds, NptForm form) {
  if (milliseconds == -1) return u"*";
  char buf[64];
  if (form == NptForm::Seconds) {
    // to_chars: the decimal point must not follow the process locale.
    auto r = std::to_chars(buf, buf + sizeof buf, milliseconds / 1000.0, std::chars_format::fixed, 2);
    *r.ptr = '\0';
  } else {
    int64_t ms = milliseconds;
    std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld.%03lld", static_cast<long long>(ms / 3600000),
                  static_cast<long long>(ms % 3600000 / 60000), static_cast<long long>(ms % 60000 / 1000),
                  static_cast<long long>(ms % 1000));
  }
  return Widen(buf);
}


std::u16string FormatContentRange(int64_t first, int64_t last, int64_t total) {
  std::u16string totalText = total == -1 ? u"*" : Int64ToString(total);
  std::u16string lastText = last != -1 ? Int64ToString(last) : total != -1 ? Int64ToString(total - 1) : u"*";
  return u"bytes " + Int64ToString(first) + u"-" + lastText + u"/" + totalText;
}

// An open end is shown as the duration: start 10000 and duration 60000 give
// "npt=10.00-60.00/60.00" in the Seconds form. If the duration is unknown as well, both become
// "*".
std::u16string FormatTimeSeekRange(int32_t start, int32_t end, int32_t duration, NptForm form, bool withBytes,
                                   int64_t first, int64_t last, int64_t total) {
  std::u16string durationText = FormatNptTime(duration, form);
  std::u16string endText = end != -1 ? FormatNptTime(end, form) : durationText;
  std::u16string text = u"npt=" + FormatNptTime(start, form) + u"-" + endText + u"/" + durationText;
  // An unknown first byte (-1) is no byte position: the byte part is then left out.
  if (withBytes && first != -1) {
    std::u16string bytes = FormatContentRange(first, last, total);
    bytes[5] = u'=';  // "bytes " becomes "bytes="
    text += u" " + bytes;
  }
  return text;
}

// Merges two flag texts, with b leading: without b there is no result, and b is returned unchanged
// when a is missing, equal, or when either is not 32 characters long.
std::optional<std::u16string> OrDlnaFlags(std::optional<std::u16string_view> a,
                                          std::optional<std::u16string_view> b) {
  if (!b) return std::nullopt;
  if (!a || a->size() != 32 || b->size() != 32 || *a == *b) return std::u16string(*b);
  auto group = [](std::u16string_view g) {
    unsigned v = 0;
    for (char16_t c : g) {
      int d = HexDigitValue(c);
      // A group ends at its first character that is not a hex digit, and the digits before it keep
      // the value read so far: "12G4" counts as 12 hex.
      if (d < 0) break;
      v = v * 16 + static_cast<unsigned>(d);
    }
    return v;
  };
  std::u16string out;
  // Works through eight groups of four digits, since the whole text is too long for one integer.
  // "0100" and "0050" combine to "0150".
  for (size_t i = 0; i < 32; i += 4)
    out += compat::ToWideHex(group(a->substr(i, 4)) | group(b->substr(i, 4)), true, 4);
  return out;
}
