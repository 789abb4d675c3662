// Confined roots: folders held open beneath which CreateFileW resolves every path that lies
// inside them. Internal to the kernel; declared here so that tests can reach them.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

namespace compat::kernel_detail {

struct ConfinedRoot;

// How the rest of a path is walked beneath a root. Automatic asks the kernel to resolve it
// in one step and walks it part by part only where that call is refused; PartByPart always
// walks it, so that tests reach the walk on a kernel that has the call.
enum class ConfinedWalk { Automatic, PartByPart };
void SetConfinedWalk(ConfinedWalk walk);

// A path as the opener found it: with the root that holds it (null when none does) and the
// path relative to that root.
struct ConfinedPath {
  std::shared_ptr<ConfinedRoot> root;
  std::string relative;
};
ConfinedPath FindConfinedRoot(const std::string& path);

// Opens relative beneath the root's folder, refusing every symbolic link and every ".." on
// the way; a descriptor, or -1 with errno set (EXDEV or ELOOP for what is refused).
int OpenBeneath(const ConfinedRoot& root, const std::string& relative, int flags, mode_t mode);

}  // namespace compat::kernel_detail
