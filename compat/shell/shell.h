// The stand-in for the platform shell: path functions, folders, the shell namespace, special
// folders, shell links and opening documents.
#pragma once

#include "compat/shell/folders.h"
#include "compat/shell/idlist.h"
#include "compat/shell/path.h"
#include "compat/shell/shell_execute.h"
#include "compat/shell/shell_folder.h"
#include "compat/shell/shell_link.h"
#include "compat/shell/special_folders.h"
