// The module object of the test program, as every module that uses the class library has one.
#include "compat/atl/atl.h"

namespace {
class TestProgramModule : public CAtlModuleT<TestProgramModule> {};
TestProgramModule g_module;
}  // namespace
