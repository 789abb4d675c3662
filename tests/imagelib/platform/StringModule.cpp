// A loadable module with a string table, for the string loaders.
#include <string>

#include "compat/version/resources.h"

namespace {

const std::u16string k254(254, u'a'), k255(255, u'b'), k300(300, u'c'), k511(511, u'd');

const compat::ModuleString kStrings[] = {
    {1, u"short"}, {2, k254}, {3, k255}, {4, k300}, {5, k511}, {6, u""},
};

const compat::ModuleResourceTable kTable{{}, kStrings};
compat::ModuleResourceRegistration g_registration(kTable);

}  // namespace
