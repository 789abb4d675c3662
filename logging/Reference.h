// The reference-counting base of the library's classes and a small owning pointer.
#pragma once

#include <utility>

#include "compat/base/platform.h"
#include "compat/base/types.h"

namespace vnLogSys {
namespace Common {

// Implements AddRef and Release of I over a signed 32-bit count that starts at 1 (the
// creator's reference); the object deletes itself when the count reaches 0. When I has
// no counting slots of its own (ILogSysInfo), these become its next slots.
template <class I>
class CReference : public I {
 public:
  CReference() = default;
  CReference(const CReference&) = delete;
  CReference& operator=(const CReference&) = delete;

  virtual ~CReference() = default;
  virtual LONG AddRef() { return InterlockedIncrement(&count_); }
  virtual LONG Release() {
    LONG n = InterlockedDecrement(&count_);
    if (n == 0) delete this;
    return n;
  }

 private:
  LONG volatile count_ = 1;
};

// Owns one reference.
template <class T>
class CRefPtr {
 public:
  CRefPtr() = default;
  // Takes over a reference the caller already owns.
  static CRefPtr Attach(T* p) {
    CRefPtr r;
    r.p_ = p;
    return r;
  }
  // Adds a reference of its own.
  static CRefPtr Share(T* p) {
    if (p) p->AddRef();
    return Attach(p);
  }
  CRefPtr(const CRefPtr& o) : p_(o.p_) {
    if (p_) p_->AddRef();
  }
  CRefPtr(CRefPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  CRefPtr& operator=(CRefPtr o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~CRefPtr() { Reset(); }

  void Reset() {
    if (T* p = std::exchange(p_, nullptr)) p->Release();
  }
  T* Get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

}  // namespace Common
}  // namespace vnLogSys
