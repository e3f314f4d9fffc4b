// list: the messages of one folder with what the add-in stamped on them;
// why: the reason of one message's stamp.
// It takes no lock and loads no add-in, so it runs beside a host.
#include <algorithm>
#include <cstdio>
#include <optional>

#include "cli/commands.h"
#include "cli/json.h"
#include "cli/listing.h"
#include "host/session.h"
#include "platform/clock.h"
#include "platform/error.h"
#include "platform/event_loop.h"
#include "platform/maildir/maildir_store.h"

namespace tollgate::cli {

using namespace host;

namespace {

// Builds the whole array in one string and writes it with a single fputs. Each row is an object on
// its own line, and the folder the caller names is repeated in every object.
void printJson(const std::vector<MessageRow>& rows, const std::string& folder) {
  std::string out = "[";
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const MessageRow& row = rows[i];
    // The first row gets no comma and the others are preceded by one, so rows 0 and 1 begin "\n {"
    // and ",\n {".
    out += i ? ",\n " : "\n ";
    out += "{\"id\": " + jsonString(row.id) + ", \"folder\": " + jsonString(folder) +
           ", \"unread\": " + (row.unread ? "true" : "false") + ", \"from\": " + jsonString(row.from) +
           ", \"name\": " + jsonString(row.name) + ", \"subject\": " + jsonString(row.subject) +
           ", \"received\": " + jsonString(row.received) + ", \"tg_action\": " + jsonString(row.tgAction) +
           ", \"challenge\": " + jsonString(row.challenge) + ", \"expiry\": " + jsonString(row.expiry) +
           ", \"reason\": " + jsonString(row.reason) + "}";
  }
  // An empty list prints "[]" on one line; otherwise the closing bracket gets a line of its own.
  out += rows.empty() ? "]\n" : "\n]\n";
  std::fputs(out.c_str(), stdout);
}

// Columns count characters, not bytes, and a cut never splits one: the
// bytes that continue a UTF-8 sequence are not counted.
bool startsCharacter(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) != 0x80; }

// Counts lead bytes only, so "héllo", which is six bytes, counts five.
std::size_t characters(const std::string& text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), startsCharacter));
}

// The first `count` characters of `text`.
std::string firstCharacters(const std::string& text, std::size_t count) {
  // Stops at the start byte of character number count+1, so the cut falls just before it. For
  // "héllo" and count 2, end passes h and both bytes of é and stops at 3, giving "hé".
  std::size_t end = 0;
  for (std::size_t seen = 0; end < text.size(); ++end)
    if (startsCharacter(text[end]) && seen++ == count) break;
  return text.substr(0, end);
}

// A missing value shows as "-". Text longer than width keeps width-1 characters and ends in "~",
// so "abcdefg" in width 5 becomes "abcd~". Shorter text is padded with spaces to exactly width
// characters.
std::string cell(const std::optional<std::string>& value, std::size_t width) {
  std::string text = printable(value.value_or("-"));
  std::size_t length = characters(text);
  if (length > width) {
    text = firstCharacters(text, width - 1) + "~";
    length = width;
  }
  return text + std::string(width - length, ' ');
}

void printTable(const std::vector<MessageRow>& rows, const std::string& folder) {
  // The count line is printed even for an empty folder, which then gets no header.
  std::printf("%s: %zu message%s\n", folder.c_str(), rows.size(), rows.size() == 1 ? "" : "s");
  if (rows.empty()) return;
  // Ids are shown whole: the commands take them (on IMAP they differ only at the end).
  std::size_t idWidth = 2;
  // The id column is as wide as the longest printable id, and at least 2 so that the "ID" heading
  // fits.
  for (const auto& row : rows) idWidth = std::max(idWidth, characters(printable(row.id)));
  // EXPIRY is the last column and is not padded, so it needs no width.
  std::printf("%s U %s %s %s %s %s %s\n", cell("ID", idWidth).c_str(), cell("RECEIVED", 20).c_str(),
              cell("FROM", 28).c_str(), cell("SUBJECT", 28).c_str(), cell("TG ACTION", 16).c_str(),
              cell("CHALLENGE", 12).c_str(), "EXPIRY");
  for (const auto& row : rows)
    std::printf("%s %c %s %s %s %s %s %s\n", cell(row.id, idWidth).c_str(), row.unread ? '*' : ' ',
                cell(row.received, 20).c_str(), cell(row.from, 28).c_str(), cell(row.subject, 28).c_str(),
                cell(row.tgAction, 16).c_str(), cell(row.challenge, 12).c_str(), row.expiry.value_or("-").c_str());
}

}  // namespace

int listCommand(Arguments& args) {
  auto maildir = args.value("--maildir");
  auto storeUrl = args.value("--store");
  bool json = args.flag("--json");
  auto positionals = args.positionals(0, 1);
  // Without a folder argument, Inbox is listed. A name that canonicalizes to empty goes to
  // requireFolderName as it was typed.
  std::string folderName = canonicalFolderName(positionals.empty() ? "Inbox" : positionals[0]);
  if (folderName.empty()) requireFolderName(positionals[0]);
  auto paths = resolvePaths(maildir.value_or(""), storeUrl.value_or(""));
  auto env = makeEnvironment(paths, {});
  auto store = openMailboxToRead(paths, env);
  auto folder = folderByName(*store->application(), folderName);
  auto rows = messageRows(*folder);
  // JSON output ends here, so the given-up Outbox mail is reported only in the table form.
  if (json) {
    printJson(rows, folderName);
    return 0;
  }
  printTable(rows, folderName);
  // What the store stopped trying to send stays in the Outbox: say why.
  if (folderName == "Outbox")
    for (const auto& mail : store->givenUpMail())
      std::printf("given up: %s after %d attempt%s: %s\n", printable(mail.entryId).c_str(), mail.attempts,
                  mail.attempts == 1 ? "" : "s", printable(mail.reason).c_str());
  return 0;
}

int whyCommand(Arguments& args) {
  auto maildir = args.value("--maildir");
  auto storeUrl = args.value("--store");
  auto folderName = args.value("--folder").value_or("Inbox");
  // Exactly one id is taken. The folder name is checked as typed and only then canonicalized.
  auto id = args.positionals(1, 1)[0];
  requireFolderName(folderName);
  const std::string where = canonicalFolderName(folderName);
  auto paths = resolvePaths(maildir.value_or(""), storeUrl.value_or(""));
  auto env = makeEnvironment(paths, {});
  auto store = openMailboxToRead(paths, env);
  auto folder = folderByName(*store->application(), where);
  std::vector<std::string> missing;
  auto found = itemsWithIds(*folder, where, {id}, missing);
  // Finding nothing is a usage error. When more than one item is found, only the first is
  // explained.
  if (found.empty()) usageError("why: no message " + id + " in " + where);
  const auto row = messageRow(*found.front());
  // A message with no reason, because it has no stamp yet, prints "not screened yet".
  std::printf("%s\n", printable(row.reason.value_or("not screened yet")).c_str());
  return 0;
}

}  // namespace tollgate::cli
