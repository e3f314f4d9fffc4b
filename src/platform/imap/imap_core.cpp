/*
 * ImapCore is a mail store kept on one IMAP server, where each message is known by an entry ID
 * "folder/validity/uid". Most operations go through imap(), which reconnects with backoff, and
 * select(), which repairs the side-store metadata whenever a folder's UIDVALIDITY differs from the
 * last one seen on this connection. Message bytes are fetched in size-limited batches and cached
 * per FetchBatch until parsed. Moves, appends and copies carry the side-store metadata to the
 * message's new entry ID. Sending appends to the Outbox folder and leaves delivery to the outbox,
 * which reads the queued bytes back and files sent mail into Sent; new Inbox mail is raised
 * through itemAdd when the InboxWatch calls reportNewMail.
 */
#include "platform/imap/imap_core.h"

#include <algorithm>
#include <iostream>

#include "platform/error.h"
#include "platform/log.h"
#include "platform/store_common/mime.h"
#include "platform/store_common/utf8.h"
#include "platform/text.h"

namespace tollgate::platform::imap {

namespace {

constexpr const char* kInbox = "INBOX";
// Reconnect delay cap: after each failed connect the delay doubles from 1 s (1, 2, 4, ..., 32,
// then 60, 60, ...) and a successful connect resets it.
constexpr auto kLongestBackoff = std::chrono::seconds(60);
// A message that could not be fetched is not asked for again before this:
// each try may cost a whole deadline.
constexpr auto kUnreadableRetry = std::chrono::minutes(10);

// Every message handed to the backend calls is one of this store's records.
ImapRecord& recordOf(StoredMessage& stored) { return static_cast<ImapRecord&>(stored); }

// The error for a record whose folder now has another UIDVALIDITY, or whose UID the server no
// longer returns.
Error goneFromServer(const ImapRecord& record) {
  return Error(errors::kMailStore,
               "The message " + record.entryId + " is gone from the server (moved or deleted by another program)");
}

}  // namespace

// outbox_ takes side_ and the transport, so both are built before it in this list. The outbox gets
// this core as its source of queued mail.
ImapCore::ImapCore(EventLoop& loop, ImapOptions options)
    : loop_(loop),
      options_(std::move(options)),
      transport_(store_common::makeTransport(options_.transport)),
      sideStore_(store_common::makeSideStore(options_.sideStores, options_.sideStore)),
      side_(*sideStore_),
      // A server out of reach fails a whole delivery: it is tried again.
      outbox_(loop, side_, transport_.get(), *this, [this](const std::string& line) { log(line); }, true) {
  // makeSideStore has already run by now; the throw still stops the core from being built.
  if (options_.sideStore.empty()) throw Error(errors::kInvalidProcedureCall, "No side store file is set for the IMAP store");
  // Connects now, so a wrong account or an unreachable server fails construction and starts the
  // backoff.
  imap();
  // What an earlier run left in the Outbox goes out once the host is up.
  if (transport_) outbox_.schedule(std::chrono::milliseconds(0));
}

void ImapCore::log(const std::string& text) const {
  // Every line the store writes itself is mail that could not go where it
  // should: a warning, with the level that journalctl -p filters on.
  if (options_.log) options_.log(text);
  else platform::log::warning(text);
}

// Example: folder "Archive", validity 7, UID 42 give "Archive/7/42". A folder name may itself
// contain '/', so parsers split from the right.
std::string ImapCore::entryIdOf(const std::string& folder, std::uint32_t validity, std::uint32_t uid) {
  return folder + "/" + std::to_string(validity) + "/" + std::to_string(uid);
}

// Returns the working connection, or makes a new one unless the backoff window is still open.
// While the window is open, calls fail at once without touching the network.
ImapConnection& ImapCore::imap() {
  if (connection_ && !connection_->broken()) return *connection_;
  auto now = std::chrono::steady_clock::now();
  // The remaining wait is rounded up: 1.2 s left reads "next try in 2 s".
  if (now < retryAt_)
    throw Error(errors::kMailStore, "The IMAP server " + options_.account.name() + " cannot be reached; next try in " +
                                        std::to_string(std::chrono::ceil<std::chrono::seconds>(retryAt_ - now).count()) +
                                        " s");
  // Dropped first, so that a failed connect leaves connection_ empty instead of pointing at the
  // broken one.
  connection_.reset();
  try {
    connection_ = std::make_unique<ImapConnection>(options_.account, [this] { return loop_.stopRequested(); });
  } catch (const Error&) {
    backoff_ = std::min<std::chrono::seconds>(kLongestBackoff, backoff_.count() ? backoff_ * 2 : std::chrono::seconds(1));
    retryAt_ = std::chrono::steady_clock::now() + backoff_;
    throw;
  }
  backoff_ = std::chrono::seconds(0);
  // On a new connection every folder's first select counts as unknown, so it is checked against
  // the side store again through resync.
  validities_.clear();
  return *connection_;
}

// resync runs when this connection has not seen the folder yet or its UIDVALIDITY changed. It
// returns quickly when no side-store entry carries another validity.
std::uint32_t ImapCore::select(const std::string& folder) {
  auto& connection = imap();
  auto validity = connection.select(folder);
  auto known = validities_.find(folder);
  if (known == validities_.end() || known->second != validity) {
    validities_[folder] = validity;
    resync(folder, validity);
  }
  return validity;
}

// ImapConnection::select sends nothing when the folder is already selected. The NOOP gives the
// server a round trip to report what changed before the caller searches.
std::uint32_t ImapCore::selectAfresh(const std::string& folder) {
  bool wasSelected = imap().selected() == folder;
  auto validity = select(folder);
  if (wasSelected) imap().noop();
  return validity;
}

// unsearched_ holds the folders whose latest search failed: a success takes the folder out again.
// The error is logged and rethrown.
std::vector<std::uint32_t> ImapCore::search(const std::string& folder, ImapConnection::Search what,
                                            std::uint32_t& validity) {
  try {
    validity = selectAfresh(folder);
    auto uids = imap().search(what);
    unsearched_.erase(folder);
    return uids;
  } catch (const Error& e) {
    unsearched_.insert(folder);
    log("The folder " + folder + " could not be searched on the server; its mail is left as it is: " + e.description());
    throw;
  }
}

// The hierarchy delimiter comes from LIST "" INBOX, using the first entry that has one.
char ImapCore::delimiter() {
  for (auto& mailbox : imap().list("", kInbox))
    if (mailbox.delimiter) return mailbox.delimiter;
  throw Error(errors::kMailStore, "The IMAP server " + options_.account.name() + " has no folder hierarchy");
}

// Inbox is fixed. Trash and Sent prefer a mailbox with the special-use flag (compared
// case-insensitively), then one with the exact fallback name, and otherwise create the fallback.
// Example: with neither \Trash nor "Trash" listed, Trash is created and added to the cached list,
// so the next call finds it by name with no LIST. Outbox has no special-use flag, so only its name
// counts.
std::string ImapCore::defaultFolderName(int folder) {
  struct Named {
    int folder;
    const char* specialUse;  // "" for none
    const char* fallback;
  };
  static const Named kNamed[] = {{olFolderDeletedItems, "\\Trash", "Trash"},
                                 {olFolderSentMail, "\\Sent", "Sent"},
                                 {olFolderOutbox, "", "Outbox"}};
  if (folder == olFolderInbox) return kInbox;
  for (auto& named : kNamed) {
    if (named.folder != folder) continue;
    // The mailbox list is fetched once and then kept for the life of this core.
    if (!mailboxes_) mailboxes_ = imap().list("", "*");
    if (*named.specialUse)
      for (auto& mailbox : *mailboxes_)
        for (auto& flag : mailbox.flags)
          if (equalsIgnoreCase(flag, named.specialUse)) return mailbox.name;
    for (auto& mailbox : *mailboxes_)
      if (mailbox.name == named.fallback) return mailbox.name;
    imap().create(named.fallback);
    mailboxes_->push_back({named.fallback, 0, {}});
    return named.fallback;
  }
  // Any other constant, such as a calendar folder, is rejected here.
  throw Error(errors::kInvalidProcedureCall, "Unknown default folder " + std::to_string(folder));
}

// Calls defaultFolderName for each of the three, so a missing Trash, Sent or Outbox is created as
// a side effect.
bool ImapCore::isDefaultFolderName(const std::string& folder) {
  for (int which : {olFolderDeletedItems, olFolderSentMail, olFolderOutbox})
    if (defaultFolderName(which) == folder) return true;
  return false;
}

std::shared_ptr<MailFolder> ImapCore::defaultFolder(int folder) {
  // Contacts is rejected with a store error before the name lookup, which would report it as an
  // unknown folder.
  if (folder == olFolderContacts) throw Error(errors::kMailStore, "An IMAP account has no contacts folder");
  return imapFolder(*this, defaultFolderName(folder));
}

// positions lets fetched() continue from a UID to the ones after it. Example: UIDs {5, 9, 12} map
// 5→0, 9→1, 12→2; if a UID appears twice, its last index wins.
std::shared_ptr<FetchBatch> ImapCore::batchOf(const std::string& folder, std::vector<std::uint32_t> uids,
                                              std::uint32_t validity) {
  auto batch = std::make_shared<FetchBatch>();
  batch->folder = folder;
  batch->validity = validity;
  batch->uids = std::move(uids);
  for (std::size_t i = 0; i < batch->uids.size(); ++i) batch->positions[batch->uids[i]] = i;
  return batch;
}

std::shared_ptr<ImapRecord> ImapCore::recordFor(const std::shared_ptr<FetchBatch>& batch, std::uint32_t uid) {
  auto entryId = entryIdOf(batch->folder, batch->validity, uid);
  // A live record that is not removed is reused. It keeps any batch it already has and only adopts
  // this one when it has none.
  if (auto record = liveRecord(entryId); record && !record->removed) {
    if (!record->batch) record->batch = batch;
    return record;
  }
  auto record = std::make_shared<ImapRecord>();
  record->entryId = entryId;
  // An entry ID this program already moved away or expunged comes back marked removed, so
  // reportNewMail and the other callers skip it.
  record->removed = left_.count(entryId) > 0;
  record->folder = batch->folder;
  record->validity = batch->validity;
  record->uid = uid;
  record->batch = batch;
  live_.track(record);
  return record;
}

std::shared_ptr<StoredMessage> ImapCore::newComposed() {
  // A composed message has no place on the server yet: its EntryID only
  // has to be unique within this run.
  static std::uint64_t counter = 0;
  // The counter is shared by every core in the process, giving "composed/1", "composed/2", ...
  return live_.composed("composed/" + std::to_string(++counter));
}

std::shared_ptr<MailItem> ImapCore::createMail() {
  return std::dynamic_pointer_cast<MailItem>(store_common::storedItem(*this, newComposed()));
}

// Serves the record's bytes from its batch and fetches on a miss. A record whose batch no longer
// matches its folder or validity (after a move, say) gets a batch of its own UID.
FetchedMessage& ImapCore::fetched(ImapRecord& record) {
  if (record.removed) throw store_common::goneError(record);
  if (!record.batch || record.batch->folder != record.folder || record.batch->validity != record.validity)
    record.batch = batchOf(record.folder, {record.uid}, record.validity);
  auto& batch = *record.batch;
  if (auto it = batch.fetched.find(record.uid); it != batch.fetched.end()) return it->second;
  if (unreadable(record.entryId))
    throw Error(errors::kMailStore, "The message " + record.entryId + " could not be fetched lately; it is tried again later");
  // This one and the next ones of the collection that nobody read yet: the
  // scan asks for them in this order.
  std::vector<std::uint32_t> wanted{record.uid};
  // A UID that is not in positions starts past the end, so only the record itself is asked for.
  auto position = batch.positions.count(record.uid) ? batch.positions[record.uid] + 1 : batch.uids.size();
  // Example: batch {3, 5, 8, 13}, record 5, fetchBatch 3, nothing read yet: wanted becomes {5, 8,
  // 13}.
  for (; position < batch.uids.size() && wanted.size() < options_.fetchBatch; ++position) {
    auto uid = batch.uids[position];
    auto entryId = entryIdOf(batch.folder, batch.validity, uid);
    auto live = liveRecord(entryId);
    if (!batch.fetched.count(uid) && !(live && live->parsed) && !unreadable(entryId)) wanted.push_back(uid);
  }
  // Selects before the size check, which fetches from the selected mailbox.
  if (select(record.folder) != record.validity) throw goneFromServer(record);
  keepWithinFetchSize(wanted);
  // Only a lone failed UID is marked at once. Otherwise the first missing UID is tried alone,
  // because the answer broke off at it, and then the record's own UID if it is still missing.
  // Example: wanted {5, 8, 13}, where 5 and 8 arrive and 13 breaks: 13 is fetched alone and marked
  // if it fails again.
  if (auto failure = fetchInto(batch, wanted)) {
    std::vector<std::uint32_t> missing;
    for (auto uid : wanted)
      if (!batch.fetched.count(uid)) missing.push_back(uid);
    if (missing.size() == 1 && wanted.size() == 1) markUnreadable(batch, missing.front(), *failure);
    // The answer broke off at the first message that did not come.
    else if (!missing.empty())
      if (auto again = fetchInto(batch, {missing.front()})) markUnreadable(batch, missing.front(), *again);
    if (!batch.fetched.count(record.uid) && !unreadable(record.entryId))
      if (auto again = fetchInto(batch, {record.uid})) markUnreadable(batch, record.uid, *again);
  }
  auto it = batch.fetched.find(record.uid);
  if (it != batch.fetched.end()) return it->second;
  if (unreadable(record.entryId))
    throw Error(errors::kMailStore, "The message " + record.entryId + " could not be fetched; it is tried again later");
  // Nothing arrived and nothing was marked: the fetch left the UID out, so it is gone.
  throw goneFromServer(record);
}

// Asks for sizes only (limit 0) and caps each at parseLimit. It then sums them in order and cuts
// at the first message that takes the total past kLargestFetch, always keeping the first. Example:
// 20 MB, 10 MB and 5 MB add up to 20, 30 and 35 MB, so two are kept. A UID missing from the answer
// counts as 0.
void ImapCore::keepWithinFetchSize(std::vector<std::uint32_t>& wanted) {
  if (wanted.size() < 2) return;
  std::vector<FetchedMessage> sizes;
  try {
    imap().fetch(wanted, 0, sizes);
  } catch (const Error&) {
    // The first one alone then; its own fetch tells what is wrong.
    wanted.resize(1);
    return;
  }
  std::unordered_map<std::uint32_t, std::size_t> sizeOf;
  for (auto& message : sizes) sizeOf[message.uid] = std::min<std::size_t>(message.size, options_.parseLimit);
  std::size_t total = 0;
  std::size_t kept = 0;
  for (; kept < wanted.size(); ++kept) {
    total += sizeOf.count(wanted[kept]) ? sizeOf[wanted[kept]] : 0;
    if (kept > 0 && total > ImapConnection::kLargestFetch) break;
  }
  wanted.resize(kept);
}

// Returns the failure instead of throwing, so the messages that arrived before it stay in the
// batch. Each message that arrives loses its unreadable mark.
std::optional<Error> ImapCore::fetchInto(FetchBatch& batch, const std::vector<std::uint32_t>& uids) {
  if (select(batch.folder) != batch.validity)
    return Error(errors::kMailStore, "The folder " + batch.folder + " was renumbered by the server");
  std::vector<FetchedMessage> arrived;
  std::optional<Error> failure;
  try {
    // Reads no more than both parseLimit and maxMessageSize allow.
    imap().fetch(uids, std::min(options_.parseLimit, options_.maxMessageSize), arrived);
  } catch (const Error& e) {
    failure = e;
  }
  for (auto& message : arrived) {
    auto uid = message.uid;
    unreadable_.erase(entryIdOf(batch.folder, batch.validity, uid));
    batch.fetched[uid] = std::move(message);
  }
  return failure;
}

// Entries are not erased when they expire; unreadable() compares them with the current time.
void ImapCore::markUnreadable(const FetchBatch& batch, std::uint32_t uid, const Error& why) {
  auto entryId = entryIdOf(batch.folder, batch.validity, uid);
  unreadable_[entryId] = std::chrono::steady_clock::now() + kUnreadableRetry;
  log("The message " + entryId + " (UID " + std::to_string(uid) + ") could not be fetched and is left unscreened: " +
      why.description());
}

bool ImapCore::unreadable(const std::string& entryId) const {
  auto it = unreadable_.find(entryId);
  return it != unreadable_.end() && std::chrono::steady_clock::now() < it->second;
}

// Lists only the entries still inside their retry window.
std::vector<std::string> ImapCore::unreadableMail() const {
  std::vector<std::string> out;
  for (auto& [entryId, retryAt] : unreadable_)
    if (unreadable(entryId)) out.push_back(entryId);
  return out;
}

// The caller must already have selected the message's folder.
std::string ImapCore::wholeMessage(std::uint32_t uid, const std::string& entryId) {
  // One byte more than allowed tells a message that is too large from one that just fits.
  auto whole = imap().fetch({uid}, options_.maxMessageSize + 1);
  if (whole.empty()) throw Error(errors::kMailStore, "The message " + entryId + " is gone from the server");
  if (whole.front().bytes.size() > options_.maxMessageSize)
    throw Error(errors::kMailStore, "The message " + entryId + " is larger than " +
                                        std::to_string(options_.maxMessageSize) + " bytes, the most read of a message");
  return std::move(whole.front().bytes);
}

// Parses once and then drops the cached bytes. A seen state that is already known is kept over the
// fetched one.
const ParsedMessage& ImapCore::parsed(StoredMessage& stored) {
  auto& record = recordOf(stored);
  if (!record.parsed) {
    auto& message = fetched(record);
    record.parsed = std::make_shared<ParsedMessage>(
        store_common::parseMessage(message.bytes, store_common::ReadDepth::Full, message.arrival, "The message " + record.entryId));
    if (!record.seen) record.seen = message.seen;
    // Parsed now: the bytes are not needed again.
    record.batch->fetched.erase(record.uid);
  }
  return *record.parsed;
}

// Fetches again rather than using the batch, because parsed() drops the bytes.
std::vector<Attachment> ImapCore::attachments(StoredMessage& stored) {
  auto& record = recordOf(stored);
  if (record.removed) throw store_common::goneError(record);
  if (select(record.folder) != record.validity) throw goneFromServer(record);
  auto messages = imap().fetch({record.uid}, options_.parseLimit);
  if (messages.empty()) throw goneFromServer(record);
  return store_common::parseAttachments(messages.front().bytes, "The message " + record.entryId);
}

ItemMetadata& ImapCore::metadata(StoredMessage& stored) { return store_common::metadataOf(stored, side_); }

// A pending local change wins. Otherwise the server's \Seen decides, fetched if not known yet.
bool ImapCore::unread(StoredMessage& stored) {
  auto& record = recordOf(stored);
  if (record.removed) throw store_common::goneError(record);
  if (record.unread) return *record.unread;
  if (!record.seen) record.seen = fetched(record).seen;
  return !*record.seen;
}

// Parses the message if needed (which may fetch it); returns empty when it has no Message-ID
// header.
std::string ImapCore::messageIdOf(ImapRecord& record) {
  for (auto& [name, value] : parsed(record).headers)
    if (equalsIgnoreCase(name, "Message-ID")) return trimSpaces(value);
  return {};
}

// Metadata is written only when it changed since the last save. Non-empty metadata also stores the
// Message-ID, so resync can find the message after renumbering.
void ImapCore::save(StoredMessage& stored) {
  auto& record = recordOf(stored);
  if (record.metadata && *record.metadata != record.savedMetadata) {
    side_.save(record.entryId, *record.metadata);
    if (!record.metadata->empty()) {
      auto messageId = messageIdOf(record);
      if (!messageId.empty()) side_.saveMessageId(record.entryId, messageId);
    }
    record.savedMetadata = *record.metadata;
  }
  // The flag goes to the server when its state is unknown or still the opposite of the wish.
  // Example: seen true and unread true sends setSeen(false); seen false and unread true sends
  // nothing.
  if (record.unread && (!record.seen || *record.seen == *record.unread)) {
    if (select(record.folder) != record.validity) throw goneFromServer(record);
    imap().setSeen(record.uid, !*record.unread);
    record.seen = !*record.unread;
  }
  record.unread.reset();
  record.dirty = false;
}

// A record handled earlier may already have a copy in the target from a move that was cut off. If
// so, only the original is expunged. Otherwise the message is moved, and without COPYUID its new
// UID is looked up by Message-ID, which needs the record parsed.
void ImapCore::moveRecord(ImapRecord& record, const std::string& target) {
  if (select(record.folder) != record.validity) throw goneFromServer(record);
  auto messageId = record.parsed ? messageIdOf(record) : std::string();
  Placed placed;
  if (record.handledEarlier && !messageId.empty()) {
    placed.uid = copyMadeEarlier(record, target, messageId);
    placed.validity = validities_[target];
    // copyMadeEarlier left the target selected; the expunge by UID needs the source again.
    if (select(record.folder) != record.validity) throw goneFromServer(record);
  }
  if (placed.uid) {
    imap().expunge(record.uid);
    log("The message " + record.entryId + " was already copied to " + target +
        " by a move that was cut off; the copy is kept and the original removed");
  } else {
    placed = imap().move(record.uid, target);
  }
  if (!placed.uid && !messageId.empty()) {
    placed.uid = findByMessageId(target, messageId);
    placed.validity = validities_[target];
  }
  auto oldId = record.entryId;
  // The same shared object is tracked again under its new entry ID, so open handles follow it.
  auto self = liveRecord(oldId);
  live_.forget(oldId);
  // left_ makes a later recordFor of the old entry ID come back removed.
  left_.insert(oldId);
  if (!placed.uid) {
    // Moved, but where to the server would not say: the handle cannot follow.
    side_.remove(oldId);
    record.removed = true;
    log("The message " + oldId + " was moved to " + target + " but its new place is unknown; its stamps are dropped");
    return;
  }
  record.folder = target;
  record.validity = placed.validity;
  record.uid = placed.uid;
  record.entryId = entryIdOf(target, placed.validity, placed.uid);
  record.batch.reset();
  side_.rename(oldId, record.entryId);
  if (self) live_.track(self);
}

// A limit of 0 fetches size and arrival time only, for the original and for each candidate.
// Returns 0 when no candidate matches both.
std::uint32_t ImapCore::copyMadeEarlier(ImapRecord& record, const std::string& target, const std::string& messageId) {
  auto original = imap().fetch({record.uid}, 0);
  if (original.empty()) return 0;
  select(target);
  auto candidates = imap().searchHeader("Message-ID", messageId);
  if (candidates.empty()) return 0;
  // A copy keeps the size and the arrival time; another message that only
  // shares the Message-ID (a sender may reuse one) does not count.
  for (auto& candidate : imap().fetch(candidates, 0))
    if (candidate.size == original.front().size && candidate.arrival == original.front().arrival) return candidate.uid;
  return 0;
}

// A composed record is appended. A move to its own folder does nothing. Returns the live object
// when there is one.
std::shared_ptr<StoredMessage> ImapCore::move(StoredMessage& stored, MailFolder& target) {
  auto& record = recordOf(stored);
  if (record.removed) throw store_common::goneError(record);
  auto targetName = imapFolderName(target);
  auto self = liveRecord(record.entryId);
  if (record.composed()) {
    // Never stored yet: filing it is an APPEND.
    auto bytes = store_common::composeMessage(*record.composition, options_.senderAddress, std::chrono::system_clock::now());
    if (!appendComposed(record, targetName, bytes, !record.unread.value_or(false)))
      log("A message was filed in " + targetName + " but the server did not say where; its handle is closed");
  } else if (targetName != record.folder) {
    moveRecord(record, targetName);
  }
  return self ? self : liveRecord(record.entryId);
}

// Turns the composed record into a server record. Without APPENDUID the UID is found by
// Message-ID, taking the last match. Returns false, with the record marked removed, when the place
// stays unknown.
bool ImapCore::appendComposed(ImapRecord& record, const std::string& folder, const std::string& bytes, bool seen) {
  auto placed = imap().append(folder, bytes, seen);
  if (!placed.uid) {
    placed.uid = findByMessageId(folder, messageIdIn(bytes));
    placed.validity = validities_[folder];
  }
  auto self = liveRecord(record.entryId);
  live_.forget(record.entryId);
  record.composition.reset();
  record.unread.reset();
  record.dirty = false;
  record.folder = folder;
  record.validity = placed.validity;
  record.uid = placed.uid;
  record.seen = seen;
  record.batch.reset();
  record.entryId = entryIdOf(folder, placed.validity, placed.uid);
  if (self) live_.track(self);
  if (!placed.uid) {
    record.removed = true;
    return false;
  }
  // Properties set on the item go with it.
  if (record.metadata && !record.metadata->empty()) {
    // The message is already on the server, so a failing metadata save is only logged.
    try {
      side_.save(record.entryId, *record.metadata);
      record.savedMetadata = *record.metadata;
    } catch (const Error& e) {
      log(e.description());
    }
  }
  return true;
}

// Outside Trash a removal is a move to Trash; inside Trash the message is expunged and its
// side-store entry dropped.
void ImapCore::remove(StoredMessage& stored) {
  auto& record = recordOf(stored);
  auto trash = defaultFolderName(olFolderDeletedItems);
  if (record.folder != trash) {
    moveRecord(record, trash);
    return;
  }
  if (select(record.folder) != record.validity) throw goneFromServer(record);
  imap().expunge(record.uid);
  record.removed = true;
  live_.forget(record.entryId);
  left_.insert(record.entryId);
  side_.remove(record.entryId);
}

std::shared_ptr<StoredMessage> ImapCore::copy(StoredMessage& stored) {
  auto& record = recordOf(stored);
  if (select(record.folder) != record.validity) throw goneFromServer(record);
  // Appends the full bytes to the same folder with the same seen state; unread() may fetch to
  // learn it.
  auto placed = imap().append(record.folder, wholeMessage(record.uid, record.entryId), !unread(record));
  if (!placed.uid) throw Error(errors::kMailStore, "The server did not say where the copy of " + record.entryId + " went");
  auto batch = batchOf(record.folder, {placed.uid}, placed.validity);
  auto twin = recordFor(batch, placed.uid);
  // The twin starts with a copy of the original's metadata, saved under its own entry ID.
  twin->metadata = twin->savedMetadata = metadata(record);
  side_.save(twin->entryId, *twin->metadata);
  return twin;
}

void ImapCore::send(StoredMessage& stored) {
  auto& record = recordOf(stored);
  if (options_.senderAddress.empty()) throw Error(errors::kMailStore, "No sender address is set: mail cannot be sent");
  auto bytes = store_common::composeMessage(*record.composition, options_.senderAddress, std::chrono::system_clock::now());
  // Queued: the transport gets it from the loop, once the handler that
  // sent it is done, and a failing transport never holds that handler up.
  if (!appendComposed(record, defaultFolderName(olFolderOutbox), bytes, true))
    log("A message was queued in the Outbox but the server did not say where; its handle is closed");
  // Delivery is scheduled even when the server gave no place for the queued message.
  outbox_.schedule(std::chrono::milliseconds(0));
}

void ImapCore::deliverOutbox() { outbox_.deliver(); }

// Every UID in the Outbox is queued; the entry ID serves as both fields.
std::optional<std::vector<store_common::QueuedMail>> ImapCore::queuedMail() {
  auto outbox = defaultFolderName(olFolderOutbox);
  auto validity = select(outbox);
  std::vector<store_common::QueuedMail> queued;
  for (auto uid : imap().search(ImapConnection::Search::All)) {
    auto entryId = entryIdOf(outbox, validity, uid);
    queued.push_back({entryId, entryId});
  }
  return queued;
}

// Parses the key from the right. Example: "Outbox/7/42" gives the folder "Outbox", validity 7 and
// UID 42, selecting the folder on the way.
std::uint32_t ImapCore::selectQueued(const store_common::QueuedMail& mail) {
  // "<folder>/<validity>/<uid>"
  auto uidSlash = mail.key.rfind('/');
  auto validitySlash = mail.key.rfind('/', uidSlash - 1);
  auto validity = std::stoul(mail.key.substr(validitySlash + 1, uidSlash - validitySlash - 1));
  if (select(mail.key.substr(0, validitySlash)) != validity)
    throw Error(errors::kMailStore, "The Outbox was renumbered by the server: the message " + mail.key + " is gone");
  return static_cast<std::uint32_t>(std::stoul(mail.key.substr(uidSlash + 1)));
}

std::optional<std::string> ImapCore::queuedBytes(const store_common::QueuedMail& mail) {
  try {
    return store_common::withLf(wholeMessage(selectQueued(mail), mail.key));
  } catch (const Error&) {
    // An error on a working connection belongs to the message and is rethrown; a broken connection
    // defers the read to the next attempt.
    if (connection_ && !connection_->broken()) throw;
    return std::nullopt;  // the connection broke: read again on the next attempt
  }
}

// A live record is moved through moveRecord, so its handle and metadata follow. Otherwise a plain
// MOVE by UID is made.
void ImapCore::fileSent(const store_common::QueuedMail& mail) {
  auto uid = selectQueued(mail);
  auto sent = defaultFolderName(olFolderSentMail);
  if (auto record = liveRecord(mail.key))
    moveRecord(*record, sent);
  else
    imap().move(uid, sent);
}

// Reads headers only.
std::string ImapCore::messageIdIn(const std::string& bytes) {
  for (auto& [name, value] : store_common::parseMessage(bytes, store_common::ReadDepth::Headers, {}, "The message").headers)
    if (equalsIgnoreCase(name, "Message-ID")) return trimSpaces(value);
  return {};
}

// Returns 0 for an empty Message-ID without selecting. Otherwise returns the last UID the header
// search gives, or 0 when it finds none.
std::uint32_t ImapCore::findByMessageId(const std::string& folder, const std::string& messageId) {
  if (messageId.empty()) return 0;
  select(folder);
  auto uids = imap().searchHeader("Message-ID", messageId);
  return uids.empty() ? 0 : uids.back();
}

// Side-store entries under this folder whose validity part differs are stale. Each is renamed to
// the current UID with the same Message-ID, or dropped. Runs from select(), with the folder just
// selected.
void ImapCore::resync(const std::string& folder, std::uint32_t validity) {
  std::vector<store_common::SideStore::Entry> stale;
  for (auto& entry : side_.entriesUnder(folder + "/")) {
    // "<folder>/<validity>/<uid>": the folder is what comes before the last two parts.
    auto uidSlash = entry.entryId.rfind('/');
    auto validitySlash = uidSlash == std::string::npos || uidSlash == 0 ? std::string::npos
                                                                          : entry.entryId.rfind('/', uidSlash - 1);
    // Entries of subfolders are skipped: for folder "A", "A/B/5/9" has the prefix "A/B", whose
    // length is not 1.
    if (validitySlash == std::string::npos || entry.entryId.compare(0, validitySlash, folder) != 0 ||
        validitySlash != folder.size())
      continue;
    if (entry.entryId.substr(validitySlash + 1, uidSlash - validitySlash - 1) != std::to_string(validity))
      stale.push_back(entry);
  }
  if (stale.empty()) return;
  // The folder is selected: find its messages by Message-ID.
  std::map<std::string, std::uint32_t> uidOf;
  for (auto& [uid, messageId] : imap().fetchMessageIds(imap().search(ImapConnection::Search::All)))
    uidOf.emplace(messageId, uid);
  int kept = 0;
  for (auto& entry : stale) {
    auto found = entry.messageId.empty() ? uidOf.end() : uidOf.find(entry.messageId);
    if (found == uidOf.end()) {
      side_.remove(entry.entryId);
      continue;
    }
    side_.rename(entry.entryId, entryIdOf(folder, validity, found->second));
    ++kept;
  }
  log("The folder " + folder + " was renumbered by the server (UIDVALIDITY " + std::to_string(validity) + "); " +
      std::to_string(kept) + " of " + std::to_string(stale.size()) + " stamped messages were found again");
}

// One event per folder, made on first request. Only the Inbox is watched, with the current last
// UID as the baseline, so mail that is already there is never reported.
Event<std::shared_ptr<Item>>& ImapCore::itemAdd(const std::string& folder) {
  auto& event = itemAdds_[folder];
  if (event) return *event;
  event = std::make_unique<Event<std::shared_ptr<Item>>>();
  if (folder == kInbox) {
    // What is there now does not arrive.
    inboxValidity_ = select(kInbox);
    inboxReported_ = imap().lastUid();
    inboxWatch_ = std::make_unique<InboxWatch>(
        loop_, options_.account, options_.idleRenewal, [this] { reportNewMail(); },
        [this](const std::string& line) { log(line); });
  }
  return *event;
}

// Reports Inbox UIDs above inboxReported_. A renumbered Inbox only resets the baseline. On failure
// it logs once per run of failures and keeps at most one retry pending, 1000 ms later; the weak
// pointer makes the retry do nothing once this core is gone.
void ImapCore::reportNewMail() {
  std::uint32_t validity = 0;
  std::vector<std::uint32_t> uids;
  try {
    validity = selectAfresh(kInbox);
    if (validity != inboxValidity_) {
      inboxValidity_ = validity;
      inboxReported_ = imap().lastUid();
      log("The Inbox was renumbered by the server (UIDVALIDITY " + std::to_string(validity) +
          "); new mail is reported from here on");
      return;
    }
    uids = imap().searchFrom(inboxReported_ + 1);
  } catch (const Error& e) {
    if (!reportFailing_) log("New mail in the Inbox is looked for again shortly: " + e.description());
    reportFailing_ = true;
    if (reportRetry_) return;
    reportRetry_ = true;
    std::weak_ptr<bool> alive = alive_;
    loop_.postAfter(1000, [this, alive] {
      if (!alive.lock()) return;
      reportRetry_ = false;
      reportNewMail();
    });
    return;
  }
  reportFailing_ = false;
  if (uids.empty()) return;
  // Example: baseline 40 and new UIDs {41, 43} move the baseline to 43 before the events are
  // raised.
  inboxReported_ = uids.back();
  auto batch = batchOf(kInbox, uids, validity);
  auto& event = *itemAdds_[kInbox];
  for (auto uid : uids) {
    auto record = recordFor(batch, uid);
    // Moved or deleted by this program already.
    if (record->removed || record->folder != kInbox) continue;
    event.raise(store_common::storedItem(*this, record));
  }
}

}  // namespace tollgate::platform::imap
