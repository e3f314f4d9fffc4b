// A settings hive held in memory, for tests and embedding. It behaves like
// the hive file (same key tree and registry logic, see platform/hive.h) and
// lets a test force any status for the next calls of one operation:
//
//   MemoryRegistry reg;
//   reg.failNext(RegOperation::Open, reg::kAccessDenied);    // the next open answers 5
//   reg.failNext(RegOperation::Set, reg::kDiskFull, -1);     // every write fails from now on
//   reg.hive();                                              // what is stored
//
// A forced call does nothing but answer its status. `lastErrorMessage`
// gives the message passed with the fault.
#pragma once

#include <map>
#include <string>

#include "platform/hive.h"

namespace tollgate::platform::memory {

enum class RegOperation { Open, Create, Query, Set, DeleteValue, DeleteKey, Close };

class MemoryRegistry final : public HiveRegistry {
 public:
  // The next `times` calls of `operation` answer `status` (times < 0: every
  // call until clearFaults).
  void failNext(RegOperation operation, RegStatus status, int times = 1, std::string message = "");
  void clearFaults() { faults_.clear(); }

  Hive& hive() { return hive_; }
  const Hive& hive() const { return hive_; }

  RegStatus RegOpenKeyEx(HKey parent, const std::string& subKey, std::uint32_t access, HKey& result) override;
  RegStatus RegCreateKeyEx(HKey parent, const std::string& subKey, std::uint32_t access, HKey& result) override;
  RegStatus RegQueryValueEx(HKey key, const std::string& valueName, std::uint32_t& type, std::uint32_t& size,
                            std::string* data) override;
  RegStatus RegSetValueEx(HKey key, const std::string& valueName, std::uint32_t type, std::string_view data) override;
  RegStatus RegDeleteValue(HKey key, const std::string& valueName) override;
  RegStatus RegDeleteKey(HKey parent, const std::string& subKey) override;
  RegStatus RegCloseKey(HKey key) override;

 protected:
  RegStatus readHive(const ReadStep& step) override { return step(hive_); }
  RegStatus writeHive(const WriteStep& step) override;

 private:
  struct Fault {
    RegStatus status;
    int times;
    std::string message;
  };
  // The forced status of this call of `operation`, or 0 when it runs.
  RegStatus forced(RegOperation operation);

  Hive hive_;
  std::map<RegOperation, Fault> faults_;
};

}  // namespace tollgate::platform::memory
