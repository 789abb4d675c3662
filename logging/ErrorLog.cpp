/*
 * Formats error-log lines and passes them to a sink it holds a reference on. Write takes the local
 * time and calls WriteAt, which builds the prefix and leaves the output to WriteSinkLine. Both
 * return 0 whether or not a line came out.
 */
#include "logging/ErrorLog.h"

#include <string>

#include "compat/kernel/kernel.h"
#include "logging/SinkLine.h"
#include "logging/Text.h"

namespace vnLogSys {

CErrorLog::CErrorLog(ILogIO* sink) : sink_(sink) {
  if (sink_) sink_->AddRef();
}

CErrorLog::~CErrorLog() {
  if (sink_) sink_->Release();
}

LONG CErrorLog::WriteAt(const SYSTEMTIME& t, const char16_t* text) {
  if (!sink_) return 0;
  try {
    // For process 6700 and thread 3856 the prefix ends in "[1A2C][00000F10] ": only the thread id
    // is padded.
    std::u16string prefix =
        Common::Format(u"[%04d/%02d/%02d %02d:%02d:%02d.%03d][%X][%08X] ", t.wYear, t.wMonth, t.wDay, t.wHour,
                       t.wMinute, t.wSecond, t.wMilliseconds, GetCurrentProcessId(), GetCurrentThreadId());
    Common::WriteSinkLine(sink_, prefix, text);
  } catch (...) {
    // Out of memory for the prefix: the line is dropped.
  }
  return 0;
}

LONG CErrorLog::Write(const char16_t* text) {
  SYSTEMTIME now;
  GetLocalTime(&now);
  return WriteAt(now, text);
}

}  // namespace vnLogSys
