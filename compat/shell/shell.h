// The stand-in for the platform shell: path functions and folders.
#pragma once

#include "compat/shell/folders.h"
#include "compat/shell/path.h"
