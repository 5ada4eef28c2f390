// The display module as a player and an installer see it: loaded by full
// path with no application and no display, its four entry points, the class
// factory, the unload test and registration in the registry store.
#include <stdio.h>

#include <array>
#include <cctype>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "host/control_interfaces.h"
#include "host/tests/host_test_support.h"
#include "platform/dynamic_library.h"
#include "platform/registry.h"
#include "tools/tests/kxvtool_runner.h"

namespace sondrel {
namespace {

constexpr char kDisplayKey[] = "Software\\Corvane\\Vorsang\\1.0\\Sondrel\\Plugins\\Display";
constexpr char kClassKey[] = "CLSID\\{3F21CAB7-FC88-413A-8653-A2306E02E469}";

std::string ModulePath() { return testing::BundleModuleFolder() + "RAVevUdared.so"; }

class ModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(module_.Load(ModulePath())) << module_.Error();
    registerServer_ = module_.FindFunction<DllRegisterServerFunction>(kDllRegisterServer);
    unregisterServer_ = module_.FindFunction<DllUnregisterServerFunction>(kDllUnregisterServer);
    getClassObject_ = module_.FindFunction<DllGetClassObjectFunction>(kDllGetClassObject);
    canUnloadNow_ = module_.FindFunction<DllCanUnloadNowFunction>(kDllCanUnloadNow);
    ASSERT_TRUE(registerServer_ && unregisterServer_ && getClassObject_ && canUnloadNow_);
  }

  static std::string Text(Hive hive, const std::string& path, const std::string& name = "") {
    RegistryKey key;
    RegistryValue value;
    if (key.Open(hive, path) != ERROR_SUCCESS || key.GetValue(name, &value) != ERROR_SUCCESS ||
        value.type != REG_SZ || value.data.empty()) {
      return "<missing>";
    }
    return std::string(value.data.begin(), value.data.end() - 1);
  }
  static bool KeyExists(Hive hive, const std::string& path) {
    RegistryKey key;
    return key.Open(hive, path) == ERROR_SUCCESS;
  }

  testing::PrivateEnvironment environment_{false};
  DynamicLibrary module_;
  DllRegisterServerFunction registerServer_ = nullptr;
  DllUnregisterServerFunction unregisterServer_ = nullptr;
  DllGetClassObjectFunction getClassObject_ = nullptr;
  DllCanUnloadNowFunction canUnloadNow_ = nullptr;
};

TEST_F(ModuleTest, ExportsOnlyItsFourEntryPoints) {
  const std::string command = "nm -D --defined-only '" + ModulePath() + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::set<std::string> exported;
  std::array<char, 512> line{};
  while (std::fgets(line.data(), line.size(), pipe) != nullptr) {
    std::string text(line.data());
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    const size_t space = text.rfind(' ');
    if (space == std::string::npos || space < 2) continue;
    const std::string name = text.substr(space + 1);
    // Symbols of local binding (a lowercase type, but for 'u', GCC's unique
    // globals) may sit in the table without being visible outside: not exports.
    const char type = text[space - 1];
    const bool global = std::isupper(static_cast<unsigned char>(type)) != 0 || type == 'u';
    // The linker's own markers of the version script are not exports.
    if (global && !name.empty() && name.rfind("__", 0) != 0 &&
        name.find('@') == std::string::npos && name != "_init" && name != "_fini") {
      exported.insert(name);
    }
  }
  ::pclose(pipe);
  EXPECT_EQ(exported, (std::set<std::string>{"DllCanUnloadNow", "DllGetClassObject",
                                             "DllRegisterServer", "DllUnregisterServer"}));
}

TEST_F(ModuleTest, GetClassObjectChecksItsArguments) {
  EXPECT_EQ(static_cast<uint32_t>(getClassObject_(CLSID_RAVevUdared, IID_IClassFactory, nullptr)),
            0x80004003u);

  void* object = reinterpret_cast<void*>(0x1234);
  EXPECT_EQ(static_cast<uint32_t>(getClassObject_(IID_IUnknown, IID_IClassFactory, &object)),
            0x80040111u);
  EXPECT_EQ(object, nullptr);

  object = reinterpret_cast<void*>(0x1234);
  EXPECT_EQ(getClassObject_(CLSID_RAVevUdared, IID_IDispatch, &object), E_NOINTERFACE);
  EXPECT_EQ(object, nullptr);

  // One factory for the module, however often it is asked for.
  void* first = nullptr;
  void* second = nullptr;
  ASSERT_EQ(getClassObject_(CLSID_RAVevUdared, IID_IClassFactory, &first), S_OK);
  ASSERT_EQ(getClassObject_(CLSID_RAVevUdared, IID_IUnknown, &second), S_OK);
  EXPECT_EQ(first, second);
  static_cast<IClassFactory*>(first)->Release();
  static_cast<IUnknown*>(second)->Release();
}

// The module may be unloaded only with no object alive and no lock held.
TEST_F(ModuleTest, CanUnloadNowFollowsObjectsAndLocks) {
  EXPECT_EQ(canUnloadNow_(), S_OK);
  ComPtr<IClassFactory> factory;
  ASSERT_EQ(getClassObject_(CLSID_RAVevUdared, IID_IClassFactory, factory.OutSlot()), S_OK);
  EXPECT_EQ(canUnloadNow_(), S_OK);  // the factory alone keeps nothing loaded

  factory->LockServer(true);
  EXPECT_EQ(canUnloadNow_(), S_FALSE);
  factory->LockServer(false);
  EXPECT_EQ(canUnloadNow_(), S_OK);

  void* outer = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(factory->CreateInstance(reinterpret_cast<IUnknown*>(outer), IID_IUnknown, &outer),
            CLASS_E_NOAGGREGATION);

  ComPtr<IInPlaceDisplay> display;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IInPlaceDisplay, display.OutSlot()), S_OK);
  EXPECT_EQ(canUnloadNow_(), S_FALSE);
  EXPECT_EQ(display->Window(), nullptr);
  EXPECT_EQ(display->Activate(nullptr), E_INVALIDARG);

  // The automation interface has no members; both interfaces are one object.
  ComPtr<IRAVevUdared> automation;
  ASSERT_EQ(display->QueryInterface(IID_IRAVevUdared, automation.OutSlot()), S_OK);
  EXPECT_EQ(automation->Invoke(1, DispatchKind::kMethod, nullptr, 0, nullptr),
            DISP_E_MEMBERNOTFOUND);
  ComPtr<IUnknown> identityA;
  ComPtr<IUnknown> identityB;
  display->QueryInterface(IID_IUnknown, identityA.OutSlot());
  automation->QueryInterface(IID_IUnknown, identityB.OutSlot());
  EXPECT_EQ(identityA.Get(), identityB.Get());

  display.Reset();
  automation.Reset();
  identityA.Reset();
  EXPECT_EQ(canUnloadNow_(), S_FALSE);
  identityB.Reset();
  EXPECT_EQ(canUnloadNow_(), S_OK);
}

TEST_F(ModuleTest, RegistersTheClassAndThePlugInEntry) {
  ASSERT_EQ(registerServer_(), S_OK);
  const std::string userHive = testing::TempFolder::Read(RegistryFilePath(HKEY_CURRENT_USER));
  const std::string classHive = testing::TempFolder::Read(RegistryFilePath(HKEY_CLASSES_ROOT));
  // Registering twice changes nothing.
  ASSERT_EQ(registerServer_(), S_OK);
  EXPECT_EQ(testing::TempFolder::Read(RegistryFilePath(HKEY_CURRENT_USER)), userHive);
  EXPECT_EQ(testing::TempFolder::Read(RegistryFilePath(HKEY_CLASSES_ROOT)), classHive);

  // The plug-in entry: six values in this order.
  RegistryKey plugin;
  ASSERT_EQ(plugin.Open(HKEY_CURRENT_USER, std::string(kDisplayKey) + "\\Visualizations"),
            ERROR_SUCCESS);
  std::vector<RegistryValue> values;
  ASSERT_EQ(plugin.EnumValues(&values), ERROR_SUCCESS);
  ASSERT_EQ(values.size(), 6u);
  const char* names[] = {"CLSID", "IVersion", "Company", "Version", "URL", "Copyright"};
  for (size_t i = 0; i < values.size(); ++i) EXPECT_EQ(values[i].name, names[i]);
  EXPECT_EQ(values[1].type, REG_DWORD);
  EXPECT_EQ(values[1].data, (std::vector<uint8_t>{1, 0, 0, 0}));
  const std::string clsid = "{3F21CAB7-FC88-413A-8653-A2306E02E469}";
  EXPECT_EQ(Text(HKEY_CURRENT_USER, std::string(kDisplayKey) + "\\Visualizations", "CLSID"), clsid);
  EXPECT_EQ(Text(HKEY_CURRENT_USER, std::string(kDisplayKey) + "\\Visualizations", "Version"),
            "1.0.72");

  // The class registration, with the module's canonical full path.
  char resolved[PATH_MAX];
  ASSERT_NE(::realpath(ModulePath().c_str(), resolved), nullptr);
  const std::string module = resolved;
  struct Entry {
    std::string key, name, text;
  };
  const Entry entries[] = {
      {"RAVevUdared.RAVevUdared.1", "", "Corvane RAVevUdared Control"},
      {"RAVevUdared.RAVevUdared.1\\CLSID", "", clsid},
      {"RAVevUdared.RAVevUdared.1\\Insertable", "", ""},
      {"RAVevUdared.RAVevUdared", "", "Corvane RAVevUdared Control"},
      {"RAVevUdared.RAVevUdared\\CLSID", "", clsid},
      {"RAVevUdared.RAVevUdared\\CurVer", "", "RAVevUdared.RAVevUdared.1"},
      {kClassKey, "", "Corvane RAVevUdared Control"},
      {std::string(kClassKey) + "\\ProgID", "", "RAVevUdared.RAVevUdared.1"},
      {std::string(kClassKey) + "\\VersionIndependentProgID", "", "RAVevUdared.RAVevUdared"},
      {std::string(kClassKey) + "\\InprocServer32", "", module},
      {std::string(kClassKey) + "\\InprocServer32", "ThreadingModel", "Apartment"},
      {std::string(kClassKey) + "\\ToolboxBitmap32", "", module + ", 102"},
      {std::string(kClassKey) + "\\MiscStatus", "", "0"},
      {std::string(kClassKey) + "\\MiscStatus\\1", "", "131473"},
      {std::string(kClassKey) + "\\TypeLib", "", "{114C716E-1EF3-400C-8CA1-5E1331283C72}"},
      {std::string(kClassKey) + "\\Version", "", "1.0"},
      {"TypeLib\\{114C716E-1EF3-400C-8CA1-5E1331283C72}\\1.0", "", "RAVevUdared 1.0 Type Library"},
  };
  for (const Entry& entry : entries) {
    EXPECT_EQ(Text(HKEY_CLASSES_ROOT, entry.key, entry.name), entry.text)
        << entry.key << " " << entry.name;
  }
  for (const char* bare : {"\\Programmable", "\\Control", "\\Insertable"}) {
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, kClassKey + std::string(bare))) << bare;
  }
}

// Unregistering removes the class and keeps the player's entry, the display
// settings and the CLSID key itself; doing it twice is fine.
TEST_F(ModuleTest, UnregisteringKeepsThePlugInEntryAndSettings) {
  ASSERT_EQ(registerServer_(), S_OK);
  RegistryKey display;
  ASSERT_EQ(display.Open(HKEY_CURRENT_USER, kDisplayKey), ERROR_SUCCESS);
  display.SetDword("Display Quality", 4);
  RegistryKey other;
  ASSERT_EQ(other.Create(HKEY_CLASSES_ROOT, "CLSID\\{00000000-0000-0000-0000-000000000001}"),
            ERROR_SUCCESS);

  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(unregisterServer_(), S_OK);
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, "RAVevUdared.RAVevUdared.1"));
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, "RAVevUdared.RAVevUdared"));
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kClassKey));
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, "TypeLib\\{114C716E-1EF3-400C-8CA1-5E1331283C72}"));
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, "CLSID\\{00000000-0000-0000-0000-000000000001}"));
    EXPECT_EQ(Text(HKEY_CURRENT_USER, std::string(kDisplayKey) + "\\Visualizations", "CLSID"),
              "{3F21CAB7-FC88-413A-8653-A2306E02E469}");
    RegistryKey settings;
    ASSERT_EQ(settings.Open(HKEY_CURRENT_USER, kDisplayKey), ERROR_SUCCESS);
    uint32_t quality = 0;
    uint32_t size = sizeof quality;
    EXPECT_EQ(settings.QueryValue("Display Quality", nullptr, &quality, &size), ERROR_SUCCESS);
    EXPECT_EQ(quality, 4u);
  }
}

// kxvtool drives the same entry points, headless, and says what they said.
TEST_F(ModuleTest, KxvtoolRegistersWithoutADisplay) {
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  ::unsetenv("QT_QPA_PLATFORM");
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string out;
    bool registered;
  };
  const Case cases[] = {
      {{"register"}, 0, "0x00000000\n", true},
      {{"unregister"}, 0, "0x00000000\n", false},
      {{"register", ModulePath()}, 0, "0x00000000\n", true},
      {{"unregister", ModulePath()}, 0, "0x00000000\n", false},
      {{"register", "/nonexistent/RAVevUdared.so"}, 1, "", false},
      {{"register", ""}, 2, "", false},
      {{"register", "a", "b"}, 2, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.size() > 1 ? c.args[0] + " " + c.args[1] : c.args[0]);
    const testing::ToolRun run = testing::RunKxvtool(c.args);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(KeyExists(HKEY_CLASSES_ROOT, kClassKey), c.registered);
    if (c.exitCode != 0) {
      EXPECT_NE(run.err.find("kxvtool: "), std::string::npos) << run.err;
    }
  }
}

}  // namespace
}  // namespace sondrel
