/*
 * Keeps COM initialised per thread by counting, and creates objects straight from library files.
 * Initialize sets up the thread's record, the getters cache shell interfaces in it on demand, and
 * the last matching Uninitialize releases them, closes COM and drops the record. Modules that
 * supplied an object go into one list shared by the threads, which is emptied by FreeLoadedModules
 * or at static destruction.
 */
#include "imagelib/platform/TCOM.h"

#include <vector>

#include "compat/kernel/kernel.h"
#include "imagelib/platform/TCriticalSection.h"
#include "imagelib/platform/TSingleLock.h"
#include "imagelib/platform/TTLS.h"

namespace {

class LoadedModules {
 public:
  ~LoadedModules() { FreeAll(); }
  void Add(HMODULE module) {
    TSingleLock hold(m_lock);
    m_modules.push_back(module);
  }
  void FreeAll() {
    std::vector<HMODULE> modules;
    {
      TSingleLock hold(m_lock);
      // Taking the list out under the lock and freeing it outside keeps the libraries' unload code
      // from running with the lock held; a second call finds an empty list.
      modules.swap(m_modules);
    }
    for (HMODULE m : modules) FreeLibrary(m);
  }

 private:
  TCriticalSection m_lock;
  std::vector<HMODULE> m_modules;
};

struct ComGlobals {
  // Destroyed in reverse: the kept modules go first, then the records.
  TTLS<TCOM::com_data> comData{kTlsZeroFill};
  LoadedModules loadedComModules;
};

ComGlobals& Globals() {
  static ComGlobals globals;
  return globals;
}

}  // namespace

int TCOM::Initialize(bool multiThreaded) {
  com_data* data = Globals().comData.Get();
  if (data == nullptr) return 0;
  // Only the step from 0 to 1 goes on. A nested call just counts, and its multiThreaded argument
  // has no effect.
  if (data->initCount++ > 0) return 1;
  data->malloc = nullptr;
  data->desktopFolder = nullptr;
  // The runtime always offers CoInitializeEx here, so there is no need to look it up in a
  // system library first.
  HRESULT hr = multiThreaded ? CoInitializeEx(nullptr, COINIT_MULTITHREADED) : CoInitialize(nullptr);
  // A failure, such as a thread already set to the other threading model, must not be balanced by
  // CoUninitialize; S_FALSE is a success and must be.
  data->comInitialized = SUCCEEDED(hr) ? TRUE : FALSE;
  return 1;
}

int TCOM::Uninitialize() {
  ComGlobals& g = Globals();
  com_data* data = g.comData.Get();
  if (data == nullptr) return 0;
  // Compares the count before the decrement: 2 to 1 returns here, 1 to 0 goes on to the teardown.
  if (data->initCount-- != 1) return 1;
  // Both interfaces go before CoUninitialize, which may unload the code behind them.
  if (data->malloc != nullptr) data->malloc->Release();
  if (data->desktopFolder != nullptr) data->desktopFolder->Release();
  if (data->comInitialized) CoUninitialize();
  // The record is gone after this, so data must not be used any more.
  g.comData.ReleaseCurrent();
  return 1;
}

IMalloc* TCOM::GetMalloc() {
  com_data* data = Globals().comData.Get();
  if (data == nullptr) return nullptr;
  // Resetting to null on failure lets the next call try again.
  if (data->malloc == nullptr && FAILED(SHGetMalloc(&data->malloc))) data->malloc = nullptr;
  return data->malloc;
}

IShellFolder* TCOM::GetDesktopFolder() {
  com_data* data = Globals().comData.Get();
  if (data == nullptr) return nullptr;
  if (data->desktopFolder == nullptr && FAILED(SHGetDesktopFolder(&data->desktopFolder)))
    data->desktopFolder = nullptr;
  return data->desktopFolder;
}

HRESULT TCOM::CreateInstance(const char16_t* dllPath, REFCLSID clsid, IUnknown* outer, DWORD context,
                             REFIID iid, void** object) {
  HMODULE module =
      dllPath != nullptr ? LoadLibraryExW(dllPath, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH) : nullptr;
  if (module != nullptr) {
    auto getClassObject = reinterpret_cast<LPFNGETCLASSOBJECT>(GetProcAddress(module, "DllGetClassObject"));
    if (getClassObject != nullptr) {
      IClassFactory* factory = nullptr;
      HRESULT hr = getClassObject(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory));
      if (SUCCEEDED(hr) && factory != nullptr) {
        hr = factory->CreateInstance(outer, iid, object);
        factory->Release();
        if (SUCCEEDED(hr)) {
          // The new object's code lies in this module; freeing it here would leave the caller's
          // pointer without code.
          Globals().loadedComModules.Add(module);
          return hr;
        }
      }
    }
    FreeLibrary(module);
  }
  return CoCreateInstance(clsid, outer, context, iid, object);
}

// Call this only after the objects made from these modules have been released.
void TCOM::FreeLoadedModules() { Globals().loadedComModules.FreeAll(); }

size_t TCOM::GetRecordCount() { return Globals().comData.GetRecordCount(); }
