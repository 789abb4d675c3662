// The Date an answer carries: the IMF-fixdate of HTTP, such as "Sun, 06 Nov 1994 08:49:37 GMT".
#pragma once

#include <chrono>
#include <string>

namespace haulhost {

std::string HttpDate(std::chrono::system_clock::time_point when);
// The current second; made once per second and thread.
const std::string& HttpDateNow();

}  // namespace haulhost
