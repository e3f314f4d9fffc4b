// The records of a store's messages that some handle still holds, by
// EntryID. Every handle of one message shares one record, so a change made
// through one handle (a flag not yet saved, a move, a delete) shows through
// all of them. The table holds its records weakly: a record lives as long as
// a handle holds it, and the dead entries are shed as the table grows.
//
//   store_common::LiveRecords<MyRecord> live;
//   auto record = live.find(entryId);      // nullptr: no handle holds it
//   live.track(record);                    // after a new or changed EntryID
//   auto item = live.composed(newEntryId); // a new mail item's record
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>

#include "platform/store_common/stored_item.h"

namespace tollgate::platform::store_common {

template <class Record>
class LiveRecords {
 public:
  // The record some handle of the message holds, or nullptr.
  std::shared_ptr<Record> find(const std::string& entryId) const {
    auto it = live_.find(entryId);
    return it == live_.end() ? nullptr : it->second.lock();
  }

  // Files `record` under its EntryID; a store calls it again once the
  // EntryID changed (a move), after forgetting the old one.
  void track(const std::shared_ptr<Record>& record) {
    // Shed dead entries only now and then: each pass walks the whole table.
    if (live_.size() >= pruneAt_) {
      std::erase_if(live_, [](auto& entry) { return entry.second.expired(); });
      pruneAt_ = 2 * live_.size() + 1024;
    }
    live_[record->entryId] = record;
  }

  void forget(const std::string& entryId) { live_.erase(entryId); }

  // The record of a new mail item: composed, unread off, and dirty (nothing
  // of it is stored until it is sent or filed).
  std::shared_ptr<Record> composed(std::string entryId) {
    auto record = std::make_shared<Record>();
    record->entryId = std::move(entryId);
    record->composition.emplace();
    record->metadata.emplace();
    record->unread = false;
    record->dirty = true;
    track(record);
    return record;
  }

 private:
  std::unordered_map<std::string, std::weak_ptr<Record>> live_;
  std::size_t pruneAt_ = 1024;
};

}  // namespace tollgate::platform::store_common
