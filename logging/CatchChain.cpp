/*
 * Turns each kind of caught exception into one log line and an HRESULT. A handler passes a lambda
 * to Log, which writes the common prefix, lets the lambda append the details and sends the
 * finished text to the module logger. The result comes from the exception itself, or is E_FAIL
 * where it carries no code, so it does not depend on whether the line could be logged.
 */
#include "logging/CatchChain.h"

#include "compat/base/hresult.h"

namespace log4zorv {
namespace detail {

namespace {

// Builds "[TAG] <exception> " and hands the rest of the text to `rest`.
template <class F>
void Log(LogLevel level, const char* sourceFile, int32_t line, F&& rest) noexcept {
  // Without a module logger no text is built; the handlers still return their HRESULT.
  if (!g_pModuleLogger) return;
  // An exception leaving this noexcept function would end the process, so the try block also
  // covers whatever the lambda throws.
  try {
    LogStream s;
    s << LevelTag(level) << u" " << u"<exception> ";
    rest(s);
    LogWrite(&g_pModuleLogger, s, level, sourceFile, line);
  } catch (...) {
    // Out of memory while building the text: the line is dropped.
  }
}

std::u16string ReadInfo(IErrorInfo* info, HRESULT (IErrorInfo::*get)(BSTR*)) {
  BSTR text = nullptr;
  if (FAILED((info->*get)(&text)) || !text) return std::u16string();
  // The length is the one stored with the BSTR, so zero characters inside the text do not cut it
  // short.
  std::u16string s(text, SysStringLen(text));
  SysFreeString(text);
  return s;
}

}  // namespace

HRESULT CatchLogException(const Exception& e, const char* sourceFile, int32_t line) noexcept {
  Log(LOG_LEVEL_DEBUG, sourceFile, line, [&](LogStream& s) {
    s << u"<exception trace>";
    AppendHResultText(s, e.Result());
  });
  return e.Result();
}

HRESULT CatchComError(const _com_error& e, const char* sourceFile, int32_t line) noexcept {
  IErrorInfo* info = e.ErrorInfo();
  Log(LOG_LEVEL_ERROR, sourceFile, line, [&](LogStream& s) {
    s << u"_com_error" << u"(0x" << hex << e.Error() << u":" << e.ErrorMessage();
    if (info) {
      s << u"<Src=\"" << ReadInfo(info, &IErrorInfo::GetSource) << u"\", Desc=\""
        << ReadInfo(info, &IErrorInfo::GetDescription);
    }
    s << u")";
  });
  // This stands outside Log so that the error information reaches the thread even when nothing is
  // logged. SetErrorInfo keeps a reference of its own, so the local one is released afterwards.
  if (info) {
    SetErrorInfo(0, info);
    info->Release();
  }
  return e.Error();
}

HRESULT CatchStdException(const std::exception& e, const char* sourceFile, int32_t line) noexcept {
  // A std::exception has no numeric code, so the text shows a fixed 0 in its place.
  Log(LOG_LEVEL_ERROR, sourceFile, line,
      [&](LogStream& s) { s << u"std::exception" << u"(0x" << u"0" << u":" << e.what() << u")"; });
  return E_FAIL;
}

HRESULT CatchAtlException(const CAtlException& e, const char* sourceFile, int32_t line) noexcept {
  HRESULT hr = e.m_hr;
  Log(LOG_LEVEL_ERROR, sourceFile, line, [&](LogStream& s) {
    s << u"CAtlException";
    AppendHResultText(s, hr);
  });
  return hr;
}

HRESULT CatchHResult(HRESULT hr, const char* sourceFile, int32_t line) noexcept {
  Log(LOG_LEVEL_ERROR, sourceFile, line, [&](LogStream& s) {
    s << u"HRESULT";
    AppendHResultText(s, hr);
  });
  return hr;
}

HRESULT CatchUnknown(const char* sourceFile, int32_t line) noexcept {
  // The whole text is "[ERR] <exception> unknown".
  Log(LOG_LEVEL_ERROR, sourceFile, line, [](LogStream& s) { s << u"unknown"; });
  return E_FAIL;
}

}  // namespace detail
}  // namespace log4zorv
