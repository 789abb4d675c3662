// The stand-in for the platform kernel: handles, files, file mappings, synchronisation,
// thread-local storage, the thread locale, time, process facts, modules, drives and debug output.
#pragma once

#include "compat/base/hresult.h"
#include "compat/base/platform.h"
#include "compat/base/types.h"
#include "compat/kernel/debug.h"
#include "compat/kernel/drives.h"
#include "compat/kernel/files.h"
#include "compat/kernel/handles.h"
#include "compat/kernel/locale.h"
#include "compat/kernel/mapping.h"
#include "compat/kernel/modules.h"
#include "compat/kernel/process.h"
#include "compat/kernel/sync.h"
#include "compat/kernel/sysinfo.h"
#include "compat/kernel/systime.h"
#include "compat/kernel/threads.h"
#include "compat/kernel/tls.h"
