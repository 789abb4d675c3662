// Where haulserv-host finds the streaming server's library when it is not told.
#pragma once

#include <string>
#include <string_view>

namespace haulhost {

// The first that exists of `name` beside the program at `program` (a build's folder) and in
// `fromProgram`, a folder given relative to the program's (where an install puts libraries);
// else `name` alone, for the dynamic loader's own search.
std::u16string FindLibrary(std::u16string_view program, std::u16string_view name, std::u16string_view fromProgram);

// The library this build made, from this program's own place.
std::u16string DefaultLibrary();

}  // namespace haulhost
