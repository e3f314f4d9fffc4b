// list: the messages of one folder with what the add-in stamped on them.
// It takes no lock and loads no add-in, so it runs beside a host.
#include <cstdio>
#include <optional>

#include "cli/commands.h"
#include "cli/host.h"
#include "cli/json.h"
#include "platform/clock.h"
#include "platform/error.h"
#include "platform/event_loop.h"
#include "platform/maildir/maildir_store.h"

namespace tollgate::cli {

namespace {

struct Row {
  std::string id;
  bool unread = false;
  std::optional<std::string> from, name, subject, received, tgAction, challenge, expiry;
};

// A field that cannot be read (a damaged message) is shown as missing.
template <class Read>
std::optional<std::string> field(Read&& read) {
  std::optional<std::string> value;
  platform::skipOnError([&] { value = read(); });
  return value;
}

std::optional<std::string> property(platform::MailItem& mail, const char* name) {
  return field([&]() -> std::string {
    auto found = mail.FindUserProperty(name);
    if (!found) throw platform::Error(platform::errors::kObjectNotSet, name);
    return found->Value();
  });
}

Row rowOf(platform::Item& item) {
  Row row;
  row.id = item.EntryID();
  row.subject = field([&] { return item.Subject(); });
  auto* mail = dynamic_cast<platform::MailItem*>(&item);
  if (!mail) return row;
  platform::skipOnError([&] { row.unread = mail->UnRead(); });
  row.from = field([&] { return mail->SenderEmailAddress(); });
  row.name = field([&] { return mail->SenderName(); });
  row.received = field([&] { return platform::formatUtc(mail->ReceivedTime()); });
  row.tgAction = property(*mail, "TG Action");
  row.challenge = property(*mail, "Challenge");
  row.expiry = field([&]() -> std::string {
    auto expiry = mail->ExpiryTime();
    if (!expiry) throw platform::Error(platform::errors::kObjectNotSet, "no expiry");
    return platform::formatUtc(*expiry);
  });
  return row;
}

void printJson(const std::vector<Row>& rows, const std::string& folder) {
  std::string out = "[";
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    out += i ? ",\n " : "\n ";
    out += "{\"id\": " + jsonString(row.id) + ", \"folder\": " + jsonString(folder) +
           ", \"unread\": " + (row.unread ? "true" : "false") + ", \"from\": " + jsonString(row.from) +
           ", \"name\": " + jsonString(row.name) + ", \"subject\": " + jsonString(row.subject) +
           ", \"received\": " + jsonString(row.received) + ", \"tg_action\": " + jsonString(row.tgAction) +
           ", \"challenge\": " + jsonString(row.challenge) + ", \"expiry\": " + jsonString(row.expiry) + "}";
  }
  out += rows.empty() ? "]\n" : "\n]\n";
  std::fputs(out.c_str(), stdout);
}

std::string cell(const std::optional<std::string>& value, std::size_t width) {
  std::string text = value.value_or("-");
  if (text.size() > width) text = text.substr(0, width - 1) + "~";
  return text + std::string(width - text.size(), ' ');
}

void printTable(const std::vector<Row>& rows, const std::string& folder) {
  std::printf("%s: %zu message%s\n", folder.c_str(), rows.size(), rows.size() == 1 ? "" : "s");
  if (rows.empty()) return;
  std::printf("%s U %s %s %s %s %s %s\n", cell("ID", 28).c_str(), cell("RECEIVED", 20).c_str(),
              cell("FROM", 28).c_str(), cell("SUBJECT", 28).c_str(), cell("TG ACTION", 16).c_str(),
              cell("CHALLENGE", 12).c_str(), "EXPIRY");
  for (const auto& row : rows)
    std::printf("%s %c %s %s %s %s %s %s\n", cell(row.id, 28).c_str(), row.unread ? '*' : ' ',
                cell(row.received, 20).c_str(), cell(row.from, 28).c_str(), cell(row.subject, 28).c_str(),
                cell(row.tgAction, 16).c_str(), cell(row.challenge, 12).c_str(), row.expiry.value_or("-").c_str());
}

}  // namespace

int listCommand(Arguments& args) {
  auto maildir = args.value("--maildir");
  bool json = args.flag("--json");
  auto positionals = args.positionals(0, 1);
  std::string folderName = canonicalFolderName(positionals.empty() ? "Inbox" : positionals[0]);
  if (folderName.empty()) requireFolderName(positionals[0]);
  auto paths = resolvePaths(maildir.value_or(""));
  requireMaildir(paths.maildir);

  platform::PollEventLoop loop;
  std::unique_ptr<platform::maildir::MaildirStore> store;
  platform::withErrorExit(
      [&] { store = std::make_unique<platform::maildir::MaildirStore>(loop, platform::maildir::MaildirOptions{.root = paths.maildir}); },
      [](const platform::Error& e) { fail(e.description()); });
  auto folder = folderByName(*store->application(), folderName);
  std::vector<Row> rows;
  auto items = folder->Items();
  for (int i = 1, count = items->Count(); i <= count; ++i) {
    std::shared_ptr<platform::Item> item;
    // A message that vanished since the folder was read (a host moved it) is left out.
    if (platform::skipOnError([&] { item = items->At(i); }) && item) rows.push_back(rowOf(*item));
  }
  if (json)
    printJson(rows, folderName);
  else
    printTable(rows, folderName);
  return 0;
}

}  // namespace tollgate::cli
