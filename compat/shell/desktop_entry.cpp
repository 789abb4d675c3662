/*
 * Reads, edits and writes desktop entry text line by line, and converts between paths and file
 * URLs. Parse tags each line with its group and key but keeps its text; Get, Set and Remove pick
 * lines by those tags, and Serialize joins the texts again. Values stay escaped in the stored
 * lines: Set escapes on the way in, Get unescapes on the way out. The URL functions share no state
 * with the entries.
 */
#include "compat/shell/desktop_entry.h"

#include "compat/base/text.h"
#include "compat/base/utf.h"

namespace compat::shell_detail {
namespace {

bool IsKeyChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

std::string_view TrimSpaces(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The key of a "Key=Value" or "Key[locale]=Value" line and where its value starts; false for
// any other line.
bool SplitEntry(std::string_view line, std::string* key, size_t* valueAt) {
  // The first "=" splits the line, so a value may hold more of them.
  size_t eq = line.find('=');
  if (eq == std::string_view::npos) return false;
  std::string_view name = TrimSpaces(line.substr(0, eq));
  size_t end = 0;
  while (end < name.size() && IsKeyChar(name[end])) ++end;
  if (end == 0) return false;
  // The locale stays part of the key: "Name[de]" is stored whole and does not match a lookup for
  // "Name".
  if (end < name.size() && !(name[end] == '[' && name.back() == ']')) return false;
  *key = std::string(name);
  // The offset counts from the start of the line as passed, not from the trimmed name. For "Name =
  // a" the "=" is at 5 and the value starts at 7.
  size_t at = eq + 1;
  while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
  *valueAt = at;
  return true;
}

std::string Unescape(std::string_view v) {
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) {
    // A lone backslash at the end has nothing to escape and is kept.
    if (v[i] != '\\' || i + 1 == v.size()) {
      out += v[i];
      continue;
    }
    switch (v[++i]) {
      case 's': out += ' '; break;
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case '\\': out += '\\'; break;
      default:  // not an escape of the format: kept as it stands
        out += '\\';
        out += v[i];
    }
  }
  return out;
}

std::string Escape(std::string_view v) {
  // Only the outer spaces need an escape: " a b " becomes "\sa b\s". Line breaks must be escaped
  // anywhere, since a raw one would split the entry into two lines.
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) {
    char c = v[i];
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case ' ':
        // Readers trim spaces around the value.
        out += (i == 0 || i + 1 == v.size()) ? "\\s" : " ";
        break;
      default: out += c;
    }
  }
  return out;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<DesktopEntry> DesktopEntry::Parse(std::string_view text) {
  // The conversion serves as a check only; its result is dropped and the lines keep their UTF-8
  // bytes.
  if (text.find('\0') != std::string_view::npos || !Utf8ToUtf16Strict(text)) return std::nullopt;
  DesktopEntry entry;
  std::string group;
  for (size_t pos = 0; pos < text.size();) {
    size_t nl = text.find('\n', pos);
    std::string_view raw = text.substr(pos, (nl == std::string_view::npos ? text.size() : nl) - pos);
    pos = nl == std::string_view::npos ? text.size() : nl + 1;
    // Without this the CR of a CRLF ending would become part of the value. Serialize ends lines
    // with LF alone.
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    Line line;
    line.text = std::string(raw);
    std::string_view trimmed = TrimSpaces(raw);
    size_t valueAt = 0;
    if (trimmed.size() >= 2 && trimmed.front() == '[' && trimmed.back() == ']') {
      group = std::string(trimmed.substr(1, trimmed.size() - 2));
      line.header = true;
    } else if (!trimmed.empty() && trimmed.front() != '#') {
      // For a line that is no entry the key stays empty. The offset is not stored, so Get splits
      // the text again.
      SplitEntry(raw, &line.key, &valueAt);
    }
    // A header carries the group it opens, because the group was switched above; Set finds the
    // start of a group by this.
    line.group = group;
    entry.m_lines.push_back(std::move(line));
  }
  return entry;
}

std::optional<std::string> DesktopEntry::Get(std::string_view group, std::string_view key) const {
  for (const Line& line : m_lines) {
    if (line.header || line.group != group || line.key != key) continue;
    std::string k;
    size_t valueAt = 0;
    SplitEntry(line.text, &k, &valueAt);
    return Unescape(std::string_view(line.text).substr(valueAt));
  }
  return std::nullopt;
}

void DesktopEntry::Set(std::string_view group, std::string_view key, std::string_view value) {
  std::string text = std::string(key) + "=" + Escape(value);
  size_t insertAt = m_lines.size();
  bool haveGroup = false;
  // Looks for the key and, on the way, for the place to add it. With a header at 0, an entry at 1,
  // a blank line at 2 and another header at 3, insertAt ends as 2, so the new line goes above the
  // blank one.
  for (size_t i = 0; i < m_lines.size(); ++i) {
    Line& line = m_lines[i];
    if (line.group != group) continue;
    if (line.header) haveGroup = true;
    if (!haveGroup) continue;
    if (!line.header && line.key == key) {
      // The text is moved only on the path that returns, so it is still whole for the insertion at
      // the end.
      line.text = std::move(text);
      return;
    }
    // After the group's last line that is not blank.
    if (line.header || !TrimSpaces(line.text).empty()) insertAt = i + 1;
  }
  if (!haveGroup) {
    bool first = group == kDesktopEntryGroup;
    insertAt = 0;
    if (!first) {
      insertAt = m_lines.size();
    } else {
      // Comments and blank lines at the top stay above the main group.
      while (insertAt < m_lines.size() && m_lines[insertAt].group.empty() && !m_lines[insertAt].header) ++insertAt;
    }
    Line header{"[" + std::string(group) + "]", std::string(group), "", true};
    m_lines.insert(m_lines.begin() + ptrdiff_t(insertAt), header);
    // The entry goes directly below its new header.
    ++insertAt;
  }
  m_lines.insert(m_lines.begin() + ptrdiff_t(insertAt), Line{text, std::string(group), std::string(key), false});
}

void DesktopEntry::Remove(std::string_view group, std::string_view key) {
  // Keys are compared whole, so removing "Name" leaves "Name[de]" in place.
  std::erase_if(m_lines, [&](const Line& l) { return !l.header && l.group == group && l.key == key; });
}

std::string DesktopEntry::Serialize() const {
  std::string out;
  for (const Line& line : m_lines) {
    out += line.text;
    out += '\n';
  }
  return out;
}

std::string FileUrlFromPath(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "file://";
  for (unsigned char c : path) {
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                c == '.' || c == '_' || c == '~' || c == '/';
    if (keep) {
      out += char(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::optional<std::string> PathFromFileUrl(std::string_view url) {
  if (url.size() < 5 || !StrEqualsFold(url.substr(0, 5), "file:")) return std::nullopt;
  std::string_view rest = url.substr(5);
  if (rest.substr(0, 2) == "//") {
    rest.remove_prefix(2);
    size_t slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    std::string_view host = rest.substr(0, slash);
    if (!host.empty() && !StrEqualsFold(host, "localhost")) return std::nullopt;
    rest.remove_prefix(slash);
  }
  if (rest.empty() || rest.front() != '/') return std::nullopt;
  // A query or a fragment is not part of the path.
  rest = rest.substr(0, rest.find_first_of("?#"));
  // Decoding follows the cut, so an escaped "%3F" stays in the path as "?".
  std::string path;
  for (size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] != '%') {
      path += rest[i];
      continue;
    }
    // Both digits must be there: in "/a%2" the "%" is at 2 and 2 + 2 is not below the size 4, so
    // the URL is refused.
    int hi = i + 2 < rest.size() ? HexValue(rest[i + 1]) : -1;
    int lo = hi >= 0 ? HexValue(rest[i + 2]) : -1;
    if (lo < 0) return std::nullopt;
    path += char(hi * 16 + lo);
    i += 2;
  }
  if (path.find('\0') != std::string::npos) return std::nullopt;
  return path;
}

}  // namespace compat::shell_detail
