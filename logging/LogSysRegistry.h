// The process-wide registry of log-system names: per name one sink and, per thread, one
// debug log. Used only under the library lock; entries live until the module unloads.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "logging/Interfaces.h"
#include "logging/Reference.h"

namespace vnLogSys {

class CLogSysEntry {
 public:
  explicit CLogSysEntry(std::u16string name) : name_(std::move(name)) {}

  const std::u16string& Name() const { return name_; }
  ILogIO* Sink() const { return sink_.Get(); }
  void SetSink(ILogIO* sink) { sink_ = Common::CRefPtr<ILogIO>::Attach(sink); }
  // The log stored for a thread id, or null.
  ILog* FindLog(DWORD threadId) const;
  // Takes over the caller's reference. When a log is stored under that id already, the
  // new one is released and the stored one kept; returns the log now stored. May throw
  // std::bad_alloc (the log is released then).
  ILog* StoreLog(DWORD threadId, ILog* log);

 private:
  std::u16string name_;
  Common::CRefPtr<ILogIO> sink_;
  std::map<DWORD, Common::CRefPtr<ILog>> logs_;
};

class CLogSysRegistry {
 public:
  CLogSysEntry* Find(const std::u16string& name) const;
  // The entry of that name, added without a sink when missing. May throw std::bad_alloc.
  CLogSysEntry* Add(const std::u16string& name);

 private:
  std::map<std::u16string, std::unique_ptr<CLogSysEntry>> entries_;
};

}  // namespace vnLogSys
