// The abstract lock every lock of the image library derives from.
#pragma once

class TSyncObject {
 public:
  TSyncObject() = default;
  TSyncObject(const TSyncObject&) = delete;
  TSyncObject& operator=(const TSyncObject&) = delete;
  virtual ~TSyncObject() = default;

  virtual void Lock() {}
  virtual void Unlock() {}
};
