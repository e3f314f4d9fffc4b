#include "platform/regfile/regfile_registry.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "platform/regfile/regedit_format.h"

namespace tollgate::platform::regfile {

namespace {

// A settings file is a few kilobytes; anything this large is not one, and
// reading it whole would only invite running out of memory.
constexpr off_t kMaxHiveBytes = 16 * 1024 * 1024;

// Removes a temporary file unless it was renamed into place.
class TemporaryFile {
 public:
  // Given the name mkostemp produced; the destructor unlinks that file when store returns early,
  // and kept() empties the path after the rename so nothing is removed.
  explicit TemporaryFile(std::string path) : path_(std::move(path)) {}
  ~TemporaryFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  void kept() { path_.clear(); }

 private:
  std::string path_;
};

RegStatus statusOfErrno(int err) {
  switch (err) {
    case ENOENT:
      return reg::kFileNotFound;
    case ENOTDIR:
      return reg::kPathNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
      return reg::kAccessDenied;
    case EMFILE:
    case ENFILE:
      return reg::kTooManyOpenFiles;
    case ENOMEM:
      return reg::kNotEnoughMemory;
    case ENOSPC:
    case EDQUOT:
      return reg::kDiskFull;
    default:
      return reg::kIoFailed;
  }
}

std::string folderOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Creates `folder` and its missing parents, readable by the user only.
// Returns 0 or the errno of the step that failed.
int makeFolders(const std::string& folder) {
  // Starts after a leading slash, so "/h/u/t" makes "/h", "/h/u", then "/h/u/t"; a step that
  // already exists (EEXIST) is accepted, and the npos pass, which covers the whole path, ends the
  // loop.
  for (std::size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
    std::string prefix = folder.substr(0, slash);
    if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return errno;
    if (slash == std::string::npos) return 0;
  }
}

// 0 with the whole file in `text`, or the errno of the failing step.
int readAll(int fd, std::string& text) {
  char buf[16384];
  while (true) {
    ssize_t got = ::read(fd, buf, sizeof buf);
    if (got < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (got == 0) return 0;
    text.append(buf, static_cast<std::size_t>(got));
  }
}

std::string utcStamp() {
  std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm utc{};
  gmtime_r(&now, &utc);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &utc);
  return buf;
}

std::string homeFolder() {
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return home;
  std::vector<char> buf(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir)
    return found->pw_dir;
  return ".";
}

}  // namespace

std::string defaultHivePath() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  std::string base = config && config[0] == '/' ? std::string(config) : homeFolder() + "/.config";
  return base + "/tollgate/registry.reg";
}

RegFileRegistry::RegFileRegistry(std::string path) : path_(std::move(path)) {}

RegStatus RegFileRegistry::failure(int err, const std::string& what, const std::string& file) {
  setLastError(what + " " + file + ": " + std::strerror(err));
  return statusOfErrno(err);
}

RegStatus RegFileRegistry::readText(std::optional<std::string>& text) {
  text.reset();
  // A missing file is success with no text, which parses to an empty hive; an empty file instead
  // gives an empty string, so readHive sees the two as different texts.
  UniqueFd fd(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return errno == ENOENT ? reg::kSuccess : failure(errno, "Cannot read the settings file", path_);
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return failure(errno, "Cannot read the settings file", path_);
  // Checked before reading, so an oversized file is never loaded; it counts as damaged, so a write
  // sets it aside rather than replacing it.
  if (info.st_size > kMaxHiveBytes) {
    setLastError("The settings file " + path_ + " is larger than 16 MiB, so it is not a settings file. " +
                 "No settings were read from it; correct or remove it, Tollgate will not overwrite it.");
    return reg::kCorruptHive;
  }
  text.emplace();
  if (int err = readAll(fd.get(), *text)) return failure(err, "Cannot read the settings file", path_);
  return reg::kSuccess;
}

RegStatus RegFileRegistry::parse(const std::optional<std::string>& text, Hive& hive) {
  if (!text) return reg::kSuccess;
  if (auto error = parseRegedit(*text, hive)) {
    setLastError("The settings file " + path_ + " is damaged at line " + std::to_string(error->line) + ": " +
                 error->reason + ". No settings were read from it; correct or remove it, Tollgate will not " +
                 "overwrite it.");
    return reg::kCorruptHive;
  }
  return reg::kSuccess;
}

RegStatus RegFileRegistry::load(Hive& hive) {
  std::optional<std::string> text;
  if (RegStatus status = readText(text)) return status;
  return parse(text, hive);
}

RegStatus RegFileRegistry::readHive(const ReadStep& step) {
  // A batch reads what it wrote.
  if (batch_) return step(batch_->hive);
  std::optional<std::string> text;
  if (RegStatus status = readText(text)) return status;
  // Each value is read on its own, with a fresh look at the file (start-up
  // reads a few hundred): a text parsed before is not parsed again.
  if (!lastRead_ || lastRead_->text != text) {
    Hive hive;
    if (RegStatus status = parse(text, hive)) return status;
    lastRead_ = LastRead{std::move(text), std::move(hive)};
  }
  return step(lastRead_->hive);
}

// Locking a separate file keeps the lock valid across store, which replaces the hive file by
// rename.
RegStatus RegFileRegistry::lockAndLoad(UniqueFd& lock, Hive& hive) {
  std::string folder = folderOf(path_);
  if (int err = makeFolders(folder)) return failure(err, "Cannot create the settings folder", folder);
  std::string lockPath = path_ + ".lock";
  lock = UniqueFd(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!lock) return failure(errno, "Cannot open the lock file", lockPath);
  while (::flock(lock.get(), LOCK_EX) != 0)
    if (errno != EINTR) return failure(errno, "Cannot lock", lockPath);

  RegStatus status = load(hive);
  // The parse message is cleared because this call can still succeed, on an empty hive.
  if (status == reg::kCorruptHive) {
    if (RegStatus moved = setAside()) return moved;
    setLastError("");
    hive = Hive{};
  } else if (status != reg::kSuccess) {
    return status;
  }
  return reg::kSuccess;
}

RegStatus RegFileRegistry::writeHive(const WriteStep& step) {
  if (batchDepth_ > 0) {
    if (!batch_) {
      Batch batch;
      if (RegStatus status = lockAndLoad(batch.lock, batch.hive)) return status;
      batch.before = batch.hive;
      batch_ = std::move(batch);
    }
    // A step changes the hive only when it succeeds.
    return step(batch_->hive);
  }
  UniqueFd lock;
  Hive hive;
  if (RegStatus status = lockAndLoad(lock, hive)) return status;
  // Kept to compare after the step: setting a value to the data it already has leaves the file
  // untouched, and a failed step stores nothing.
  Hive before = hive;
  RegStatus status = step(hive);
  if (status != reg::kSuccess || hive == before) return status;
  return store(hive);
}

void RegFileRegistry::BeginWrites() { ++batchDepth_; }

RegStatus RegFileRegistry::EndWrites() {
  // Unbalanced and inner ends do nothing, nor does the outermost end of a batch that never wrote:
  // Begin, Begin, write, End returns 0, and the second End stores.
  if (batchDepth_ == 0 || --batchDepth_ > 0 || !batch_) return reg::kSuccess;
  // batch_ is emptied first so the registry leaves batch mode whatever store returns; the local
  // `batch` holds the lock until store has finished.
  const Batch batch = std::move(*batch_);
  batch_.reset();
  setLastError("");
  return batch.hive == batch.before ? reg::kSuccess : store(batch.hive);
}

RegStatus RegFileRegistry::setAside() {
  std::string base = path_ + ".bad-" + utcStamp();
  // RENAME_NOREPLACE fails with EEXIST instead of replacing an earlier aside file, so a second
  // damaged file in the same second goes to "<base>-1", then "-2".
  for (int n = 0;; ++n) {
    std::string target = n == 0 ? base : base + "-" + std::to_string(n);
    if (::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return reg::kSuccess;
    if (errno != EEXIST) return failure(errno, "Cannot move aside the damaged settings file", path_);
  }
}

RegStatus RegFileRegistry::store(const Hive& hive) {
  mode_t mode = 0600;
  struct stat info {};
  if (::stat(path_.c_str(), &info) == 0) mode = info.st_mode & 07777;

  std::string temporaryPath = path_ + ".tmp-XXXXXX";
  // mkostemp writes its unique suffix into temporaryPath's buffer; the file sits in the hive's
  // folder, so the rename stays within one file system.
  UniqueFd fd(::mkostemp(temporaryPath.data(), O_CLOEXEC));
  if (!fd) return failure(errno, "Cannot write the settings file", path_);
  TemporaryFile temporary(temporaryPath);
  // Stops at the first failing step; fsync puts the data on disk before rename makes them visible,
  // and close is checked because it can report a write error. On failure the old hive file is
  // untouched.
  if (::fchmod(fd.get(), mode) != 0 || !writeAll(fd.get(), writeRegedit(hive)) || ::fsync(fd.get()) != 0 ||
      fd.close() != 0 || ::rename(temporaryPath.c_str(), path_.c_str()) != 0)
    return failure(errno, "Cannot write the settings file", path_);
  temporary.kept();

  // The new file is complete and in place; syncing the folder only makes the
  // rename itself durable sooner, so its failure changes nothing for the caller.
  UniqueFd dir(::open(folderOf(path_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir) ::fsync(dir.get());
  return reg::kSuccess;
}

}  // namespace tollgate::platform::regfile
