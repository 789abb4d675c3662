// A module with pictures among its resources, loaded by the image-source tests.
#include "compat/version/resources.h"

namespace {

// A 2 x 1 picture of the tests' own format.
const unsigned char kPicture[] = {'T', 'I', 'M', 'G', 2, 0, 1, 0, 24, 1, 2, 3, 4, 5, 6};

const compat::ModuleResource kResources[] = {
    {u"TESTIMG", MAKEINTRESOURCEW(101), kPicture, sizeof kPicture},
    {u"TESTIMG", u"NAMED", kPicture, sizeof kPicture},
    {RT_RCDATA, MAKEINTRESOURCEW(102), kPicture, sizeof kPicture},  // not of the format's type
    {u"TESTIMG", MAKEINTRESOURCEW(103), kPicture, 0},
};
const compat::ModuleResourceTable kTable{kResources, {}};
const compat::ModuleResourceRegistration kRegistration(kTable);

}  // namespace
