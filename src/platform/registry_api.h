// The settings hive as the system reaches it: a registry of keys and typed
// values with calls shaped like the Win32 registry functions, answering the
// Win32 status codes the settings logic tests for.
//
//   HKey key = 0;
//   if (reg.RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\Tollgate\\Settings", reg::kQueryValue, key) == 0) {
//     std::uint32_t type = 0, size = 0;
//     std::string data;
//     reg.RegQueryValueEx(key, "TGateOn", type, size, &data);   // type reg::kDword, data 4 bytes
//     reg.RegCloseKey(key);
//   }
//
// Contracts shared by every call:
//   - Each returns a status: 0 success, otherwise a code of `reg::` below.
//     Nothing throws.
//   - Key and value names compare ignoring ASCII case; a subkey path is key
//     names joined by backslashes. An empty key name, a name with a control
//     character, a key name longer than 255 bytes or a value name longer than
//     16383 bytes is invalid (87).
//   - A handle opened with an access mask may only do what the mask grants:
//     reading values needs reg::kQueryValue, writing or deleting values needs
//     reg::kSetValue (otherwise 5). The predefined roots grant everything and
//     never need closing.
//   - A call on a key that has been deleted since it was opened answers
//     reg::kKeyDeleted.
//   - REG_SZ data are the text's bytes followed by one terminating zero byte,
//     as the Win32 functions store them; REG_DWORD data are exactly four bytes,
//     least significant first (`dwordBytes`, `dwordFromBytes`).
//   - `lastErrorMessage` describes the most recent failed call in the store's
//     own words when it has something to say beyond the status (a damaged
//     hive file, a disk error), naming the file; it is empty after a call
//     that succeeded.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tollgate::platform {

using HKey = std::uint32_t;
using RegStatus = std::int32_t;

// The predefined root keys.
inline constexpr HKey HKEY_CLASSES_ROOT = 0x80000000u;
inline constexpr HKey HKEY_CURRENT_USER = 0x80000001u;

namespace reg {
// Value types.
inline constexpr std::uint32_t kSz = 1;
inline constexpr std::uint32_t kDword = 4;

// Access rights.
inline constexpr std::uint32_t kQueryValue = 0x0001;
inline constexpr std::uint32_t kSetValue = 0x0002;
inline constexpr std::uint32_t kCreateSubKey = 0x0004;
inline constexpr std::uint32_t kEnumerateSubKeys = 0x0008;
inline constexpr std::uint32_t kNotify = 0x0010;
inline constexpr std::uint32_t kCreateLink = 0x0020;
inline constexpr std::uint32_t kAllValueAndKeyRights = 0x003F;
inline constexpr std::uint32_t kStandardRightsAll = 0x1F0000;

// Statuses.
inline constexpr RegStatus kSuccess = 0;
inline constexpr RegStatus kFileNotFound = 2;       // no such key or value
inline constexpr RegStatus kPathNotFound = 3;       // the hive's location cannot exist
inline constexpr RegStatus kTooManyOpenFiles = 4;
inline constexpr RegStatus kAccessDenied = 5;       // the access mask or the hive file's permissions
inline constexpr RegStatus kInvalidHandle = 6;
inline constexpr RegStatus kNotEnoughMemory = 8;
inline constexpr RegStatus kInvalidParameter = 87;  // a bad name, type/size pair or argument
inline constexpr RegStatus kDiskFull = 112;
inline constexpr RegStatus kCorruptHive = 1009;     // the hive file cannot be parsed
inline constexpr RegStatus kIoFailed = 1016;        // reading or writing the hive file failed
inline constexpr RegStatus kKeyDeleted = 1018;
}  // namespace reg

// REG_DWORD data of `value`, and the value of four bytes of REG_DWORD data.
inline std::string dwordBytes(std::uint32_t value) {
  return {static_cast<char>(value & 0xFF), static_cast<char>((value >> 8) & 0xFF),
          static_cast<char>((value >> 16) & 0xFF), static_cast<char>((value >> 24) & 0xFF)};
}
inline std::uint32_t dwordFromBytes(std::string_view data) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4 && i < data.size(); ++i)
    value |= static_cast<std::uint32_t>(static_cast<unsigned char>(data[i])) << (8 * i);
  return value;
}

class RegistryApi {
 public:
  virtual ~RegistryApi() = default;

  // Opens the existing key `subKey` under `parent` (an empty `subKey` opens
  // `parent` again). 2 when the key does not exist. `result` is set only on
  // success and must be closed with RegCloseKey.
  virtual RegStatus RegOpenKeyEx(HKey parent, const std::string& subKey, std::uint32_t access, HKey& result) = 0;
  // Opens `subKey`, creating it and any missing key on its path first. Keys
  // are always kept (non-volatile). `result` is set only on success.
  virtual RegStatus RegCreateKeyEx(HKey parent, const std::string& subKey, std::uint32_t access, HKey& result) = 0;
  // Reports the type and size in bytes of value `valueName` ("" is the key's
  // default value) and, when `data` is given, its bytes. 2 when the value
  // does not exist; the outputs are set only on success.
  virtual RegStatus RegQueryValueEx(HKey key, const std::string& valueName, std::uint32_t& type, std::uint32_t& size,
                                    std::string* data) = 0;
  // Stores `data` as value `valueName` of type `type`, replacing any value of
  // that name. REG_DWORD data of another size than four bytes is 87.
  virtual RegStatus RegSetValueEx(HKey key, const std::string& valueName, std::uint32_t type,
                                  std::string_view data) = 0;
  // Removes value `valueName`; 2 when there is none.
  virtual RegStatus RegDeleteValue(HKey key, const std::string& valueName) = 0;
  // Removes key `subKey` of `parent` with its values; 2 when it does not
  // exist, 5 while it still has subkeys.
  virtual RegStatus RegDeleteKey(HKey parent, const std::string& subKey) = 0;
  // Releases a handle; 6 for a handle that is not open.
  virtual RegStatus RegCloseKey(HKey key) = 0;

  virtual std::string lastErrorMessage() const = 0;

  // Writes between BeginWrites and EndWrites may be stored together: a
  // store that keeps the hive in a file then replaces it once for all of
  // them, and none of them reach it before EndWrites (a crash in between
  // keeps the hive as it was). The writes answer whether they were valid;
  // EndWrites answers whether they were stored. Batches nest. By default
  // each write is stored alone.
  virtual void BeginWrites() {}
  virtual RegStatus EndWrites() { return 0; }
};

// A key handle that closes itself when it leaves scope.
//
//   ScopedKey key(reg);
//   if (key.open(HKEY_CURRENT_USER, path, reg::kQueryValue) == 0) reg.RegQueryValueEx(key.get(), ...);
class ScopedKey {
 public:
  explicit ScopedKey(RegistryApi& api) : api_(api) {}
  ~ScopedKey() { close(); }
  ScopedKey(const ScopedKey&) = delete;
  ScopedKey& operator=(const ScopedKey&) = delete;

  // RegOpenKeyEx / RegCreateKeyEx into this holder (closing what it held).
  RegStatus open(HKey parent, const std::string& subKey, std::uint32_t access) {
    close();
    return hold(api_.RegOpenKeyEx(parent, subKey, access, key_));
  }
  RegStatus create(HKey parent, const std::string& subKey, std::uint32_t access) {
    close();
    return hold(api_.RegCreateKeyEx(parent, subKey, access, key_));
  }
  // Closes now and returns the status of RegCloseKey (0 when nothing was held).
  RegStatus close() {
    if (!open_) return reg::kSuccess;
    open_ = false;
    return api_.RegCloseKey(key_);
  }
  HKey get() const { return key_; }

 private:
  RegStatus hold(RegStatus status) {
    open_ = status == reg::kSuccess;
    return status;
  }

  RegistryApi& api_;
  HKey key_ = 0;
  bool open_ = false;
};

}  // namespace tollgate::platform
