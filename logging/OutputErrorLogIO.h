// The error-log file sink. The file is open only from the outermost Lock to the matching
// Unlock, under a named mutex derived from the file's base name, so that processes and
// modules writing the same file keep every line whole. Closing the file applies the size
// limit: the file is moved to its name with ".bak" appended (rename mode) or cut back by
// whole lines from the front (trim mode).
#pragma once

#include <string>

#include "compat/base/types.h"
#include "logging/Interfaces.h"
#include "logging/Mutex.h"
#include "logging/Reference.h"

namespace vnLogSys {

class COutputErrorLogIO : public Common::CReference<ILogIO> {
 public:
  COutputErrorLogIO(const char16_t* path, DWORD maximumSize, bool trim);
  ~COutputErrorLogIO() override;

  LONG Lock() override;
  LONG Unlock() override;
  LONG WriteLine(const char16_t* text) override;
  LONG Write(const char16_t* text) override;
  LONG Flush() override { return 0; }

  // The name of the mutex that serialises writers of a path.
  static std::u16string MutexNameFor(const std::u16string& path);

 private:
  bool IsOpen() const;
  bool OpenFile();
  void CloseFile();
  void Trim(ULONGLONG size);
  LONG WritePiece(const char16_t* text);

  std::u16string path_;
  Common::CMutex* mutex_ = nullptr;
  HANDLE file_;
  LONG depth_ = 0;
  DWORD maximumSize_;
  bool trim_;
};

}  // namespace vnLogSys
