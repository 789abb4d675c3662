// The bytes a transcoder makes; every operation goes to the transcoder.
#pragma once

#include "compat/com/com.h"
#include "idl/TranscodeHost.h"
#include "server/FileReader.h"

class CFileReaderTranscode : public CFileReader {
 public:
  // Takes a reference of its own on a transcoder the handler has already opened.
  explicit CFileReaderTranscode(ITranscoder* transcoder);
  // Ends and closes the transcoder even when no body was read (a HEAD, an early failure).
  ~CFileReaderTranscode() override;
  CFileReaderTranscode(const CFileReaderTranscode&) = delete;
  CFileReaderTranscode& operator=(const CFileReaderTranscode&) = delete;

  LONG GetDuration() override;
  LONGLONG GetSize() override;
  void SetStartTime(LONG time, LONG& actualTime, LONGLONG& position) override;
  void SetEndTime(LONG time, LONG& actualTime, LONGLONG& position) override;
  void Seek(LONGLONG offset) override;
  void SetSpeed(double speed) override;
  void Begin() override;
  void End() override;
  // May give 0 bytes without the end flag while the transcoder is still working.
  LONG Read(LONG count, BYTE* buffer, bool& end) override;

 private:
  ITranscoder* transcoder_;
};
