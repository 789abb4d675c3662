// File versions read from a module's version section, and the blob that goes there.
#pragma once

#include "compat/version/file_version.h"
#include "compat/version/version_blob.h"
