// demo: a sample mailbox screened end to end by the real code. Everything
// lives in a new temporary folder: the Maildir, the settings hive, the
// contacts database and a transport that delivers the mail Tollgate sends
// into the demo's own Inbox, so the challenges can be seen arriving.
//
// Two rounds: the start-up scan screens the first ten messages; then the
// challenged sender's reply and the bounce of the other challenge arrive
// while the host runs, as new mail does.
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <map>

#include "cli/commands.h"
#include "cli/listing.h"
#include "host/session.h"
#include "host/setting_values.h"
#include "platform/database.h"
#include "platform/error.h"

namespace tollgate::cli {

using namespace host;

namespace reg = platform::reg;

namespace {

// The mailbox owner: the To of almost every sample and the SenderAddress setting. The
// To-equals-From sample reuses this display name with another address.
constexpr const char* kOwner = "Ann Demo <ann@demo.org>";
// Written as the Codeword setting; the second round's reply carries it in its subject.
constexpr const char* kCodeword = "BLUE42";

// One message to deliver: id is both its Maildir file name and the key printReport looks it up by;
// what is the case label in the report.
struct Sample {
  const char* id;
  const char* what;
  std::string text;
};

// Builds a CRLF message with a fixed Date. An empty `from` leaves the From header out entirely,
// which is how the no-sender case is made; extraHeaders must end in CRLF because the MIME header
// follows directly.
std::string message(const std::string& from, const std::string& to, const std::string& subject,
                    const std::string& body, const std::string& extraHeaders = "") {
  return (from.empty() ? "" : "From: " + from + "\r\n") + "To: " + to + "\r\nSubject: " + subject +
         "\r\nDate: Sat, 12 Dec 2026 09:00:00 +0000\r\n" + extraHeaders +
         "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" + body + "\r\n";
}

// Ten messages, one for each case the lists from fillLists set up, plus two unknown senders left
// to be challenged.
std::vector<Sample> firstRound() {
  return {
      {"1765530001.demo01", "approved sender", message("Fiona Friend <fiona@friends.org>", kOwner, "Dinner on Friday?", "Shall we?")},
      {"1765530002.demo02", "approved domain", message("Paul Partner <paul@partner.com>", kOwner, "Contract draft", "Attached.")},
      {"1765530003.demo03", "mailing list", message("Weekly News <news@newsletter.net>", "Demo List <list@lists.demo.org>", "This week", "News.")},
      {"1765530004.demo04", "banned address", message("Spam King <king@spam.biz>", kOwner, "You have won", "Claim now.")},
      {"1765530005.demo05", "banned domain", message("Offers <offers@junk-offers.com>", kOwner, "Great deal", "Buy now.")},
      {"1765530006.demo06", "banned word", message("Seller <seller@shop.net>", kOwner, "Cheap pills today", "Best prices.")},
      {"1765530007.demo07", "malformed: no sender", message("", kOwner, "Who sent this?", "Nobody knows.")},
      {"1765530008.demo08", "malformed: To equals From", message("Ann Demo <mimic@fake.org>", kOwner, "Re: invoice", "Pay here.")},
      {"1765530009.demo09", "unknown sender", message("Carol Stone <carol@stone.org>", kOwner, "Hello from Carol", "We met at the conference.")},
      {"1765530010.demo10", "unknown sender", message("Dan Void <dan@nowhere.org>", kOwner, "Quick question", "Do you have a minute?")},
  };
}

// Delivered while the host runs: one reply to a round-one challenge with the codeword in its
// subject, and one bounce naming the other challenged address.
std::vector<Sample> secondRound() {
  return {
      {"1765530011.demo11", "challenged sender replies with the codeword",
       message("Carol Stone <carol@stone.org>", kOwner, std::string("Re: challenge ") + kCodeword, "Here is the codeword.")},
      {"1765530012.demo12", "bounce of a challenge",
       message("Mail Delivery System <MAILER-DAEMON@mx.nowhere.org>", kOwner, "Undeliverable: your message",
               // The notice returns the challenge's header lines: only a bounce
               // of a challenge we sent may junk held mail.
               "Delivery to dan@nowhere.org failed.\r\n\r\n--- The header of the message follows.\r\n"
               "To: dan@nowhere.org\r\nSubject: Your original email was quarantined\r\nTG_CHALLENGE: Dan Void",
               "X-Failed-Recipients: dan@nowhere.org\r\n")},
  };
}

// Written into tmp and then renamed into new, the Maildir order that keeps a reader from seeing a
// half-written file; the inner scope closes the stream before the rename.
void deliver(const std::filesystem::path& maildir, const Sample& sample) {
  auto temporary = maildir / "tmp" / sample.id;
  {
    std::ofstream out(temporary, std::ios::binary);
    out << sample.text;
    if (!out.flush()) fail("cannot write " + temporary.string());
  }
  std::filesystem::rename(temporary, maildir / "new" / sample.id);
}

// The demo's transport: a sendmail stand-in that drops the message into
// the demo's Inbox. The folder name comes from mkdtemp, so it needs no
// quoting beyond the single quotes.
std::filesystem::path writeDeliveryProgram(const std::filesystem::path& folder, const std::filesystem::path& maildir) {
  // The script repeats deliver's tmp-then-new steps; its file name joins the time in seconds and
  // the shell's process id so two sends do not collide.
  auto program = folder / "deliver-to-demo-inbox";
  std::ofstream out(program);
  out << "#!/bin/sh\n# Delivers the message on standard input into the demo's Inbox.\nset -e\n"
      << "inbox='" << maildir.string() << "'\n"
      << "name=\"$(date +%s).$$.sent\"\ncat > \"$inbox/tmp/$name\"\nmv \"$inbox/tmp/$name\" \"$inbox/new/$name\"\n";
  out.close();
  ::chmod(program.c_str(), 0755);
  return program;
}

// Each setting is written with its registry type, DWORD values given as decimal text.
// AutoChallenge is on so unknown senders are challenged, and Transport points at the delivery
// script so the challenges come back into the demo Inbox.
void configure(const platform::Environment& env, const std::filesystem::path& transport) {
  for (auto [name, type, value] : std::initializer_list<std::tuple<const char*, std::uint32_t, std::string>>{
           {"Codeword", reg::kSz, kCodeword},
           // Past the first run: the sample mail is there to be screened.
           {"LastRun", reg::kSz, "2026-01-01"},
           {"CheckForUpdates", reg::kDword, "0"},
           {"AutoChallenge", reg::kDword, "1"},
           {"SenderAddress", reg::kSz, kOwner},
           {"Transport", reg::kSz, transport.string()},
       })
    writeSetting(*env.registry, name, {type, value});
}

// Uses the database install created at paths.database(). Entries starting with @ stand for a whole
// domain and the one starting with ! for a word, matching the sample cases; the owner's own
// address is approved.
void fillLists(const platform::Environment& env, const Paths& paths) {
  auto db = env.database->createConnection();
  db->Open(paths.database().string());
  auto add = [&](const char* table, const char* email, const char* name) {
    db->Execute(std::string("INSERT INTO ") + table + " (email, name) VALUES (?, ?)", {email, name});
  };
  add("TAPPROVED", "ann@demo.org", "the demo's owner");
  add("TAPPROVED", "fiona@friends.org", "Fiona Friend");
  add("TAPPROVED", "@partner.com", "domain");
  add("TGROUP", "list@lists.demo.org", "Demo List");
  add("TBANNED", "king@spam.biz", "Spam King");
  add("TBANNED", "@junk-offers.com", "domain");
  add("TBANNED", "!pills", "word");
  db->Close();
}

// Where a message was found after the run: the folder name and its listed row.
struct Placed {
  std::string folder;
  MessageRow row;
};

// Opens its own Maildir store on a fresh loop, after the session has ended, and maps every message
// id in the six folders to its folder and row; an id seen in a later folder replaces an earlier
// entry.
std::map<std::string, Placed> whereEverythingIs(const Paths& paths) {
  platform::PollEventLoop loop;
  platform::maildir::MaildirStore store(loop, {.root = paths.maildir});
  std::map<std::string, Placed> placed;
  for (const char* name : {"Inbox", "Quarantined", "Prescreened", "Deleted Items", "Sent", "Outbox"})
    for (auto& row : messageRows(*folderByName(*store.application(), name))) placed[row.id] = {name, row};
  return placed;
}

// Pads with spaces or cuts to exactly `width`, keeping the columns aligned; for example
// padded("#", 3) is "#  ".
std::string padded(const std::string& text, std::size_t width) {
  return text.size() >= width ? text.substr(0, width) : text + std::string(width - text.size(), ' ');
}

// Prints one row per sample in delivery order; a sample found in none of the folders shows as
// (gone).
void printReport(const Paths& paths, const std::vector<Sample>& samples) {
  auto placed = whereEverythingIs(paths);
  std::printf("\n%s %s %s %s %s\n", padded("#", 3).c_str(), padded("CASE", 44).c_str(), padded("FROM", 30).c_str(),
              padded("NOW IN", 14).c_str(), "TG ACTION");
  int number = 0;
  for (const auto& sample : samples) {
    auto found = placed.find(sample.id);
    std::string folder = found == placed.end() ? "(gone)" : found->second.folder;
    std::string from = found == placed.end() ? "" : found->second.row.from.value_or("(none)");
    std::string action = found == placed.end() ? "" : found->second.row.tgAction.value_or("-");
    std::printf("%s %s %s %s %s\n", padded(std::to_string(++number), 3).c_str(), padded(sample.what, 44).c_str(),
                padded(from, 30).c_str(), padded(folder, 14).c_str(), action.c_str());
    // Erasing found samples leaves only mail that was not delivered by the demo; of that, the
    // Inbox entries are what the transport brought back.
    if (found != placed.end()) placed.erase(found);
  }
  std::printf("\nMail Tollgate sent (delivered into the demo's Inbox by the demo's transport):\n");
  for (const auto& [id, where] : placed)
    if (where.folder == "Inbox")
      std::printf("    %s  (screened on arrival: %s)\n", where.row.subject.value_or("").c_str(),
                  where.row.tgAction.value_or("-").c_str());
}

}  // namespace

// Takes no arguments. The order matters: install makes the hive, database and Maildir that
// configure and fillLists write into, and round one is delivered before the Session starts so its
// start-up scan finds it.
int demoCommand(Arguments& args) {
  args.positionals(0, 0);
  std::string pattern = (std::filesystem::temp_directory_path() / "tollgate-demo-XXXXXX").string();
  // mkdtemp fills in the XXXXXX in place, which is why the buffer is passed and then used as the
  // folder name.
  if (!::mkdtemp(pattern.data())) fail("cannot create a temporary folder in " + std::filesystem::temp_directory_path().string());
  const std::filesystem::path folder = pattern;
  const Paths paths{.maildir = folder / "Maildir", .hive = folder / "registry.reg", .dataDir = folder / "data"};
  std::printf("Tollgate demo in %s\n", folder.c_str());

  install(paths, [](const std::string&) {});
  {
    auto env = makeEnvironment(paths, {});
    configure(env, writeDeliveryProgram(folder, paths.maildir));
    // A database error ends the command through fail with the error's description.
    platform::withErrorExit([&] { fillLists(env, paths); }, [](const platform::Error& e) { fail(e.description()); });
  }
  auto first = firstRound(), second = secondRound();
  for (const auto& sample : first) deliver(paths.maildir, sample);

  std::printf("Round 1: the host starts and screens the ten messages waiting in the Inbox...\n");
  std::fflush(stdout);
  {
    // Boxes print to standard output with the report; without a terminal they take the standing
    // No.
    Session session(paths, {.answer = ConsoleUi::Answer::No, .boxes = stdout}, "run the demo");
    // Let the challenges the start-up sent arrive and be screened.
    session.loop().waitMilliseconds(1000);
    std::printf("Round 2: Carol answers her challenge, Dan's challenge bounces...\n");
    std::fflush(stdout);
    for (const auto& sample : second) deliver(paths.maildir, sample);
    session.loop().waitMilliseconds(1500);
    // Unloaded here while the loop is not stopped, so mail the add-in queued is delivered before
    // the report; the destructor calls unload again.
    session.unload();
  }
  // Both rounds in delivery order, so the report rows are numbered as the samples were sent.
  auto all = first;
  all.insert(all.end(), second.begin(), second.end());
  printReport(paths, all);
  std::printf("\nLook around: tollgate --maildir %s list Quarantined (settings: %s)\n", paths.maildir.c_str(),
              paths.hive.c_str());
  return 0;
}

}  // namespace tollgate::cli
