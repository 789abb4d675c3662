// A debug-log file sink: folder + log-system name + "-" + time stamp + ".log", opened at
// the first write and kept open, shared for reading, until the sink is destroyed.
#pragma once

#include <string>

#include "compat/base/types.h"
#include "logging/CriticalSection.h"
#include "logging/Interfaces.h"
#include "logging/Reference.h"

namespace vnLogSys {
namespace File {

class CFileIO : public Common::CReference<ILogIO> {
 public:
  CFileIO(const char16_t* name, bool autoflush, const char16_t* location);
  ~CFileIO() override;

  LONG Lock() override;
  LONG Unlock() override;
  // The text as UTF-16LE code units, then CR LF as UTF-16; the text's bytes, or -1 when
  // the file cannot be opened.
  LONG WriteLine(const char16_t* text) override;
  // The text in the ANSI code page, at most 1,023 bytes; the bytes written, or -1.
  LONG Write(const char16_t* text) override;
  LONG Flush() override;

  // The folder a location names, with its trailing separator; empty when there is none.
  static std::u16string ResolveFolder(const std::u16string& location);
  // "%04d-%02d-%02d [%02d-%02d-%02d]" of the local time.
  static std::u16string MakeTimeStamp();

  // Opens (or reopens) the file; the numbered name is chosen here when the path is taken.
  HANDLE Open();
  const std::u16string& Path() const { return path_; }

 private:
  bool IsOpen() const;
  LONG WriteBytes(const void* data, size_t size);

  std::u16string path_;
  HANDLE file_;
  Common::CCriticalSection lock_;
  bool autoflush_;
  std::u16string location_;
};

}  // namespace File
}  // namespace vnLogSys
