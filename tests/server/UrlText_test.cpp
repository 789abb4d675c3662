/*
 * Checks the text rules for resource URLs: escaping an id, decoding it again, and deciding which
 * MIME types and profile names are acceptable. Escaping and decoding are tested as a pair, since
 * an id must come back unchanged from its URL form. Text that breaks the rules is reported by a
 * thrown HRESULT in the first two, and by a false result in the other two.
 */
#include <gtest/gtest.h>

#include "compat/base/hresult.h"
#include "compat/base/utf.h"
#include "server/UrlText.h"

namespace {

std::string N(std::u16string_view s) { return compat::Utf16ToUtf8Lossy(s); }

// Turns a thrown HRESULT into a value that can be compared, with S_OK for a normal return. Another
// type of exception passes through and fails the test.
HRESULT RaisedBy(auto&& f) {
  try {
    f();
  } catch (HRESULT hr) {
    return hr;
  }
  return S_OK;
}

TEST(UrlText, EscapeRoundTripTable) {
  // "/" becomes %ff, a byte that UTF-8 cannot contain, and "\" becomes %00, so neither mark can be
  // mistaken for part of an escaped character. Other escapes are per UTF-8 byte: "é" gives %c3%a9.
  struct Case {
    std::u16string_view id;
    std::string_view escaped;
  } cases[] = {
      {u"a/b\\c d", "a%ffb%00c%20d"},
      {u"Music/Caf\u00e9 \u00fcber.mp3", "Music%ffCaf%c3%a9%20%c3%bcber%2emp3"},
      {u"what?&a=b;c:d@e", "what?&a=b;c:d@e"},  // kept as they are
      {u"100%", "100%25"},
      {u"~-_.!*'()+,$#[]\"<>", "%7e%2d%5f%2e%21%2a%27%28%29%2b%2c%24%23%5b%5d%22%3c%3e"},
      {u"\U0001F3B5.flac", "%f0%9f%8e%b5%2eflac"},
      {u"", ""},
  };
  for (const auto& c : cases) {
    std::string escaped = EscapeUrlText(c.id);
    EXPECT_EQ(escaped, c.escaped) << N(c.id);
    // Without a raw slash the escaped id stays one segment of a URL path.
    EXPECT_EQ(escaped.find('/'), std::string::npos);
    EXPECT_EQ(UrlDecodeToWide(escaped), c.id) << c.escaped;
  }
}

TEST(UrlText, EscapeRefusesTextThatCannotRoundTrip) {
  EXPECT_EQ(RaisedBy([] {
              EscapeUrlText(
                  std::u16string(u"a\xD800"
                                 u"b"));
            }),
            E_INVALIDARG);  // lone surrogate
  // The length 3 is passed because the literal would otherwise end at its NUL.
  EXPECT_EQ(RaisedBy([] { EscapeUrlText(std::u16string(u"a\0b", 3)); }),
            E_INVALIDARG);  // would read back as "\"
}

TEST(UrlText, DecodeTable) {
  struct Case {
    // The wide text counts only where ok is true.
    std::string_view escaped;
    bool ok;
    std::u16string_view wide;
  } cases[] = {
      {"%FF", true, u"/"},  // capitals decode as well
      {"%ff%00", true, u"/\\"},
      {"%2f%5C", true, u"/\\"},
      {"a+b", true, u"a+b"},  // no blank for "+"
      {"%c3%a9", true, u"\u00e9"},
      {"%", false, u""},
      {"abc%4", false, u""},
      {"%zz", false, u""},
      {"% 5", false, u""},  // blanks and signs are no hexadecimal digits
      {"%-1", false, u""},
      {"%+f", false, u""},
      {"%c3", false, u""},  // a lone lead byte
      {"%c3%28", false, u""},
      {"%80", false, u""},     // a lone continuation byte
      {"%c0%af", false, u""},  // overlong "/"
      {"%e0%80%af", false, u""},
      {"%ed%a0%80", false, u""},     // a surrogate
      {"%f4%90%80%80", false, u""},  // above U+10FFFF
      {"%f8%88%80%80%80", false, u""},
      {"\xc3", false, u""},  // raw bytes are checked too
  };
  for (const auto& c : cases) {
    if (c.ok) {
      EXPECT_EQ(UrlDecodeToWide(c.escaped), c.wide) << c.escaped;
      // Both decoders must agree, the marks for "/" and "\" included; they differ only in the
      // encoding of the result.
      EXPECT_EQ(UrlDecode(c.escaped), ToUtf8(c.wide)) << c.escaped;
    } else {
      EXPECT_EQ(RaisedBy([&] { UrlDecodeToWide(c.escaped); }), E_INVALIDARG) << c.escaped;
      EXPECT_EQ(RaisedBy([&] { UrlDecode(c.escaped); }), E_INVALIDARG) << c.escaped;
    }
  }
}

TEST(UrlText, MimeTypeRuleTable) {
  // Parameters need a name and a value, which may be quoted with backslash escapes; blanks around
  // a semicolon and an empty last parameter pass. CR is refused even inside quotes, because a line
  // break would end the HTTP header that carries the type.
  struct Case {
    std::u16string_view mime;
    bool safe;
  } cases[] = {
      {u"audio/mpeg", true},
      {u"image/jpeg", true},
      {u"audio/L16;rate=44100;channels=2", true},
      {u"audio/L16; rate=44100 ; channels=2", true},
      {u"text/plain;charset=\"utf-8\"", true},
      {u"text/plain;x=\"a\\\"b\"", true},
      {u"application/vnd.ms-asf", true},
      {u"audio/mpeg;", true},
      {u"", false},
      {u"audio", false},
      {u"audio/", false},
      {u"/mpeg", false},
      {u"audio/mpeg/x", false},
      {u"audio /mpeg", false},
      {u"audio/mpeg\r\nSet-Cookie: x=1", false},
      {u"audio/mpeg\n", false},
      {u"audio/mpeg\t", false},
      {u"audio/mp\u00e9g", false},
      {u"audio/mpeg;rate", false},
      {u"audio/mpeg;rate=", false},
      {u"audio/mpeg;rate=\"44100", false},
      {u"audio/mpeg;x=\"a\rb\"", false},
      {u"audio/mpeg x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsSafeMimeType(c.mime), c.safe) << N(c.mime);
}

TEST(UrlText, ProfileRuleTable) {
  EXPECT_TRUE(IsSafeProfileName(u""));
  EXPECT_TRUE(IsSafeProfileName(u"JPEG_SM"));
  EXPECT_TRUE(IsSafeProfileName(u"MP3X"));
  EXPECT_TRUE(IsSafeProfileName(u"AVC_MP4_BL_CIF15_AAC_520"));
  for (std::u16string_view bad :
       {u"JPEG SM", u"JPEG-SM", u"A;B", u"A\r\nB", u"A=B", u"\u00c9", u"A/B", u"A,B"})
    EXPECT_FALSE(IsSafeProfileName(bad)) << N(bad);
}

}  // namespace
