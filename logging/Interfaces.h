// The interfaces between the log systems and their outputs. Every object of the library
// is reference counted through the first three slots and starts with the count 1.
#pragma once

#include "compat/base/types.h"

namespace vnLogSys {

class IReference {
 public:
  virtual ~IReference() = default;
  virtual LONG AddRef() = 0;
  virtual LONG Release() = 0;
};

// Not reference counted: its owner destroys it.
class ILockObject {
 public:
  virtual LONG Lock() = 0;
  virtual LONG Unlock() = 0;

 protected:
  ~ILockObject() = default;
};

// A sink. Texts end in a zero character.
class ILogIO : public IReference {
 public:
  virtual LONG Lock() = 0;
  virtual LONG Unlock() = 0;
  virtual LONG WriteLine(const char16_t* text) = 0;
  virtual LONG Write(const char16_t* text) = 0;
  virtual LONG Flush() = 0;
};

// A line writer over one sink.
class ILog : public IReference {
 public:
  virtual LONG Indent() = 0;
  virtual LONG Unindent() = 0;
  virtual LONG WriteAt(const SYSTEMTIME& time, const char16_t* text) = 0;
  virtual LONG Write(const char16_t* text) = 0;
  virtual LONG BeginBlock() = 0;
  virtual LONG EndBlock() = 0;
  virtual LONG GetId() = 0;
};

class ILogFilter : public IReference {
 public:
  virtual HRESULT Check(const char16_t* subject, LONG level) = 0;
  virtual HRESULT HasEntries() = 0;
};

// Each Create operation returns a new object whose one reference is the caller's, or null
// when it cannot be made.
class IOutputLogSystemFactory : public IReference {
 public:
  virtual ILogIO* CreateIO(const char16_t* name) = 0;
  virtual ILog* CreateLog(DWORD threadId, ILogIO* sink) = 0;
  virtual ILog* CreateErrorLog(ILogIO* sink) = 0;
};

// A configuration. Not derived from IReference: the counting slots follow these two.
class ILogSysInfo {
 public:
  virtual IOutputLogSystemFactory* GetFactory() = 0;
  virtual ILogFilter* GetFilter() = 0;

 protected:
  ~ILogSysInfo() = default;
};

}  // namespace vnLogSys
