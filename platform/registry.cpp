/*
 * Stores a registry-like tree of settings in one text file per hive, in a per-user folder, with
 * case-insensitive key and value names that keep their first spelling. A RegistryKey holds only
 * its hive and a normalized path, and every operation reads the hive's file again from scratch.
 * Because of that, changes made by other processes are visible and a key that was opened earlier
 * can be found gone. Reads go through LoadHive and FindNode on a fresh Node tree. Each change goes
 * through ChangeHive, which takes the store's flock, removes stale temporary files, loads the
 * hive, runs a lambda on the tree, then flattens, formats and writes the file. A file that fails
 * to parse is read as empty, and the next change moves it aside.
 */
#include "platform/registry.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <unordered_map>

#include "platform/ascii_case.h"
#include "platform/file.h"
#include "platform/file_descriptor.h"

namespace sondrel {
namespace {

// There is one lock file for all hives, kept in the registry folder beside the hive files.
constexpr char kLockFileName[] = "registry.lock";
// The folder and its files are readable and writable only by their owner.
constexpr unsigned kFolderMode = 0700;
constexpr int kFileMode = 0600;
constexpr int kMaxBrokenNameTries = 100;

// ---------------------------------------------------------------------------
// The tree of one hive, as read from its file
// ---------------------------------------------------------------------------

std::string Fold(std::string_view name) { return AsciiLowercase(name); }

// Represents one key. Children are keyed by folded name in a std::map, so they iterate in
// case-insensitive sorted order, which FlattenTree and EnumKeys pass on.
struct Node {
  Node() = default;
  Node(Node&&) = default;
  Node& operator=(Node&&) = default;
  // Takes the subtree apart level by level: a deep key must not cost a stack
  // frame per level.
  ~Node() {
    // Children are moved onto an explicit stack. Each popped node loses its children before it is
    // destroyed, so its own destructor finds none and does no recursion.
    std::vector<std::unique_ptr<Node>> pending;
    for (auto& [folded, child] : children) pending.push_back(std::move(child));
    children.clear();
    while (!pending.empty()) {
      std::unique_ptr<Node> node = std::move(pending.back());
      pending.pop_back();
      for (auto& [folded, child] : node->children) pending.push_back(std::move(child));
      node->children.clear();
    }
  }

  std::string name;
  std::vector<RegistryValue> values;                      // in the order first set
  std::unordered_map<std::string, size_t> valueIndex;     // folded name -> place in values
  std::map<std::string, std::unique_ptr<Node>> children;  // by folded name

  // Lookup ignores ASCII case, so "software" finds "Software".
  Node* Child(std::string_view childName) const {
    const auto it = children.find(Fold(childName));
    return it == children.end() ? nullptr : it->second.get();
  }
  Node* AddChild(const std::string& childName) {
    // An existing child is returned unchanged and keeps the spelling it was first added with.
    std::unique_ptr<Node>& slot = children[Fold(childName)];
    if (!slot) {
      slot = std::make_unique<Node>();
      slot->name = childName;
    }
    return slot.get();
  }
  RegistryValue* Value(std::string_view valueName) {
    const auto it = valueIndex.find(Fold(valueName));
    return it == valueIndex.end() ? nullptr : &values[it->second];
  }
  void AddValue(RegistryValue value) {
    // Callers check Value first, so this only ever adds a name that is not already present.
    valueIndex[Fold(value.name)] = values.size();
    values.push_back(std::move(value));
  }
  bool RemoveValue(std::string_view valueName) {
    const auto it = valueIndex.find(Fold(valueName));
    if (it == valueIndex.end()) return false;
    values.erase(values.begin() + static_cast<std::ptrdiff_t>(it->second));
    // Erasing shifts every later value down one place, so the whole index is rebuilt.
    valueIndex.clear();
    for (size_t i = 0; i < values.size(); ++i) valueIndex[Fold(values[i].name)] = i;
    return true;
  }
};

bool HasLineBreakOrZero(std::string_view text) {
  // The explicit length of 3 makes the zero byte part of the search set.
  return text.find_first_of(std::string_view("\n\r\0", 3)) != std::string_view::npos;
}

// Splits a key path at backslashes; one trailing backslash is allowed, empty
// names elsewhere are not, nor names that would break the file's lines.
bool SplitKeyPath(std::string_view path, std::vector<std::string>* names) {
  names->clear();
  // One trailing backslash is dropped: "A\B\" gives A and B, while "" or "\" gives no names,
  // meaning the root key. "A\\B" fails on its empty middle name.
  if (!path.empty() && path.back() == '\\') path.remove_suffix(1);
  if (path.empty()) return true;
  if (HasLineBreakOrZero(path)) return false;
  size_t start = 0;
  for (;;) {
    const size_t slash = path.find('\\', start);
    const std::string_view name =
        path.substr(start, slash == path.npos ? path.npos : slash - start);
    if (name.empty()) return false;
    // A path with more than kMaxKeyDepth names fails.
    if (names->size() == kMaxKeyDepth) return false;
    names->emplace_back(name);
    if (slash == path.npos) return true;
    start = slash + 1;
  }
}

std::string JoinKeyPath(const std::vector<std::string>& names) {
  std::string path;
  for (const std::string& name : names) {
    if (!path.empty()) path.push_back('\\');
    path += name;
  }
  return path;
}

// An empty list of names returns the root itself.
Node* FindNode(Node* root, const std::vector<std::string>& names) {
  Node* node = root;
  for (const std::string& name : names) {
    node = node->Child(name);
    if (node == nullptr) return nullptr;
  }
  return node;
}

void BuildTree(const std::vector<RegistryFileKey>& keys, Node* root) {
  std::vector<std::string> names;
  for (const RegistryFileKey& key : keys) {
    SplitKeyPath(key.path, &names);
    Node* node = root;
    // Repeated sections of the same key merge into one node. A later value replaces the type and
    // data but keeps its place and its first name spelling.
    for (const std::string& name : names) node = node->AddChild(name);
    for (const RegistryValue& value : key.values) {
      if (RegistryValue* existing = node->Value(value.name)) {
        existing->type = value.type;
        existing->data = value.data;
      } else {
        node->AddValue(value);
      }
    }
  }
}

// Every key in file order: a key, then its subkeys sorted by folded name,
// each followed by its own. The root is written only when it has values.
void FlattenTree(const Node& root, std::vector<RegistryFileKey>* keys) {
  // The root has an empty path and is listed only when it has values, because the sections of its
  // subkeys recreate it anyway.
  if (!root.values.empty()) keys->push_back({"", root.values});
  struct Place {
    const Node* node;
    std::string path;
  };
  // Children are pushed in reverse, so the smallest folded name is popped first, giving
  // depth-first pre-order: A, A\a, A\a\x, A\b.
  std::vector<Place> pending;  // to visit, the next one last
  const auto pushChildren = [&pending](const Node& node, const std::string& path) {
    for (auto it = node.children.rbegin(); it != node.children.rend(); ++it) {
      const Node& child = *it->second;
      pending.push_back({&child, path.empty() ? child.name : path + "\\" + child.name});
    }
  };
  pushChildren(root, "");
  while (!pending.empty()) {
    Place place = std::move(pending.back());
    pending.pop_back();
    keys->push_back({place.path, place.node->values});
    pushChildren(*place.node, place.path);
  }
}

// ---------------------------------------------------------------------------
// Files and the lock
// ---------------------------------------------------------------------------

// An exclusive flock on the store's lock file, held for one change.
class StoreLock {
 public:
  // O_NOFOLLOW refuses a symbolic link at the lock path. flock is retried after EINTR, and any
  // other failure closes the descriptor so that Held reports false.
  StoreLock() {
    const std::string path = RegistryFolder() + kLockFileName;
    fd_ =
        FileDescriptor(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, kFileMode));
    if (!fd_.IsOpen()) return;
    while (::flock(fd_.Get(), LOCK_EX) != 0) {
      if (errno != EINTR) {
        fd_.Reset();
        return;
      }
    }
  }
  bool Held() const { return fd_.IsOpen(); }

 private:
  FileDescriptor fd_;  // closing it releases the lock
};

std::string BrokenFileName(const std::string& path) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char stamp[32];
  // The stamp has one-second resolution, so two moves within one second share a base name.
  // MoveAside separates them with numeric suffixes.
  std::strftime(stamp, sizeof(stamp), "%Y%m%d-%H%M%S", &local);
  return path + ".broken-" + stamp;
}

// Moves a hive file aside without replacing an earlier broken one.
bool MoveAside(const std::string& path, std::string* movedTo) {
  const std::string base = BrokenFileName(path);
  for (int attempt = 0; attempt < kMaxBrokenNameTries; ++attempt) {
    // Tries the base name first, then base-2, base-3 and so on, up to kMaxBrokenNameTries names in
    // all.
    const std::string candidate = attempt == 0 ? base : base + "-" + std::to_string(attempt + 1);
    // link fails with EEXIST when the target exists, so an earlier broken file is never replaced.
    // Once the link succeeds, the hive's own name is removed.
    if (::link(path.c_str(), candidate.c_str()) == 0) {
      ::unlink(path.c_str());
      *movedTo = candidate;
      return true;
    }
    if (errno == EEXIST) continue;
    // Without hard links, rename; the store's lock keeps other movers out.
    FileInfo existing;
    // rename would replace an existing file, so a candidate that already exists is skipped before
    // renaming.
    if (FindFile(candidate, &existing)) continue;
    if (::rename(path.c_str(), candidate.c_str()) != 0) return false;
    *movedTo = candidate;
    return true;
  }
  return false;
}

enum class ReadOutcome { kRead, kBroken, kUnreadable };

ReadOutcome ReadHive(Hive hive, Node* root, std::string* why) {
  *root = Node();
  std::string text;
  std::string error;
  const std::string path = RegistryFilePath(hive);
  if (!ReadWholeFile(path, &text, &error)) {
    FileInfo info;
    // A read failure on a file that does not exist means a new, empty hive. Any other read failure
    // is unreadable.
    if (!FindFile(path, &info)) return ReadOutcome::kRead;  // no file yet: an empty hive
    *why = error;
    return ReadOutcome::kUnreadable;
  }
  std::vector<RegistryFileKey> keys;
  if (!ParseRegistryFile(text, hive, &keys, why)) return ReadOutcome::kBroken;
  BuildTree(keys, root);
  return ReadOutcome::kRead;
}

// Says once per process and hive that its file is unreadable or broken, so
// that a program reading settings all the time does not repeat it.
void ReportOnce(Hive hive, const std::string& text) {
  static std::atomic<unsigned> reported{0};
  // Uses one bit per hive. Because fetch_or is atomic, concurrent threads print each hive's
  // message at most once.
  const unsigned bit = 1u << static_cast<unsigned>(hive);
  if ((reported.fetch_or(bit) & bit) == 0) std::fprintf(stderr, "sondrel: %s\n", text.c_str());
}

// Reads the hive. A read (`forChange` false) never changes the store: a file
// that does not parse is reported and read as an empty hive. A change, under
// the store's lock, moves such a file aside and starts from an empty hive. A
// file that cannot be read at all (a pipe, a device, over the size limit,
// no permission) is reported and fails both.
RegResult LoadHive(Hive hive, Node* root, bool forChange) {
  std::string why;
  const ReadOutcome outcome = ReadHive(hive, root, &why);
  if (outcome == ReadOutcome::kRead) return ERROR_SUCCESS;
  const std::string path = RegistryFilePath(hive);
  if (outcome == ReadOutcome::kUnreadable) {
    ReportOnce(hive, "registry file " + why + " (unreadable; settings cannot be read or changed)");
    return ERROR_ACCESS_DENIED;
  }
  *root = Node();
  if (!forChange) {
    ReportOnce(hive, "registry file " + path + " does not parse (" + why +
                         "); read as empty, left as it is until the next change");
    return ERROR_SUCCESS;
  }
  std::string movedTo;
  if (!MoveAside(path, &movedTo)) {
    std::fprintf(stderr,
                 "sondrel: registry file %s does not parse (%s) and cannot be moved aside: %s\n",
                 path.c_str(), why.c_str(), std::strerror(errno));
    return ERROR_ACCESS_DENIED;
  }
  std::fprintf(stderr,
               "sondrel: registry file %s does not parse (%s); moved to %s, starting empty\n",
               path.c_str(), why.c_str(), movedTo.c_str());
  return ERROR_SUCCESS;
}

// Applies `change` to the hive under the store's lock and writes the result
// when `change` reports that something changed.
template <typename Change>
RegResult ChangeHive(Hive hive, Change change) {
  // The folder must exist before the lock can be taken, because the lock file lives inside it.
  if (!CreateFolders(RegistryFolder(), kFolderMode)) return ERROR_ACCESS_DENIED;
  StoreLock lock;
  if (!lock.Held()) return ERROR_ACCESS_DENIED;
  // Under the lock no other writer is half-way, so a temporary file of the
  // hive's pattern is a leftover of one that was killed.
  const std::string hiveFile = std::string(HiveName(hive)) + ".reg";
  for (const std::string& stale : ListFiles(RegistryFolder(), hiveFile + ".tmp-??????")) {
    ::unlink(stale.c_str());
  }
  Node root;
  const RegResult loaded = LoadHive(hive, &root, true);
  if (loaded != ERROR_SUCCESS) return loaded;
  bool changed = false;
  const RegResult result = change(&root, &changed);
  // An unchanged tree is not written back, so a change that does nothing leaves the file as it is.
  if (result != ERROR_SUCCESS || !changed) return result;
  std::vector<RegistryFileKey> keys;
  FlattenTree(root, &keys);
  if (!WriteFileAtomically(RegistryFilePath(hive), FormatRegistryFile(hive, keys), nullptr,
                           kFileMode)) {
    return ERROR_CANTWRITE;
  }
  return ERROR_SUCCESS;
}

// Empty parts are left out, so a root parent with "A" gives "A", and "A" with an empty subkey
// gives "A".
std::string JoinSubkey(const std::string& parent, const std::string& subkey) {
  if (parent.empty()) return subkey;
  if (subkey.empty()) return parent;
  return parent + "\\" + subkey;
}

}  // namespace

// ---------------------------------------------------------------------------

const char* HiveName(Hive hive) {
  // Every value other than kClassesRoot maps to the current-user hive.
  return hive == Hive::kClassesRoot ? "HKEY_CLASSES_ROOT" : "HKEY_CURRENT_USER";
}

std::string RegistryFolder() {
  std::string folder;
  // Lookup order: SONDREL_REGISTRY if it is non-empty, then XDG_CONFIG_HOME if it is absolute,
  // then HOME, then the password entry's home folder, and finally "/". The result always ends in a
  // slash.
  const char* own = std::getenv("SONDREL_REGISTRY");
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (own != nullptr && *own != '\0') {
    folder = own;
  } else if (config != nullptr && config[0] == '/') {
    folder = std::string(config) + "/sondrel";
  } else {
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0') {
      const passwd* user = ::getpwuid(::getuid());
      home = user != nullptr ? user->pw_dir : "/";
    }
    folder = std::string(home) + "/.config/sondrel";
  }
  if (folder.back() != '/') folder.push_back('/');
  return folder;
}

// The file name is the hive name plus ".reg", which matches the temporary-file pattern that
// ChangeHive cleans up.
std::string RegistryFilePath(Hive hive) { return RegistryFolder() + HiveName(hive) + ".reg"; }

// ---------------------------------------------------------------------------

RegResult RegistryKey::Open(Hive hive, const std::string& path) {
  // Closing first means a failed open leaves the key closed.
  Close();
  std::vector<std::string> names;
  if (!SplitKeyPath(path, &names)) return ERROR_INVALID_PARAMETER;
  Node root;
  const RegResult loaded = LoadHive(hive, &root, false);
  if (loaded != ERROR_SUCCESS) return loaded;
  // The key must exist only at this moment. Afterwards the object holds just the path, so later
  // calls can find the key gone.
  if (FindNode(&root, names) == nullptr) return ERROR_FILE_NOT_FOUND;
  open_ = true;
  hive_ = hive;
  // The stored path is normalized, with any trailing backslash dropped.
  path_ = JoinKeyPath(names);
  return ERROR_SUCCESS;
}

RegResult RegistryKey::Open(const RegistryKey& parent, const std::string& subkey) {
  if (!parent.open_) return ERROR_INVALID_HANDLE;
  const Hive hive = parent.hive_;
  const std::string path = JoinSubkey(parent.path_, subkey);
  return Open(hive, path);
}

RegResult RegistryKey::Create(Hive hive, const std::string& path, bool* created) {
  Close();
  std::vector<std::string> names;
  if (!SplitKeyPath(path, &names)) return ERROR_INVALID_PARAMETER;
  bool isNew = false;
  const RegResult result = ChangeHive(hive, [&](Node* root, bool* changed) {
    Node* node = root;
    for (const std::string& name : names) {
      Node* child = node->Child(name);
      // isNew reflects only the last level, so *created tells whether the final key itself was
      // new. changed becomes true if any level was added.
      isNew = child == nullptr;
      node = isNew ? node->AddChild(name) : child;
      *changed = *changed || isNew;
    }
    return ERROR_SUCCESS;
  });
  if (result != ERROR_SUCCESS) return result;
  if (created != nullptr) *created = isNew;
  open_ = true;
  hive_ = hive;
  path_ = JoinKeyPath(names);
  return ERROR_SUCCESS;
}

RegResult RegistryKey::Create(const RegistryKey& parent, const std::string& subkey, bool* created) {
  if (!parent.open_) return ERROR_INVALID_HANDLE;
  const Hive hive = parent.hive_;
  const std::string path = JoinSubkey(parent.path_, subkey);
  return Create(hive, path, created);
}

void RegistryKey::Close() {
  open_ = false;
  path_.clear();
}

RegResult RegistryKey::GetValue(const std::string& name, RegistryValue* value) const {
  if (!open_) return ERROR_INVALID_HANDLE;
  if (value == nullptr) return ERROR_INVALID_PARAMETER;
  std::vector<std::string> names;
  // path_ already passed SplitKeyPath when the key was opened, so splitting it again gives the
  // same names.
  SplitKeyPath(path_, &names);
  Node root;
  const RegResult loaded = LoadHive(hive_, &root, false);
  if (loaded != ERROR_SUCCESS) return loaded;
  Node* node = FindNode(&root, names);
  if (node == nullptr) return ERROR_FILE_NOT_FOUND;
  const RegistryValue* found = node->Value(name);
  if (found == nullptr) return ERROR_FILE_NOT_FOUND;
  *value = *found;
  return ERROR_SUCCESS;
}

RegResult RegistryKey::QueryValue(const std::string& name, uint32_t* type, void* data,
                                  uint32_t* size) const {
  // Passing data without a size is rejected. Asking only for the type, or only for the size, is
  // allowed.
  if (data != nullptr && size == nullptr) return ERROR_INVALID_PARAMETER;
  RegistryValue value;
  const RegResult result = GetValue(name, &value);
  if (result != ERROR_SUCCESS) return result;
  if (type != nullptr) *type = value.type;
  if (size == nullptr) return ERROR_SUCCESS;
  const uint32_t needed = static_cast<uint32_t>(value.data.size());
  const uint32_t room = *size;
  *size = needed;
  if (data == nullptr) return ERROR_SUCCESS;
  uint8_t* buffer = static_cast<uint8_t*>(data);
  if (needed <= room) {
    if (needed > 0) std::memcpy(buffer, value.data.data(), needed);
    return ERROR_SUCCESS;
  }
  if (room > 0) {
    std::memcpy(buffer, value.data.data(), room);
    // With a 5-byte REG_SZ and room for 3, two characters and a zero are copied, *size becomes 5,
    // and the call returns ERROR_MORE_DATA.
    if (value.type == REG_SZ) buffer[room - 1] = 0;
  }
  return ERROR_MORE_DATA;
}

RegResult RegistryKey::SetValue(const std::string& name, uint32_t type, const void* data,
                                uint32_t size) {
  if (!open_) return ERROR_INVALID_HANDLE;
  // A name containing a line break or a zero byte could not be written as one line of the file.
  if ((data == nullptr && size > 0) || HasLineBreakOrZero(name)) return ERROR_INVALID_PARAMETER;
  std::vector<std::string> names;
  SplitKeyPath(path_, &names);
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  const std::vector<uint8_t> newData(bytes, bytes + size);
  return ChangeHive(hive_, [&](Node* root, bool* changed) {
    Node* node = FindNode(root, names);
    if (node == nullptr) return ERROR_FILE_NOT_FOUND;
    if (RegistryValue* existing = node->Value(name)) {
      *changed = existing->type != type || existing->data != newData;
      existing->type = type;
      existing->data = newData;
    } else {
      node->AddValue({name, type, newData});
      *changed = true;
    }
    return ERROR_SUCCESS;
  });
}

RegResult RegistryKey::SetDword(const std::string& name, uint32_t value) {
  // The bytes are stored low byte first, the same order the dword: reader and writer use.
  const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                            static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
  return SetValue(name, REG_DWORD, bytes, sizeof(bytes));
}

RegResult RegistryKey::SetString(const std::string& name, const std::string& text) {
  // The size includes the terminator from c_str, giving the final zero that IsPlainText expects.
  return SetValue(name, REG_SZ, text.c_str(), static_cast<uint32_t>(text.size() + 1));
}

RegResult RegistryKey::DeleteValue(const std::string& name) {
  if (!open_) return ERROR_INVALID_HANDLE;
  std::vector<std::string> names;
  SplitKeyPath(path_, &names);
  return ChangeHive(hive_, [&](Node* root, bool* changed) {
    Node* node = FindNode(root, names);
    if (node == nullptr) return ERROR_FILE_NOT_FOUND;
    // Deleting a value that does not exist returns ERROR_FILE_NOT_FOUND and leaves the file
    // untouched.
    if (!node->RemoveValue(name)) return ERROR_FILE_NOT_FOUND;
    *changed = true;
    return ERROR_SUCCESS;
  });
}

RegResult RegistryKey::DeleteKey(const std::string& subkey) {
  if (!open_) return ERROR_INVALID_HANDLE;
  std::vector<std::string> names;
  std::vector<std::string> below;
  // A multi-level subkey such as "A\B" extends the parent path by A and deletes B. An empty subkey
  // is rejected, so the open key itself is never deleted.
  if (!SplitKeyPath(path_, &names) || !SplitKeyPath(subkey, &below) || below.empty()) {
    return ERROR_INVALID_PARAMETER;
  }
  const std::string last = below.back();
  below.pop_back();
  names.insert(names.end(), below.begin(), below.end());
  return ChangeHive(hive_, [&](Node* root, bool* changed) {
    Node* parent = FindNode(root, names);
    // Erasing by folded name matches the subkey in any case. Destroying the unique_ptr frees the
    // whole subtree through Node's destructor.
    if (parent == nullptr || parent->children.erase(Fold(last)) == 0) return ERROR_FILE_NOT_FOUND;
    *changed = true;
    return ERROR_SUCCESS;
  });
}

namespace {

// Reads the hive as it is on disk now and hands `use` the node of `keyPath`;
// ERROR_FILE_NOT_FOUND when the key has gone since it was opened.
template <typename Use>
RegResult ReadKeyNode(Hive hive, const std::string& keyPath, Use use) {
  std::vector<std::string> path;
  SplitKeyPath(keyPath, &path);
  Node root;
  const RegResult loaded = LoadHive(hive, &root, false);
  if (loaded != ERROR_SUCCESS) return loaded;
  const Node* node = FindNode(&root, path);
  if (node == nullptr) return ERROR_FILE_NOT_FOUND;
  use(*node);
  return ERROR_SUCCESS;
}

}  // namespace

RegResult RegistryKey::EnumKeys(std::vector<std::string>* names) const {
  if (!open_) return ERROR_INVALID_HANDLE;
  if (names == nullptr) return ERROR_INVALID_PARAMETER;
  return ReadKeyNode(hive_, path_, [names](const Node& node) {
    names->clear();
    // Names come out in case-insensitive sorted order, each in its stored spelling.
    for (const auto& [folded, child] : node.children) names->push_back(child->name);
  });
}

RegResult RegistryKey::EnumValues(std::vector<RegistryValue>* values) const {
  if (!open_) return ERROR_INVALID_HANDLE;
  if (values == nullptr) return ERROR_INVALID_PARAMETER;
  // Values come out in the order they were first set, because AddValue appends and RemoveValue
  // keeps the order of the rest.
  return ReadKeyNode(hive_, path_, [values](const Node& node) { *values = node.values; });
}

}  // namespace sondrel
