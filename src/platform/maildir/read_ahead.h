// Messages of a folder parsed ahead, on a thread of their own, while the
// caller works on the one before: a scan that reads each message of a list
// in turn then spends its elapsed time on its own steps, not on parses that
// a second core could have made meanwhile.
//
//   ReadAhead ahead(parseLimit);
//   auto following = ahead.follow(inboxDir, unreadFiles);  // the order of reading
//   following->at(position);                             // the caller is here
//   auto parsed = ahead.take(unique);  // made ahead, or nothing: read it yourself
//
// A parse made ahead stays true: a Maildir file never changes once
// delivered (whoever changes a message writes it under a new unique name),
// so the parse of a unique name is that message's wherever it lies since.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/maildir/maildir_files.h"
#include "platform/store_common/mime.h"

namespace tollgate::platform::maildir {

class ReadAhead {
 public:
  // Parses read at most `parseLimit` bytes of a message, as the store's own.
  explicit ReadAhead(std::size_t parseLimit);
  // Stops the thread; a parse under way is finished and dropped.
  ~ReadAhead();
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // A followed list; released, it is followed no more.
  class Following {
   public:
    Following(ReadAhead& ahead, std::uint64_t generation);
    ~Following();
    Following(const Following&) = delete;
    Following& operator=(const Following&) = delete;
    // The caller is at `position` (from 0) of the list.
    void at(std::size_t position);

   private:
    ReadAhead& ahead_;
    std::weak_ptr<int> alive_;
    std::uint64_t generation_;
  };

  // From now on the messages are read in the order of `files` (of the folder
  // `dir`): the caller says which one it is at, and its take() of that one
  // queues the next few. Until the handle is released, or a later follow()
  // names another list; what was parsed and not taken is dropped then. The
  // thread starts at the first call; Error when it cannot.
  std::shared_ptr<Following> follow(const std::filesystem::path& dir, std::vector<MessageFile> files);

  // The parse of the message `unique`, made ahead. While the thread is at
  // it, the caller parses the next queued one meanwhile, then waits.
  // Nothing when none was made: not the message the caller is at, not
  // reached yet, or failed (the caller reads the file itself, and meets the
  // error there). Parses made of messages before it are dropped: the caller
  // passed them by.
  std::shared_ptr<const store_common::ParsedMessage> take(const std::string& unique);

 private:
  using Parse = std::unique_ptr<store_common::ParsedMessage>;
  struct Job {
    std::uint64_t generation;
    std::size_t position;
  };
  struct Done {
    std::size_t position;
    Parse parsed;  // nothing: the parse failed
    std::size_t bytes;
    bool byCaller;  // made by the caller's thread, and freed there
  };

  void work();
  void at(std::uint64_t generation, std::size_t position);
  bool workingOn(std::size_t position) const;
  void keep(std::size_t position, Parse parsed, bool byCaller);
  void dropBefore(std::size_t position);
  // Queues the next few after `position` when few are left; whether it did.
  bool queueAfter(std::size_t position);
  void stopFollowing(std::uint64_t generation);
  void forgetList();
  // Hands a parse back to the thread that made it, to be freed there.
  void dispose(Parse parse);
  std::shared_ptr<const store_common::ParsedMessage> handedOut(Parse parse);

  const std::size_t parseLimit_;
  std::mutex mutex_;
  std::condition_variable wake_;  // the thread: work queued, room made, stop
  std::condition_variable made_;  // a taker: the parse under way is done
  // The list followed; the generation tells a released list's work apart.
  std::uint64_t generation_ = 0;
  std::filesystem::path dir_;
  std::vector<MessageFile> files_;
  std::size_t at_ = 0;        // the position the caller is at
  std::size_t queuedTo_ = 0;  // positions below this were queued
  std::deque<std::size_t> queued_;  // positions, in order
  std::optional<Job> working_;      // the message parsed now
  std::vector<Done> done_;
  std::size_t doneBytes_ = 0;
  std::vector<Parse> disposed_;
  bool stop_ = false;
  std::thread thread_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);  // outlived by handles and parses handed out
};

}  // namespace tollgate::platform::maildir
