// Which streaming server library haulserv-host runs: the one its build made, or one it is
// given. Always named by an absolute path with every link resolved, so that what is
// registered names the same file from whatever folder a later run starts in.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace haulhost {

// The file a path names, absolute and with every link resolved: a path as it stands (a
// relative one from the current folder, as a command line means it), a bare name on the
// library search. Empty when no such file is there.
std::u16string ResolveLibrary(std::u16string_view path);

// The first of `folders` (each ending in '/') that holds `name`, resolved as above; folders
// that are empty or relative are passed over. Empty when none holds it.
std::u16string FindLibrary(std::u16string_view name, const std::vector<std::u16string>& folders);

// The library this build made, looked for beside this program (a build's folder), where the
// platform libraries the program loaded came from (a copy of a build's program elsewhere, and
// an install), in the install's library folder relative to the program's, and last on the
// library search. Empty when it is nowhere.
std::u16string DefaultLibrary();

// The file name DefaultLibrary looks for.
std::u16string DefaultLibraryName();

}  // namespace haulhost
