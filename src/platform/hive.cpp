/*
 * Keeps the registry tree in memory and runs the registry calls over it. Hive maps each key by its
 * folded path, so lookups ignore case and a key's descendants form one contiguous range of the
 * map. HiveRegistry turns a parent handle and a subkey into a full path and tracks open handles
 * with their access rights. It hands each read or change to readHive or writeHive. Every call
 * passes through `call`, which clears the last error and turns bad_alloc into a status.
 */
#include "platform/hive.h"

#include <new>

#include "platform/text.h"

namespace tollgate::platform {

namespace {

// A leaked handle per call would otherwise go unnoticed until memory runs
// out; a hard ceiling turns it into the registry's own "too many open" status.
constexpr std::size_t kMaxOpenHandles = 4096;
constexpr std::size_t kMaxKeyNameBytes = 255;
// As deep as a registry tree may grow. It also bounds the work of a key
// line: each level of a path is folded and looked up on its own.
constexpr std::size_t kMaxKeyDepth = 512;
constexpr std::size_t kMaxValueNameBytes = 16383;

struct Root {
  HKey handle;
  const char* name;
};
// The predefined roots are never stored in handles_, and they open whether or not the tree holds a
// key for them.
constexpr Root kRoots[] = {{HKEY_CLASSES_ROOT, "HKEY_CLASSES_ROOT"}, {HKEY_CURRENT_USER, "HKEY_CURRENT_USER"}};

const char* rootName(HKey handle) {
  for (const Root& root : kRoots)
    if (root.handle == handle) return root.name;
  return nullptr;
}

bool isRootPath(std::string_view path) {
  for (const Root& root : kRoots)
    if (equalsIgnoreCase(path, root.name)) return true;
  return false;
}

// Checks for bytes 0x00–0x1F and 0x7F, so a validated path never holds the 0x01 that fold uses as
// its separator.
bool hasControlCharacter(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
  return false;
}

// Upper-cased, with the separator mapped below every printable character so
// that a key's subtree sorts right after it and stays contiguous.
std::string fold(std::string_view path) {
  // For example, "R\A" folds to R, 0x01, A. Its child "R\A\B" then sorts before the sibling
  // "R\AB", because 0x01 is below 'B'.
  std::string folded = toUpperAscii(path);
  for (char& c : folded)
    if (c == '\\') c = '\x01';
  return folded;
}

}  // namespace

bool isValidKeyPath(std::string_view path) {
  if (path.empty() || hasControlCharacter(path)) return false;
  std::size_t start = 0;
  // Each pass takes one name. An empty name, from a leading, trailing or doubled backslash, fails,
  // as does a 513th name.
  for (std::size_t depth = 1;; ++depth) {
    std::size_t end = path.find('\\', start);
    std::size_t length = (end == std::string_view::npos ? path.size() : end) - start;
    if (length == 0 || length > kMaxKeyNameBytes || depth > kMaxKeyDepth) return false;
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

bool isValidValueName(std::string_view name) {
  return name.size() <= kMaxValueNameBytes && !hasControlCharacter(name);
}

// --- Hive ---

bool Hive::hasKey(std::string_view path) const { return keys_.contains(fold(path)); }

bool Hive::hasSubkeys(std::string_view path) const {
  // Every descendant's folded path starts with this prefix and sorts right after it, so the first
  // key at or after the prefix is enough to decide.
  std::string prefix = fold(path) + '\x01';
  auto next = keys_.lower_bound(prefix);
  return next != keys_.end() && next->first.starts_with(prefix);
}

void Hive::createKey(std::string_view path) {
  // Visits each prefix that ends at a backslash, then the whole path, so "A\B\C" ensures A, A\B
  // and A\B\C exist. try_emplace leaves an existing key and its spelling untouched.
  for (std::size_t end = path.find('\\');; end = path.find('\\', end + 1)) {
    std::string_view prefix = path.substr(0, end);
    keys_.try_emplace(fold(prefix), Key{std::string(prefix), {}});
    if (end == std::string_view::npos) return;
  }
}

bool Hive::deleteKey(std::string_view path) { return keys_.erase(fold(path)) > 0; }

const HiveValue* Hive::findValue(std::string_view path, std::string_view name) const {
  auto key = keys_.find(fold(path));
  if (key == keys_.end()) return nullptr;
  auto value = key->second.values.find(toUpperAscii(name));
  return value == key->second.values.end() ? nullptr : &value->second.value;
}

void Hive::setValue(std::string_view path, std::string_view name, HiveValue value) {
  // at() throws when the key is missing, so callers create the key or check for it first.
  auto& values = keys_.at(fold(path)).values;
  auto [slot, inserted] = values.try_emplace(toUpperAscii(name), Value{std::string(name), value});
  // An existing value keeps the first spelling of its name and takes only the new type and data.
  if (!inserted) slot->second.value = std::move(value);
}

bool Hive::deleteValue(std::string_view path, std::string_view name) {
  auto key = keys_.find(fold(path));
  return key != keys_.end() && key->second.values.erase(toUpperAscii(name)) > 0;
}

// --- HiveRegistry ---

template <class Call>
RegStatus HiveRegistry::call(Call&& body) {
  // Only bad_alloc is caught; any other exception propagates out of the call.
  lastError_.clear();
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return reg::kNotEnoughMemory;
  }
}

RegStatus HiveRegistry::resolve(HKey parent, const std::string& subKey, std::string& path) const {
  // The parent is either a predefined root, used by its name, or an open handle, whose stored path
  // is used.
  if (const char* root = rootName(parent)) {
    path = root;
  } else {
    auto open = handles_.find(parent);
    if (open == handles_.end()) return reg::kInvalidHandle;
    path = open->second.path;
  }
  // An empty subKey names the parent itself. Otherwise both the subKey and the joined path must
  // pass isValidKeyPath, and the joined check bounds the total depth.
  if (subKey.empty()) return reg::kSuccess;
  if (!isValidKeyPath(subKey)) return reg::kInvalidParameter;
  path += '\\';
  path += subKey;
  return isValidKeyPath(path) ? reg::kSuccess : reg::kInvalidParameter;
}

RegStatus HiveRegistry::lookup(HKey key, std::uint32_t rights, OpenKey& out) const {
  if (const char* root = rootName(key)) {
    out = OpenKey{root, ~0u};
    return reg::kSuccess;
  }
  auto open = handles_.find(key);
  if (open == handles_.end()) return reg::kInvalidHandle;
  // Every requested bit must be present in the handle's access mask, while roots above grant all
  // rights.
  if ((open->second.access & rights) != rights) return reg::kAccessDenied;
  out = open->second;
  return reg::kSuccess;
}

HKey HiveRegistry::addHandle(std::string path, std::uint32_t access) {
  while (handles_.contains(nextHandle_) || rootName(nextHandle_) || nextHandle_ == 0) nextHandle_ += 4;
  HKey handle = nextHandle_;
  nextHandle_ += 4;
  handles_.emplace(handle, OpenKey{std::move(path), access});
  return handle;
}

RegStatus HiveRegistry::RegOpenKeyEx(HKey parent, const std::string& subKey, std::uint32_t access, HKey& result) {
  return call([&] {
    std::string path;
    // A nonzero status is a failure and is returned at once, here and in the calls below.
    if (RegStatus status = resolve(parent, subKey, path)) return status;
    // The handle limit is checked before the store is read, so a refused open never touches the
    // store.
    if (handles_.size() >= kMaxOpenHandles) return reg::kTooManyOpenFiles;
    RegStatus status = readHive([&](const Hive& hive) {
      // A root opens even when the tree holds no key for it.
      return isRootPath(path) || hive.hasKey(path) ? reg::kSuccess : reg::kFileNotFound;
    });
    if (status == reg::kSuccess) result = addHandle(std::move(path), access);
    return status;
  });
}

RegStatus HiveRegistry::RegCreateKeyEx(HKey parent, const std::string& subKey, std::uint32_t access, HKey& result) {
  return call([&] {
    std::string path;
    if (RegStatus status = resolve(parent, subKey, path)) return status;
    if (handles_.size() >= kMaxOpenHandles) return reg::kTooManyOpenFiles;
    // Missing ancestors are created too. An existing key is kept as it is and still opens.
    RegStatus status = writeHive([&](Hive& hive) {
      hive.createKey(path);
      return reg::kSuccess;
    });
    if (status == reg::kSuccess) result = addHandle(std::move(path), access);
    return status;
  });
}

RegStatus HiveRegistry::RegQueryValueEx(HKey key, const std::string& valueName, std::uint32_t& type,
                                        std::uint32_t& size, std::string* data) {
  return call([&] {
    OpenKey open;
    if (RegStatus status = lookup(key, reg::kQueryValue, open)) return status;
    if (!isValidValueName(valueName)) return reg::kInvalidParameter;
    return readHive([&](const Hive& hive) {
      // A handle can outlive its key; such a handle reports kKeyDeleted rather than kFileNotFound.
      if (!isRootPath(open.path) && !hive.hasKey(open.path)) return reg::kKeyDeleted;
      const HiveValue* value = hive.findValue(open.path, valueName);
      if (!value) return reg::kFileNotFound;
      type = value->type;
      size = static_cast<std::uint32_t>(value->data.size());
      if (data) *data = value->data;
      return reg::kSuccess;
    });
  });
}

RegStatus HiveRegistry::RegSetValueEx(HKey key, const std::string& valueName, std::uint32_t type,
                                      std::string_view data) {
  return call([&] {
    OpenKey open;
    if (RegStatus status = lookup(key, reg::kSetValue, open)) return status;
    // A DWORD value must have exactly 4 bytes of data.
    if (!isValidValueName(valueName) || (type == reg::kDword && data.size() != 4)) return reg::kInvalidParameter;
    return writeHive([&](Hive& hive) {
      // A root may have no entry in the tree yet. Creating it gives setValue the key that at()
      // requires.
      if (isRootPath(open.path)) hive.createKey(open.path);
      if (!hive.hasKey(open.path)) return reg::kKeyDeleted;
      hive.setValue(open.path, valueName, HiveValue{type, std::string(data)});
      return reg::kSuccess;
    });
  });
}

RegStatus HiveRegistry::RegDeleteValue(HKey key, const std::string& valueName) {
  return call([&] {
    OpenKey open;
    if (RegStatus status = lookup(key, reg::kSetValue, open)) return status;
    if (!isValidValueName(valueName)) return reg::kInvalidParameter;
    return writeHive([&](Hive& hive) {
      if (!isRootPath(open.path) && !hive.hasKey(open.path)) return reg::kKeyDeleted;
      return hive.deleteValue(open.path, valueName) ? reg::kSuccess : reg::kFileNotFound;
    });
  });
}

RegStatus HiveRegistry::RegDeleteKey(HKey parent, const std::string& subKey) {
  return call([&] {
    // An empty subKey is refused, so a handle's own key or a root cannot be deleted this way.
    if (subKey.empty()) return reg::kInvalidParameter;
    std::string path;
    if (RegStatus status = resolve(parent, subKey, path)) return status;
    return writeHive([&](Hive& hive) {
      if (!hive.hasKey(path)) return reg::kFileNotFound;
      // A key with subkeys is refused and left unchanged, which keeps every stored key's ancestors
      // in place.
      if (hive.hasSubkeys(path)) return reg::kAccessDenied;
      hive.deleteKey(path);
      return reg::kSuccess;
    });
  });
}

RegStatus HiveRegistry::RegCloseKey(HKey key) {
  return call([&] {
    // Closing a root is a no-op that succeeds. An unknown or already closed handle gets
    // kInvalidHandle.
    if (rootName(key)) return reg::kSuccess;
    return handles_.erase(key) > 0 ? reg::kSuccess : reg::kInvalidHandle;
  });
}

}  // namespace tollgate::platform
