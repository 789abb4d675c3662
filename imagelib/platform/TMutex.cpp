/*
 * Wraps a Win32 mutex handle for the object's lifetime; a thread that locks it twice must also
 * unlock it twice.
 */
#include "imagelib/platform/TMutex.h"

#include "compat/kernel/kernel.h"

TMutex::TMutex(BOOL initiallyOwned, const char16_t* name)
    : m_handle(CreateMutexW(nullptr, initiallyOwned, name)) {}

TMutex::~TMutex() {
  if (m_handle != nullptr) CloseHandle(m_handle);
}

void TMutex::Lock() {
  if (m_handle != nullptr) WaitForSingleObject(m_handle, INFINITE);
}

void TMutex::Unlock() {
  if (m_handle != nullptr) ReleaseMutex(m_handle);
}
