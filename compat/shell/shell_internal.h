// Pieces shared by the shell's sources; not part of the public headers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "compat/base/types.h"
#include "compat/shell/idlist.h"
#include "compat/shell/shell_folder.h"

namespace compat::shell_detail {

// The whole of a regular file of at most maxBytes, or the platform's error
// (HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE) for a larger one).
HRESULT ReadSmallFile(std::u16string_view path, size_t maxBytes, std::string* out);

// The home folder without a trailing "/"; empty when none is known.
std::u16string HomeFolder();
// The folder an entry of the user folders file names ("XDG_..._DIR"); empty when none does.
std::u16string UserDirsEntry(std::string_view key);
// $XDG_DATA_HOME, else ~/.local/share; empty when neither is known.
std::u16string DataHome();

// One id of a list. The computer stands first below the desktop, the root drive "/" below
// the computer, and entries (names of the file system) below either the root, the desktop or
// another entry.
enum class ItemKind : uint8_t { kComputer = 1, kRoot = 2, kEntry = 3 };
struct Item {
  ItemKind kind;
  std::u16string name;  // for entries only
};
using Items = std::vector<Item>;

// False for a null list or one that holds an id this shell did not make.
bool DecodeItems(LPCITEMIDLIST list, Items* out);
// A new list; null when memory cannot be had.
LPITEMIDLIST EncodeItems(const Items& items);

// What an absolute list stands for.
enum class PlaceKind { kDesktop, kComputer, kFile };
struct Place {
  PlaceKind kind;
  std::u16string path;  // the folder or file, for kFile and kDesktop
};

// E_INVALIDARG when the ids do not form a place of the namespace. A link to a folder met
// on the way stands for its target.
HRESULT PlaceOf(const Items& absolute, Place* out);
// The list of an existing absolute path: computer, root and one entry per name.
HRESULT ItemsForPath(std::u16string_view path, Items* out);
// The items below the place that the flags ask for, one id each, in name order.
HRESULT ChildrenOf(const Place& place, SHCONTF flags, Items* out);
// The attributes of the place, of those that are wanted.
HRESULT AttributesOf(const Place& place, SFGAOF wanted, SFGAOF* out);

// Shell link files are small; a larger file is not one.
inline constexpr size_t kMaxLinkFileBytes = 64 * 1024;

// The target of a shell link file (a desktop entry of Type=Link whose name ends in
// ".desktop"); false for any other file. The target is empty for a URL that is not a file.
bool LinkFileTarget(const std::u16string& path, std::u16string* target);

// A text allocated with CoTaskMemAlloc; null when memory cannot be had.
LPWSTR CoTaskStrDup(std::u16string_view text);

}  // namespace compat::shell_detail
