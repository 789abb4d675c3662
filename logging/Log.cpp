/*
 * Formats debug lines with the thread id given at construction and the current nesting depth, and
 * groups lines into blocks. Indent and Unindent only change a counter, which WriteAt turns into
 * bars. BeginBlock takes the sink's lock and EndBlock gives it back, so a pair must run on the
 * same thread.
 */
#include "logging/Log.h"

#include <string>

#include "compat/kernel/kernel.h"
#include "logging/SinkLine.h"
#include "logging/Text.h"

namespace vnLogSys {

CLog::CLog(DWORD threadId, ILogIO* sink) : sink_(sink), threadId_(threadId) {
  if (sink_) sink_->AddRef();
}

CLog::~CLog() {
  if (sink_) sink_->Release();
}

LONG CLog::Indent() {
  if (indent_ < 0x7FFFFFFF) ++indent_;
  return 0;
}

LONG CLog::Unindent() {
  // Surplus calls stop at zero, so the next Indent starts from depth 1 again.
  if (indent_ > 0) --indent_;
  return 0;
}

LONG CLog::WriteAt(const SYSTEMTIME& t, const char16_t* text) {
  if (!sink_) return 0;
  try {
    std::u16string prefix = Common::Format(u"[%08X][%04d/%02d/%02d(%02d:%02d:%02d.%03d)]", threadId_, t.wYear,
                                           t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds);
    // Depths 0 and 1 show no bar, depth 3 shows two, and from depth 64 on the count stays at 63.
    LONG bars = indent_ > 1 ? indent_ - 1 : 0;
    prefix.append(static_cast<size_t>(bars < kMaxBars ? bars : kMaxBars), u'\u2502');
    Common::WriteSinkLine(sink_, prefix, text);
  } catch (...) {
    // No memory for the prefix: the line is dropped.
  }
  return 0;
}

LONG CLog::Write(const char16_t* text) {
  SYSTEMTIME now;
  GetLocalTime(&now);
  return WriteAt(now, text);
}

LONG CLog::BeginBlock() {
  if (!sink_) return 0;
  ++block_;
  sink_->Lock();
  return 0;
}

LONG CLog::EndBlock() {
  if (!sink_) return 0;
  // An EndBlock without its BeginBlock must not leave a lock this thread does not hold.
  if (block_ <= 0) {
    sink_->Flush();
    return 0;
  }
  // Only the outermost EndBlock flushes, and it does so before unlocking, while no other thread
  // can write to the sink.
  if (--block_ == 0) sink_->Flush();
  sink_->Unlock();
  return 0;
}

}  // namespace vnLogSys
