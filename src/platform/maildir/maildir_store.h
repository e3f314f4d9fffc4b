// The mail client's object model over a Maildir on disk: real mail, parsed
// and built with GMime, sent through sendmail or SMTP.
//
//   PollEventLoop loop;
//   MaildirStore store(loop, {.root = "/home/ann/Maildir", .contacts = "/home/ann/.contacts",
//                             .senderAddress = "Ann Lee <ann@example.org>"});
//   auto inbox = store.application()->GetNamespace("MAPI")->GetDefaultFolder(olFolderInbox);
//   auto unread = inbox->Items()->Restrict("[UnRead] = true");
//
// Folders: the Maildir root is the Inbox; its subfolders are Maildir++
// folders (".Quarantined"). Deleted Items is ".Trash", Outbox ".Outbox",
// Sent Items ".Sent" (each made when first asked for). Contacts is a
// directory tree of vCard files: each card a contact item (class 40), a
// group card an item of class 69.
//
// Items: the files of new/ and cur/, oldest delivery first. EntryID is the
// Maildir unique name (the file name before ":2,"); it survives moves and
// flag changes. UnRead is the absence of the S flag; "[UnRead] = ..." reads
// file names only. Message content is parsed on first use, at most
// `parseLimit` bytes of it.
//
// Changes made through an item are held on it until Save (and shared by
// every handle of the same message that is alive); Saved() tells. A message
// file is never rewritten: user properties, expiry time, no-aging and a
// changed subject are kept in "tollgate-items.sqlite" at the Maildir root,
// and Save changes the S flag by renaming the file. The content of a
// received message (To, body, attachments, headers) cannot be changed: its
// setters throw Error.
//
// Moving renames into the target's cur/ (the moved item keeps its
// EntryID and stored properties); Delete moves to Deleted Items and, from
// there, removes the file. New files are written in tmp/, flushed, then
// renamed into place; nothing ever replaces an existing file.
//
// Sending: Application::CreateItem(olMailItem) gives a composed item; Send
// writes it to the Outbox as an RFC 5322 message (From: `senderAddress`),
// and the event loop hands it to the transport once the running handler is
// through (MailUtilities::DeliverNow does it at once). Once the transport
// accepted it, it moves to Sent Items. When that fails it stays in the
// Outbox, the reason goes to `log`, and it is tried again from the loop:
// at the store's start and after waits that double from a minute, until
// kDeliveryAttempts failures give it up (givenUpMail lists it). Each message
// goes to the transport at least once: one whose send was cut short by the
// end of the process is sent again, the same bytes with the same Message-ID,
// by the next start. A composed item's Save keeps it in memory only (there
// is no Drafts folder).
//
// ItemAdd: inotify reports messages that arrive in a folder whose ItemAdd
// was asked for, on the event loop's thread. Explorers: none
// (ActiveExplorer is nothing, ExplorersCount 0).
//
// Bad input (malformed, binary or empty files, files that vanish while being
// read, a missing or read-only Maildir) surfaces as an Error naming the path;
// the file is left as it is.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/event_loop.h"
#include "platform/mail.h"
#include "platform/store_common/mail_store.h"
#include "platform/store_common/outbox_queue.h"
#include "platform/store_common/transport.h"

namespace tollgate::platform::maildir {

struct MaildirOptions {
  // Every member has an initializer, so designated initializers may leave any out.
  std::filesystem::path root{};      // the Maildir; its cur/, new/ and tmp/ must exist
  std::filesystem::path contacts{};  // the vCard tree; empty: the store has no contacts folder
  std::string senderAddress{};       // "ann@example.org" or "Ann Lee <ann@example.org>"
  store_common::TransportOptions transport{};
  std::size_t parseLimit = 10 * 1024 * 1024;
  // Where item data and delivery records live; empty: tollgate-items.sqlite
  // at the root.
  store_common::SideStoreMaker sideStores{};
  // Failures that reach no caller (a message that could not be sent); by
  // default written to standard error.
  std::function<void(const std::string&)> log{};
};

using store_common::UndeliveredMail;

// Failed sends are tried again this many times in all, the waits between
// them doubling from a minute to at most an hour.
using store_common::kDeliveryAttempts;

class StoreCore;

class MaildirStore final : public store_common::MailStore {
 public:
  // Throws Error naming the path when `options.root` is not a Maildir, or
  // when the transport options cannot work.
  MaildirStore(EventLoop& loop, MaildirOptions options);
  ~MaildirStore() override;
  MaildirStore(const MaildirStore&) = delete;
  MaildirStore& operator=(const MaildirStore&) = delete;

  std::shared_ptr<Application> application() override;
  std::shared_ptr<MailFolder> defaultFolder(int folder) override;
  bool userSends(const std::shared_ptr<MailItem>& item) override;
  std::vector<UndeliveredMail> givenUpMail() override;

 private:
  std::unique_ptr<StoreCore> core_;
  std::shared_ptr<Application> application_;
};

}  // namespace tollgate::platform::maildir
