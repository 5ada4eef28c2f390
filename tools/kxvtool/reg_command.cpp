// kxvtool reg: a small editor over the registry store.
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "tools/kxvtool/arguments.h"
#include "tools/kxvtool/commands.h"
#include "platform/file.h"
#include "platform/registry.h"

namespace sondrel::kxvtool {
namespace {

void PrintRegHelp(FILE* out) {
  std::fprintf(out,
               "usage: kxvtool reg list KEY\n"
               "       kxvtool reg get KEY NAME\n"
               "       kxvtool reg set KEY NAME (--dword N | --sz TEXT)\n"
               "       kxvtool reg delete KEY [NAME]\n"
               "\n"
               "Reads and changes the registry store (%s).\n"
               "\n"
               "KEY starts with its hive, HKEY_CURRENT_USER (HKCU) or HKEY_CLASSES_ROOT\n"
               "(HKCR), followed by backslash-separated key names, for example\n"
               "  'HKCU\\Software\\Corvane\\Vorsang\\1.0\\Sondrel\\Plugins\\Display'.\n"
               "NAME \"\" is the key's default value.\n"
               "\n"
               "  list    prints the subkeys, one a line, each followed by a backslash,\n"
               "          then the values, one a line: NAME = TYPE DATA, where NAME is\n"
               "          quoted (@ for the default value), a REG_DWORD is shown in decimal,\n"
               "          a REG_SZ as its text, other types as hexadecimal bytes\n"
               "  get     prints the value alone: a REG_DWORD in decimal, a REG_SZ as its\n"
               "          text, other types as hexadecimal bytes\n"
               "  set     stores a REG_DWORD (decimal, or hexadecimal after 0x) or a\n"
               "          REG_SZ, creating the key and its parents when missing\n"
               "  delete  removes the value NAME, or without NAME the key and everything\n"
               "          below it\n"
               "\n"
               "A missing key or value exits with 1, a usage error with 2.\n",
               RegistryFolder().c_str());
}

int Usage(const std::string& why) { return UsageError("reg", why); }

// Splits "HKCU\Software\..." into its hive and the path below it.
bool ParseKey(std::string_view key, Hive* hive, std::string* path) {
  const size_t slash = key.find('\\');
  const std::string_view root = key.substr(0, slash);
  if (EqualsIgnoreCase(root, "HKEY_CURRENT_USER") || EqualsIgnoreCase(root, "HKCU")) {
    *hive = HKEY_CURRENT_USER;
  } else if (EqualsIgnoreCase(root, "HKEY_CLASSES_ROOT") || EqualsIgnoreCase(root, "HKCR")) {
    *hive = HKEY_CLASSES_ROOT;
  } else {
    return false;
  }
  *path = slash == std::string_view::npos ? std::string() : std::string(key.substr(slash + 1));
  return true;
}

std::string DescribeResult(RegResult result) {
  switch (result) {
    case ERROR_FILE_NOT_FOUND:
      return "no such key";
    case ERROR_ACCESS_DENIED:
      return "the registry file cannot be read or written in " + RegistryFolder();
    case ERROR_INVALID_PARAMETER:
      return "not a valid key or value name (an empty name, a line break, or a key deeper than " +
             std::to_string(kMaxKeyDepth) + " levels)";
    case ERROR_CANTWRITE:
      return "the registry file cannot be written in " + RegistryFolder();
    default:
      return "registry error " + std::to_string(result);
  }
}

int Fail(const std::string& what, RegResult result) {
  return Failure(what, DescribeResult(result));
}

int FailValue(const std::string& key, const std::string& name, RegResult result) {
  if (result == ERROR_FILE_NOT_FOUND) return Failure(key, "\"" + name + "\": no such value");
  return Fail(key, result);
}

std::string FormatData(const RegistryValue& value) {
  if (value.type == REG_DWORD && value.data.size() == 4) {
    const uint32_t number =
        static_cast<uint32_t>(value.data[0]) | static_cast<uint32_t>(value.data[1]) << 8 |
        static_cast<uint32_t>(value.data[2]) << 16 | static_cast<uint32_t>(value.data[3]) << 24;
    return std::to_string(number);
  }
  if (value.type == REG_SZ) {
    const std::string text(value.data.begin(), value.data.end());
    return text.substr(0, text.find('\0'));
  }
  std::string hex;
  char byte[4];
  for (uint8_t b : value.data) {
    std::snprintf(byte, sizeof(byte), hex.empty() ? "%02x" : " %02x", b);
    hex += byte;
  }
  return hex;
}

std::string TypeName(uint32_t type) {
  switch (type) {
    case REG_SZ:
      return "REG_SZ";
    case REG_DWORD:
      return "REG_DWORD";
    case REG_BINARY:
      return "REG_BINARY";
    default:
      return "type " + std::to_string(type);
  }
}

// Decimal, or hexadecimal after 0x or 0X.
bool ParseDword(const std::string& text, uint32_t* value) {
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  uint64_t number = 0;
  if (!ParseUnsigned(text.c_str() + (hex ? 2 : 0), hex ? 16 : 10, UINT32_MAX, &number)) {
    return false;
  }
  *value = static_cast<uint32_t>(number);
  return true;
}

int List(const std::string& keyText, Hive hive, const std::string& path) {
  RegistryKey key;
  RegResult result = key.Open(hive, path);
  if (result != ERROR_SUCCESS) return Fail(keyText, result);
  std::vector<std::string> subkeys;
  std::vector<RegistryValue> values;
  result = key.EnumKeys(&subkeys);
  if (result == ERROR_SUCCESS) result = key.EnumValues(&values);
  if (result != ERROR_SUCCESS) return Fail(keyText, result);
  for (const std::string& name : subkeys) std::printf("%s\\\n", name.c_str());
  for (const RegistryValue& value : values) {
    const std::string name = value.name.empty() ? "@" : "\"" + value.name + "\"";
    std::printf("%s = %s %s\n", name.c_str(), TypeName(value.type).c_str(),
                FormatData(value).c_str());
  }
  return 0;
}

int Get(const std::string& keyText, Hive hive, const std::string& path, const std::string& name) {
  RegistryKey key;
  RegResult result = key.Open(hive, path);
  if (result != ERROR_SUCCESS) return Fail(keyText, result);
  RegistryValue value;
  result = key.GetValue(name, &value);
  if (result != ERROR_SUCCESS) return FailValue(keyText, name, result);
  std::printf("%s\n", FormatData(value).c_str());
  return 0;
}

int Set(const std::string& keyText, Hive hive, const std::string& path, const std::string& name,
        const std::string& kind, const std::string& data) {
  uint32_t number = 0;
  if (kind == "--dword" && !ParseDword(data, &number)) {
    return Usage("--dword " + data + ": not a number from 0 to 4294967295");
  }
  if (kind != "--dword" && kind != "--sz") return Usage(kind + ": expected --dword or --sz");
  RegistryKey key;
  RegResult result = key.Create(hive, path);
  if (result != ERROR_SUCCESS) return Fail(keyText, result);
  result = kind == "--dword" ? key.SetDword(name, number) : key.SetString(name, data);
  if (result != ERROR_SUCCESS) return FailValue(keyText, name, result);
  return 0;
}

int Delete(const std::string& keyText, Hive hive, const std::string& path,
           const std::string* name) {
  RegistryKey key;
  if (name != nullptr) {
    RegResult result = key.Open(hive, path);
    if (result != ERROR_SUCCESS) return Fail(keyText, result);
    result = key.DeleteValue(*name);
    return result == ERROR_SUCCESS ? 0 : FailValue(keyText, *name, result);
  }
  std::string trimmed = path;
  if (!trimmed.empty() && trimmed.back() == '\\') trimmed.pop_back();
  if (trimmed.empty()) return Usage(keyText + ": a hive cannot be deleted");
  const size_t slash = trimmed.rfind('\\');
  const std::string parent = slash == std::string::npos ? "" : trimmed.substr(0, slash);
  const std::string last = slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
  RegResult result = key.Open(hive, parent);
  if (result == ERROR_SUCCESS) result = key.DeleteKey(last);
  return result == ERROR_SUCCESS ? 0 : Fail(keyText, result);
}

}  // namespace

int RunReg(int argc, char** argv) {
  if (argc >= 1 && (std::strcmp(argv[0], "--help") == 0 || std::strcmp(argv[0], "-h") == 0)) {
    PrintRegHelp(stdout);
    return 0;
  }
  if (argc < 2) return Usage("expected an action and a KEY");
  const std::string action = argv[0];
  const std::string keyText = argv[1];
  Hive hive = HKEY_CURRENT_USER;
  std::string path;
  if (!ParseKey(keyText, &hive, &path)) {
    return Usage(keyText +
                 ": a KEY starts with HKEY_CURRENT_USER, HKCU, HKEY_CLASSES_ROOT or HKCR");
  }
  if (action == "list" && argc == 2) return List(keyText, hive, path);
  if (action == "get" && argc == 3) return Get(keyText, hive, path, argv[2]);
  if (action == "set" && argc == 5) return Set(keyText, hive, path, argv[2], argv[3], argv[4]);
  if (action == "delete" && (argc == 2 || argc == 3)) {
    const std::string name = argc == 3 ? argv[2] : "";
    return Delete(keyText, hive, path, argc == 3 ? &name : nullptr);
  }
  if (action != "list" && action != "get" && action != "set" && action != "delete") {
    return Usage(action + ": unknown action");
  }
  return Usage(action + ": wrong number of arguments");
}

}  // namespace sondrel::kxvtool
