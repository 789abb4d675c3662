/*
 * Keeps a malloc'd copy of an exception's text beside its code; for a file error the base
 * constructor stores the caller's text first, then the derived one swaps in the system's.
 */
#include "imagelib/core/TException.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "compat/base/platform.h"
#include "compat/base/text.h"

TException::TException(const char16_t* message, LONG code) : m_code(code) { SetMessage(message); }

TException::~TException() { std::free(m_message); }

void TException::SetMessage(const char16_t* message) {
  std::free(m_message);
  m_message = nullptr;
  if (message == nullptr) return;
  size_t bytes = (compat::WStrLen(message) + 1) * sizeof(char16_t);
  m_message = static_cast<char16_t*>(std::malloc(bytes));
  // If malloc fails the text stays null, so GetMessage returns null while the code stands.
  if (m_message != nullptr) std::memcpy(m_message, message, bytes);
}

TExceptionFile::TExceptionFile(const char16_t* message, LONG code) : TException(message, code) {
  if (code <= 0) return;
  std::u16string text = compat::SystemMessageText(static_cast<HRESULT>(code));
  // A code without a known text keeps the caller's message rather than none at all.
  if (!text.empty()) SetMessage(text.c_str());
}
