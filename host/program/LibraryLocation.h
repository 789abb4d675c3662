// Where haulserv-host finds the streaming server's library when it is not told.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace haulhost {

// The first folder of `folders` (each ending in '/') that holds `name`; else `name` alone, for
// the dynamic loader's own search.
std::u16string FindLibrary(std::u16string_view name, const std::vector<std::u16string>& folders);

// The library this build made, looked for beside this program (a build's folder), where the
// platform libraries the program loaded came from (a copy of a build's program elsewhere, and
// an install), and in the install's library folder relative to the program's.
std::u16string DefaultLibrary();

}  // namespace haulhost
