// Tells when messages arrive in Maildir folders: inotify on new/ and cur/,
// read on the one thread through the event loop.
//
// An arrival is a unique name that was not in the folder before: a file
// renamed into new/ or cur/ from elsewhere, linked there (the classic
// Maildir delivery of Postfix, procmail, maildrop and qmail: written in
// tmp/, linked into new/, the tmp/ name removed), or written there in place
// (reported once the writer closed it). A rename inside the folder
// (new/ -> cur/ when a reader marks it seen, or a flag change in cur/) is no
// arrival, nor is a file that is rewritten. When the kernel dropped events
// (its queue overflowed) the folders are listed again and whatever is new
// in them arrives.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_set>
#include <utility>

#include "platform/event_loop.h"
#include "platform/maildir/maildir_files.h"
#include "platform/posix_io.h"

namespace tollgate::platform::maildir {

class FolderWatch {
 public:
  using OnArrival = std::function<void(const std::filesystem::path& folderDir, const MessageFile& file)>;

  FolderWatch(EventLoop& loop, OnArrival onArrival);
  ~FolderWatch();
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;

  // Starts watching the folder (once); what is in it now does not arrive.
  // Throws Error naming the folder when it cannot be watched.
  void watch(const std::filesystem::path& folderDir);
  // This program is about to place `unique` in the folder itself, quietly:
  // its appearance is no arrival.
  void expect(const std::filesystem::path& folderDir, const std::string& unique);

 private:
  struct Folder {
    std::filesystem::path dir;
    std::unordered_set<std::string> known;  // unique names in new/ and cur/
  };
  struct Watched {
    Folder* folder;
    bool inNew;
  };
  struct Arrival {
    Folder* folder;
    MessageFile file;
  };

  void onReadable();
  void resync(std::vector<Arrival>& arrivals);
  // A name created in the folder: a link (complete) or a file still being
  // written in place (it arrives with its IN_CLOSE_WRITE).
  void created(Folder& folder, const MessageFile& file, std::vector<Arrival>& arrivals);

  EventLoop& loop_;
  OnArrival onArrival_;
  UniqueFd fd_;
  EventLoop::WatchId loopWatch_ = 0;
  std::map<std::filesystem::path, std::unique_ptr<Folder>> folders_;
  std::map<int, Watched> watches_;  // by watch descriptor
  // Files seen leaving by rename, by cookie, until their other half shows.
  std::map<std::uint32_t, std::pair<Folder*, std::string>> movedFrom_;
};

}  // namespace tollgate::platform::maildir
