// The image library fails a bitmap or buffer it has no memory for as it fails a picture it
// cannot make (false, E_FAIL, a palette left black), as its callers rely on. A caller that
// must tell the two apart, a server that answers "try again later" only for a shortage,
// watches the calls it makes on its own thread.
#pragma once

class TImageShortage {
 public:
  TImageShortage() : start_(Count()) {}
  // Whether an allocation of the image library failed on this thread since the watch began.
  bool Happened() const { return Count() != start_; }

  // Where an allocation fails; a size refused by the decode limits is no shortage.
  static void Note();
  // Inside a handler that turns every exception into a plain failure: notes a failed allocation.
  static void NoteIfOutOfMemory() noexcept;

 private:
  static unsigned Count();
  unsigned start_;
};
