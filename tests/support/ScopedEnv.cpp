/*
 * Saves a variable at construction and restores it at destruction; changes in between go straight
 * to the environment of the whole process.
 */
#include "tests/support/ScopedEnv.h"

#include <stdlib.h>

namespace haulserv::test {

ScopedEnv::ScopedEnv(const char* name) : name_(name) {
  // had_ tells a variable set to empty from one not set.
  if (const char* old = ::getenv(name)) old_ = old, had_ = true;
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : ScopedEnv(name) { Set(value); }

ScopedEnv::~ScopedEnv() {
  if (had_)
    ::setenv(name_.c_str(), old_.c_str(), 1);
  else
    ::unsetenv(name_.c_str());
}

void ScopedEnv::Set(const char* value) const {
  if (value)
    ::setenv(name_.c_str(), value, 1);
  else
    ::unsetenv(name_.c_str());
}

}  // namespace haulserv::test
