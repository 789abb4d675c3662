// A log system: a name, the error log's path and size limit, a filter that decides which
// (subject, level) pairs are written, and a factory that makes sinks and line writers.
// Not reference counted: its owner deletes it. Nothing here hands a failure to the
// caller; a line that cannot be written is dropped.
#pragma once

#include <cstdarg>
#include <string>

#include "compat/base/types.h"
#include "logging/Interfaces.h"

namespace vnLogSys {

class CLogSysEntry;

class COutputLogSystem final {
 public:
  // Takes the factory and the filter of the configuration; the configuration itself is
  // not kept.
  COutputLogSystem(const char16_t* name, ILogSysInfo* configuration, const char16_t* errorLogPath,
                   DWORD maximumSize, bool trim);
  // Not virtual (the slots are the operations alone): the class is final.
  ~COutputLogSystem();
  COutputLogSystem(const COutputLogSystem&) = delete;
  COutputLogSystem& operator=(const COutputLogSystem&) = delete;

  // Debug logs: this thread's log of the system's name. Formats are the library's own
  // printf-style formats (see Common::FormatV); results over 1,023 characters are cut.
  virtual LONG Printf(const char16_t* format, ...);
  virtual LONG PrintfIf(const char16_t* subject, LONG level, const char16_t* format, ...);
  virtual LONG Write(const char16_t* text);
  virtual LONG WriteIf(const char16_t* subject, LONG level, const char16_t* text);
  virtual HRESULT Dump(const char16_t* title, const void* data, DWORD size, DWORD bytesPerLine);
  virtual HRESULT DumpIf(const char16_t* subject, LONG level, const char16_t* title, const void* data,
                         DWORD size, DWORD bytesPerLine);
  // Error-log writes.
  virtual LONG ErrorPrintfEx(LONG code, void* reserved, const char16_t* source, const char16_t* format, ...);
  virtual LONG ErrorPrintf(const char16_t* format, ...);
  virtual LONG VErrorPrintfEx(LONG code, void* reserved, const char16_t* source, const char16_t* format,
                              va_list args);
  // "%05d:[%s] %s" of code, source and text.
  virtual LONG WriteErrorLogEx(LONG code, void* reserved, const char16_t* source, const char16_t* text);
  // One line of the error log (the three-line header first when this copy of the library
  // has not written it in this process). Always 0.
  virtual LONG WriteErrorLog(const char16_t* text);
  virtual LONG BeginBlock();
  virtual LONG EndBlock();

  // The registry entry of a name, made with this system's factory when missing; null when
  // it cannot be made.
  CLogSysEntry* GetEntry(const std::u16string& name);
  // This thread's log for a name, owned by the registry; null when it cannot be made.
  ILog* GetThreadLog(const std::u16string& name);

  // The name of the mutex that marks the header of an error-log path as written by a
  // process: backslashes, colons, periods and slashes become "_".
  static std::u16string HeaderMutexName(DWORD processId, const std::u16string& errorLogPath);

  ILogFilter* Filter() const { return filter_; }
  IOutputLogSystemFactory* Factory() const { return factory_; }
  const std::u16string& Name() const { return name_; }
  const std::u16string& ErrorLogPath() const { return errorLogPath_; }

 private:
  bool Admits(const char16_t* subject, LONG level) const;
  void WriteHeader(ILog* writer);
  LONG WriteFormattedError(const char16_t* format, va_list args);

  std::u16string name_;
  std::u16string errorLogPath_;
  DWORD maximumSize_;
  bool trim_;
  IOutputLogSystemFactory* factory_ = nullptr;
  ILogFilter* filter_ = nullptr;
  ILog* storedErrorLog_ = nullptr;  // never set; tested first by every error-log write
};

}  // namespace vnLogSys
