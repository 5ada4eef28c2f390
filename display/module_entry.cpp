// The display module's four exports; nothing else of the module is visible.
// The module is the control with its editor: the first request for a class
// object installs the editor as the control's, before any control exists.
#include <mutex>

#include "editor/editor_registration.h"
#include "host/control_interfaces.h"
#include "host/control_module.h"

using sondrel::ControlModule;
using sondrel::Guid;
using sondrel::HRESULT;

namespace {

void InstallEditorOnce() {
  static std::once_flag installed;
  std::call_once(installed, [] { sondrel::InstallEditor(); });
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) HRESULT DllRegisterServer() {
  return ControlModule::RegisterServer();
}

__attribute__((visibility("default"))) HRESULT DllUnregisterServer() {
  return ControlModule::UnregisterServer();
}

__attribute__((visibility("default"))) HRESULT DllGetClassObject(const Guid& clsid, const Guid& iid,
                                                                 void** object) {
  InstallEditorOnce();
  return ControlModule::GetClassObject(clsid, iid, object);
}

__attribute__((visibility("default"))) HRESULT DllCanUnloadNow() {
  return ControlModule::CanUnload() ? sondrel::S_OK : sondrel::S_FALSE;
}

}  // extern "C"

// The entry points keep the shapes a player looks them up by.
static_assert(std::is_same_v<decltype(&DllGetClassObject), sondrel::DllGetClassObjectFunction>);
static_assert(std::is_same_v<decltype(&DllCanUnloadNow), sondrel::DllCanUnloadNowFunction>);
