/*
 * Wraps a Win32 semaphore handle: Lock waits for a count above zero and takes one, and Unlock,
 * from any thread, gives one back.
 */
#include "imagelib/platform/TSemaphore.h"

#include "compat/kernel/kernel.h"

TSemaphore::TSemaphore(LONG initialCount, LONG maximumCount, const char16_t* name)
    : m_handle(CreateSemaphoreW(nullptr, initialCount, maximumCount, name)) {}

TSemaphore::~TSemaphore() {
  if (m_handle != nullptr) CloseHandle(m_handle);
}

void TSemaphore::Lock() {
  if (m_handle != nullptr) WaitForSingleObject(m_handle, INFINITE);
}

void TSemaphore::Unlock() {
  if (m_handle != nullptr) ReleaseSemaphore(m_handle, 1, nullptr);
}
