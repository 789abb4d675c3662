/*
 * Looks up entries by name and logs by thread id; the pointers handed out are borrowed and stay
 * owned by the maps.
 */
#include "logging/LogSysRegistry.h"

namespace vnLogSys {

ILog* CLogSysEntry::FindLog(DWORD threadId) const {
  auto it = logs_.find(threadId);
  return it == logs_.end() ? nullptr : it->second.Get();
}

ILog* CLogSysEntry::StoreLog(DWORD threadId, ILog* log) {
  auto owned = Common::CRefPtr<ILog>::Attach(log);
  // When the id is taken, try_emplace leaves owned unmoved, so the new log is released at return.
  auto [it, inserted] = logs_.try_emplace(threadId, std::move(owned));
  return it->second.Get();
}

CLogSysEntry* CLogSysRegistry::Find(const std::u16string& name) const {
  auto it = entries_.find(name);
  return it == entries_.end() ? nullptr : it->second.get();
}

CLogSysEntry* CLogSysRegistry::Add(const std::u16string& name) {
  if (CLogSysEntry* e = Find(name)) return e;
  auto entry = std::make_unique<CLogSysEntry>(name);
  return entries_.emplace(name, std::move(entry)).first->second.get();
}

}  // namespace vnLogSys
