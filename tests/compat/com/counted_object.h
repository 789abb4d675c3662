// A small COM object for the tests: counts its references and says when it is gone.
#pragma once

#include <atomic>

#include "compat/com/com.h"
#include "tests/support/CountedObject.h"

namespace comtest {

struct IProbe : IUnknown {
  static constexpr IID kIid = compat::MakeGuid("{5C1B7E2A-9D34-4F0E-8A61-3B2C4D5E6F70}");
  virtual int Value() = 0;
};

class CountedObject final : public haulserv::test::CountedObject<IProbe> {
 public:
  explicit CountedObject(int value = 0, std::atomic<int>* destroyed = nullptr)
      : value_(value), destroyed_(destroyed) {}

  int Value() override { return value_; }

 private:
  ~CountedObject() override {
    if (destroyed_) ++*destroyed_;
  }
  int value_;
  std::atomic<int>* destroyed_;
};

}  // namespace comtest
