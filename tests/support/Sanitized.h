// Whether this build runs under the address or thread sanitizer, which reserve far more
// address space than a test's limit allows.
#pragma once

#if defined(__has_feature)
#define HAULSERV_TEST_HAS_FEATURE(name) __has_feature(name)
#else
#define HAULSERV_TEST_HAS_FEATURE(name) 0
#endif

namespace haulserv::test {

#if defined(__SANITIZE_THREAD__) || HAULSERV_TEST_HAS_FEATURE(thread_sanitizer)
// The thread sanitizer's per-thread state (most of a megabyte) is thread-local storage, taken
// from the top of every thread's stack.
constexpr bool kThreadSanitized = true;
#else
constexpr bool kThreadSanitized = false;
#endif

#if defined(__SANITIZE_ADDRESS__) || HAULSERV_TEST_HAS_FEATURE(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = kThreadSanitized;
#endif

}  // namespace haulserv::test
