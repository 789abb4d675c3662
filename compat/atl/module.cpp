/*
 * Implements the module object that a COM server shares through _pAtlModule. The constructor
 * prepares the static-data lock, finds the handle of its own module and publishes the object; that
 * handle later supplies the path and the resources for registration. A registry resource is
 * decoded to UTF-16 and passed to UpdateRegistryFromScript, which loads the replacements into a
 * registrar before running the script. Term drops the cached table and the lock.
 */
#include "compat/atl/module.h"

#include <string>
#include <string_view>

#include "compat/base/platform.h"
#include "compat/com/runtime.h"
#include "compat/base/utf.h"
#include "compat/kernel/modules.h"
#include "compat/version/resources.h"

CAtlModule* _pAtlModule = nullptr;

namespace {

// Doubles the buffer from 512 characters until the path fits. A result that fills the buffer to
// its last character or beyond may be cut short, so it is retried; after 131072 characters the
// result is empty, as on failure.
std::u16string ModulePath(HMODULE module) {
  std::u16string path(512, u'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(module, path.data(), DWORD(path.size()));
    if (n == 0) return {};
    if (n < path.size() - 1) {
      path.resize(n);
      return path;
    }
    if (path.size() > 65536) return {};
    path.resize(path.size() * 2);
  }
}

}  // namespace

CAtlModule::CAtlModule() noexcept : m_nLockCnt(0), m_bInitFailed(false), m_pGIT(nullptr), m_hInst(nullptr) {
  if (FAILED(m_csStaticDataInitAndTypeInfo.Init())) m_bInitFailed = true;
  // The module holding this very variable is the one the class library is linked into.
  HMODULE self = nullptr;
  // The handle is taken without adding a reference, so there is nothing to free later.
  if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                         reinterpret_cast<LPCWSTR>(&_pAtlModule), &self))
    m_hInst = self;
  _pAtlModule = this;
}

CAtlModule::~CAtlModule() {
  Term();
  // A module object constructed later may have replaced the pointer, which must then stay.
  if (_pAtlModule == this) _pAtlModule = nullptr;
}

LONG CAtlModule::Lock() { return InterlockedIncrement(&m_nLockCnt); }

LONG CAtlModule::Unlock() { return InterlockedDecrement(&m_nLockCnt); }

// Adding 0 reads the count atomically without changing it.
LONG CAtlModule::GetLockCount() { return InterlockedExchangeAdd(&m_nLockCnt, 0); }

HRESULT CAtlModule::GetGITPtr(IGlobalInterfaceTable** ppGIT) {
  if (!ppGIT) return E_POINTER;
  *ppGIT = nullptr;
  if (m_bInitFailed) return E_UNEXPECTED;
  // Held across both the test and the creation, so two first callers cannot each make a table.
  CComCritSecLock<CComCriticalSection> lock(m_csStaticDataInitAndTypeInfo);
  if (!m_pGIT) {
    HRESULT hr = CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IGlobalInterfaceTable, reinterpret_cast<void**>(&m_pGIT));
    if (FAILED(hr)) {
      m_pGIT = nullptr;
      return hr;
    }
  }
  // The module keeps its own reference until Term; this one is the caller's to release.
  m_pGIT->AddRef();
  *ppGIT = m_pGIT;
  return S_OK;
}

HRESULT CAtlModule::UpdateRegistryFromScript(LPCOLESTR script, BOOL bRegister, const _ATL_REGMAP_ENTRY* pMapEntries) {
  if (!script) return E_INVALIDARG;
  std::u16string path = ModulePath(m_hInst);
  if (path.empty()) return E_FAIL;
  std::u16string quoted;
  for (char16_t c : path) {
    quoted.push_back(c);
    // A path such as C:\it's becomes C:\it''s, so the quote does not end a quoted string in the
    // script.
    if (c == u'\'') quoted.push_back(u'\'');
  }
  CRegObject registrar;
  HRESULT hr = registrar.AddReplacement(u"MODULE", quoted.c_str());
  if (SUCCEEDED(hr)) hr = registrar.AddReplacement(u"MODULE_RAW", path.c_str());
  if (SUCCEEDED(hr)) hr = AddCommonRGSReplacements(&registrar);
  for (const _ATL_REGMAP_ENTRY* e = pMapEntries; SUCCEEDED(hr) && e && e->szKey; ++e)
    hr = registrar.AddReplacement(e->szKey, e->szData);
  if (FAILED(hr)) return hr;
  return bRegister ? registrar.StringRegister(script) : registrar.StringUnregister(script);
}

HRESULT CAtlModule::UpdateRegistryFromResource(UINT nResID, BOOL bRegister, const _ATL_REGMAP_ENTRY* pMapEntries) {
  // The cast to WORD would otherwise wrap a larger number: 0x10001 would load resource 1.
  if (nResID > 0xFFFF) return E_INVALIDARG;
  HRSRC res = FindResourceW(m_hInst, MAKEINTRESOURCEW(WORD(nResID)), u"REGISTRY");
  if (!res) {
    DWORD err = GetLastError();
    return HRESULT_FROM_WIN32(err ? err : ERROR_RESOURCE_NAME_NOT_FOUND);
  }
  HGLOBAL data = LoadResource(m_hInst, res);
  const auto* bytes = static_cast<const unsigned char*>(LockResource(data));
  DWORD size = SizeofResource(m_hInst, res);
  if (!bytes) return HRESULT_FROM_WIN32(ERROR_RESOURCE_DATA_NOT_FOUND);
  std::u16string script;
  if (size >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
    // The low byte comes first, so 41 00 gives 0x0041; an odd byte at the end is dropped.
    for (DWORD i = 2; i + 1 < size; i += 2) script.push_back(char16_t(bytes[i] | (bytes[i + 1] << 8)));
  } else {
    size_t skip = (size >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) ? 3 : 0;
    auto text = compat::Utf8ToUtf16Strict(
        std::string_view(reinterpret_cast<const char*>(bytes) + skip, size - skip));
    if (!text) return DISP_E_EXCEPTION;
    script = std::move(*text);
  }
  // The script ends at its first zero character, as a resource may be stored with one.
  script.resize(std::char_traits<char16_t>::length(script.c_str()));
  return UpdateRegistryFromScript(script.c_str(), bRegister, pMapEntries);
}

void CAtlModule::Term() {
  if (m_pGIT) {
    m_pGIT->Release();
    // Term can run again from the destructor after an explicit call, and must not release the
    // table twice.
    m_pGIT = nullptr;
  }
  m_csStaticDataInitAndTypeInfo.Term();
}
