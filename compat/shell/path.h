// Path functions. The separator on this system is "/": a backslash is an ordinary character
// of a file name here (Linux allows it in names), so it never splits a path and a path
// written with backslashes names one file of that name. Drive letters do not exist; a path
// is absolute when it starts with "/". The buffer forms work on buffers of MAX_PATH
// characters, as on the platform; a result that would not fit is refused.
#pragma once

#include <string>
#include <string_view>

#include "compat/base/types.h"

// The last name of the path (a trailing separator stays with it); the path itself when it
// has no separator.
LPWSTR PathFindFileNameW(LPCWSTR pszPath);
// The "." that starts the extension of the last name, or the terminator when it has none.
LPWSTR PathFindExtensionW(LPCWSTR pszPath);
// Removes the last name and its separator; the root "/" stays. TRUE when something went.
BOOL PathRemoveFileSpecW(LPWSTR pszPath);
// Joins a folder and a relative path and resolves "." and ".." (see compat::PathJoin). An
// absolute pszFile replaces pszDir. NULL, with an empty pszDest, when the result does not fit.
LPWSTR PathCombineW(LPWSTR pszDest, LPCWSTR pszDir, LPCWSTR pszFile);
// PathCombineW into pszPath, with a leading separator of pszMore taken as relative. FALSE,
// with pszPath unchanged, when the result does not fit.
BOOL PathAppendW(LPWSTR pszPath, LPCWSTR pszMore);
// Adds a trailing "/" when there is none; gives the terminator, or NULL when it does not fit.
LPWSTR PathAddBackslashW(LPWSTR pszPath);
// Removes one trailing "/" (not the root's); gives the new terminator, or the last character
// when nothing was removed.
LPWSTR PathRemoveBackslashW(LPWSTR pszPath);
BOOL PathIsRelativeW(LPCWSTR pszPath);
BOOL PathFileExistsW(LPCWSTR pszPath);

namespace compat {

// `more` below `folder` (or `more` alone when it is absolute), with "." removed and each ".."
// taking away the name before it, on the text alone as the platform does; ".." above the
// root stays at the root, and leading ".." of a relative path are kept. A trailing separator
// is kept. An empty result of a relative path is ".".
std::u16string PathJoin(std::u16string_view folder, std::u16string_view more);

}  // namespace compat
