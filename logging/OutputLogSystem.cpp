/*
 * Writes error lines and debug lines along two separate paths. An error line goes to the stored
 * error log if there is one; otherwise a sink and a writer are made for that line alone and
 * released after it, under the library lock. A debug line goes to a log kept in the registry per
 * system name and thread, made at first use from the factory. The If variants ask the filter
 * first; the plain writers do not, so their callers must have decided already.
 */
#include "logging/OutputLogSystem.h"

#include <new>
#include <string>

#include "compat/base/hresult.h"
#include "compat/kernel/kernel.h"
#include "logging/LibraryState.h"
#include "logging/LogSysRegistry.h"
#include "logging/OutputErrorLogIO.h"
#include "logging/Reference.h"
#include "logging/Text.h"

namespace vnLogSys {

using Common::CAutoLock;
using Common::CRefPtr;

COutputLogSystem::COutputLogSystem(const char16_t* name, ILogSysInfo* configuration,
                                   const char16_t* errorLogPath, DWORD maximumSize, bool trim)
    : maximumSize_(maximumSize), trim_(trim) {
  try {
    name_ = name ? name : u"";
    errorLogPath_ = errorLogPath ? errorLogPath : u"";
  } catch (...) {
    // An empty path disables the error log.
    errorLogPath_.clear();
  }
  if (configuration) {
    // Both references belong to this object and are released in the destructor; the configuration
    // itself is not kept.
    factory_ = configuration->GetFactory();
    filter_ = configuration->GetFilter();
  }
}

COutputLogSystem::~COutputLogSystem() {
  if (storedErrorLog_) storedErrorLog_->Release();
  if (filter_) filter_->Release();
  if (factory_) factory_->Release();
}

bool COutputLogSystem::Admits(const char16_t* subject, LONG level) const {
  // Without a filter nothing is admitted. The comparison is with S_OK because S_FALSE also counts
  // as success but must refuse.
  return filter_ && filter_->Check(subject, level) == S_OK;
}

// ---- the error log

std::u16string COutputLogSystem::HeaderMutexName(DWORD processId, const std::u16string& errorLogPath) {
  // Process 4660 with the path C:\a\zorv.log gives VNLOGSYS_ERRORLOG_00001234_C__a_zorv_log.
  std::u16string name = Common::Format(u"VNLOGSYS_ERRORLOG:%08X:%s", processId, errorLogPath.c_str());
  // "/" as well: a lock file's name cannot hold it.
  for (char16_t& c : name)
    if (c == u'\\' || c == u':' || c == u'.' || c == u'/') c = u'_';
  return name;
}

void COutputLogSystem::WriteHeader(ILog* writer) {
  writer->BeginBlock();
  std::u16string program = Common::HostProgramPath();
  // The mutex only marks that the header was written; nobody waits for it.
  std::u16string name = HeaderMutexName(GetCurrentProcessId(), errorLogPath_);
  // Cleared so that an ERROR_ALREADY_EXISTS left by an earlier call cannot be taken for the result
  // of CreateMutexW.
  SetLastError(ERROR_SUCCESS);
  HANDLE mark = CreateMutexW(nullptr, FALSE, name.c_str());
  bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
  // The handle stays open on purpose: while it exists, another creator of the same name in this
  // process sees the mark and skips the header. If creation failed it is null, and the next error
  // line tries again.
  Common::HeaderMutexHandle() = mark;
  if (mark && !existed) {
    FILETIME created{}, exited{}, kernelTime{}, userTime{}, local{};
    SYSTEMTIME stamp{};
    // The header carries the start time of the process in local time; the current time stands in
    // when that cannot be had.
    if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernelTime, &userTime) ||
        !FileTimeToLocalFileTime(&created, &local) || !FileTimeToSystemTime(&local, &stamp))
      GetLocalTime(&stamp);
    std::u16string dashes(79, u'-');
    writer->WriteAt(stamp, dashes.c_str());
    writer->WriteAt(stamp, program.c_str());
    writer->WriteAt(stamp, dashes.c_str());
  }
  writer->EndBlock();
}

LONG COutputLogSystem::WriteErrorLog(const char16_t* text) {
  CAutoLock hold(Common::LibraryLock());
  try {
    if (storedErrorLog_) {
      storedErrorLog_->Write(text);
      return 0;
    }
    if (errorLogPath_.empty() || !factory_) return 0;
    auto sink = CRefPtr<ILogIO>::Attach(new (std::nothrow)
                                            COutputErrorLogIO(errorLogPath_.c_str(), maximumSize_, trim_));
    if (!sink) return 0;
    auto writer = CRefPtr<ILog>::Attach(factory_->CreateErrorLog(sink.Get()));
    if (!writer) return 0;
    if (!Common::HeaderMutexHandle()) WriteHeader(writer.Get());
    // Drops this function's reference once the writer has the sink, so that the writer's release
    // is the one that closes the file.
    sink.Reset();
    writer->Write(text);
    // Releasing the writer releases the sink, which closes the file and applies the limit.
  } catch (...) {
    // Out of memory: the line is dropped.
  }
  return 0;
}

LONG COutputLogSystem::WriteFormattedError(const char16_t* format, va_list args) {
  try {
    std::u16string text = Common::FormatV(format, args);
    Common::CutText(&text);
    return WriteErrorLog(text.c_str());
  } catch (...) {
    return 0;
  }
}

LONG COutputLogSystem::ErrorPrintf(const char16_t* format, ...) {
  va_list ap;
  va_start(ap, format);
  WriteFormattedError(format, ap);
  va_end(ap);
  return 0;
}

LONG COutputLogSystem::WriteErrorLogEx(LONG code, void*, const char16_t* source, const char16_t* text) {
  // Code 42, source "net" and text "down" give "00042:[net] down". The text goes in as an
  // argument, so percent signs in it are not read as a format.
  return ErrorPrintf(u"%05d:[%s] %s", code, source ? source : u"", text ? text : u"");
}

LONG COutputLogSystem::VErrorPrintfEx(LONG code, void* reserved, const char16_t* source,
                                      const char16_t* format, va_list args) {
  try {
    std::u16string text = Common::FormatV(format, args);
    Common::CutText(&text);
    return WriteErrorLogEx(code, reserved, source, text.c_str());
  } catch (...) {
    return 0;
  }
}

LONG COutputLogSystem::ErrorPrintfEx(LONG code, void* reserved, const char16_t* source,
                                     const char16_t* format, ...) {
  va_list ap;
  va_start(ap, format);
  LONG r = VErrorPrintfEx(code, reserved, source, format, ap);
  va_end(ap);
  return r;
}

// ---- the registry and the debug logs

CLogSysEntry* COutputLogSystem::GetEntry(const std::u16string& name) {
  CAutoLock hold(Common::LibraryLock());
  try {
    CLogSysRegistry* registry = Common::Registry();
    if (!registry) return nullptr;
    // Entries are shared by name: a second system of the same name gets the sink that is already
    // there, and its own factory is not asked.
    CLogSysEntry* entry = registry->Add(name);
    // A sink that could not be made is tried again at the next use.
    if (!entry->Sink() && factory_) entry->SetSink(factory_->CreateIO(name.c_str()));
    return entry;
  } catch (...) {
    return nullptr;
  }
}

ILog* COutputLogSystem::GetThreadLog(const std::u16string& name) {
  CAutoLock hold(Common::LibraryLock());
  // GetEntry takes the library lock again, so that lock must allow nesting in one thread.
  CLogSysEntry* entry = GetEntry(name);
  if (!entry) return nullptr;
  DWORD id = GetCurrentThreadId();
  if (ILog* log = entry->FindLog(id)) return log;
  if (!factory_) return nullptr;
  ILog* log = factory_->CreateLog(id, entry->Sink());
  if (!log) return nullptr;
  try {
    return entry->StoreLog(static_cast<DWORD>(log->GetId()), log);
  } catch (...) {
    // No Release here: StoreLog has taken over the reference even when it throws.
    return nullptr;
  }
}

LONG COutputLogSystem::Write(const char16_t* text) {
  try {
    // The library lock is already released when the log writes. The pointer stays good because the
    // registry keeps the log.
    if (ILog* log = GetThreadLog(name_)) log->Write(text);
  } catch (...) {
  }
  return 0;
}

LONG COutputLogSystem::WriteIf(const char16_t* subject, LONG level, const char16_t* text) {
  if (Admits(subject, level)) Write(text);
  return 0;
}

LONG COutputLogSystem::Printf(const char16_t* format, ...) {
  va_list ap;
  va_start(ap, format);
  try {
    std::u16string text = Common::FormatV(format, ap);
    Common::CutText(&text);
    Write(text.c_str());
  } catch (...) {
  }
  va_end(ap);
  return 0;
}

LONG COutputLogSystem::PrintfIf(const char16_t* subject, LONG level, const char16_t* format, ...) {
  va_list ap;
  va_start(ap, format);
  try {
    std::u16string text = Common::FormatV(format, ap);
    Common::CutText(&text);
    // The text is formatted before the filter is asked, so the arguments must be valid even for a
    // line that is refused.
    WriteIf(subject, level, text.c_str());
  } catch (...) {
  }
  va_end(ap);
  return 0;
}

LONG COutputLogSystem::BeginBlock() {
  // The log is looked up by the calling thread, so BeginBlock and EndBlock must be called on the
  // same thread to match.
  if (ILog* log = GetThreadLog(name_)) log->BeginBlock();
  return 0;
}

LONG COutputLogSystem::EndBlock() {
  if (ILog* log = GetThreadLog(name_)) log->EndBlock();
  return 0;
}

// Writes a framed hex table with n bytes to a row. Null data with size 0 is accepted and gives the
// frame and column heads without rows; a refused call still writes the title and the reason before
// it returns the error.
HRESULT COutputLogSystem::Dump(const char16_t* title, const void* data, DWORD size, DWORD n) {
  const char16_t* t = title ? title : u"";
  // Only a null pointer can be known to be unreadable without touching the memory.
  const char16_t* refusal = data == nullptr && size != 0 ? u"\u2503Bad read Pointer."
                            : n == 0 || n > 64
                                ? u"\u2503Invalided Parameter : nLineSize == 0 || nLineSize > 64"
                                : nullptr;
  BeginBlock();
  Write(u"\u2530");
  Printf(u"\u2503[%s]", t);
  if (refusal) {
    Write(refusal);
    Write(u"\u2538");
    EndBlock();
    return data == nullptr && size != 0 ? E_POINTER : E_INVALIDARG;
  }
  try {
    std::u16string offsets, rule;
    for (DWORD i = 0; i < n; ++i) {
      // An extra blank opens each group of eight columns; the rows below do the same, so the heads
      // line up.
      if (i % 8 == 0) {
        offsets += u' ';
        rule += u' ';
      }
      offsets += Common::Format(u"%02X ", i);
      rule += u"---";
    }
    Write(u"\u2503");
    Printf(u"\u2503%s", offsets.c_str());
    Printf(u"\u2503%s", rule.c_str());
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    // pos advances only in the inner loop; this ends because n is at least 1 here.
    for (DWORD pos = 0; pos < size;) {
      std::u16string hex;
      std::string chars;
      for (DWORD i = 0; i < n; ++i) {
        if (i % 8 == 0) hex += u' ';
        // Pads a short last row so the character column stays aligned: 10 bytes at n = 8 give a
        // second row of two values and six blanks.
        if (pos >= size) {
          hex += u"   ";
          chars += ' ';
          continue;
        }
        unsigned char b = bytes[pos++];
        hex += Common::Format(u"%02X ", b);
        // These control codes would end the text or break the row's layout, so they show as
        // blanks.
        bool blank = b == 0 || b == 7 || b == 8 || b == 9 || b == 10 || b == 12 || b == 13;
        chars += blank ? ' ' : static_cast<char>(b);
      }
      std::u16string wide = Common::Widen(chars);
      Printf(u"\u2503%s    %s", hex.c_str(), wide.c_str());
    }
  } catch (...) {
    // Out of memory: the rest of the dump is dropped, the block still closed.
  }
  Write(u"\u2538");
  EndBlock();
  return S_OK;
}

HRESULT COutputLogSystem::DumpIf(const char16_t* subject, LONG level, const char16_t* title, const void* data,
                                 DWORD size, DWORD n) {
  if (Admits(subject, level)) Dump(title, data, size, n);
  // Returns 0 whether the dump was written, refused or filtered out.
  return 0;
}

}  // namespace vnLogSys
