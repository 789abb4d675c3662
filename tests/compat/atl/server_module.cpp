// A small server library built on the class library: one module object, an object map of two
// classes, registry scripts and the four exports, as a real server library has them.
#include "compat/atl/atl.h"
#include "compat/version/resources.h"
#include "tests/compat/atl/server_module.h"

namespace {

// Kept as resources, as a server library keeps its scripts: this one in UTF-16 with its
// byte-order mark, the next in UTF-8.
const char16_t kAppIdScript[] = u"\uFEFF" uR"(HKCR
{
	NoRemove AppID
	{
		'%APPID%' = s 'AtlTest'
		'AtlTestServer.DLL'
		{
			val AppID = s '%APPID%'
		}
	}
})";

// The dash and the Ü in the first class name take more than one byte in UTF-8, so reading this
// script byte by byte as characters would garble the name.
const char kThingScript[] = R"(HKCR
{
	AtlTest.Thing.1 = s 'Thing Class – Ünicode'
	{
		CLSID = s '{5A6B7C8D-9E0F-4A1B-8C2D-3E4F5A6B7C8D}'
	}
	AtlTest.Thing = s 'Thing Class'
	{
		CLSID = s '{5A6B7C8D-9E0F-4A1B-8C2D-3E4F5A6B7C8D}'
		CurVer = s 'AtlTest.Thing.1'
	}
	NoRemove CLSID
	{
		ForceRemove {5A6B7C8D-9E0F-4A1B-8C2D-3E4F5A6B7C8D} = s 'Thing Class'
		{
			ProgID = s 'AtlTest.Thing.1'
			VersionIndependentProgID = s 'AtlTest.Thing'
			InprocServer32 = s '%MODULE%'
			{
				val ThreadingModel = s 'Both'
			}
			val AppID = s '%APPID%'
		}
	}
})";

// Goes to its class directly as a string, without a resource. It needs just the %MODULE%
// replacement.
const char16_t kOtherScript[] = uR"(HKCR
{
	NoRemove CLSID
	{
		ForceRemove {6B7C8D9E-0F1A-4B2C-9D3E-4F5A6B7C8D9E} = s 'Other Class'
		{
			InprocServer32 = s '%MODULE%'
		}
	}
})";

// These numbers tie the entries in kResources to the registry macros in the classes below, so both
// places must use the same constant.
constexpr WORD kAppIdResource = 101;
constexpr WORD kThingResource = 102;

// Sizes are in bytes and leave out the terminating zero, which sizeof counts: two bytes for the
// char16_t script, one for the char script. The byte-order mark is part of the first size.
const compat::ModuleResource kResources[] = {
    {u"REGISTRY", MAKEINTRESOURCEW(kAppIdResource), kAppIdScript, DWORD(sizeof kAppIdScript - sizeof(char16_t))},
    {u"REGISTRY", MAKEINTRESOURCEW(kThingResource), kThingScript, DWORD(sizeof kThingScript - 1)},
};
// Static objects in one file are built in the order they are declared, so the table is there
// before the registration takes it, and both come before g_module.
const compat::ModuleResourceTable kResourceTable{kResources, {}};
const compat::ModuleResourceRegistration kResourceRegistration(kResourceTable);

// Aggregates the free-threaded marshaler: FinalConstruct creates it with this object's controlling
// unknown as the outer one, and the COM map passes requests for IMarshal on to it.
class CThing : public CComObjectRootEx<CComMultiThreadModel>,
               public CComCoClass<CThing, &atltest::CLSID_Thing>,
               public atltest::IThing {
 public:
  DECLARE_REGISTRY_RESOURCEID(kThingResource)
  BEGIN_COM_MAP(CThing)
  COM_INTERFACE_ENTRY(atltest::IThing)
  COM_INTERFACE_ENTRY_AGGREGATE(IID_IMarshal, m_marshaler.p)
  END_COM_MAP()
  DECLARE_GET_CONTROLLING_UNKNOWN()

  HRESULT FinalConstruct() { return CoCreateFreeThreadedMarshaler(GetControllingUnknown(), &m_marshaler.p); }
  // Lets go of the inner object while the outer one is still whole, before its destructor runs.
  void FinalRelease() { m_marshaler.Release(); }
  LONG ModuleLocks() override { return _pAtlModule->GetLockCount(); }

  CComPtr<IUnknown> m_marshaler;
};

// The counterpart to CThing: no marshaler, no aggregation, and a script held as a string instead
// of a resource.
class COther : public CComObjectRootEx<CComMultiThreadModel>,
               public CComCoClass<COther, &atltest::CLSID_Other>,
               public atltest::IThing {
 public:
  DECLARE_REGISTRY_SCRIPT(kOtherScript)
  DECLARE_NOT_AGGREGATABLE(COther)
  BEGIN_COM_MAP(COther)
  COM_INTERFACE_ENTRY(atltest::IThing)
  END_COM_MAP()
  LONG ModuleLocks() override { return _pAtlModule->GetLockCount(); }
};

BEGIN_OBJECT_MAP(ObjectMap)
OBJECT_ENTRY(atltest::CLSID_Thing, CThing)
OBJECT_ENTRY(atltest::CLSID_Other, COther)
END_OBJECT_MAP()

class CTestServerModule : public CAtlDllModuleT<CTestServerModule> {
 public:
  // The object map must be declared above, as the module gets it here.
  CTestServerModule() : CAtlDllModuleT<CTestServerModule>(ObjectMap) {}
  DECLARE_REGISTRY_APPID_RESOURCEID(kAppIdResource, "{7C8D9E0F-1A2B-4C3D-8E4F-5A6B7C8D9E0F}")
};

CTestServerModule g_module;

}  // namespace

// C linkage keeps the plain name that a loader looks up, and default visibility keeps the symbol
// exported when the library is built with hidden symbols.
#define EXPORT extern "C" __attribute__((visibility("default")))

EXPORT HRESULT DllCanUnloadNow() { return g_module.DllCanUnloadNow(); }
EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
  return g_module.DllGetClassObject(rclsid, riid, ppv);
}
// FALSE leaves type library registration out; the same goes for unregistering.
EXPORT HRESULT DllRegisterServer() { return g_module.DllRegisterServer(FALSE); }
EXPORT HRESULT DllUnregisterServer() { return g_module.DllUnregisterServer(FALSE); }
