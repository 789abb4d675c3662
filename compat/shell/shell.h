// The shell's path helpers, folder creation and special folders. Paths use '/'; special
// folders come from the XDG user dirs. Only what the library's callers need so far.
#pragma once

#include <string>
#include <string_view>

#include "compat/base/types.h"
#include "compat/kernel/kernel.h"

inline constexpr int CSIDL_DESKTOP = 0x0000;
inline constexpr int CSIDL_DESKTOPDIRECTORY = 0x0010;
inline constexpr int CSIDL_FLAG_CREATE = 0x8000;

// Creates the folder with every missing parent. ERROR_SUCCESS; ERROR_ALREADY_EXISTS when
// the folder is there; ERROR_FILE_EXISTS when something else has its name;
// ERROR_BAD_PATHNAME for a relative or empty path; otherwise the error of the first folder
// that could not be made (ERROR_PATH_NOT_FOUND when a parent is a file).
int SHCreateDirectoryExW(HWND window, LPCWSTR path, const SECURITY_ATTRIBUTES* security);

BOOL PathFileExistsW(LPCWSTR path);
// FILE_ATTRIBUTE_DIRECTORY for a folder, else FALSE.
BOOL PathIsDirectoryW(LPCWSTR path);

namespace compat {

// The file path joined to the folder as the shell joins paths: an absolute file path
// stands alone, and "." and ".." segments are resolved by name (".." at the root stays at
// the root). A trailing separator of the file part is kept. No length cap.
std::u16string PathCombine(std::u16string_view folder, std::u16string_view file);

// The path of a special folder without a trailing separator; empty for an id that has
// none here. CSIDL_FLAG_CREATE in the id creates a missing folder. The desktop
// (CSIDL_DESKTOP, CSIDL_DESKTOPDIRECTORY) is XDG_DESKTOP_DIR of the user dirs, else
// $HOME/Desktop.
std::u16string SpecialFolderPath(int csidl);

}  // namespace compat
