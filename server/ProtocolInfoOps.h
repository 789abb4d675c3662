// The operations on protocolInfo descriptors with which the capability list folds formats
// that differ only in what a client need not know. Failures are raised (a failing call on a
// descriptor as a _com_error).
#pragma once

#include "compat/atl/atl.h"
#include "idl/ProtocolInfo.h"
#include "server/FormatList.h"

// A new descriptor with every field of the source; the fourth field is copied last, so the
// clone's is the source's whatever the other puts made of it.
CComPtr<IProtocolInfo> CloneProtocolInfo(IProtocolInfo* source);

// Same protocol, network and content format, and the same profile, which must not be empty:
// descriptors without a profile are never the same.
bool IsSameProtocolInfo(IProtocolInfo* a, IProtocolInfo* b);

// Folds the source's operations, play speeds, conversion indicator and flags into the
// destination; its fourth field is left for the descriptor to remake.
void MergeProtocolInfo(IProtocolInfo* source, IProtocolInfo* destination);

// Whether one element of the array of VARIANT, converted to text, equals the text exactly.
bool IsStringInArray(BSTR text, SAFEARRAY* list);

// One entry per group of entries with the same descriptor (IsSameProtocolInfo), at the
// position and with the media format of the group's first member, its descriptor a clone
// with the group merged into it. The given descriptors are never changed.
FormatList MergeFormatList(FormatList formats);
