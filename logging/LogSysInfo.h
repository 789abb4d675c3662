// The built-in configuration: a filter of (subject, level range) entries and a factory.
// A new one admits nothing and holds the null factory.
#pragma once

#include <string>
#include <vector>

#include "logging/CriticalSection.h"
#include "logging/Interfaces.h"
#include "logging/Reference.h"

namespace vnLogSys {

class CLogSysInfo : public Common::CReference<ILogSysInfo> {
 public:
  class COutputLogState : public Common::CReference<ILogFilter> {
   public:
    // S_OK when the first entry of this subject (compared exactly) whose range holds
    // the level exists, else E_FAIL.
    HRESULT Check(const char16_t* subject, LONG level) override;
    HRESULT HasEntries() override;
    // An entry of the same subject whose range holds the new maximum takes the new range;
    // otherwise the range is appended.
    LONG AddFilter(const char16_t* subject, LONG minimum, LONG maximum);

   private:
    struct Entry {
      std::u16string subject;
      LONG minimum;
      LONG maximum;
    };
    Entry* FindLocked(const char16_t* subject, LONG level);

    std::vector<Entry> entries_;
    Common::CCriticalSection lock_;
  };

  CLogSysInfo();
  ~CLogSysInfo() override;

  // Each with a reference added for the caller; null only when the default objects
  // could not be allocated.
  IOutputLogSystemFactory* GetFactory() override;
  ILogFilter* GetFilter() override;

  COutputLogState* Filter() const { return filter_; }
  // Takes over the caller's reference and releases the old factory.
  void SetFactory(IOutputLogSystemFactory* factory);

 private:
  COutputLogState* filter_ = nullptr;
  IOutputLogSystemFactory* factory_ = nullptr;
};

}  // namespace vnLogSys
