// Where named mutexes keep their lock files, and how a name becomes a file name.
// Internal to the kernel; declared here so that tests can reach them.
#pragma once

#include <string>
#include <string_view>

namespace compat::kernel_detail {

// Opens (creating it with mode 0700 when missing) the folder `name` inside the folder
// `parent`, and accepts it only when it is a real folder (not a link), owned by this
// user and closed to everyone else. Returns a descriptor, or -1 with errno set.
int OpenPrivateFolder(const std::string& parent, const char* name);

// The folder of the lock files: "haulserv" inside $XDG_RUNTIME_DIR when that is a folder
// of this user's that only this user can enter, else "/tmp/haulserv-<uid>". -1 with
// errno set when neither can be had safely.
int OpenLockFolder();

// A file name that stands for the mutex name and nothing else: letters, digits, '_' and
// '-' stay, every other code unit becomes "%XXXX"; a long result keeps its start and
// ends in a hash of the whole name. Never holds '/', never starts with '.'.
std::string LockFileName(std::u16string_view mutexName);

}  // namespace compat::kernel_detail
