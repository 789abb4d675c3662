// Sets (or, with a null value, removes) an environment variable for the life of the object,
// and puts back what was there before.
#pragma once

#include <string>

namespace haulserv::test {

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value);
  // Leaves the value as it is, to be changed with Set.
  explicit ScopedEnv(const char* name);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  // Changes the value again; the destructor still restores the one from before the object.
  void Set(const char* value) const;

 private:
  std::string name_, old_;
  bool had_ = false;
};

}  // namespace haulserv::test
