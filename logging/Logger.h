// The face of the library towards the rest of the module: the module logger, the one
// logging entry point and the text helpers the catch chain uses (CatchChain.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "compat/base/types.h"
#include "compat/kernel/kernel.h"

namespace vnLogSys {
class COutputLogSystem;
}

namespace log4zorv {

// The level of a line; its tag begins the line's text.
enum LogLevel : int32_t {
  LOG_LEVEL_FATAL = 0,
  LOG_LEVEL_ERROR = 1,
  LOG_LEVEL_WARNING = 2,
  LOG_LEVEL_INFO = 3,
  LOG_LEVEL_DEBUG = 4,
};

// "[FTL]", "[ERR]", "[WRN]", "[INF]" or "[DBG]"; "" for a value outside 0..4.
const char16_t* LevelTag(LogLevel level);

// Thrown by nobody in the module; the catch chain logs it as a trace. Deliberately not a
// std::exception, so that the chain's order decides how it is caught.
class Exception {
 public:
  explicit Exception(HRESULT hr) : hr_(hr) {}
  HRESULT Result() const { return hr_; }

 private:
  HRESULT hr_;
};

// A wide text being built. Integers are written in decimal or, after `hex`, in lower-case
// hexadecimal of their 32 bits; narrow texts are widened as UTF-8.
class LogStream {
 public:
  LogStream& operator<<(const char16_t* text);
  LogStream& operator<<(std::u16string_view text);
  LogStream& operator<<(const char* text);
  LogStream& operator<<(char16_t c);
  LogStream& operator<<(int32_t v);
  LogStream& operator<<(uint32_t v);
  LogStream& operator<<(LogStream& (*manipulator)(LogStream&)) { return manipulator(*this); }

  void SetHex(bool hex) { hex_ = hex; }
  bool IsHex() const { return hex_; }
  const std::u16string& str() const { return text_; }

 private:
  std::u16string text_;
  bool hex_ = false;
};

inline LogStream& hex(LogStream& s) {
  s.SetHex(true);
  return s;
}
inline LogStream& dec(LogStream& s) {
  s.SetHex(false);
  return s;
}

// A subject and a logger name, and the log system made on the first line that asks for it.
class Logger {
 public:
  // The error log's size limit: over it the file is moved to its ".bak" name.
  static constexpr DWORD kErrorLogMaximumSize = 0xA00000;

  Logger(const char16_t* subject, const char16_t* loggerName);
  ~Logger();
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  // Finds the configuration file in the host program's folder and makes the log system
  // on the first call; the same system from then on. Null only when it cannot be made.
  vnLogSys::COutputLogSystem* GetLogSystem();

  const std::u16string& Subject() const { return subject_; }
  const std::u16string& LoggerName() const { return loggerName_; }

 private:
  std::u16string subject_;
  std::u16string loggerName_;
  vnLogSys::COutputLogSystem* logSystem_ = nullptr;
  CRITICAL_SECTION lock_;
};

// A new logger, or null when it cannot be allocated.
Logger* CreateLogger(const char16_t* subject, const char16_t* loggerName) noexcept;

// Appends " {file,line}" to the text and writes it to the error log when the logger's
// filter admits the logger's subject at this level. Does nothing when *logger is null.
// Never throws and never reports a failure.
void LogWrite(Logger** logger, LogStream& text, LogLevel level, const char* sourceFile,
              int32_t line) noexcept;

// Appends "(0x", the HRESULT in lower-case hexadecimal, ":", its message text and ")".
// Leaves the stream in hexadecimal mode.
LogStream& AppendHResultText(LogStream& text, HRESULT hr);

// The level's tag, a blank and the text, written as LogWrite writes, when the module
// logger exists; for the module's own trace lines.
void LogText(LogLevel level, const char16_t* text, const char* sourceFile, int32_t line) noexcept;

// The file name of a source path (what follows its last '/').
constexpr const char* SourceFileName(const char* path) {
  const char* name = path;
  for (const char* p = path; *p; ++p)
    if (*p == '/') name = p + 1;
  return name;
}

}  // namespace log4zorv

// The module logger of this module: set by InitModuleLogger, cleared by DestroyModuleLogger.
extern log4zorv::Logger* g_pModuleLogger;

// Part of the module's start-up sequence: makes the module logger (subject "Default",
// logger name "zorv.middle.Haulserv"). Touches no file.
void InitModuleLogger() noexcept;
// Part of the module's unload: deletes the module logger and its log system.
void DestroyModuleLogger() noexcept;

// The name of the source file that uses it, as the catch chain and the traces record it.
#define LOG_SOURCE_FILE (::log4zorv::SourceFileName(__FILE__))
