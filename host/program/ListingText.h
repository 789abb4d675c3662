// How the host program writes a text into its listing: one resource a line, fields split by
// tabs, so no field may hold a line break or a tab of its own.
#pragma once

#include <string>
#include <string_view>

namespace haulhost {

// "\t", "\n", "\r" and "\\" for those bytes, "\xHH" for the other bytes 0x00-0x1F and 0x7F;
// every other byte (UTF-8 included) as it is.
std::string EscapeListingText(std::string_view text);

}  // namespace haulhost
