// One lazily created record of type T per thread. The records belong to the TTLS object, not
// to their threads: a record lives until the object is destroyed or until its thread gives it
// back with ReleaseCurrent.
#pragma once

#include <algorithm>
#include <cstring>
#include <new>
#include <type_traits>
#include <vector>

#include "compat/kernel/kernel.h"
#include "imagelib/platform/TCriticalSection.h"
#include "imagelib/platform/TSingleLock.h"

inline constexpr DWORD kTlsZeroFill = 1;

template <typename T>
class TTLS {
 public:
  explicit TTLS(DWORD flags = 0) : m_index(TLS_OUT_OF_INDEXES), m_flags(flags) {}
  TTLS(const TTLS&) = delete;
  TTLS& operator=(const TTLS&) = delete;

  virtual ~TTLS() {
    for (T* record : m_records) delete record;
    m_records.clear();
    if (m_index != TLS_OUT_OF_INDEXES) TlsFree(m_index);
  }

  // The calling thread's record, made on first use; null when no TLS index can be had (the
  // next call tries again).
  T* Get() {
    DWORD index;
    {
      TSingleLock lock(m_lock);
      if (m_index == TLS_OUT_OF_INDEXES) m_index = TlsAlloc();
      index = m_index;
    }
    if (index == TLS_OUT_OF_INDEXES) return nullptr;
    if (T* record = static_cast<T*>(TlsGetValue(index))) return record;
    return CreateCurrent(index);
  }

  // Frees the calling thread's record, so that its next Get starts afresh.
  void ReleaseCurrent() {
    TSingleLock lock(m_lock);
    if (m_index == TLS_OUT_OF_INDEXES) return;
    T* record = static_cast<T*>(TlsGetValue(m_index));
    if (record == nullptr) return;
    auto it = std::find(m_records.begin(), m_records.end(), record);
    if (it != m_records.end()) m_records.erase(it);
    delete record;
    TlsSetValue(m_index, nullptr);
  }

  // Every record handed out and not yet released; for inspection under the caller's care.
  size_t GetRecordCount() {
    TSingleLock lock(m_lock);
    return m_records.size();
  }

 private:
  T* CreateCurrent(DWORD index) {
    T* record = new (std::nothrow) T();
    if (record == nullptr) return nullptr;
    if constexpr (std::is_trivially_copyable_v<T>) {
      if (m_flags & kTlsZeroFill) std::memset(static_cast<void*>(record), 0, sizeof(T));
    }
    if (!TlsSetValue(index, record)) {
      delete record;
      return nullptr;
    }
    TSingleLock lock(m_lock);
    m_records.push_back(record);
    return record;
  }

  std::vector<T*> m_records;
  DWORD m_index;
  DWORD m_flags;
  TCriticalSection m_lock;
};
