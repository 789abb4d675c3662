// The kernel object behind a file handle, shared with file mappings.
#pragma once

#include <string>

#include "compat/kernel/kernel_internal.h"

namespace compat::kernel_detail {

struct FileObject : KernelObject {
  int fd = -1;
  bool canRead = false;
  bool canWrite = false;
  std::string deleteOnClose;  // the name to remove when the last reference goes
  ~FileObject() override;
};

}  // namespace compat::kernel_detail
