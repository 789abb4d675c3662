// A module with one function, so that it has code as well as its version.
extern "C" int StampedModuleAnswer() { return 42; }
