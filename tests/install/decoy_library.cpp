// Planted, under the name of a library a program needs, in the folder the program is started
// from: if the loader ever takes it, its constructor leaves its path in the marker file.
#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace {

__attribute__((constructor)) void Loaded() {
  const char* marker = getenv("HAULSERV_TEST_DECOY_MARKER");
  if (marker == nullptr) return;
  const int fd = open(marker, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  Dl_info info{};
  const char* path = dladdr(reinterpret_cast<void*>(&Loaded), &info) != 0 && info.dli_fname ? info.dli_fname : "?";
  if (write(fd, path, strlen(path)) < 0 || write(fd, "\n", 1) < 0) {
  }
  close(fd);
}

}  // namespace
