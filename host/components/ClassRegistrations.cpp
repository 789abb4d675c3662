/*
 * Registers the three component classes in order and stops at the first failure, whose code it
 * returns; earlier registrations stay in the caller's object.
 */
#include "host/components/ClassRegistrations.h"

#include "host/components/MediaFormat.h"
#include "host/components/NameValue.h"
#include "host/components/ProtocolInfo.h"

namespace haulhost {

HRESULT RegisterHostComponents(ClassRegistrations& registrations) {
  HRESULT hr = registrations.Add<ProtocolInfo>();
  if (SUCCEEDED(hr)) hr = registrations.Add<MediaFormat>();
  if (SUCCEEDED(hr)) hr = registrations.Add<NameValue>();
  return hr;
}

}  // namespace haulhost
