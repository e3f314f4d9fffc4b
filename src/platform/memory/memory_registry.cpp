/*
 * Fills in the memory registry's fault injection and its copy-on-write hive update. Each public
 * registry call first asks `forced` for an injected status for its operation. A nonzero answer is
 * returned at once. Otherwise the call goes on to the shared hive logic.
 */
#include "platform/memory/memory_registry.h"

namespace tollgate::platform::memory {

// A new fault replaces any earlier fault for the same operation rather than adding to it; `times
// == 0` removes the fault.
void MemoryRegistry::failNext(RegOperation operation, RegStatus status, int times, std::string message) {
  if (times == 0)
    faults_.erase(operation);
  else
    faults_[operation] = Fault{status, times, std::move(message)};
}

// Every call uses up one count, even a forced `kSuccess`, which then lets the real call run. With
// times 2, the first call leaves 1 and the second erases the fault. A negative count is never
// decremented, so it stays until `clearFaults`.
RegStatus MemoryRegistry::forced(RegOperation operation) {
  auto fault = faults_.find(operation);
  if (fault == faults_.end()) return reg::kSuccess;
  Fault taken = fault->second;
  if (taken.times > 0 && --fault->second.times == 0) faults_.erase(fault);
  setLastError(taken.message);
  return taken.status;
}

// A step that fails must leave the tree as it was, like the hive file does.
RegStatus MemoryRegistry::writeHive(const WriteStep& step) {
  Hive changed = hive_;
  RegStatus status = step(changed);
  if (status == reg::kSuccess) hive_ = std::move(changed);
  return status;
}

RegStatus MemoryRegistry::RegOpenKeyEx(HKey parent, const std::string& subKey, std::uint32_t access, HKey& result) {
  // The `if` works because `forced` answers zero (`kSuccess`) when no fault is due. The other
  // operations below follow the same pattern.
  if (RegStatus status = forced(RegOperation::Open)) return status;
  return HiveRegistry::RegOpenKeyEx(parent, subKey, access, result);
}

RegStatus MemoryRegistry::RegCreateKeyEx(HKey parent, const std::string& subKey, std::uint32_t access,
                                         HKey& result) {
  if (RegStatus status = forced(RegOperation::Create)) return status;
  return HiveRegistry::RegCreateKeyEx(parent, subKey, access, result);
}

RegStatus MemoryRegistry::RegQueryValueEx(HKey key, const std::string& valueName, std::uint32_t& type,
                                          std::uint32_t& size, std::string* data) {
  if (RegStatus status = forced(RegOperation::Query)) return status;
  return HiveRegistry::RegQueryValueEx(key, valueName, type, size, data);
}

RegStatus MemoryRegistry::RegSetValueEx(HKey key, const std::string& valueName, std::uint32_t type,
                                        std::string_view data) {
  if (RegStatus status = forced(RegOperation::Set)) return status;
  return HiveRegistry::RegSetValueEx(key, valueName, type, data);
}

RegStatus MemoryRegistry::RegDeleteValue(HKey key, const std::string& valueName) {
  if (RegStatus status = forced(RegOperation::DeleteValue)) return status;
  return HiveRegistry::RegDeleteValue(key, valueName);
}

RegStatus MemoryRegistry::RegDeleteKey(HKey parent, const std::string& subKey) {
  if (RegStatus status = forced(RegOperation::DeleteKey)) return status;
  return HiveRegistry::RegDeleteKey(parent, subKey);
}

RegStatus MemoryRegistry::RegCloseKey(HKey key) {
  if (RegStatus status = forced(RegOperation::Close)) return status;
  return HiveRegistry::RegCloseKey(key);
}

}  // namespace tollgate::platform::memory
