/*
 * Turns a whole tree of keys into the store's text and back. Writing walks each predefined key
 * depth first and puts a value in readable form only when that form can rebuild its exact bytes,
 * else in hex. Reading goes line by line and keeps one piece of state, the key named by the latest
 * bracket line, to which the value lines after it belong. Both directions depend on the same
 * escaping: separators inside names and texts are escaped, so the reader may split at the first
 * one it meets. Helpers report malformed input by an empty result, null or false, which ParseStore
 * turns into ERROR_BADDB.
 */
#include "compat/registry/registry_format.h"

#include <cstring>
#include <optional>
#include <vector>

#include "compat/base/hresult.h"
#include "compat/base/utf.h"
#include "compat/registry/registry.h"

namespace compat::reg {

namespace {

// Compared as a whole line, so a store with another version number is rejected too.
constexpr std::string_view kHeader = "haulserv-registry 1";
constexpr std::string_view kTrailer = "end";
constexpr char kHex[] = "0123456789abcdef";

struct TypeName {
  DWORD type;
  std::string_view name;
};
// Used in both directions: AppendKey looks up the number, ParseType the name. A changed name makes
// stores already written with it unreadable.
constexpr TypeName kTypeNames[] = {
    {REG_NONE, "none"},          {REG_SZ, "sz"},     {REG_EXPAND_SZ, "expand_sz"}, {REG_BINARY, "binary"},
    {REG_DWORD, "dword"},        {REG_DWORD_BIG_ENDIAN, "dword_be"}, {REG_LINK, "link"},
    {REG_MULTI_SZ, "multi_sz"},  {REG_QWORD, "qword"},
};

// The order of the tests matters: zero is caught by the first one, because strchr would also find
// the string's own terminator, and the c < 0x80 test keeps the narrowing to char from turning,
// say, U+0125 into "%".
bool IsSpecial(char16_t c) { return c < 0x20 || c == 0x7F || (c < 0x80 && std::strchr("%\"\\[]=@,", char(c))); }
bool IsHigh(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLow(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Writes the lowest `digits` hex digits, highest first and padded with zeros: 0x2a with 8 digits
// gives "0000002a".
void AppendHex(std::string& out, uint64_t v, int digits) {
  for (int i = digits - 1; i >= 0; --i) out.push_back(kHex[(v >> (4 * i)) & 0xF]);
}

// Copies ordinary text in runs and breaks a run only at a unit that needs an escape: "a%b" flushes
// "a", appends "%25" and starts a new run at "b".
void AppendEscaped(std::string& out, std::u16string_view s) {
  size_t runStart = 0;
  auto flush = [&](size_t end) {
    // The result is used unchecked because a run holds no lone surrogate: the loop cuts those out,
    // so the strict conversion has only well-formed UTF-16 to deal with.
    if (end > runStart) out += *Utf16ToUtf8Strict(s.substr(runStart, end - runStart));
  };
  for (size_t i = 0; i < s.size(); ++i) {
    char16_t c = s[i];
    // A proper pair stays in the run as one character; both halves are stepped over so that the
    // low one is not taken for a lone surrogate.
    if (IsHigh(c) && i + 1 < s.size() && IsLow(s[i + 1])) {
      ++i;
      continue;
    }
    bool lone = IsHigh(c) || IsLow(c);
    if (!lone && !IsSpecial(c)) continue;
    flush(i);
    if (lone) {
      // "u" is no hex digit, so the reader can tell this form from %XX by the character after the
      // percent sign.
      out += "%u";
      AppendHex(out, c, 4);
    } else {
      out += '%';
      AppendHex(out, c, 2);
    }
    runStart = i + 1;
  }
  flush(s.size());
}

// Pairs the bytes low byte first; an odd last byte would be dropped, so callers check for an even
// size before.
std::u16string UnitsOf(const std::vector<uint8_t>& data) {
  std::u16string s(data.size() / 2, u'\0');
  for (size_t i = 0; i < s.size(); ++i) s[i] = char16_t(data[2 * i] | (data[2 * i + 1] << 8));
  return s;
}

// The strings of a REG_SZ-like value when it is exactly text and one terminator.
std::optional<std::u16string> SingleString(const std::vector<uint8_t>& data) {
  // The bytes 41 00 00 00 give "A", and 00 00 gives an empty text. 41 00 has no terminator and 41
  // 00 00 00 00 00 has two, so both are left to the hex form, which keeps them exact.
  if (data.size() < 2 || data.size() % 2) return std::nullopt;
  std::u16string s = UnitsOf(data);
  if (s.back() != 0) return std::nullopt;
  s.pop_back();
  if (s.find(u'\0') != std::u16string::npos) return std::nullopt;
  return s;
}

// The strings of a REG_MULTI_SZ that is one or more non-empty strings, each ended, then an
// empty one.
std::optional<std::vector<std::u16string>> StringList(const std::vector<uint8_t>& data) {
  // The shortest list is one character, its terminator and the final empty string: three units, 6
  // bytes.
  if (data.size() < 6 || data.size() % 2) return std::nullopt;
  std::u16string s = UnitsOf(data);
  if (s[s.size() - 1] != 0 || s[s.size() - 2] != 0) return std::nullopt;
  std::vector<std::u16string> list;
  size_t start = 0;
  // Stops before the last unit, which is the closing empty string. The units a 0 b 0 0 give "a" at
  // i = 1 and "b" at i = 3; the unit before the last is known to be zero, so the last string is
  // ended as well.
  for (size_t i = 0; i + 1 < s.size(); ++i) {
    if (s[i] != 0) continue;
    // An empty string inside the list, as in a 0 0 b 0 0, has no readable form, since ParseData
    // refuses empty texts in a list.
    if (i == start) return std::nullopt;
    list.push_back(s.substr(start, i - start));
    start = i + 1;
  }
  return list;
}

// Goes from the last byte to the first, so 2a 00 00 00 gives 0x2a on a host of either byte order.
// More than 8 bytes would lose the high ones; the callers pass 4 or 8.
uint64_t LittleEndian(const std::vector<uint8_t>& data) {
  uint64_t v = 0;
  for (size_t i = data.size(); i-- > 0;) v = (v << 8) | data[i];
  return v;
}

// Each readable form returns on its own; data that do not have the exact shape for their type fall
// through to the hex form at the end, whatever the type.
void AppendData(std::string& out, const Value& v) {
  if (v.type == REG_SZ || v.type == REG_EXPAND_SZ) {
    if (auto s = SingleString(v.data)) {
      out += '"';
      AppendEscaped(out, *s);
      out += '"';
      return;
    }
  } else if (v.type == REG_MULTI_SZ) {
    if (auto list = StringList(v.data)) {
      for (size_t i = 0; i < list->size(); ++i) {
        out += i ? ",\"" : "\"";
        AppendEscaped(out, (*list)[i]);
        out += '"';
      }
      return;
    }
  } else if (v.type == REG_DWORD && v.data.size() == 4) {
    AppendHex(out, LittleEndian(v.data), 8);
    return;
  } else if (v.type == REG_QWORD && v.data.size() == 8) {
    AppendHex(out, LittleEndian(v.data), 16);
    return;
  }
  out += 'x';
  for (uint8_t b : v.data) AppendHex(out, b, 2);
}

// `path` is one buffer shared by the whole recursion and holds names already escaped, so it is
// copied out as it is. Each level cuts it back to its own length after a sub-key. Values go out
// before the sub-keys, because the reader gives a value to the latest key line.
void AppendKey(std::string& out, const Key& key, std::string& path) {
  size_t mark = path.size();
  out += '[';
  out += path;
  out += "]\n";
  for (const Value& v : key.Values()) {
    if (v.name.empty()) {
      out += '@';
    } else {
      AppendEscaped(out, v.name);
    }
    out += '=';
    bool named = false;
    for (const auto& t : kTypeNames) {
      if (t.type != v.type) continue;
      out += t.name;
      named = true;
      break;
    }
    if (!named) out += std::to_string(v.type);
    out += ':';
    AppendData(out, v);
    out += '\n';
  }
  for (size_t i = 0; i < key.SubKeyCount(); ++i) {
    const Key& sub = *key.SubKeyAt(i);
    path += '\\';
    AppendEscaped(path, sub.Name());
    AppendKey(out, sub, path);
    path.resize(mark);
  }
}

// --- reading ---

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// More than 16 digits would not fit into 64 bits. Leading zeros are accepted, and callers check
// for an exact width where they need one.
std::optional<uint64_t> ParseHex(std::string_view s) {
  if (s.empty() || s.size() > 16) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    int d = HexDigit(c);
    if (d < 0) return std::nullopt;
    v = (v << 4) | uint64_t(d);
  }
  return v;
}

// Undoes AppendEscaped; a special character written as itself is malformed.
std::optional<std::u16string> Unescape(std::string_view s) {
  // Scanning by bytes is sound because every byte of a multi-byte UTF-8 sequence is 0x80 or more:
  // none can look like "%" or a separator, and a run is not cut inside a character.
  std::u16string out;
  size_t runStart = 0;
  auto flush = [&](size_t end) {
    if (end <= runStart) return true;
    auto run = Utf8ToUtf16Strict(s.substr(runStart, end - runStart));
    if (!run) return false;
    out += *run;
    return true;
  };
  for (size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b != '%') {
      if (b < 0x80 && IsSpecial(b)) return std::nullopt;
      ++i;
      continue;
    }
    if (!flush(i)) return std::nullopt;
    std::optional<uint64_t> unit;
    if (i + 1 < s.size() && s[i + 1] == 'u') {
      // The escape takes six bytes, "%u" and four digits, and must lie wholly inside the text;
      // substr alone would quietly give fewer digits.
      if (i + 6 > s.size()) return std::nullopt;
      unit = ParseHex(s.substr(i + 2, 4));
      i += 6;
    } else {
      if (i + 3 > s.size()) return std::nullopt;
      unit = ParseHex(s.substr(i + 1, 2));
      i += 3;
    }
    if (!unit) return std::nullopt;
    out.push_back(char16_t(*unit));
    runStart = i;
  }
  if (!flush(s.size())) return std::nullopt;
  return out;
}

void AppendUnits(std::vector<uint8_t>& data, std::u16string_view s) {
  for (char16_t c : s) {
    data.push_back(uint8_t(c & 0xFF));
    data.push_back(uint8_t(c >> 8));
  }
}

// One or more quoted texts separated by ",".
std::optional<std::vector<std::u16string>> ParseQuoted(std::string_view s) {
  std::vector<std::u16string> list;
  size_t i = 0;
  for (;;) {
    // Also refuses an empty input and a comma with nothing after it.
    if (i >= s.size() || s[i] != '"') return std::nullopt;
    // The next quote must be the closing one, because a quote inside a text is written as %22.
    size_t close = s.find('"', i + 1);
    if (close == std::string_view::npos) return std::nullopt;
    auto text = Unescape(s.substr(i + 1, close - i - 1));
    if (!text) return std::nullopt;
    list.push_back(std::move(*text));
    i = close + 1;
    if (i == s.size()) return list;
    if (s[i] != ',') return std::nullopt;
    ++i;
  }
}

std::optional<std::vector<uint8_t>> ParseData(DWORD type, std::string_view s) {
  std::vector<uint8_t> data;
  // The hex form is taken for every type and cannot be confused with the others: texts begin with
  // a quote and numbers have no "x". A lone "x" is a value with no data.
  if (!s.empty() && s[0] == 'x') {
    // The even count is also what keeps s[i + 1] in range in the loop.
    if ((s.size() - 1) % 2 || (s.size() - 1) / 2 > kRegMaxValueBytes) return std::nullopt;
    data.reserve((s.size() - 1) / 2);
    for (size_t i = 1; i < s.size(); i += 2) {
      int hi = HexDigit(s[i]), lo = HexDigit(s[i + 1]);
      if (hi < 0 || lo < 0) return std::nullopt;
      data.push_back(uint8_t(hi << 4 | lo));
    }
    return data;
  }
  if (type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ) {
    auto list = ParseQuoted(s);
    if (!list) return std::nullopt;
    if (type != REG_MULTI_SZ && list->size() != 1) return std::nullopt;
    for (const auto& text : *list) {
      // A %00 inside a text would end the string early, and an empty text in a list would look
      // like the list's end. The writer puts such data in hex.
      if (text.find(u'\0') != std::u16string::npos) return std::nullopt;
      if (type == REG_MULTI_SZ && text.empty()) return std::nullopt;
      AppendUnits(data, text);
      data.push_back(0);
      data.push_back(0);
    }
    // The list's closing empty string: "a","b" becomes the units a 0 b 0 0, the shape StringList
    // recognises.
    if (type == REG_MULTI_SZ) data.insert(data.end(), {0, 0});
    if (data.size() > kRegMaxValueBytes) return std::nullopt;
    return data;
  }
  if (type == REG_DWORD || type == REG_QWORD) {
    size_t bytes = type == REG_DWORD ? 4 : 8;
    // The width is fixed, so a REG_DWORD takes 8 digits and "2a" alone is malformed.
    if (s.size() != bytes * 2) return std::nullopt;
    auto v = ParseHex(s);
    if (!v) return std::nullopt;
    for (size_t i = 0; i < bytes; ++i) data.push_back(uint8_t(*v >> (8 * i)));
    return data;
  }
  return std::nullopt;
}

std::optional<DWORD> ParseType(std::string_view s) {
  for (const auto& t : kTypeNames)
    if (t.name == s) return t.type;
  // Ten digits are enough for 4294967295 and cannot overflow the 64-bit sum; the range is checked
  // after the loop.
  if (s.empty() || s.size() > 10) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + uint64_t(c - '0');
  }
  if (v > 0xFFFFFFFFu) return std::nullopt;
  return DWORD(v);
}

// "[ROOT\name\name]": the key it declares, made under its parent, which must exist.
Key* ParseKeyLine(std::string_view line, Tree& tree) {
  // The caller has seen the "["; the length test keeps a line of that one character from passing
  // as a key.
  if (line.size() < 2 || line.back() != ']') return nullptr;
  std::string_view path = line.substr(1, line.size() - 2);
  size_t sep = path.find('\\');
  std::string_view rootText = path.substr(0, sep);
  Key* key = nullptr;
  // The predefined key's name must match exactly, case included, unlike a lookup through
  // FindSubKey.
  for (size_t r = 0; r < kRootCount; ++r) {
    auto name = RootName(Root(r));
    if (rootText.size() == name.size() && std::equal(name.begin(), name.end(), rootText.begin())) key = tree.roots[r].get();
  }
  if (!key) return nullptr;
  if (sep == std::string_view::npos) return key;  // a root may be declared once; checked by the caller
  std::vector<std::u16string> names;
  for (size_t start = sep + 1;;) {
    size_t end = path.find('\\', start);
    auto name = Unescape(path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    // The length limit applies to the name after unescaping, so "%25" counts as one character.
    if (!name || name->empty() || name->size() > kRegMaxKeyNameChars) return nullptr;
    names.push_back(std::move(*name));
    if (names.size() > kRegMaxKeyDepth) return nullptr;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  // Walks to the parent without creating anything. For ROOT\a\b the key "a" must have had its own
  // line earlier, or the store is malformed.
  for (size_t i = 0; i + 1 < names.size(); ++i) {
    key = key->FindSubKey(names[i]);
    if (!key) return nullptr;
  }
  // A key declared twice is refused rather than merged.
  if (key->FindSubKey(names.back())) return nullptr;
  return key->AddSubKey(std::move(names.back()));
}

bool ParseValueLine(std::string_view line, Key& key) {
  // The first "=" is the separator, since one inside a name is written as %3d.
  size_t eq = line.find('=');
  if (eq == std::string_view::npos || eq == 0) return false;
  std::u16string name;
  // Tested before unescaping: a value whose name is the character "@" stands in the file as "%40"
  // and so is not taken for the unnamed one.
  if (line.substr(0, eq) != "@") {
    auto n = Unescape(line.substr(0, eq));
    if (!n || n->empty() || n->size() > kRegMaxValueNameChars) return false;
    name = std::move(*n);
  }
  if (key.FindValue(name)) return false;
  std::string_view rest = line.substr(eq + 1);
  size_t colon = rest.find(':');
  if (colon == std::string_view::npos) return false;
  auto type = ParseType(rest.substr(0, colon));
  if (!type) return false;
  auto data = ParseData(*type, rest.substr(colon + 1));
  if (!data) return false;
  key.SetValue(name, *type, std::move(*data));
  return true;
}

}  // namespace

std::string SerializeStore(const Tree& tree) {
  std::string out;
  out += kHeader;
  out += '\n';
  std::string path;
  // Each predefined key gets its line even when it is empty.
  for (size_t r = 0; r < kRootCount; ++r) {
    path = *Utf16ToUtf8Strict(RootName(Root(r)));
    AppendKey(out, *tree.roots[r], path);
  }
  out += kTrailer;
  out += '\n';
  return out;
}

DWORD ParseStore(std::string_view text, Tree& out) {
  // The final newline is required here so that the search for "\n" in the loop cannot fail.
  if (text.size() > kMaxStoreBytes || text.empty() || text.back() != '\n') return ERROR_BADDB;
  // Filled apart from `out`, so a store found malformed halfway leaves the caller's tree as it
  // was.
  Tree tree;
  bool rootSeen[kRootCount] = {};
  Key* current = nullptr;
  size_t pos = 0;
  bool first = true, ended = false;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl - pos);
    pos = nl + 1;
    if (ended) return ERROR_BADDB;
    if (first) {
      if (line != kHeader) return ERROR_BADDB;
      first = false;
      continue;
    }
    // Cannot hide a value, because a value line contains "=".
    if (line == kTrailer) {
      ended = true;
      continue;
    }
    if (!line.empty() && line[0] == '[') {
      current = ParseKeyLine(line, tree);
      if (!current) return ERROR_BADDB;
      for (size_t r = 0; r < kRootCount; ++r) {
        if (current != tree.roots[r].get()) continue;
        // ParseKeyLine refuses repeated sub-keys itself, but the predefined keys exist from the
        // start, so their repeats have to be counted here.
        if (rootSeen[r]) return ERROR_BADDB;
        rootSeen[r] = true;
      }
      continue;
    }
    // Reached by a value before the first key and by an empty line too; both are malformed.
    if (!current || !ParseValueLine(line, *current)) return ERROR_BADDB;
  }
  if (!ended) return ERROR_BADDB;
  out = std::move(tree);
  return ERROR_SUCCESS;
}

}  // namespace compat::reg
