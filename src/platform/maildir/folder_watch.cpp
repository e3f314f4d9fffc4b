#include "platform/maildir/folder_watch.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <vector>

#include "platform/error.h"

namespace tollgate::platform::maildir {

namespace {

// Whether a writer still has the file open, as far as the kernel tells.
// A delivery agent that follows the Maildir rules links (or renames) a
// finished file into new/: IN_CREATE with no IN_CLOSE_WRITE after it. A
// writer that breaks them creates the file in new/ and fills it there: the
// same IN_CREATE, then IN_CLOSE_WRITE once it is done. The two look alike
// when the IN_CREATE is read, and a half-written message must never be
// screened (its missing body or headers would decide). A read lease answers
// exactly: the kernel refuses it (EAGAIN) while any process holds the file
// open for writing. A settle time would only guess, and a slow writer would
// beat it. Where no lease can be had (a file of another owner, a file system
// without leases) the Maildir rules are trusted: the file is complete. A file
// already gone was moved on by a reader: complete too, the store finds it.
bool stillBeingWritten(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!fd) return false;
  // Should a writer open the file in the instant the lease is held, the
  // kernel signals the holder; SIGURG is ignored unless a program asks for
  // it, where the default SIGIO would end this one.
  ::fcntl(fd.get(), F_SETSIG, SIGURG);
  if (::fcntl(fd.get(), F_SETLEASE, F_RDLCK) == 0) {
    ::fcntl(fd.get(), F_SETLEASE, F_UNLCK);
    return false;
  }
  return errno == EAGAIN;
}

}  // namespace

FolderWatch::FolderWatch(EventLoop& loop, OnArrival onArrival) : loop_(loop), onArrival_(std::move(onArrival)) {}

FolderWatch::~FolderWatch() {
  if (loopWatch_) loop_.unwatch(loopWatch_);
}

void FolderWatch::watch(const std::filesystem::path& folderDir) {
  if (folders_.count(folderDir)) return;
  if (!fd_) {
    fd_.reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!fd_) throw Error(errors::kMailStore, failure("Cannot watch the mail folder", folderDir.string(), errno));
    loopWatch_ = loop_.watchReadable(fd_.get(), [this] { onReadable(); });
  }
  auto folder = std::make_unique<Folder>();
  folder->dir = folderDir;
  // Watch first, then list: a file that comes in between is listed and its
  // event is then recognised as known, never reported twice.
  for (bool inNew : {true, false}) {
    auto dir = folderDir / (inNew ? "new" : "cur");
    int wd = ::inotify_add_watch(fd_.get(), dir.c_str(),
                                 IN_CREATE | IN_MOVED_TO | IN_MOVED_FROM | IN_CLOSE_WRITE | IN_DELETE | IN_ONLYDIR |
                                     IN_EXCL_UNLINK);
    if (wd < 0) throw Error(errors::kMailStore, failure("Cannot watch the mail folder", dir.string(), errno));
    watches_[wd] = Watched{folder.get(), inNew};
  }
  for (auto& file : listMessages(folderDir)) folder->known.insert(uniqueOf(file.name));
  folders_.emplace(folderDir, std::move(folder));
}

void FolderWatch::expect(const std::filesystem::path& folderDir, const std::string& unique) {
  if (auto it = folders_.find(folderDir); it != folders_.end()) it->second->known.insert(unique);
}

void FolderWatch::onReadable() {
  std::vector<Arrival> arrivals;
  bool overflow = false;
  alignas(inotify_event) char buffer[64 * 1024];
  for (;;) {
    auto n = ::read(fd_.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // drained (EAGAIN)
    for (char* at = buffer; at < buffer + n;) {
      auto* event = reinterpret_cast<inotify_event*>(at);
      at += sizeof(inotify_event) + event->len;
      if (event->mask & IN_Q_OVERFLOW) {
        overflow = true;
        continue;
      }
      auto watched = watches_.find(event->wd);
      if (watched == watches_.end()) continue;
      if (event->mask & IN_IGNORED) {  // the directory went away
        watches_.erase(watched);
        continue;
      }
      if (event->len == 0 || event->name[0] == '.' || (event->mask & IN_ISDIR)) continue;
      Folder* folder = watched->second.folder;
      MessageFile file{event->name, watched->second.inNew};
      auto unique = uniqueOf(file.name);
      if (event->mask & IN_MOVED_FROM) {
        movedFrom_[event->cookie] = {folder, unique};
      } else if (event->mask & IN_DELETE) {
        folder->known.erase(unique);
      } else if (event->mask & IN_MOVED_TO) {
        auto from = movedFrom_.find(event->cookie);
        if (from != movedFrom_.end()) {
          bool sameMessage = from->second.first == folder && from->second.second == unique;
          if (!sameMessage) from->second.first->known.erase(from->second.second);
          movedFrom_.erase(from);
          if (sameMessage) continue;
        }
        if (folder->known.insert(unique).second) arrivals.push_back({folder, file});
      } else if (event->mask & IN_CREATE) {
        created(*folder, file, arrivals);
      } else if (event->mask & IN_CLOSE_WRITE) {
        if (folder->known.insert(unique).second) arrivals.push_back({folder, file});
      }
    }
  }
  // A rename whose other half did not come moved the file out of the
  // watched folders.
  for (auto& [cookie, from] : movedFrom_) from.first->known.erase(from.second);
  movedFrom_.clear();
  if (overflow) resync(arrivals);
  for (auto& arrival : arrivals) onArrival_(arrival.folder->dir, arrival.file);
}

void FolderWatch::created(Folder& folder, const MessageFile& file, std::vector<Arrival>& arrivals) {
  const auto unique = uniqueOf(file.name);
  if (folder.known.count(unique) || stillBeingWritten(file.pathIn(folder.dir))) return;
  folder.known.insert(unique);
  arrivals.push_back({&folder, file});
}

// After lost events: what is in the folders now and was not known arrived.
void FolderWatch::resync(std::vector<Arrival>& arrivals) {
  for (auto& [dir, folder] : folders_) {
    std::vector<MessageFile> files;
    try {
      files = listMessages(dir);
    } catch (const Error&) {
      continue;  // the folder went away; its watches end with IN_IGNORED
    }
    std::unordered_set<std::string> present;
    for (auto& file : files) {
      auto unique = uniqueOf(file.name);
      // One still being written arrives with its IN_CLOSE_WRITE.
      if (!folder->known.count(unique) && stillBeingWritten(file.pathIn(dir))) continue;
      if (!folder->known.count(unique)) arrivals.push_back({folder.get(), file});
      present.insert(unique);
    }
    folder->known = std::move(present);
  }
}

}  // namespace tollgate::platform::maildir
