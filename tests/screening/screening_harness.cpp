/*
 * Gives screening tests one harness over three kinds of mail store: in memory, Maildir on disk,
 * and an IMAP account on a test server. A TestMail is turned into store input through one shared
 * header block, either as MessageData for the memory store or as a full message text for Maildir
 * and IMAP. ScreeningHarness owns a fake clock, event loop, UI and registry, a temp folder holding
 * a SQLite contacts database, the chosen TestStore and a TollgateMain wired to that store. Tests
 * place mail through the harness, run tg, then read results back through saved(). For the Maildir
 * and IMAP stores, saved() opens a second store, so it sees only what was written out.
 */
#include "screening/screening_harness.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>

#include "lists/database_setup.h"
#include "platform/imap/dovecot_server.h"
#include "platform/imap/imap_store.h"
#include "platform/maildir/maildir_store.h"
#include "platform/memory/memory_store.h"
#include "platform/sqlite/sqlite_database.h"
#include "platform/store_common/html_text.h"
#include "platform/store_common/utf8.h"
#include "platform/text.h"
#include "support/wired_main.h"

namespace tollgate::testing {

using namespace platform;
namespace fs = std::filesystem;

// Gives the lowercase label used to name each parameterized test instance. "?" is returned only
// for a value outside the three enumerators.
const char* nameOf(StoreKind kind) {
  switch (kind) {
    case StoreKind::Memory: return "memory";
    case StoreKind::Maildir: return "maildir";
    case StoreKind::Imap: return "imap";
  }
  return "?";
}

// These strings must match the store's own folder names. The memory store's folderOf result is
// compared against them, and the Quarantined and Prescreened names are used to open Inbox
// subfolders.
const char* nameOf(Folder folder) {
  switch (folder) {
    case Folder::Inbox: return "Inbox";
    case Folder::Quarantined: return "Quarantined";
    case Folder::Prescreened: return "Prescreened";
    case Folder::DeletedItems: return "Deleted Items";
    case Folder::Sent: return "Sent Items";
    case Folder::None: break;
  }
  return "(none)";
}

namespace {

// mkdtemp rewrites the trailing XXXXXX in the string's buffer in place, so the returned pattern is
// the path of the directory just created.
std::string makeTempFolder() {
  std::string pattern = (fs::temp_directory_path() / "tollgate-screening-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temp folder");
  return pattern;
}

// A mailbox as the mail client shows it: without a display name, the address.
AddressEntry entryOf(const Party& party) {
  return {"SMTP", party.address, party.name.empty() ? party.address : party.name};
}

std::string mailboxText(const Party& party) {
  return party.name.empty() ? party.address : "\"" + party.name + "\" <" + party.address + ">";
}

std::string addressList(const std::vector<Party>& parties) {
  std::string text;
  // Entries are joined with ", ". An empty list gives an empty string, and headerBlock leaves the
  // header out in that case.
  for (const auto& party : parties) text += (text.empty() ? "" : ", ") + mailboxText(party);
  return text;
}

// Counts back whole days from kMailDate, so daysOld 3 is three days before it and 0 is kMailDate
// itself.
platform::TimePoint dateOf(const TestMail& mail) { return kMailDate - std::chrono::days(mail.daysOld); }

// Formats the time in UTC with gmtime_r, which writes to a local tm. The zone is therefore always
// written as +0000.
std::string dateText(platform::TimePoint date) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(date);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[64];
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S +0000", &utc);
  return text;
}

// The header block both stores see: the Maildir adapter hands out the
// file's own header lines.
std::string headerBlock(const TestMail& mail) {
  // Headers come in a fixed order: the test's extra headers, then From, To, Cc, Subject, Date,
  // MIME-Version and Content-Type, each ending in CRLF. The blank line that ends the header is
  // added by emlOf, so transportHeaders has none.
  std::string block;
  auto line = [&](const std::string& name, const std::string& value) { block += name + ": " + value + "\r\n"; };
  for (const auto& [name, value] : mail.headers) line(name, value);
  if (mail.from) line("From", mailboxText(*mail.from));
  if (!mail.to.empty()) line("To", addressList(mail.to));
  if (!mail.cc.empty()) line("Cc", addressList(mail.cc));
  line("Subject", mail.subject);
  line("Date", dateText(dateOf(mail)));
  line("MIME-Version", "1.0");
  // The boundary names chosen here (alt1, b1) are the ones emlOf writes into the body, so the two
  // must change together.
  switch (mail.kind) {
    case TestMail::Kind::Mail:
      // Only plain text gives text/plain; HTML with no plain body gives text/html; both together
      // give multipart/alternative.
      if (mail.html.empty()) line("Content-Type", "text/plain; charset=us-ascii");
      else if (mail.body.empty()) line("Content-Type", "text/html; charset=utf-8");
      else line("Content-Type", "multipart/alternative; boundary=\"alt1\"");
      break;
    case TestMail::Kind::Report:
      line("Content-Type", "multipart/report; report-type=delivery-status; boundary=\"b1\"");
      break;
    case TestMail::Kind::Meeting: line("Content-Type", "text/calendar; method=REQUEST; charset=us-ascii"); break;
  }
  return block;
}

// When the test supplies none, a report carries a failed delivery status with status 5.0.0.
std::string deliveryStatusOf(const TestMail& mail) {
  if (!mail.deliveryStatus.empty()) return mail.deliveryStatus;
  return "Reporting-MTA: dns; mx.example\r\n\r\nFinal-Recipient: rfc822; x@y.example\r\nAction: failed\r\n"
         "Status: 5.0.0\r\n";
}

// Any kind other than Report or Meeting maps to the plain mail item class.
int itemClassOf(TestMail::Kind kind) {
  switch (kind) {
    case TestMail::Kind::Report: return olReport;
    case TestMail::Kind::Meeting: return olMeetingRequest;
    case TestMail::Kind::Mail: break;
  }
  return olMail;
}

// Builds the memory store's form of the message. It must agree with emlOf, because the same test
// runs on every store.
memory::MessageData messageDataOf(const TestMail& mail) {
  memory::MessageData data;
  data.itemClass = itemClassOf(mail.kind);
  data.subject = mail.subject;
  if (mail.from) {
    data.sender = entryOf(*mail.from);
    data.sender->type = mail.senderType;
  }
  for (const auto& party : mail.to) {
    data.recipients.push_back({entryOf(party).name, entryOf(party), olTo});
    // Only To recipients feed the To field, as display names joined by "; ". Cc parties go into
    // recipients only.
    data.to += (data.to.empty() ? "" : "; ") + entryOf(party).name;
  }
  for (const auto& party : mail.cc) data.recipients.push_back({entryOf(party).name, entryOf(party), olCC});
  data.body = mail.body;
  data.htmlBody = mail.html;
  // A message with only HTML gets a text body converted from that HTML, with CRLF line ends, so
  // the body is not left empty.
  if (mail.body.empty() && !mail.html.empty()) data.body = store_common::withCrlf(store_common::htmlToText(mail.html));
  data.transportHeaders = headerBlock(mail);
  data.receivedTime = dateOf(mail);
  // Report parts are keyed by content type, matching the parts emlOf writes between the b1
  // boundaries.
  if (mail.kind == TestMail::Kind::Report) {
    data.reportParts["message/delivery-status"] = deliveryStatusOf(mail);
    if (!mail.returnedHeaders.empty()) data.reportParts["text/rfc822-headers"] = mail.returnedHeaders;
  }
  return data;
}

// Scans the folder for the EntryID. A match that is not a mail item comes back with only its
// folder set; missing user properties leave their fields at their defaults.
std::optional<SavedItem> savedIn(Folder folder, MailFolder& mailFolder, const std::string& entryId) {
  for (const auto& handle : itemsOf(*mailFolder.Items())) {
    if (handle->EntryID() != entryId) continue;
    SavedItem out;
    out.folder = folder;
    auto mail = asMail(handle);
    if (!mail) return out;
    if (auto p = mail->FindUserProperty("TG Action")) out.status = p->Value();
    if (auto p = mail->FindUserProperty("Challenge")) out.challenge = p->Value();
    if (auto p = mail->FindUserProperty("TG Reason")) out.reason = p->Value();
    out.unread = mail->UnRead();
    out.expiry = mail->ExpiryTime();
    return out;
  }
  return std::nullopt;
}

}  // namespace

// Header block, then a blank line, then the body. A Report carries the plain body, then the
// delivery status, then the returned headers when given, and ends with the closing b1 boundary.
std::string emlOf(const TestMail& mail) {
  std::string eml = headerBlock(mail) + "\r\n";
  switch (mail.kind) {
    case TestMail::Kind::Report:
      eml += "--b1\r\nContent-Type: text/plain\r\n\r\n" + mail.body +
             "\r\n--b1\r\nContent-Type: message/delivery-status\r\n\r\n" + deliveryStatusOf(mail) + "\r\n";
      if (!mail.returnedHeaders.empty())
        eml += "--b1\r\nContent-Type: text/rfc822-headers\r\n\r\n" + mail.returnedHeaders + "\r\n";
      eml += "--b1--\r\n";
      break;
    case TestMail::Kind::Meeting:
      eml += "BEGIN:VCALENDAR\r\nMETHOD:REQUEST\r\nBEGIN:VEVENT\r\nSUMMARY:" + mail.subject +
             "\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
      break;
    case TestMail::Kind::Mail:
      // Single-part bodies are appended as they are, with no part header, since the Content-Type
      // header already names their type.
      if (mail.html.empty()) eml += mail.body;
      else if (mail.body.empty()) eml += mail.html;
      else
        eml += "--alt1\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\n" + mail.body +
               "\r\n--alt1\r\nContent-Type: text/html; charset=utf-8\r\n\r\n" + mail.html + "\r\n--alt1--\r\n";
      break;
  }
  return eml;
}

namespace {

// Where the message is and what was saved for it, looked up in every
// folder the screening uses.
std::optional<SavedItem> savedAnywhere(Application& app, const std::string& entryId) {
  // Checks Inbox and Deleted Items first, then the Quarantined and Prescreened subfolders, and
  // returns the first match.
  auto ns = app.GetNamespace("MAPI");
  auto inbox = ns->GetDefaultFolder(olFolderInbox);
  std::pair<Folder, std::shared_ptr<MailFolder>> folders[] = {
      {Folder::Inbox, inbox},
      {Folder::DeletedItems, ns->GetDefaultFolder(olFolderDeletedItems)},
  };
  for (auto& [folder, handle] : folders)
    if (auto found = savedIn(folder, *handle, entryId)) return found;
  for (auto folder : {Folder::Quarantined, Folder::Prescreened}) {
    std::shared_ptr<MailFolder> sub;
    try {
      sub = inbox->Subfolder(nameOf(folder));
    } catch (const Error&) {
      // A subfolder the store cannot open is skipped, so lookup still works before the screening
      // has made it.
      continue;
    }
    if (auto found = savedIn(folder, *sub, entryId)) return found;
  }
  return std::nullopt;
}

}  // namespace

// The store under test, seen through what the system sees, plus the two
// things a test needs beyond it: placing mail and reading what was saved.
class TestStore {
 public:
  virtual ~TestStore() = default;
  virtual std::shared_ptr<Application> application() = 0;
  // Places the message in `folder` (raising ItemAdd when `arriving`).
  virtual std::string put(MailFolder& folder, const TestMail& mail, bool arriving) = 0;
  // Places a message file as it came (Maildir only).
  virtual std::string putFile(MailFolder&, const std::string&) {
    // Maildir and IMAP override this; the memory store keeps the throwing default.
    throw std::logic_error("only a Maildir holds message files");
  }
  // What was saved for the message, read without the handles the system holds.
  virtual std::optional<SavedItem> saved(const std::string& entryId) = 0;
  // Only the memory store returns non-null here, giving tests direct access to it.
  virtual memory::MemoryStore* memoryStore() { return nullptr; }
};

namespace {

class MemoryTestStore final : public TestStore {
 public:
  explicit MemoryTestStore(EventLoop& loop) : store_(loop) {}

  std::shared_ptr<Application> application() override { return store_.application(); }

  std::string put(MailFolder& folder, const TestMail& mail, bool arriving) override {
    // An arrival goes through deliver, which ignores `folder`. Otherwise the message is added
    // silently to the given folder.
    if (arriving) return store_.deliver(messageDataOf(mail))->EntryID();
    return store_.addMessage(folder, messageDataOf(mail))->EntryID();
  }

  std::optional<SavedItem> saved(const std::string& entryId) override {
    // An empty name means the store holds no such EntryID. A folder name matching none of the four
    // leaves out.folder at its default.
    const std::string folderName = store_.folderOf(entryId);
    if (folderName.empty()) return std::nullopt;
    SavedItem out;
    for (auto folder : {Folder::Inbox, Folder::Quarantined, Folder::Prescreened, Folder::DeletedItems})
      if (folderName == nameOf(folder)) out.folder = folder;
    const auto& data = store_.stored(entryId);
    for (const auto& [name, value] : data.userProperties) {
      // Property names are matched without regard to case, while savedIn uses FindUserProperty.
      if (equalsIgnoreCase(name, "TG Action")) out.status = value;
      if (equalsIgnoreCase(name, "Challenge")) out.challenge = value;
      if (equalsIgnoreCase(name, "TG Reason")) out.reason = value;
    }
    out.unread = data.unread;
    out.expiry = data.expiry;
    return out;
  }

  memory::MemoryStore* memoryStore() override { return &store_; }

 private:
  memory::MemoryStore store_;
};

class MaildirTestStore final : public TestStore {
 public:
  MaildirTestStore(EventLoop& loop, const std::string& root) : loop_(loop), root_(root) {
    // cur, new and tmp must exist before the store opens, so the root is a complete Maildir.
    for (const char* sub : {"cur", "new", "tmp"}) fs::create_directories(root_ / sub);
    store_ = open();
  }

  std::shared_ptr<Application> application() override { return store_->application(); }

  std::string put(MailFolder& folder, const TestMail& mail, bool arriving) override {
    // Arrivals are raised by inotify on a real event loop, which the fake
    // loop of these tests does not watch.
    if (arriving) throw std::logic_error("the Maildir harness places mail; it does not deliver it");
    return putFile(folder, emlOf(mail));
  }

  std::string putFile(MailFolder& folder, const std::string& eml) override {
    static std::atomic<int> serial{0};
    // The counter, shared by all instances, and the process ID keep file names distinct. The file
    // name itself is the EntryID returned.
    const std::string unique = "1796976000.M" + std::to_string(++serial) + "P" + std::to_string(::getpid()) + ".test";
    const fs::path dir = directoryOf(folder);
    // Writes into tmp first and then renames into new, the Maildir order, so a full file appears
    // in new in one step.
    std::ofstream(dir / "tmp" / unique, std::ios::binary) << eml;
    fs::rename(dir / "tmp" / unique, dir / "new" / unique);
    return unique;
  }

  std::optional<SavedItem> saved(const std::string& entryId) override {
    // A second store over the same files sees only what reached the disk.
    auto fresh = open();
    return savedAnywhere(*fresh->application(), entryId);
  }

 private:
  std::unique_ptr<maildir::MaildirStore> open() {
    return std::make_unique<maildir::MaildirStore>(
        loop_, maildir::MaildirOptions{.root = root_, .senderAddress = "Ann Lee <ann@home.example>",
                                       .log = [](const std::string&) {}});
  }

  // Folders are matched by EntryID. Inbox is the root, Sent is ".Sent", and any other folder is
  // "." plus its name, so Quarantined maps to root/.Quarantined.
  fs::path directoryOf(MailFolder& folder) {
    const std::string name = folder.Name();
    auto inbox = application()->GetNamespace("MAPI")->GetDefaultFolder(olFolderInbox);
    if (folder.EntryID() == inbox->EntryID()) return root_;
    // Shown as "Sent Items", kept where mail programs keep it.
    auto sent = application()->GetNamespace("MAPI")->GetDefaultFolder(olFolderSentMail);
    if (folder.EntryID() == sent->EntryID()) return root_ / ".Sent";
    return root_ / ("." + name);
  }

  EventLoop& loop_;
  fs::path root_;
  std::unique_ptr<maildir::MaildirStore> store_;
};

// An account on a Dovecot server of its own. Mail is placed by APPEND from
// another connection, as a delivery would; what was saved is read by a
// second store over the same account and side file.
class ImapTestStore final : public TestStore {
 public:
  // The folders are created on the server before open(), so the store sees them at start.
  ImapTestStore(EventLoop& loop, const std::string& folder) : loop_(loop), sideStore_(folder + "/imap-side.sqlite") {
    // The folders `install` makes on the server.
    for (const char* made : {"INBOX.Quarantined", "INBOX.Prescreened"}) server_.create(made);
    store_ = open();
  }

  std::shared_ptr<Application> application() override { return store_->application(); }

  std::string put(MailFolder& folder, const TestMail& mail, bool arriving) override {
    if (arriving) throw std::logic_error("the IMAP harness places mail; it does not deliver it");
    return putFile(folder, emlOf(mail));
  }

  std::string putFile(MailFolder& folder, const std::string& eml) override {
    // A folder handle's EntryID is "imap:" and the folder's full name.
    auto name = folder.EntryID().substr(5);
    // A moved message has a new EntryID here: a header of its own finds it again.
    static std::atomic<int> serial{0};
    auto marker = "tollgate-harness-" + std::to_string(++serial) + "-end";
    imap::ImapConnection other(server_.account());
    // The marker header is put first, ahead of the message's own headers, and the message is
    // appended from a second connection rather than through store_.
    auto placed = other.append(name, "X-Harness-Id: " + marker + "\r\n" + eml, false);
    // The EntryID is mailbox name, UID validity and UID joined by "/", matching the form saved()
    // builds after a search.
    auto entryId = name + "/" + std::to_string(placed.validity) + "/" + std::to_string(placed.uid);
    // Keyed by the first EntryID, so saved() can still find the message after a move has given it
    // a new one.
    markers_[entryId] = marker;
    return entryId;
  }

  // An id that put() never returned gives nullopt. Otherwise every mailbox is searched for the
  // marker header; the first with a hit gives a current EntryID from its validity and first UID,
  // which a fresh store then resolves.
  std::optional<SavedItem> saved(const std::string& entryId) override {
    auto marker = markers_.find(entryId);
    if (marker == markers_.end()) return std::nullopt;
    imap::ImapConnection other(server_.account());
    for (auto& mailbox : other.list("", "*")) {
      auto validity = other.select(mailbox.name);
      auto uids = other.searchHeader("X-Harness-Id", marker->second);
      if (uids.empty()) continue;
      auto fresh = open();
      return savedAnywhere(*fresh->application(),
                           mailbox.name + "/" + std::to_string(validity) + "/" + std::to_string(uids.front()));
    }
    return std::nullopt;
  }

 private:
  std::unique_ptr<imap::ImapStore> open() {
    return std::make_unique<imap::ImapStore>(
        loop_, imap::ImapOptions{.account = server_.account(), .sideStore = sideStore_,
                                 .senderAddress = "Ann Lee <ann@home.example>", .log = [](const std::string&) {}});
  }

  imap::testing::DovecotServer server_;
  EventLoop& loop_;
  fs::path sideStore_;
  std::unique_ptr<imap::ImapStore> store_;
  std::map<std::string, std::string> markers_;  // by the EntryID put() gave
};

// Any kind other than Memory or Imap gets a Maildir under folder/Maildir.
std::unique_ptr<TestStore> makeStore(StoreKind kind, EventLoop& loop, const std::string& folder) {
  if (kind == StoreKind::Memory) return std::make_unique<MemoryTestStore>(loop);
  if (kind == StoreKind::Imap) return std::make_unique<ImapTestStore>(loop, folder);
  return std::make_unique<MaildirTestStore>(loop, folder + "/Maildir");
}

}  // namespace

// Applied last in the constructor, after the contacts database is opened and getQuarantineMessages
// has run, so tests start from these values.
void applyBaseSettings(TollgateMain& tg) {
  tg.prop_TollgateOn = 1;
  tg.prop_LearnMode = 0;
  tg.prop_AutoChallenge = 1;
  tg.prop_AutoReply = 0;
  tg.prop_Codeword = kCodeword;
  tg.prop_QuarantineExpiresInDays = 7;
  tg.prop_DeleteIfToOrFromEmpty = 1;
  tg.prop_DeleteIfToAndFromEqual = 1;
  tg.prop_delLonger = 1;
  tg.prop_delLongerThen = 40;
  tg.prop_AutoApprovePrescreened = 1;
  tg.prop_NotifySenderWhenApproved = 0;
  tg.prop_noSignature = 0;
  tg.prop_LastRun = "2026-12-01";
}

// Members are built in declaration order; the loop takes the clock, store_ takes loop and folder_,
// and tg takes the shared pointers listed before it.
ScreeningHarness::ScreeningHarness(StoreKind kind)
    : clockPtr(std::make_shared<memory::FakeClock>()),
      loopPtr(std::make_shared<memory::FakeEventLoop>(*clockPtr)),
      uiPtr(std::make_shared<memory::ScriptedUi>()),
      registryPtr(std::make_shared<memory::MemoryRegistry>()),
      clock(*clockPtr),
      loop(*loopPtr),
      ui(*uiPtr),
      folder_(makeTempFolder()),
      provider_(std::make_shared<sqlite::SqliteDatabaseProvider>(std::chrono::milliseconds(100))),
      store_(makeStore(kind, loop, folder_)),
      tg(Environment{.ui = uiPtr, .clock = clockPtr, .loop = loopPtr, .registry = registryPtr, .database = provider_}) {
  // An unexpected UI prompt fails the current test without stopping it.
  ui.onUnexpected = [](const std::string& what) { ADD_FAILURE() << what; };
  // Wiring comes first, since the line below reads tg.oApp.
  wireToStore(tg, store_->application());
  tg.oMAPIUtils = tg.oApp->CreateMailUtilities();
  tg.prop_DatabasePath = folder_ + "/contacts.db";
  // The database file is created at the path and then opened by the lists, before any list lookup.
  createContactsDatabase(*provider_, tg.prop_DatabasePath);
  tg.lists().open(tg.prop_DatabasePath);
  tg.getQuarantineMessages();
  applyBaseSettings(tg);
}

ScreeningHarness::~ScreeningHarness() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  fs::remove_all(folder_, ignored);
}

std::shared_ptr<MailFolder> ScreeningHarness::folderHandle(Folder folder) {
  switch (folder) {
    case Folder::Inbox: return tg.Inbox;
    case Folder::Quarantined: return tg.Quarantined;
    case Folder::Prescreened: return tg.Prescreened;
    case Folder::DeletedItems: return tg.DeletedItems;
    // Sent has no member on tg, so it is looked up on each call. Folder::None throws.
    case Folder::Sent: return tg.oNS->GetDefaultFolder(olFolderSentMail);
    case Folder::None: break;
  }
  throw std::logic_error("no such folder");
}

std::string ScreeningHarness::put(Folder folder, const TestMail& mail) {
  return store_->put(*folderHandle(folder), mail, false);
}

// Places the message in Quarantined, then adds and saves a Challenge property, so the message is
// held under that challenge.
std::string ScreeningHarness::hold(const TestMail& mail, const std::string& challenge) {
  const auto id = put(Folder::Quarantined, mail);
  auto held = item(Folder::Quarantined, id);
  held.addUserProperty("Challenge")->SetValue(challenge);
  held.save();
  return id;
}

std::string ScreeningHarness::putFile(Folder folder, const std::string& eml) {
  return store_->putFile(*folderHandle(folder), eml);
}

// Always goes to the Inbox as an arrival; on Maildir and IMAP, put throws for this.
std::string ScreeningHarness::deliver(const TestMail& mail) { return store_->put(*tg.Inbox, mail, true); }

// Scans the folder's items by EntryID and throws, naming the id and folder, when none match.
CMailItem ScreeningHarness::item(Folder folder, const std::string& entryId) {
  for (const auto& handle : itemsOf(*folderHandle(folder)->Items()))
    if (handle->EntryID() == entryId) return CMailItem(handle);
  throw std::runtime_error(std::string("no message ") + entryId + " in " + nameOf(folder));
}

std::optional<SavedItem> ScreeningHarness::saved(const std::string& entryId) { return store_->saved(entryId); }

// Counts both Outbox and Sent, so a message is counted whether or not it has been moved to Sent
// yet.
int ScreeningHarness::outgoingCount() {
  return tg.Outbox->Items()->Count() + tg.oNS->GetDefaultFolder(olFolderSentMail)->Items()->Count();
}

std::vector<std::string> ScreeningHarness::outgoingTo() {
  std::vector<std::string> to;
  for (const auto& folder : {tg.Outbox, tg.oNS->GetDefaultFolder(olFolderSentMail)})
    for (const auto& item : itemsOf(*folder->Items())) to.push_back(asMail(item)->To());
  return to;
}

memory::MemoryStore* ScreeningHarness::memoryStore() { return store_->memoryStore(); }

// The direct connection opens on first use against the same database file tg uses. The table name
// is spliced into the SQL, while email and name are bound as parameters.
void ScreeningHarness::listEntry(const std::string& table, const std::string& email, const std::string& name) {
  if (!direct_) {
    direct_ = provider_->createConnection();
    direct_->Open(tg.prop_DatabasePath);
  }
  direct_->ExecuteNonQuery("INSERT INTO " + table + " (email, name) VALUES (?, ?)", {email, name});
}

bool ScreeningHarness::listed(const std::string& table, const std::string& email) {
  if (!direct_) {
    direct_ = provider_->createConnection();
    direct_->Open(tg.prop_DatabasePath);
  }
  auto rs = direct_->Execute("SELECT email FROM " + table + " WHERE email = ?", {email});
  // A result that is at Eof right away means no row matched.
  return !rs->Eof();
}

}  // namespace tollgate::testing
