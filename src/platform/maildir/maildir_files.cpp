/*
 * Maildir work on plain files: listing a folder's messages in delivery order, finding one by its
 * unique name, reading and building names with flags, making new unique names and writing
 * messages. A message is written under tmp/, flushed, then renamed into cur/ without replacing
 * anything, and cur/ is synced. New unique names take the
 * "<seconds>.M<micros>P<pid>Q<counter>.<host>" form, which deliveryKeyOf reads back for ordering.
 */
#include "platform/maildir/maildir_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <tuple>

#include "platform/crash_points.h"
#include "platform/error.h"
#include "platform/posix_io.h"

namespace tollgate::platform::maildir {

namespace {

struct DirClose {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
using UniqueDir = std::unique_ptr<DIR, DirClose>;

// When a message was delivered, from its name: unique names start with the
// delivery time ("<seconds>.M<micros>..." or "<seconds>.<anything>"). Names
// of another form fall back to the file's modification time.
struct DeliveryKey {
  long long seconds = 0;
  long long micros = 0;
  std::string name;
  bool operator<(const DeliveryKey& other) const {
    return std::tie(seconds, micros, name) < std::tie(other.seconds, other.micros, other.name);
  }
};

// Reads at most 18 digits, so the value fits a long long. Returns whether any digit was read, with
// at left after the last one.
bool readNumber(std::string_view text, std::size_t& at, long long& out) {
  auto start = at;
  out = 0;
  while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at - start < 18) out = out * 10 + (text[at++] - '0');
  return at > start;
}

DeliveryKey deliveryKeyOf(int dirFd, const std::string& name) {
  DeliveryKey key{0, 0, name};
  std::size_t at = 0;
  // "12.M34P5Q6.h" gives seconds 12 and micros 34; "12.x" keeps micros at 0.
  if (readNumber(name, at, key.seconds) && at < name.size() && name[at] == '.') {
    ++at;
    if (at < name.size() && name[at] == 'M') {
      ++at;
      readNumber(name, at, key.micros);
    }
    return key;
  }
  // A name with no leading number and dot is keyed by its modification time. If stat fails the key
  // stays 0, so such files sort first, by name.
  struct stat st {};
  if (::fstatat(dirFd, name.c_str(), &st, 0) == 0) {
    key.seconds = st.st_mtim.tv_sec;
    key.micros = st.st_mtim.tv_nsec / 1000;
  }
  return key;
}

void collect(const std::filesystem::path& dir, bool inNew, std::vector<std::pair<DeliveryKey, MessageFile>>& out) {
  UniqueDir handle(::opendir(dir.c_str()));
  if (!handle) throw Error(errors::kPathNotFound, failure("Cannot list the mail folder", dir.string(), errno));
  int fd = ::dirfd(handle.get());
  while (dirent* entry = ::readdir(handle.get())) {
    // Names starting with a dot (among them . and ..) and entries reported as directories are
    // skipped.
    if (entry->d_name[0] == '.' || entry->d_type == DT_DIR) continue;
    std::string name = entry->d_name;
    out.emplace_back(deliveryKeyOf(fd, name), MessageFile{name, inNew});
  }
}

// '/' and ':' are written as octal escapes: '/' would split the path and ':' starts the flag part
// of a name. A failing gethostname gives "localhost".
std::string hostName() {
  char buffer[256] = {};
  if (::gethostname(buffer, sizeof buffer - 1) != 0) return "localhost";
  std::string host;
  for (char* c = buffer; *c; ++c) {
    if (*c == '/') host += "\\057";
    else if (*c == ':') host += "\\072";
    else host += *c;
  }
  return host;
}

void syncDirectory(const std::filesystem::path& dir) {
  UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd) ::fsync(fd.get());
}

}  // namespace

// Everything before the first ':', so "abc:2,S" and "abc" share the unique name "abc".
std::string uniqueOf(std::string_view fileName) { return std::string(fileName.substr(0, fileName.find(':'))); }

// "abc:2,RS" gives "RS"; a name without ":2," gives "".
std::string flagsOf(std::string_view fileName) {
  auto info = fileName.find(":2,");
  return info == std::string_view::npos ? std::string() : std::string(fileName.substr(info + 3));
}

bool isUnread(const MessageFile& file) {
  // A file in new/ counts as unread whatever its flags; in cur/, unread means no S flag.
  return file.inNew || flagsOf(file.name).find('S') == std::string::npos;
}

// Flags are sorted and deduplicated: unique "u" with "SRS" gives "u:2,RS".
std::string curName(std::string_view unique, std::string flags) {
  std::sort(flags.begin(), flags.end());
  flags.erase(std::unique(flags.begin(), flags.end()), flags.end());
  return std::string(unique) + ":2," + flags;
}

// Every S is removed and one is added back when seen. The result is always a cur/ name, even for a
// file in new/.
std::string withSeen(const MessageFile& file, bool seen) {
  auto flags = flagsOf(file.name);
  flags.erase(std::remove(flags.begin(), flags.end(), 'S'), flags.end());
  if (seen) flags += 'S';
  return curName(uniqueOf(file.name), flags);
}

std::vector<MessageFile> listMessages(const std::filesystem::path& folderDir) {
  std::vector<std::pair<DeliveryKey, MessageFile>> found;
  collect(folderDir / "new", true, found);
  collect(folderDir / "cur", false, found);
  // Files from new/ and cur/ are merged into one order; equal times are ordered by name.
  std::sort(found.begin(), found.end(), [](auto& a, auto& b) { return a.first < b.first; });
  std::vector<MessageFile> files;
  files.reserve(found.size());
  for (auto& [key, file] : found) files.push_back(std::move(file));
  return files;
}

bool findMessage(const std::filesystem::path& folderDir, std::string_view unique, MessageFile& found) {
  for (bool inNew : {true, false}) {
    UniqueDir handle(::opendir((folderDir / (inNew ? "new" : "cur")).c_str()));
    if (!handle) continue;
    while (dirent* entry = ::readdir(handle.get())) {
      std::string_view name = entry->d_name;
      // Matches the unique part whatever the flags, looking in new/ before cur/; a directory that
      // cannot be opened is skipped.
      if (name.substr(0, name.find(':')) == unique && name[0] != '.') {
        found = MessageFile{std::string(name), inNew};
        return true;
      }
    }
  }
  return false;
}

std::string newUniqueName() {
  // The atomic counter gives each call in one process a different Q number; the host is looked up
  // once.
  static std::atomic<unsigned long> counter{0};
  static const std::string host = hostName();
  auto now = std::chrono::system_clock::now().time_since_epoch();
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now);
  // Only the part below one second, from 0 to 999999.
  auto micros = std::chrono::duration_cast<std::chrono::microseconds>(now - seconds);
  return std::to_string(seconds.count()) + ".M" + std::to_string(micros.count()) + "P" + std::to_string(::getpid()) +
         "Q" + std::to_string(++counter) + "." + host;
}

void renameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to) {
  crashPoint("rename");
  // RENAME_NOREPLACE fails with EEXIST rather than overwrite an existing target.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return;
  int error = errno;
  // File systems without RENAME_NOREPLACE: link refuses to replace as well.
  if ((error == EINVAL || error == ENOSYS) && ::link(from.c_str(), to.c_str()) == 0) {
    ::unlink(from.c_str());
    return;
  }
  // When the link fallback also failed, its own errno is reported.
  if (error == EINVAL || error == ENOSYS) error = errno;
  throw Error(errors::kMailStore, failure("Cannot move the message " + from.string() + " to", to.string(), error));
}

void writeMessage(const std::filesystem::path& folderDir, const std::string& unique, const std::string& curFileName,
                  std::string_view bytes) {
  auto temporary = folderDir / "tmp" / unique;
  crashPoint("message file");
  // O_EXCL refuses an existing tmp/ file of the same name.
  UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!fd) throw Error(errors::kMailStore, failure("Cannot create the message file", temporary.string(), errno));
  auto discard = [&](const char* what) {
    // errno is saved before unlink can change it.
    int error = errno;
    ::unlink(temporary.c_str());
    return Error(errors::kMailStore, failure(what, temporary.string(), error));
  };
  if (!writeAll(fd.get(), bytes)) throw discard("Cannot write the message file");
  if (::fsync(fd.get()) != 0) throw discard("Cannot flush the message file");
  // close can report a deferred write error, so it is checked too.
  if (fd.close() != 0) throw discard("Cannot write the message file");
  try {
    renameNoReplace(temporary, folderDir / "cur" / curFileName);
  } catch (const Error&) {
    ::unlink(temporary.c_str());
    throw;
  }
  // Syncing cur/ makes the rename itself durable; a failure here goes unreported.
  syncDirectory(folderDir / "cur");
}

bool isMaildir(const std::filesystem::path& dir) {
  std::error_code ec;
  for (const char* sub : {"cur", "new", "tmp"})
    if (!std::filesystem::is_directory(dir / sub, ec)) return false;
  return true;
}

void createMaildir(const std::filesystem::path& dir) {
  for (auto path : {dir, dir / "cur", dir / "new", dir / "tmp"}) {
    // EEXIST is accepted, so an existing or half-made Maildir is completed. The folder comes first
    // in the list, before its subdirectories.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
      throw Error(errors::kMailStore, failure("Cannot create the mail folder", path.string(), errno));
  }
}

}  // namespace tollgate::platform::maildir
