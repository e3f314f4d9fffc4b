// The pieces every toolbar command shares: the selection, the release of a
// sender's held mail and the re-screening of the quarantine.
#include <chrono>

#include "commands/commands.h"
#include "commands/commands_layer.h"
#include "platform/text.h"

namespace tollgate {

using platform::skipOnError;

namespace {

// Released mail keeps this far clear of the quarantine expiry and ageing.
constexpr std::chrono::days kReleasedExpiry{3660};
// The literal the release writes into the user property named after the status.
constexpr const char* kApprovedMark = "approved";

bool isMail(const std::shared_ptr<platform::Item>& item) { return item && item->Class() == platform::olMail; }

}  // namespace

std::shared_ptr<platform::MailFolder> shownFolder(CommandsLayer& main) {
  if (!main.oApp) return nullptr;
  auto explorer = main.oApp->ActiveExplorer();
  return explorer ? explorer->CurrentFolder() : nullptr;
}

bool currentFolderIsOneOf(CommandsLayer& main, std::initializer_list<std::shared_ptr<platform::MailFolder>> folders) {
  auto current = shownFolder(main);
  if (!current) return false;
  auto id = current->EntryID();
  for (const auto& folder : folders)
    if (folder && folder->EntryID() == id) return true;
  return false;
}

// A message without a parseable sender has no address entry: it is treated
// like any other sender that is not an SMTP sender.
bool hasSmtpSender(const CMailItem& item) { return item.hasSender() && item.senderType() == "SMTP"; }

void applyReleaseMarks(CommandsLayer& main, const CMailItem& item) {
  item.setUnRead(true);
  item.setNoAging(true);
  item.setExpiryTime(main.env().clock->now() + kReleasedExpiry);
}

std::string senderKey(const CMailItem& item) {
  return platform::trimSpaces(platform::toUpperAscii(item.senderAddress()));
}

void showUnsupportedEmailType(CommandsLayer& main, const CMailItem& item) {
  main.env().ui->msgBox(item.senderName() + " - " + "Unsupported email type", platform::mb::kOkOnly,
                        platform::kDefaultTitle);
}

void noteUnsupportedEmailType(CommandsLayer& main, const CMailItem& item) {
  std::string sender;
  skipOnError([&] { sender = item.senderName(); });
  if (sender.empty()) skipOnError([&] { sender = item.senderAddress(); });
  main.lastCommandOutcome.failures.push_back((sender.empty() ? "a message without a sender" : sender) +
                                             " - unsupported email type");
}

bool skipNotingFailure(CommandsLayer& main, const std::function<void()>& step,
                       const platform::log::SourceLocation& where) {
  return platform::withErrorExit(step, [&](const platform::Error& e) {
    platform::log::skippedStep(e.number(), e.description(), where);
    main.lastCommandOutcome.failures.push_back(e.description());
  });
}

std::shared_ptr<platform::Item> CommandsLayer::GetSelectedMailItem() {
  std::shared_ptr<platform::Item> first;
  skipOnError([&] {
    if (!oActiveExplorer) return;
    auto selection = oActiveExplorer->Selection();
    if (!selection.empty() && isMail(selection.front())) first = selection.front();
  });
  return first;
}

std::optional<std::vector<std::shared_ptr<platform::Item>>> CommandsLayer::GetSelectedMailItems() {
  std::optional<std::vector<std::shared_ptr<platform::Item>>> selection;
  skipOnError([&] {
    if (oActiveExplorer) selection = oActiveExplorer->Selection();
  });
  return selection;
}

void CommandsLayer::releaseFromFolder(const CMailItem& item, const std::shared_ptr<platform::MailFolder>& folder,
                                     const std::string& status) {
  std::string sender;
  if (!folder || !skipOnError([&] { sender = senderKey(item); })) return;
  std::shared_ptr<platform::ItemCollection> items;
  if (!skipOnError([&] { items = folder->Items(); })) return;
  int count = 0;
  skipOnError([&] { count = items->Count(); });
  for (int i = 1; i <= count; ++i) {
    skipOnError([&] {
      auto handle = items->At(i);
      if (!isMail(handle)) return;
      CMailItem held(handle);
      if (platform::toUpperAscii(held.senderEntryAddress()) != sender) return;
      skipOnError([&] { applyReleaseMarks(*this, held); });
      skipOnError([&] {
        auto mark = held.findUserProperty(status);
        if (!mark) mark = held.addUserProperty(status);
        mark->SetValue(kApprovedMark);
      });
      skipOnError([&] {
        if (!held.saved()) held.save();
      });
      CMailFolder inbox(Inbox);
      held.moveTo(inbox);
      ++lastCommandOutcome.released;
    });
  }
}

void CommandsLayer::rescreenQuarantine() {
  std::shared_ptr<platform::ItemCollection> items;
  if (!Quarantined || !skipOnError([&] { items = Quarantined->Items(); })) return;
  int count = 0;
  skipOnError([&] { count = items->Count(); });
  for (int i = count; i >= 1; --i) {
    std::shared_ptr<platform::Item> handle;
    skipOnError([&] { handle = items->At(i); });
    if (!handle) continue;
    CMailItem item(handle);
    // Read before screening: a message that moves leaves a stale handle.
    std::string address, name;
    skipOnError([&] {
      address = platform::trimSpaces(item.senderEntryAddress());
      name = platform::trimSpaces(item.senderEntryName());
    });
    const ScreenResult result = screenMessage(item, true);
    if (result == kScreenPassed) {
      const bool moved = skipOnError([&] {
        CMailFolder inbox(Inbox);
        item.moveTo(inbox);
      });
      // Mail that could not leave the quarantine still waits for its sender.
      if (moved) {
        lists().forget(address);
        ++lastCommandOutcome.released;
      } else {
        lists().hold(address, name);
      }
    } else if (result == kScreenDeleted) {
      ++lastCommandOutcome.deleted;
    } else {
      // Only mail still held makes its sender one with held mail; a banned
      // sender whose message was just deleted is not waited for.
      lists().hold(address, name);
    }
  }
}

}  // namespace tollgate
