#include "player/display_loader.h"

#include <errno.h>
#include <limits.h>
#include <stdlib.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "components/component_catalogue.h"
#include "host/display_settings.h"
#include "platform/dynamic_library.h"
#include "platform/registry.h"

namespace sondrel::player {
namespace {

constexpr char kModuleFile[] = "RAVevUdared.so";
constexpr char kModuleSubfolder[] = "Visualizations/Glimworks/";

// A REG_SZ value up to its first zero byte; empty when missing.
std::string ReadText(Hive hive, const std::string& path, const std::string& name) {
  RegistryKey key;
  RegistryValue value;
  if (key.Open(hive, path) != ERROR_SUCCESS || key.GetValue(name, &value) != ERROR_SUCCESS) {
    return std::string();
  }
  const std::string text(value.data.begin(), value.data.end());
  return text.substr(0, text.find('\0'));
}

// What the player stores for the display at its first start, each only when
// missing: the best quality, lowered while frames are slow, smooth
// stretching and a second's cross-fade between visualizations. The display's
// own defaults stay those of a bare control.
struct DisplaySeed {
  const char* name;
  uint32_t value;
};
constexpr DisplaySeed kDisplaySeeds[] = {
    {DisplaySettings::kDisplayQuality, 5},
    {DisplaySettings::kAutoQuality, 1},
    {DisplaySettings::kTransitionMs, 1000},
    {DisplaySettings::kSmoothScaling, 1},
};

std::string PluginEntryKey() { return std::string(kDisplayKey) + kDisplayPluginEntry; }

std::string ServerKey(const std::string& clsid) { return "CLSID\\" + clsid + "\\InprocServer32"; }

std::string Canonical(const std::string& path) {
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) == nullptr) return std::string();
  std::string folder(resolved);
  if (folder.empty() || folder.back() != '/') folder.push_back('/');
  return folder;
}

// Loads `path` for good; null with `error` set when it cannot be loaded.
// The modules stay listed (and loaded) until the process ends.
DynamicLibrary* LoadForGood(const std::string& path, std::string* error) {
  static std::mutex lock;
  static auto* const kept = new std::vector<std::unique_ptr<DynamicLibrary>>;
  auto library = std::make_unique<DynamicLibrary>();
  if (!library->Load(path)) {
    *error = library->Error();
    return nullptr;
  }
  std::lock_guard<std::mutex> hold(lock);
  kept->push_back(std::move(library));
  return kept->back().get();
}

}  // namespace

std::string BundleFolder() {
  const std::string modules = ComponentCatalogue().SearchFolder();
  if (modules.empty()) return std::string();
  return Canonical(modules + "../..");
}

void Install(const std::string& bundle, std::string* note) {
  note->clear();
  RegistryKey player;
  if (player.Create(HKEY_CURRENT_USER, kPlayerKey) == ERROR_SUCCESS) {
    player.SetString(kInstallDirectory, bundle);
  }
  RegistryKey properties;
  RegistryValue stored;
  if (properties.Create(HKEY_CURRENT_USER, kPropertiesKey) == ERROR_SUCCESS &&
      properties.GetValue(kRefreshSleep, &stored) != ERROR_SUCCESS) {
    properties.SetDword(kRefreshSleep, kDefaultRefreshSleepMs);
  }
  RegistryKey display;
  if (display.Create(HKEY_CURRENT_USER, kDisplayKey) == ERROR_SUCCESS) {
    for (const DisplaySeed& seed : kDisplaySeeds) {
      if (display.GetValue(seed.name, &stored) != ERROR_SUCCESS) {
        display.SetDword(seed.name, seed.value);
      }
    }
  }

  const bool entryThere = !ReadText(HKEY_CURRENT_USER, PluginEntryKey(), kPluginClsid).empty();
  const bool classThere =
      !ReadText(HKEY_CLASSES_ROOT, ServerKey(CLSID_RAVevUdared.ToString()), "").empty();
  if (entryThere && classThere) return;

  const std::string module = bundle + kModuleSubfolder + kModuleFile;
  std::string error;
  DynamicLibrary* library = LoadForGood(module, &error);
  auto registerServer = library != nullptr
                            ? library->FindFunction<DllRegisterServerFunction>(kDllRegisterServer)
                            : nullptr;
  if (library != nullptr && registerServer == nullptr) error = library->Error();
  if (registerServer == nullptr) {
    *note = "cannot register the display module " + module + ": " + error;
    return;
  }
  const HRESULT result = registerServer();
  char code[16];
  std::snprintf(code, sizeof(code), "0x%08X", static_cast<unsigned>(result));
  *note = Succeeded(result) ? "registered the display module " + module
                            : "registering the display module " + module + " failed: " + code;
}

std::string ReadDisplayText(const std::string& name) {
  return ReadText(HKEY_CURRENT_USER, kDisplayKey, name);
}

bool WriteDisplayText(const std::string& name, const std::string& text) {
  RegistryKey key;
  if (key.Create(HKEY_CURRENT_USER, kDisplayKey) != ERROR_SUCCESS) return false;
  return key.SetString(name, text) == ERROR_SUCCESS;
}

bool CreateDisplayControl(IInPlaceDisplay** control, std::string* error) {
  *control = nullptr;
  const std::string clsidText = ReadText(HKEY_CURRENT_USER, PluginEntryKey(), kPluginClsid);
  if (clsidText.empty()) {
    *error = "the display plug-in entry \"Visualizations\" has no CLSID";
    return false;
  }
  const std::optional<Guid> clsid = Guid::Parse(clsidText);
  if (!clsid.has_value()) {
    *error = "the display plug-in entry names no class: \"" + clsidText + "\"";
    return false;
  }
  const std::string modulePath = ReadText(HKEY_CLASSES_ROOT, ServerKey(clsidText), "");
  if (modulePath.empty()) {
    *error = "the class " + clsidText + " is not registered";
    return false;
  }
  std::string loadError;
  DynamicLibrary* module = LoadForGood(modulePath, &loadError);
  if (module == nullptr) {
    *error = "cannot load the display module " + modulePath + ": " + loadError;
    return false;
  }
  auto getClassObject = module->FindFunction<DllGetClassObjectFunction>(kDllGetClassObject);
  if (getClassObject == nullptr) {
    *error = modulePath + " is not a display module (no " + kDllGetClassObject + ")";
    return false;
  }
  ComPtr<IClassFactory> factory;
  HRESULT result = getClassObject(*clsid, IID_IClassFactory, factory.OutSlot());
  if (Failed(result) || !factory) {
    *error = modulePath + " makes no class " + clsidText;
    return false;
  }
  result = factory->CreateInstance(nullptr, IID_IInPlaceDisplay, reinterpret_cast<void**>(control));
  if (Failed(result) || *control == nullptr) {
    *control = nullptr;
    *error = "the display control could not be created from " + modulePath;
    return false;
  }
  return true;
}

}  // namespace sondrel::player
