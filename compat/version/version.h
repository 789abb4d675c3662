// Module resources from tables compiled into each module, file versions read from a
// module's version section, and the block that goes there.
#pragma once

#include "compat/version/file_version.h"
#include "compat/version/resources.h"
#include "compat/version/version_blob.h"
