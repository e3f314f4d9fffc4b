#include "platform/maildir/read_ahead.h"

#include <algorithm>
#include <string_view>
#include <system_error>

#include "platform/error.h"

namespace tollgate::platform::maildir {

namespace {

// How far past the message the caller is at the thread parses, and when
// the queue is filled up again: a few messages keep the second core busy,
// and each refill wakes it once for several.
constexpr std::size_t kWindow = 16;
constexpr std::size_t kRefillAt = 8;
// The text the parses made ahead may hold, not yet taken; the thread waits
// while there is more. A list of large messages must not fill the memory.
constexpr std::size_t kDoneBytesLimit = 8 << 20;

bool namesUnique(std::string_view fileName, std::string_view unique) {
  return fileName.size() >= unique.size() && fileName.compare(0, unique.size(), unique) == 0 &&
         (fileName.size() == unique.size() || fileName[unique.size()] == ':');
}

std::size_t textBytes(const store_common::ParsedMessage& message) {
  return message.body.size() + message.htmlBody.size() + message.transportHeaders.size();
}

// A failure is not reported here: the caller then reads the message
// itself, finds the file again if it moved, and meets the error.
std::unique_ptr<store_common::ParsedMessage> parseOf(const std::filesystem::path& path, std::size_t limit) {
  try {
    return std::make_unique<store_common::ParsedMessage>(
        store_common::readMessage(path, limit, store_common::ReadDepth::Full));
  } catch (...) {
    return nullptr;
  }
}

}  // namespace

// A handle may outlive the read-ahead (a collection kept past its store).
ReadAhead::Following::Following(ReadAhead& ahead, std::uint64_t generation)
    : ahead_(ahead), alive_(ahead.alive_), generation_(generation) {}

ReadAhead::Following::~Following() {
  if (!alive_.expired()) ahead_.stopFollowing(generation_);
}

void ReadAhead::Following::at(std::size_t position) {
  if (!alive_.expired()) ahead_.at(generation_, position);
}

ReadAhead::ReadAhead(std::size_t parseLimit) : parseLimit_(parseLimit) { done_.reserve(2 * kWindow); }

ReadAhead::~ReadAhead() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

std::shared_ptr<ReadAhead::Following> ReadAhead::follow(const std::filesystem::path& dir,
                                                        std::vector<MessageFile> files) {
  std::lock_guard lock(mutex_);
  forgetList();
  dir_ = dir;
  files_ = std::move(files);
  if (!thread_.joinable()) {
    try {
      thread_ = std::thread([this] { work(); });
    } catch (const std::system_error& error) {
      forgetList();
      throw Error(errors::kMailStore, std::string("Cannot start the thread that reads messages ahead: ") + error.what());
    }
  }
  return std::make_shared<Following>(*this, generation_);
}

void ReadAhead::at(std::uint64_t generation, std::size_t position) {
  std::lock_guard lock(mutex_);
  if (generation == generation_) at_ = position;
}

std::shared_ptr<const store_common::ParsedMessage> ReadAhead::take(const std::string& unique) {
  std::unique_lock lock(mutex_);
  // Any other message (one of another folder, one read out of turn) is
  // the caller's own to read.
  if (at_ >= files_.size() || !namesUnique(files_[at_].name, unique)) return nullptr;
  const auto position = at_;
  // While the thread parses this one, the caller parses the next one
  // queued rather than wait: neither idles then while the other works.
  while (workingOn(position)) {
    if (queued_.empty() || doneBytes_ >= kDoneBytesLimit) {
      made_.wait(lock, [&] { return !workingOn(position); });
      break;
    }
    const auto next = queued_.front();
    queued_.pop_front();
    const auto path = files_[next].pathIn(dir_);
    lock.unlock();
    Parse parsed = parseOf(path, parseLimit_);
    lock.lock();
    keep(next, std::move(parsed), true);
  }
  const bool wasFull = doneBytes_ >= kDoneBytesLimit;
  dropBefore(position);
  Parse parsed;
  bool byCaller = false;
  if (!done_.empty() && done_.front().position == position) {
    parsed = std::move(done_.front().parsed);
    byCaller = done_.front().byCaller;
    doneBytes_ -= done_.front().bytes;
    done_.erase(done_.begin());
  } else if (!queued_.empty() && queued_.front() == position) {
    queued_.pop_front();  // not reached yet: the caller reads it now
  }
  const bool wake = queueAfter(position) || (wasFull && doneBytes_ < kDoneBytesLimit);
  lock.unlock();
  // The thread waits for work or for room, and is woken only then: a
  // wake-up costs a system call.
  if (wake) wake_.notify_one();
  if (!parsed) return nullptr;
  return byCaller ? std::shared_ptr<const store_common::ParsedMessage>(std::move(parsed)) : handedOut(std::move(parsed));
}

bool ReadAhead::workingOn(std::size_t position) const {
  return working_ && working_->generation == generation_ && working_->position == position;
}

void ReadAhead::keep(std::size_t position, Parse parsed, bool byCaller) {
  const auto bytes = parsed ? textBytes(*parsed) : 0;
  const auto at = std::find_if(done_.begin(), done_.end(), [&](const Done& done) { return done.position > position; });
  done_.insert(at, Done{position, std::move(parsed), bytes, byCaller});
  doneBytes_ += bytes;
}

// The parse goes back to the thread when its last holder lets go: memory
// freed by the thread that took it keeps each thread's allocator to itself
// (freeing the other thread's memory made both wait on its allocator's lock
// a few times per message).
std::shared_ptr<const store_common::ParsedMessage> ReadAhead::handedOut(Parse parse) {
  std::weak_ptr<int> alive = alive_;
  return {parse.release(), [this, alive](const store_common::ParsedMessage* message) {
            Parse owned(const_cast<store_common::ParsedMessage*>(message));
            if (!alive.expired()) dispose(std::move(owned));
          }};
}

void ReadAhead::dispose(Parse parse) {
  std::unique_lock lock(mutex_);
  disposed_.push_back(std::move(parse));
  // Freed with the thread's next parse, or now when many wait.
  const bool many = disposed_.size() >= kWindow;
  lock.unlock();
  if (many) wake_.notify_one();
}

void ReadAhead::dropBefore(std::size_t position) {
  auto kept = std::find_if(done_.begin(), done_.end(), [&](const Done& done) { return done.position >= position; });
  for (auto dropped = done_.begin(); dropped != kept; ++dropped) {
    doneBytes_ -= dropped->bytes;
    disposed_.push_back(std::move(dropped->parsed));
  }
  done_.erase(done_.begin(), kept);
  while (!queued_.empty() && queued_.front() < position) queued_.pop_front();
}

bool ReadAhead::queueAfter(std::size_t position) {
  if (queuedTo_ > position + kRefillAt) return false;
  const auto from = std::max(queuedTo_, position + 1);
  const auto to = std::min(files_.size(), position + 1 + kWindow);
  for (auto next = from; next < to; ++next) queued_.push_back(next);
  queuedTo_ = std::max(queuedTo_, to);
  return from < to;
}

void ReadAhead::stopFollowing(std::uint64_t generation) {
  std::lock_guard lock(mutex_);
  if (generation == generation_) forgetList();
}

void ReadAhead::forgetList() {
  ++generation_;
  files_.clear();
  at_ = queuedTo_ = 0;
  queued_.clear();
  for (auto& done : done_) disposed_.push_back(std::move(done.parsed));
  done_.clear();
  doneBytes_ = 0;
}

void ReadAhead::work() {
  std::vector<Parse> freed;
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return stop_ || (!queued_.empty() && doneBytes_ < kDoneBytesLimit) || !disposed_.empty(); });
    if (stop_) return;
    freed.swap(disposed_);
    std::optional<std::filesystem::path> path;
    if (!queued_.empty() && doneBytes_ < kDoneBytesLimit) {
      working_ = Job{generation_, queued_.front()};
      queued_.pop_front();
      path = files_[working_->position].pathIn(dir_);
    }
    lock.unlock();
    freed.clear();
    Parse parsed = path ? parseOf(*path, parseLimit_) : nullptr;
    lock.lock();
    if (!working_) continue;
    if (working_->generation == generation_) {
      keep(working_->position, std::move(parsed), false);
    } else {
      disposed_.push_back(std::move(parsed));
    }
    working_.reset();
    made_.notify_all();
  }
}

}  // namespace tollgate::platform::maildir
