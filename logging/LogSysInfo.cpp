/*
 * Keeps the subjects and levels to be logged and the factory that makes the outputs. Check and
 * AddFilter share one search, which walks the entries in the order they were added under the
 * filter's lock. The getters add a reference that the caller must release.
 */
#include "logging/LogSysInfo.h"

#include <new>

#include "compat/base/hresult.h"
#include "logging/NullFactory.h"

namespace vnLogSys {

// The caller must hold lock_, and the pointer is good only until the vector next grows. Both
// bounds are inclusive, and a null subject equals an empty one.
CLogSysInfo::COutputLogState::Entry* CLogSysInfo::COutputLogState::FindLocked(const char16_t* subject,
                                                                              LONG level) {
  std::u16string_view s = subject ? subject : u"";
  for (Entry& e : entries_)
    if (e.subject == s && e.minimum <= level && level <= e.maximum) return &e;
  return nullptr;
}

HRESULT CLogSysInfo::COutputLogState::Check(const char16_t* subject, LONG level) {
  Common::CAutoLock hold(lock_);
  return FindLocked(subject, level) ? S_OK : E_FAIL;
}

HRESULT CLogSysInfo::COutputLogState::HasEntries() {
  Common::CAutoLock hold(lock_);
  return entries_.empty() ? E_FAIL : S_OK;
}

LONG CLogSysInfo::COutputLogState::AddFilter(const char16_t* subject, LONG minimum, LONG maximum) {
  Common::CAutoLock hold(lock_);
  // With an entry ("Net", 1, 5), adding ("Net", 0, 3) finds it because 3 lies in 1 to 5, and its
  // range becomes 0 to 3. Adding ("Net", 1, 8) instead appends a second entry, as 8 lies outside.
  if (Entry* e = FindLocked(subject, maximum)) {
    e->minimum = minimum;
    e->maximum = maximum;
    return 0;
  }
  try {
    entries_.push_back(Entry{subject ? subject : u"", minimum, maximum});
  } catch (...) {
    // Out of memory: the filter is not added, as if the file had not named it.
  }
  return 0;
}

// A failed allocation leaves a null member instead of throwing, hence the null checks in the other
// methods.
CLogSysInfo::CLogSysInfo()
    : filter_(new (std::nothrow) COutputLogState),
      factory_(new (std::nothrow) Null::COutputLogSystemFactory) {}

CLogSysInfo::~CLogSysInfo() {
  if (filter_) filter_->Release();
  if (factory_) factory_->Release();
}

IOutputLogSystemFactory* CLogSysInfo::GetFactory() {
  if (factory_) factory_->AddRef();
  return factory_;
}

ILogFilter* CLogSysInfo::GetFilter() {
  if (filter_) filter_->AddRef();
  return filter_;
}

void CLogSysInfo::SetFactory(IOutputLogSystemFactory* factory) {
  if (factory_) factory_->Release();
  factory_ = factory;
}

}  // namespace vnLogSys
