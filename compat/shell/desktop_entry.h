// Freedesktop desktop entries: the file format of shell links. Every line of a parsed file is
// kept, so that writing it back loses nothing the link object does not know about.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace compat::shell_detail {

inline constexpr std::string_view kDesktopEntryGroup = "Desktop Entry";

class DesktopEntry {
 public:
  // Null for text that is not UTF-8 or holds a NUL.
  static std::optional<DesktopEntry> Parse(std::string_view text);

  // The first value of the key in the group, with its escapes (\s \n \t \r \\) undone.
  std::optional<std::string> Get(std::string_view group, std::string_view key) const;
  // Replaces the key's first line or adds one at the end of the group; a missing group is
  // added (the main group first, any other last).
  void Set(std::string_view group, std::string_view key, std::string_view value);
  // Removes every line of the key in the group.
  void Remove(std::string_view group, std::string_view key);
  std::string Serialize() const;

 private:
  struct Line {
    std::string text;   // as written
    std::string group;  // the group it stands in ("" before the first header)
    std::string key;    // for a key line; empty for headers, comments and anything else
    bool header = false;
  };
  std::vector<Line> m_lines;
};

// "file://" and the path's bytes, escaped where they are not unreserved (or "/").
std::string FileUrlFromPath(std::string_view path);
// The absolute path of a file URL ("file:///p", "file://localhost/p" or "file:/p"); null for
// another URL, another host, a malformed escape or a NUL.
std::optional<std::string> PathFromFileUrl(std::string_view url);

}  // namespace compat::shell_detail
