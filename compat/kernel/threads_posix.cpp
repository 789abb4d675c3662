/*
 * Starts detached threads through pthreads, which let the stack size be set. The body is moved to
 * the heap, and the pointer passes from StartDetachedThread to RunBody, which runs and frees it.
 */
#include "compat/kernel/threads.h"

#include <cxxabi.h>
#include <pthread.h>
#include <unistd.h>

#include <climits>
#include <memory>
#include <new>

namespace compat {

namespace {

void* RunBody(void* arg) {
  std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(arg));
  try {
    (*body)();
  } catch (abi::__forced_unwind&) {
    throw;  // a cancelled thread must unwind to its end
  } catch (...) {
    // A body's failure ends its own thread, not the process.
  }
  return nullptr;
}

size_t StackSizeFor(size_t wanted) {
  const size_t least = static_cast<size_t>(PTHREAD_STACK_MIN);
  size_t size = wanted < least ? least : wanted;
  long page = sysconf(_SC_PAGESIZE);
  // With 4096-byte pages, 100000 becomes 25 pages, or 102400 bytes.
  if (page > 0) size = (size + page - 1) / page * page;
  return size;
}

}  // namespace

bool StartDetachedThread(size_t stackBytes, std::function<void()> body) {
  if (!body) return false;
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  bool ok = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED) == 0;
  if (ok && stackBytes) ok = pthread_attr_setstacksize(&attr, StackSizeFor(stackBytes)) == 0;
  auto* owned = new (std::nothrow) std::function<void()>(std::move(body));
  if (!owned) ok = false;
  pthread_t thread;
  if (ok) ok = pthread_create(&thread, &attr, RunBody, owned) == 0;
  pthread_attr_destroy(&attr);
  // Once the thread exists, RunBody owns the body and may already have freed it; it is deleted
  // here just when no thread was started.
  if (!ok) delete owned;
  return ok;
}

}  // namespace compat
