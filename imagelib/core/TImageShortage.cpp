#include "imagelib/core/TImageShortage.h"

#include <new>

namespace {

// A count rather than a flag: watches may nest, and none has to clear it.
thread_local unsigned t_shortages = 0;

}  // namespace

void TImageShortage::Note() { ++t_shortages; }

void TImageShortage::NoteIfOutOfMemory() noexcept {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    Note();
  } catch (...) {
  }
}

unsigned TImageShortage::Count() { return t_shortages; }
