/*
 * Makes a file sink from the stored autoflush and location settings and turns an exception, such
 * as a failed allocation, into null.
 */
#include "logging/FileFactory.h"

#include <new>

#include "logging/FileIO.h"

namespace vnLogSys {
namespace File {

ILogIO* COutputLogSystemFactory::CreateIO(const char16_t* name) {
  try {
    return new CFileIO(name ? name : u"", autoflush_, location_.c_str());
  } catch (...) {
    return nullptr;
  }
}

}  // namespace File
}  // namespace vnLogSys
