/*
 * Forwards to a Windows critical section; a thread must unlock as often as it locked.
 */
#include "imagelib/platform/TCriticalSection.h"

TCriticalSection::TCriticalSection() { InitializeCriticalSection(&m_section); }

TCriticalSection::~TCriticalSection() { DeleteCriticalSection(&m_section); }

void TCriticalSection::Lock() { EnterCriticalSection(&m_section); }

void TCriticalSection::Unlock() { LeaveCriticalSection(&m_section); }
