/*
 * Turns a log call into one line of the error log. LogText puts the level's tag and the text into
 * a LogStream and hands it to LogWrite, which adds the source position and writes the line if the
 * filter admits the logger's subject at that level. Until InitModuleLogger has made the module
 * logger, LogText does nothing. The log system is built later, by the first GetLogSystem call.
 * Running out of memory costs the line and does not reach the caller.
 */
#include "logging/Logger.h"

#include <new>

#include "compat/base/hresult.h"
#include "compat/base/text.h"
#include "compat/com/com.h"
#include "logging/LogSysInfoFromXML.h"
#include "logging/OutputLogSystem.h"
#include "logging/Text.h"

log4zorv::Logger* g_pModuleLogger = nullptr;

void InitModuleLogger() noexcept {
  g_pModuleLogger = log4zorv::CreateLogger(u"Default", u"zorv.middle.Haulserv");
}

void DestroyModuleLogger() noexcept {
  delete g_pModuleLogger;
  g_pModuleLogger = nullptr;
}

namespace log4zorv {

const char16_t* LevelTag(LogLevel level) {
  static constexpr const char16_t* kTags[] = {u"[FTL]", u"[ERR]", u"[WRN]", u"[INF]", u"[DBG]"};
  return level >= 0 && level <= 4 ? kTags[level] : u"";
}

LogStream& LogStream::operator<<(const char16_t* text) {
  if (text) text_ += text;
  return *this;
}

LogStream& LogStream::operator<<(std::u16string_view text) {
  text_ += text;
  return *this;
}

LogStream& LogStream::operator<<(const char* text) {
  if (text) text_ += vnLogSys::Common::Widen(text);
  return *this;
}

LogStream& LogStream::operator<<(char16_t c) {
  text_ += c;
  return *this;
}

LogStream& LogStream::operator<<(int32_t v) {
  // The cast keeps the 32 bits of a negative value, so the HRESULT -2147467259 is written as
  // 80004005.
  text_ += hex_ ? compat::ToWideHex(static_cast<uint32_t>(v), false) : compat::ToWide(v);
  return *this;
}

LogStream& LogStream::operator<<(uint32_t v) {
  text_ += hex_ ? compat::ToWideHex(v, false) : compat::ToWideUnsigned(v);
  return *this;
}

Logger::Logger(const char16_t* subject, const char16_t* loggerName)
    : subject_(subject ? subject : u""), loggerName_(loggerName ? loggerName : u"") {
  InitializeCriticalSection(&lock_);
}

Logger::~Logger() {
  DeleteCriticalSection(&lock_);
  delete logSystem_;
}

vnLogSys::COutputLogSystem* Logger::GetLogSystem() {
  // Held through the whole construction, so two threads logging at once cannot make two systems.
  // The catch below lets control reach the release.
  EnterCriticalSection(&lock_);
  if (!logSystem_) {
    try {
      // Without a readable program path there is no folder to look in; the current
      // folder is never searched.
      std::u16string folder = vnLogSys::Common::FolderOf(vnLogSys::Common::HostProgramPath());
      std::u16string configuration, errorLog;
      if (!folder.empty()) {
        // The logger's own file wins over the shared one: for the logger "zorv.middle.Haulserv"
        // that is "zorv.middle.Haulserv.applog.xml", then "l4z.applog.xml". When neither exists,
        // errorLog stays empty as well, and COutputLogSystem then writes no error log.
        for (std::u16string candidate : {folder + loggerName_ + u".applog.xml", folder + u"l4z.applog.xml"}) {
          if (GetFileAttributesW(candidate.c_str()) != INVALID_FILE_ATTRIBUTES) {
            configuration = candidate;
            errorLog = folder + u"zorv.log";
            break;
          }
        }
      }
      auto* info = new vnLogSys::CLogSysInfoFromXML(configuration.c_str());
      logSystem_ = new (std::nothrow)
          vnLogSys::COutputLogSystem(u"zorv.debug", info, errorLog.c_str(), kErrorLogMaximumSize, false);
      // The system took its factory and filter in its constructor and does not keep info, so the
      // creator's reference can go.
      info->Release();
    } catch (...) {
      // Tried again at the next line.
    }
  }
  vnLogSys::COutputLogSystem* system = logSystem_;
  LeaveCriticalSection(&lock_);
  return system;
}

Logger* CreateLogger(const char16_t* subject, const char16_t* loggerName) noexcept {
  try {
    return new Logger(subject, loggerName);
  } catch (...) {
    return nullptr;
  }
}

void LogWrite(Logger** logger, LogStream& text, LogLevel level, const char* sourceFile,
              int32_t line) noexcept {
  if (!logger || !*logger) return;
  try {
    text << u" {" << sourceFile << u"," << dec << line << u"}";
    vnLogSys::COutputLogSystem* system = (*logger)->GetLogSystem();
    if (!system || !system->Filter()) return;
    if (system->Filter()->Check((*logger)->Subject().c_str(), level) == S_OK)
      system->WriteErrorLog(text.str().c_str());
  } catch (...) {
    // Out of memory: the line is dropped.
  }
}

LogStream& AppendHResultText(LogStream& text, HRESULT hr) {
  _com_error error(hr);
  text << u"(0x" << hex << hr << u":" << error.ErrorMessage() << u")";
  return text;
}

void LogText(LogLevel level, const char16_t* text, const char* sourceFile, int32_t line) noexcept {
  if (!g_pModuleLogger) return;
  try {
    LogStream s;
    s << LevelTag(level) << u" " << text;
    LogWrite(&g_pModuleLogger, s, level, sourceFile, line);
  } catch (...) {
  }
}

}  // namespace log4zorv
