/*
 * Keeps one live record per message, shared by its handles, and does the Maildir store's disk
 * work: parsing message files, renaming them for read flags and moves, unlinking from Trash,
 * writing composed mail and filing sent mail from the Outbox into Sent. Before a file is written,
 * renamed or removed, the side store's saved properties are committed. Inside a save batch a move
 * only updates the record and waits in pendingMoves_. After the batch's commit, makeMoves renames
 * the files; if the commit fails, dropMoves puts the records back. onFile wraps file access and
 * finds a file again when another program renamed it within its folder.
 */
#include "platform/maildir/store_core.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iostream>
#include <limits>

#include "platform/crash_points.h"
#include "platform/error.h"
#include "platform/log.h"
#include "platform/posix_io.h"

namespace tollgate::platform::maildir {

namespace {

// Maildir++ subfolders of the root, made by defaultFolder when first asked for.
constexpr const char* kTrash = ".Trash";
constexpr const char* kOutbox = ".Outbox";
constexpr const char* kSent = ".Sent";

// True for any entry stat can reach; onFile uses it to tell a step's own failure from a vanished
// file.
bool fileExists(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

std::string readWholeFile(const std::filesystem::path& path) {
  // No size cap: the whole message is read.
  return readRegularFile(path, std::numeric_limits<std::size_t>::max(), "the message");
}

// Every message handed to the backend calls is one of this store's records.
MessageRecord& recordOf(StoredMessage& stored) { return static_cast<MessageRecord&>(stored); }

// A message's file once moved to another folder: delivered mail leaves new/.
MessageFile movedFile(const MessageFile& file, const std::string& unique) {
  // A file in new/ gets a flagless cur/ name from its unique part; one in cur/ keeps its name and
  // flags.
  return {file.inNew ? curName(unique, "") : file.name, false};
}

// How many moves wait for a batch's commit at most.
constexpr std::size_t kMovesHeld = 64;

}  // namespace

// side_ binds to *sideStore_ and outbox_ uses side_, which works because members are initialised
// in declaration order.
StoreCore::StoreCore(EventLoop& loop, MaildirOptions options)
    : loop_(loop),
      options_(std::move(options)),
      readAhead_(options_.parseLimit),
      transport_(store_common::makeTransport(options_.transport)),
      sideStore_(store_common::makeSideStore(options_.sideStores, options_.root / "tollgate-items.sqlite")),
      side_(*sideStore_),
      watch_(loop, [this](const std::filesystem::path& dir, const MessageFile& file) { onArrival(dir, file); }),
      outbox_(loop, side_, transport_.get(), *this, [this](const std::string& line) { log(line); }) {
  if (!isMaildir(options_.root))
    throw Error(errors::kPathNotFound, "No Maildir at " + options_.root.string() + " (it needs cur/, new/ and tmp/)");
  // What an earlier run left in the Outbox goes out once the host is up.
  if (transport_ && isMaildir(dirOf(kOutbox))) outbox_.schedule(std::chrono::milliseconds(0));
}

StoreCore::~StoreCore() {
  // An Error while making waiting moves is only logged, so destroying the store does not throw it.
  try {
    settleMoves();
  } catch (const Error& error) {
    log(error.what());
  }
}

void StoreCore::log(const std::string& text) const {
  // Every line the store writes itself is mail that could not go where it
  // should: a warning, with the level that journalctl -p filters on.
  if (options_.log) options_.log(text);
  else platform::log::warning(text);
}

std::filesystem::path StoreCore::dirOf(const std::string& folderName) const {
  // The Inbox is the root itself; ".Trash" gives <root>/.Trash.
  return folderName.empty() ? options_.root : options_.root / folderName;
}

std::filesystem::path StoreCore::ensureFolder(const std::string& folderName) {
  auto dir = dirOf(folderName);
  if (!isMaildir(dir)) createMaildir(dir);
  return dir;
}

std::shared_ptr<MailFolder> StoreCore::defaultFolder(int folder) {
  switch (folder) {
    case olFolderInbox:
      return maildirFolder(*this, "");
    case olFolderDeletedItems:
      // The comma operator makes the folder first, then passes its name.
      return maildirFolder(*this, (ensureFolder(kTrash), kTrash));
    case olFolderOutbox:
      return maildirFolder(*this, (ensureFolder(kOutbox), kOutbox));
    case olFolderSentMail:
      return maildirFolder(*this, (ensureFolder(kSent), kSent));
    case olFolderContacts: {
      if (options_.contacts.empty()) throw Error(errors::kMailStore, "No contacts folder is set");
      std::error_code ec;
      if (!std::filesystem::is_directory(options_.contacts, ec))
        throw Error(errors::kPathNotFound, "The contacts folder " + options_.contacts.string() + " does not exist");
      return contactsFolder(*this, options_.contacts, "Contacts");
    }
  }
  throw Error(errors::kInvalidProcedureCall, "Unknown default folder " + std::to_string(folder));
}

std::shared_ptr<MailItem> StoreCore::createMail() {
  return std::dynamic_pointer_cast<MailItem>(store_common::storedItem(*this, newComposed()));
}

std::shared_ptr<StoredMessage> StoreCore::newComposed() {
  // A composed message's name is the one its file will have once filed.
  return live_.composed(newUniqueName());
}

std::shared_ptr<MessageRecord> StoreCore::recordFor(const std::filesystem::path& folderDir, const MessageFile& file) {
  auto unique = uniqueOf(file.name);
  // A removed message whose name shows up again (restored by another
  // program) is a message of its own.
  if (auto record = liveRecord(unique); record && !record->removed) return record;
  // Keyed by the file's unique part, so a later rename that changes only flags still maps to this
  // record.
  auto record = std::make_shared<MessageRecord>();
  record->entryId = unique;
  record->folderDir = folderDir;
  record->file = file;
  live_.track(record);
  return record;
}

bool StoreCore::relocate(MessageRecord& record) {
  if (record.removed || record.composed()) return false;
  // A waiting move is made first, so the check looks where the file really is.
  if (record.movePending) commitSaves();
  if (fileExists(record.file.pathIn(record.folderDir))) return true;
  return findMessage(record.folderDir, record.entryId, record.file);
}

// The file is not looked for before the step: a stat before every read,
// stamp and move cost each message several system calls, and another
// program seldom moves a message between two of them.
template <typename Step>
auto StoreCore::onFile(MessageRecord& record, Step&& step) {
  if (record.removed) throw store_common::goneError(record);
  if (record.composed()) throw Error(errors::kMailStore, "The item " + record.entryId + " has not been sent or filed");
  if (record.movePending) commitSaves();
  const auto path = record.file.pathIn(record.folderDir);
  try {
    return step(path);
  } catch (const Error&) {
    if (fileExists(path)) throw;  // it failed for a reason of its own
  }
  // findMessage searches the folder by unique part and updates record.file, e.g. after another
  // program marked the message read.
  if (!findMessage(record.folderDir, record.entryId, record.file))
    throw Error(errors::kMailStore, "The message " + path.string() + " is gone (moved or deleted by another program)");
  // The retry runs once, unguarded; its Error reaches the caller.
  return step(record.file.pathIn(record.folderDir));
}

std::shared_ptr<const ParsedMessage> StoreCore::readParsed(MessageRecord& record) {
  if (auto ahead = readAhead_.take(record.entryId)) return ahead;
  return std::make_shared<ParsedMessage>(onFile(record, [&](const std::filesystem::path& file) {
    return store_common::readMessage(file, options_.parseLimit, store_common::ReadDepth::Full);
  }));
}

const ParsedMessage& StoreCore::parsed(StoredMessage& stored) {
  auto& record = recordOf(stored);
  // Parsed once per record, then cached.
  if (!record.parsed) record.parsed = readParsed(record);
  return *record.parsed;
}

const ParsedMessage& StoreCore::headerFields(StoredMessage& stored) {
  auto& record = recordOf(stored);
  // A full parse already holds the headers.
  if (record.parsed) return *record.parsed;
  if (!record.headerFields)
    record.headerFields = std::make_shared<ParsedMessage>(onFile(record, [&](const std::filesystem::path& file) {
      return store_common::readMessage(file, options_.parseLimit, store_common::ReadDepth::Headers);
    }));
  return *record.headerFields;
}

std::vector<Attachment> StoreCore::attachments(StoredMessage& stored) {
  return onFile(recordOf(stored), [&](const std::filesystem::path& file) {
    return store_common::readAttachments(file, options_.parseLimit);
  });
}

ItemMetadata& StoreCore::metadata(StoredMessage& stored) { return store_common::metadataOf(stored, side_); }

bool StoreCore::unread(StoredMessage& stored) {
  auto& record = recordOf(stored);
  if (record.removed) throw store_common::goneError(record);
  // An unsaved read-state change wins over the Seen flag in the file name.
  return record.unread.value_or(isUnread(record.file));
}

void StoreCore::save(StoredMessage& stored) {
  auto& record = recordOf(stored);
  if (record.metadata && *record.metadata != record.savedMetadata) {
    side_.save(record.entryId, *record.metadata);
    record.savedMetadata = *record.metadata;
  }
  // The read state lives in the file name, so changing it is a rename within the folder.
  if (record.unread && *record.unread != isUnread(record.file)) {
    onFile(record, [&](const std::filesystem::path& from) {
      // onFile may have refreshed record.file, so the state is checked again here.
      if (*record.unread == isUnread(record.file)) return;  // another program marked it so
      MessageFile to{withSeen(record.file, !*record.unread), false};
      commitSaves();
      renameNoReplace(from, to.pathIn(record.folderDir));
      record.file = to;
    });
  }
  // From here the file name alone gives the read state.
  record.unread.reset();
  record.dirty = false;
}

std::shared_ptr<StoredMessage> StoreCore::move(StoredMessage& stored, MailFolder& target) {
  move(recordOf(stored), maildirOf(target));
  return liveRecord(stored.entryId);
}

void StoreCore::move(MessageRecord& record, const std::filesystem::path& targetDir) {
  if (record.removed) throw store_common::goneError(record);
  if (record.composed()) {
    // A composed message is written straight into the target, as read ("S") unless marked unread.
    fileComposed(record, targetDir, record.unread.value_or(false) ? "" : "S");
    return;
  }
  if (targetDir == record.folderDir) return;
  if (record.movePending) commitSaves();
  // Deferred only inside a batch and for the live record; the entry keeps that record alive and
  // remembers the old place for rollback.
  if (auto held = liveRecord(record.entryId); openBatches_ > 0 && held.get() == &record) {
    pendingMoves_.push_back({held, record.folderDir, record.file});
    record.folderDir = targetDir;
    record.file = movedFile(record.file, record.entryId);
    record.movePending = true;
    // At 64 waiting moves the commit comes early, making them all.
    if (pendingMoves_.size() >= kMovesHeld) commitSaves();
    return;
  }
  MessageFile to;
  commitSaves();
  onFile(record, [&](const std::filesystem::path& from) {
    to = movedFile(record.file, record.entryId);
    renameNoReplace(from, to.pathIn(targetDir));
  });
  // Record fields change only after the rename succeeded.
  record.folderDir = targetDir;
  record.file = to;
}

void StoreCore::commitSaves() {
  afterCommit([&] { side_.commit(); });
}

void StoreCore::afterCommit(const std::function<void()>& commit) {
  try {
    commit();
  } catch (...) {
    // A failed commit rolls the waiting moves back before rethrowing.
    dropMoves();
    throw;
  }
  makeMoves();
}

void StoreCore::settleMoves() {
  if (!pendingMoves_.empty()) commitSaves();
}

void StoreCore::makeMoves() {
  // The list is taken out first, so it is empty whatever a rename throws.
  for (auto& move : std::exchange(pendingMoves_, {})) {
    auto& record = *move.record;
    record.movePending = false;
    auto from = move.from.pathIn(move.fromDir);
    try {
      try {
        renameNoReplace(from, record.file.pathIn(record.folderDir));
        continue;
      } catch (const Error&) {
        // Another program may have renamed it within its folder meanwhile
        // (read it, flagged it): then it follows from there.
        if (fileExists(from) || !findMessage(move.fromDir, record.entryId, move.from)) throw;
      }
      // findMessage updated move.from to the current name; the cur/ name is rebuilt from it.
      from = move.from.pathIn(move.fromDir);
      record.file = movedFile(move.from, record.entryId);
      renameNoReplace(from, record.file.pathIn(record.folderDir));
    } catch (const Error& error) {
      // A move that still fails leaves the record where its file stayed, and the loop goes on.
      record.folderDir = move.fromDir;
      record.file = move.from;
      log(error.what());
    }
  }
}

void StoreCore::dropMoves() {
  for (auto& move : std::exchange(pendingMoves_, {})) {
    move.record->folderDir = move.fromDir;
    move.record->file = move.from;
    move.record->movePending = false;
  }
}

void StoreCore::remove(StoredMessage& stored) {
  auto& record = recordOf(stored);
  auto trash = ensureFolder(kTrash);
  // A first remove moves to Trash, possibly as a waiting move; only a message already in Trash is
  // unlinked.
  if (record.folderDir != trash) {
    move(record, trash);
    return;
  }
  commitSaves();
  onFile(record, [](const std::filesystem::path& path) {
    crashPoint("unlink");
    if (::unlink(path.c_str()) != 0)
      throw Error(errors::kMailStore, failure("Cannot remove the message", path.string(), errno));
  });
  // recordFor makes a new record if this unique name shows up again.
  record.removed = true;
  record.folderDir.clear();
  // Properties leave the side store only after the file is gone.
  side_.remove(record.entryId);
}

std::shared_ptr<StoredMessage> StoreCore::copy(StoredMessage& stored) {
  auto& record = recordOf(stored);
  // Read through onFile, so a source renamed meanwhile is found again.
  auto bytes = onFile(record, readWholeFile);
  auto unique = newUniqueName();
  // The copy gets a new unique name in cur/ with the source's flags, or none if the source was in
  // new/, and its Seen flag follows the source's read state.
  MessageFile file{record.file.inNew ? curName(unique, "") : curName(unique, flagsOf(record.file.name)), false};
  file.name = withSeen(file, !unread(record));
  // The copy is this program's own doing, not mail that arrived.
  watch_.expect(record.folderDir, unique);
  commitSaves();
  writeMessage(record.folderDir, unique, file.name, bytes);
  side_.save(unique, metadata(record));
  auto twin = recordFor(record.folderDir, file);
  // Marked as saved, so a save on the copy does not write them again.
  twin->metadata = twin->savedMetadata = metadata(record);
  return twin;
}

void StoreCore::send(StoredMessage& stored) {
  auto& record = recordOf(stored);
  fileComposed(record, ensureFolder(kOutbox), "S");
  outbox_.schedule(std::chrono::milliseconds(0));
}

void StoreCore::fileComposed(MessageRecord& record, const std::filesystem::path& folderDir, const std::string& flags) {
  if (options_.senderAddress.empty()) throw Error(errors::kMailStore, "No sender address is set: mail cannot be sent");
  auto bytes = store_common::composeMessage(*record.composition, options_.senderAddress, std::chrono::system_clock::now());
  // Stored before the file is written, so a file found after a crash has its properties.
  if (record.metadata && !record.metadata->empty()) {
    side_.save(record.entryId, *record.metadata);
    record.savedMetadata = *record.metadata;
  }
  // The entry ID given at composition becomes the file's unique part, so handles keep their ID.
  MessageFile file{curName(record.entryId, flags), false};
  watch_.expect(folderDir, record.entryId);
  commitSaves();
  writeMessage(folderDir, record.entryId, file.name, bytes);
  // Dropping the composition ends the composed state.
  record.composition.reset();
  record.folderDir = folderDir;
  record.file = file;
  record.unread.reset();
  record.dirty = false;
}

void StoreCore::deliverOutbox() { outbox_.deliver(); }

std::optional<std::vector<store_common::QueuedMail>> StoreCore::queuedMail() {
  auto outbox = dirOf(kOutbox);
  if (!isMaildir(outbox)) return std::nullopt;
  std::vector<store_common::QueuedMail> queued;
  for (auto& file : listMessages(outbox)) queued.push_back({uniqueOf(file.name), file.pathIn(outbox).string()});
  return queued;
}

std::optional<std::string> StoreCore::queuedBytes(const store_common::QueuedMail& mail) { return readWholeFile(mail.name); }

void StoreCore::fileSent(const store_common::QueuedMail& mail) {
  const std::filesystem::path path = mail.name;
  auto outboxDir = dirOf(kOutbox);
  // The queued path's parent directory tells new/ from cur/.
  MessageFile file{path.filename().string(), path.parent_path().filename() == "new"};
  auto sent = ensureFolder(kSent);
  // From new/ the file gets a cur/ name flagged read; from cur/ it keeps its name.
  MessageFile filed{file.inNew ? curName(mail.key, "S") : file.name, false};
  watch_.expect(sent, mail.key);
  commitSaves();
  renameNoReplace(path, filed.pathIn(sent));
  // A live record is updated only if it still shows the message in the Outbox.
  if (auto record = liveRecord(mail.key); record && record->folderDir == outboxDir) {
    record->folderDir = sent;
    record->file = filed;
  }
}

std::vector<UndeliveredMail> StoreCore::givenUpMail() { return outbox_.givenUpMail(); }

namespace {

// Ends its batch when the last holder lets go, if the store is still there.
// A commit that fails then loses the batch's saves: their messages stay
// where the saves found them, and are screened again.
class SaveBatch {
 public:
  // Each handle opens one batch level; the weak pointer lets its destructor see whether the store
  // still exists.
  SaveBatch(StoreCore& core, std::weak_ptr<int> alive) : core_(core), alive_(std::move(alive)) { core_.beginBatch(); }
  ~SaveBatch() {
    if (alive_.expired()) return;
    try {
      core_.endBatch();
    } catch (const Error& error) {
      core_.log(std::string(error.what()) + "; the messages screened since the last commit are screened again");
    }
  }
  SaveBatch(const SaveBatch&) = delete;
  SaveBatch& operator=(const SaveBatch&) = delete;

 private:
  StoreCore& core_;
  std::weak_ptr<int> alive_;
};

}  // namespace

// Callers hold an untyped handle; releasing the last copy ends the batch.
std::shared_ptr<void> StoreCore::batchSaves() { return std::make_shared<SaveBatch>(*this, alive_); }

void StoreCore::beginBatch() {
  side_.beginBatch();
  ++openBatches_;
}

void StoreCore::endBatch() {
  // Inner levels only end the side store's level; the outermost one goes through afterCommit, so
  // waiting moves follow or roll back.
  if (--openBatches_ > 0) {
    side_.endBatch();
    return;
  }
  afterCommit([&] { side_.endBatch(); });
}

Event<std::shared_ptr<Item>>& StoreCore::itemAdd(const std::filesystem::path& folderDir) {
  // The folder is watched only once something listens for arrivals in it.
  auto& event = itemAdds_[folderDir];
  if (!event) {
    watch_.watch(folderDir);
    event = std::make_unique<Event<std::shared_ptr<Item>>>();
  }
  return *event;
}

void StoreCore::onArrival(const std::filesystem::path& folderDir, const MessageFile& file) {
  auto event = itemAdds_.find(folderDir);
  // Arrivals in folders without listeners are ignored.
  if (event == itemAdds_.end() || !event->second) return;
  auto record = recordFor(folderDir, file);
  // A live handle may still point where another program took the file from.
  if (record->folderDir != folderDir && !record->removed && !record->composed() && !relocate(*record)) {
    record->folderDir = folderDir;
    record->file = file;
  }
  // No event when the record still points elsewhere or its file is already gone.
  if (record->folderDir != folderDir || !relocate(*record)) return;  // gone again already
  event->second->raise(store_common::storedItem(*this, record));
}

}  // namespace tollgate::platform::maildir
