// The settings hive of one user in a REGEDIT4 text file (regedit_format.h),
// by default $XDG_CONFIG_HOME/tollgate/registry.reg.
//
//   RegFileRegistry reg(defaultHivePath());
//   HKey key = 0;
//   reg.RegCreateKeyEx(HKEY_CURRENT_USER, "Software\\Tollgate\\Settings", reg::kSetValue, key);
//
// Every call reads the file afresh, so several processes share one hive
// (a text read before is not parsed again).
// A call that changes the hive does so under an exclusive lock on
// "<file>.lock": it re-reads the file, applies the change and, when anything
// changed, replaces the file atomically (a temporary file in the same
// folder, fsync, rename), so neither a crash nor another writer loses a
// change. Writing creates the folder and the file when they are missing.
// A batch of writes (BeginWrites) takes the lock at its first write and
// keeps it until EndWrites, which replaces the file once for all of them.
//
// Statuses beyond those of the registry interface:
//   - a missing folder or file is an empty hive: opening a key answers 2;
//   - a file that cannot be parsed answers reg::kCorruptHive (1009) to every
//     call, with `lastErrorMessage` naming the file, the line and the fault.
//     It is never overwritten: a call that has to write moves it aside to
//     "<file>.bad-<UTC time>" first and then starts a new hive;
//   - a file or folder the process may not read or write answers 5;
//   - other failures of the file system answer 4, 8, 112 or 1016 (reg::),
//     with `lastErrorMessage` naming the file and the system's reason.
#pragma once

#include <optional>
#include <string>

#include "platform/hive.h"
#include "platform/posix_io.h"

namespace tollgate::platform::regfile {

// $XDG_CONFIG_HOME/tollgate/registry.reg, where XDG_CONFIG_HOME defaults to
// ~/.config when it is unset or not an absolute path.
std::string defaultHivePath();

class RegFileRegistry final : public HiveRegistry {
 public:
  explicit RegFileRegistry(std::string path);

  const std::string& path() const { return path_; }

  void BeginWrites() override;
  RegStatus EndWrites() override;

 protected:
  RegStatus readHive(const ReadStep& step) override;
  RegStatus writeHive(const WriteStep& step) override;

 private:
  // Reads the file's text; nothing when the file is missing.
  RegStatus readText(std::optional<std::string>& text);
  // Parses `text` into `hive`; no text leaves it empty.
  RegStatus parse(const std::optional<std::string>& text, Hive& hive);
  // Reads and parses the file into `hive`; a missing file leaves it empty.
  RegStatus load(Hive& hive);
  // Takes the writers' lock and loads the hive under it; a damaged file is
  // set aside and the hive starts empty.
  RegStatus lockAndLoad(UniqueFd& lock, Hive& hive);
  // Renames the damaged file to a name of its own that nothing else uses.
  RegStatus setAside();
  // Replaces the file with the text of `hive`.
  RegStatus store(const Hive& hive);
  // The status for the system error `err` met while doing `what`, with the
  // message naming the file.
  RegStatus failure(int err, const std::string& what, const std::string& file);

  std::string path_;
  // The text the last read found, and the hive parsed from it.
  struct LastRead {
    std::optional<std::string> text;
    Hive hive;
  };
  std::optional<LastRead> lastRead_;
  // The batch of writes under way: its lock and its hive once it wrote.
  struct Batch {
    UniqueFd lock;
    Hive before;
    Hive hive;
  };
  int batchDepth_ = 0;
  std::optional<Batch> batch_;
};

}  // namespace tollgate::platform::regfile
