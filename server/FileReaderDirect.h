// A file served as it is.
#pragma once

#include "compat/base/types.h"
#include "server/FileReader.h"

class CFileReaderDirect : public CFileReader {
 public:
  // Only an existing regular file opens; anything else raises E_FAIL.
  explicit CFileReaderDirect(const WCHAR* path);
  ~CFileReaderDirect() override;
  CFileReaderDirect(const CFileReaderDirect&) = delete;
  CFileReaderDirect& operator=(const CFileReaderDirect&) = delete;

  LONGLONG GetSize() override;
  void SetStartTime(LONG, LONG&, LONGLONG&) override { NotSupported(); }
  void SetEndTime(LONG, LONG&, LONGLONG&) override { NotSupported(); }
  void Seek(LONGLONG offset) override;
  void SetSpeed(double) override { NotSupported(); }
  // A file that shrinks under the reader simply ends early: a read past its end gives 0
  // bytes and the end flag.
  LONG Read(LONG count, BYTE* buffer, bool& end) override;

 private:
  HANDLE file_;
};
