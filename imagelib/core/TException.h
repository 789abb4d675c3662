// The exceptions of the stream classes. They are allocated with new and thrown by pointer;
// whoever catches one deletes it.
#pragma once

#include "compat/base/types.h"

class TException {
 public:
  TException(const char16_t* message, LONG code);
  TException(const TException&) = delete;
  TException& operator=(const TException&) = delete;
  virtual ~TException();

  // Null when the exception carries no text.
  const char16_t* GetMessage() const { return m_message; }
  LONG GetCode() const { return m_code; }

 protected:
  void SetMessage(const char16_t* message);

 private:
  char16_t* m_message = nullptr;
  LONG m_code;
};

// A failed file operation. A positive code is a system error code, and the system's text
// for it replaces the given one.
class TExceptionFile : public TException {
 public:
  TExceptionFile(const char16_t* message, LONG code);
};
