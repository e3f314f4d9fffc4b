// The key tree behind every RegistryApi implementation, and the registry
// logic over it (handles, access rights, name checks, statuses), so that the
// memory registry and the hive file behave alike. An implementation only
// says where the tree lives:
//
//   class MyRegistry : public HiveRegistry {
//     RegStatus readHive(const ReadStep& step) override { return step(tree_); }
//     RegStatus writeHive(const WriteStep& step) override { return step(tree_); }
//     Hive tree_;
//   };
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "platform/registry_api.h"

namespace tollgate::platform {

// Name checks shared by the registry calls and the hive file reader: a key
// path is 1 to 512 names of 1 to 255 bytes joined by backslashes; a value
// name ("" is the key's default value) has at most 16383 bytes; neither
// holds a control character.
bool isValidKeyPath(std::string_view path);
bool isValidValueName(std::string_view name);

struct HiveValue {
  std::uint32_t type = 0;
  std::string data;
  bool operator==(const HiveValue&) const = default;
};

// Keys by full path ("HKEY_CURRENT_USER\Software\Tollgate"), each with its
// values. Paths and value names compare ignoring ASCII case and keep the
// spelling they were created with. A key's ancestors always exist.
class Hive {
 public:
  struct Value {
    std::string name;
    HiveValue value;
    bool operator==(const Value&) const = default;
  };
  struct Key {
    std::string path;
    std::map<std::string, Value> values;  // by upper-cased name, so in name order
    bool operator==(const Key&) const = default;
  };

  bool hasKey(std::string_view path) const;
  bool hasSubkeys(std::string_view path) const;
  // Creates the key and its missing ancestors.
  void createKey(std::string_view path);
  // Removes a key that has no subkeys, with its values; false when it does
  // not exist.
  bool deleteKey(std::string_view path);
  // Null when the key or the value does not exist.
  const HiveValue* findValue(std::string_view path, std::string_view name) const;
  // Stores the value under an existing key.
  void setValue(std::string_view path, std::string_view name, HiveValue value);
  // False when there was no such value.
  bool deleteValue(std::string_view path, std::string_view name);

  // Every key, parents before their children.
  const std::map<std::string, Key>& keys() const { return keys_; }
  bool operator==(const Hive&) const = default;

 private:
  std::map<std::string, Key> keys_;  // by folded path (see hive.cpp)
};

class HiveRegistry : public RegistryApi {
 public:
  RegStatus RegOpenKeyEx(HKey parent, const std::string& subKey, std::uint32_t access, HKey& result) override;
  RegStatus RegCreateKeyEx(HKey parent, const std::string& subKey, std::uint32_t access, HKey& result) override;
  RegStatus RegQueryValueEx(HKey key, const std::string& valueName, std::uint32_t& type, std::uint32_t& size,
                            std::string* data) override;
  RegStatus RegSetValueEx(HKey key, const std::string& valueName, std::uint32_t type, std::string_view data) override;
  RegStatus RegDeleteValue(HKey key, const std::string& valueName) override;
  RegStatus RegDeleteKey(HKey parent, const std::string& subKey) override;
  RegStatus RegCloseKey(HKey key) override;
  std::string lastErrorMessage() const override { return lastError_; }

  // Handles open now (the predefined roots not counted).
  std::size_t openHandles() const { return handles_.size(); }

 protected:
  using ReadStep = std::function<RegStatus(const Hive&)>;
  using WriteStep = std::function<RegStatus(Hive&)>;

  // Runs `step` on the current tree and returns its status, or returns the
  // store's own failure status without running it.
  virtual RegStatus readHive(const ReadStep& step) = 0;
  // Runs `step` on the current tree; when it returns 0 the tree as it left
  // it becomes the current one. Returns the step's status or the store's
  // own failure status.
  virtual RegStatus writeHive(const WriteStep& step) = 0;
  // Records the text `lastErrorMessage` reports for the call under way.
  void setLastError(std::string message) { lastError_ = std::move(message); }

 private:
  struct OpenKey {
    std::string path;
    std::uint32_t access = 0;
  };

  // Runs one call: clears the last error and turns running out of memory
  // into its status.
  template <class Call>
  RegStatus call(Call&& body);
  // The full path of `subKey` under `parent`, or the failure status.
  RegStatus resolve(HKey parent, const std::string& subKey, std::string& path) const;
  // The open key behind `key` when it grants `rights`, or the failure status.
  RegStatus lookup(HKey key, std::uint32_t rights, OpenKey& out) const;
  HKey addHandle(std::string path, std::uint32_t access);

  std::map<HKey, OpenKey> handles_;
  HKey nextHandle_ = 0x100;
  std::string lastError_;
};

}  // namespace tollgate::platform
