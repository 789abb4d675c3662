// The Date an answer carries: the IMF-fixdate of HTTP, such as "Sun, 06 Nov 1994 08:49:37 GMT".
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace haulhost {

std::string HttpDate(std::chrono::system_clock::time_point when);
// The same into text, with nothing allocated: kHttpDateLength characters and a NUL.
inline constexpr size_t kHttpDateLength = 29;
void WriteHttpDate(std::chrono::system_clock::time_point when, char (&text)[kHttpDateLength + 1]);
// The current second; made once per second and thread, kept in storage that needs no
// destructor: registering one for a new thread aborts the process when memory is short.
std::string_view HttpDateNow();

}  // namespace haulhost
