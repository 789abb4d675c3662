// Every interface the library and its host share.
#pragma once

#include "idl/ExportTarget.h"
#include "idl/Haulserv.h"
#include "idl/HttpSvrLib.h"
#include "idl/MediaFormat.h"
#include "idl/NameValue.h"
#include "idl/ProtocolInfo.h"
#include "idl/ResponseHook.h"
#include "idl/TranscodeHost.h"
