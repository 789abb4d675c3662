// A module with a resource table of its own, loaded by the resource tests.
#include <string>

#include "compat/version/resources.h"

namespace {

const unsigned char kPicture[] = {0x89, 'P', 'N', 'G', 1, 2, 3};
const char kScript[] = "HKCR { NoRemove CLSID }";
// Longer than 255 units, so a 256-unit buffer cuts it and a 512-unit buffer doesn't.
const std::u16string kLong(300, u'w');

// The script's size leaves out its terminating null. The bitmap shares the picture bytes but
// counts 4 of 7, so a lookup must carry the entry's own size.
const compat::ModuleResource kResources[] = {
    {u"PNG", MAKEINTRESOURCEW(101), kPicture, sizeof kPicture},
    {u"REGISTRY", MAKEINTRESOURCEW(102), kScript, sizeof kScript - 1},
    {RT_BITMAP, u"Logo", kPicture, 4},
    {RT_RCDATA, u"#7", nullptr, 0},
};
const compat::ModuleString kStrings[] = {{100, u"Haulserv"}, {200, kLong}};
const compat::ModuleResourceTable kTable{kResources, kStrings};
const compat::ModuleResourceRegistration kRegistration(kTable);

}  // namespace

extern "C" HMODULE ResourceModuleHandle() { return kRegistration.Module(); }
