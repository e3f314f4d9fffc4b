// ScreeningHarness: the system over any mail store (the memory store, a
// real Maildir in a temp folder parsed by the Maildir adapter, or an IMAP
// account on a Dovecot server the harness starts), with a real
// contacts database, so that one table of screening cases runs on both and
// must give the same results.
//
//   ScreeningHarness h(StoreKind::Maildir);
//   h.listEntry("TAPPROVED", "ann@example.org");
//   auto id = h.put(Folder::Inbox, {.from = Party{"Ann", "ann@example.org"}, .to = {me}});
//   h.tg.cacheTables();
//   h.tg.screenMessage(h.item(Folder::Inbox, id), false);
//   h.saved(id)->status;   // "approved", as stored
//
// Messages are described once (TestMail) and written for each store: a
// MessageData for the memory store, an RFC 5322 file for the Maildir, with
// the same header block, so that header reads agree.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "addin/tollgate_main.h"
#include "core/mail_item.h"
#include "platform/database.h"
#include "platform/memory/fake_time.h"
#include "platform/memory/memory_registry.h"
#include "platform/memory/memory_store.h"
#include "platform/memory/scripted_ui.h"

namespace tollgate::testing {

enum class StoreKind { Memory, Maildir, Imap };
const char* nameOf(StoreKind kind);
inline void PrintTo(StoreKind kind, std::ostream* os) { *os << nameOf(kind); }

enum class Folder { Inbox, Quarantined, Prescreened, DeletedItems, Sent, None };
const char* nameOf(Folder folder);

struct Party {
  std::string name;  // empty: the address shows as the name
  std::string address;
};

// One message, as a test describes it.
struct TestMail {
  enum class Kind { Mail, Report, Meeting };
  Kind kind = Kind::Mail;
  std::optional<Party> from;  // nothing: no From line, so no sender entry
  std::string senderType = "SMTP";  // memory store only: a Maildir sender is SMTP
  std::vector<Party> to;
  std::vector<Party> cc;
  std::string subject;
  std::string body;  // lines end in CR LF
  // An HTML part: with no body the message is HTML only (its text is taken
  // from the HTML, as the Maildir store does), with one both are parts of a
  // multipart/alternative.
  std::string html;
  std::vector<std::pair<std::string, std::string>> headers;  // extra lines, before From
  int daysOld = 0;  // dated this many days before kMailDate
  // Reports: the message/delivery-status text (a default failure when
  // empty) and the returned message's header block (no part when empty).
  std::string deliveryStatus;
  std::string returnedHeaders;
};

// The message file for a Maildir (lines end in CR LF).
std::string emlOf(const TestMail& mail);

// What the store holds for a message, read back from what was saved.
struct SavedItem {
  Folder folder = Folder::None;
  std::optional<std::string> status;     // "TG Action"
  std::optional<std::string> challenge;  // "Challenge"
  std::optional<std::string> reason;     // "TG Reason"
  bool unread = true;
  std::optional<platform::TimePoint> expiry;
};

class TestStore;

class ScreeningHarness {
 public:
  explicit ScreeningHarness(StoreKind kind);
  ~ScreeningHarness();
  ScreeningHarness(const ScreeningHarness&) = delete;
  ScreeningHarness& operator=(const ScreeningHarness&) = delete;

  // Places a message without raising ItemAdd; returns its EntryID.
  std::string put(Folder folder, const TestMail& mail);
  // Places a message file exactly as given (Maildir only); returns its EntryID.
  std::string putFile(Folder folder, const std::string& eml);
  // A message held in Quarantined with the codeword it was challenged with.
  std::string hold(const TestMail& mail, const std::string& challenge);
  // A new message in the Inbox that raises ItemAdd, as delivered mail does
  // (memory store only: on a Maildir inotify raises it on a real loop).
  std::string deliver(const TestMail& mail);
  CMailItem item(Folder folder, const std::string& entryId);
  std::optional<SavedItem> saved(const std::string& entryId);
  // Messages handed to the transport or waiting for it.
  int outgoingCount();
  // Their recipients (the To text of each), in the Outbox, then in Sent.
  std::vector<std::string> outgoingTo();
  // The memory store, for fault injection; nothing on a Maildir.
  platform::memory::MemoryStore* memoryStore();

  // Adds a row to a contact list of the database; tg.cacheTables() loads it.
  void listEntry(const std::string& table, const std::string& email, const std::string& name = "");
  bool listed(const std::string& table, const std::string& email);

  std::shared_ptr<platform::memory::FakeClock> clockPtr;
  std::shared_ptr<platform::memory::FakeEventLoop> loopPtr;
  std::shared_ptr<platform::memory::ScriptedUi> uiPtr;
  std::shared_ptr<platform::memory::MemoryRegistry> registryPtr;
  platform::memory::FakeClock& clock;
  platform::memory::FakeEventLoop& loop;
  platform::memory::ScriptedUi& ui;

 private:
  std::string folder_;  // temp folder: database and Maildir
  std::shared_ptr<platform::DatabaseProvider> provider_;
  std::shared_ptr<platform::Connection> direct_;
  std::unique_ptr<TestStore> store_;

 public:
  TollgateMain tg;

 private:
  std::shared_ptr<platform::MailFolder> folderHandle(Folder folder);
};

// The settings every screening case starts from: screening on, automatic
// challenges, codeword "PUMPKIN", 7 days of quarantine, the to/from tests
// and a 40-character address limit enforced, automatic approval of
// released senders.
void applyBaseSettings(TollgateMain& tg);

inline constexpr const char* kCodeword = "PUMPKIN";
// The Date of a TestMail (daysOld 0): an hour before the fake clock starts.
inline const platform::TimePoint kMailDate =
    std::chrono::sys_days{std::chrono::year{2026} / 12 / 12} + std::chrono::hours{8};
inline const Party kMe{"Ann Lee", "ann@home.example"};

}  // namespace tollgate::testing
