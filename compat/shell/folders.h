// Folders: creation of a folder with its missing parents, and the user's desktop.
#pragma once

#include <string>

#include "compat/base/types.h"

struct SECURITY_ATTRIBUTES;

// Creates the folder and every missing folder above it. Gives ERROR_SUCCESS, or:
// ERROR_BAD_PATHNAME (empty or relative path), ERROR_FILENAME_EXCED_RANGE (a name or the
// path too long for the system), ERROR_ALREADY_EXISTS (the folder exists), ERROR_FILE_EXISTS
// (a file has its name), ERROR_PATH_NOT_FOUND (a file stands where a parent folder should
// be), ERROR_ACCESS_DENIED, or the system's other error. The window and the security
// attributes are not used (folders get the process's default permissions).
int SHCreateDirectoryExW(HWND hwnd, LPCWSTR pszPath, const SECURITY_ATTRIBUTES* psa);

namespace compat {

// The user's desktop folder without a trailing separator: XDG_DESKTOP_DIR of the user
// folders file ($XDG_CONFIG_HOME/user-dirs.dirs, else ~/.config/user-dirs.dirs), else
// ~/Desktop. It may not exist yet. Empty when no home folder is known.
std::u16string DesktopFolder();

}  // namespace compat
