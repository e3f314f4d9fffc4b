/*
 * Gives every test its own Maildir under a fresh temporary directory, plus helpers that read and
 * write message files and put them in place the way delivery agents and mail readers do. The
 * fixture's members are built in declaration order, so the temporary directory exists before
 * `root_` is derived from it and the Maildir is created there. The store is built only on the
 * first call to `store()`, from whatever `options_` holds at that moment. A test can therefore
 * change the root or the parse limit after delivering files, as long as it does so before it first
 * touches the store, its folders or its items.
 */
#include "maildir_fixture.h"

#include <stdlib.h>

#include <fstream>
#include <sstream>

#include "platform/maildir/maildir_files.h"

namespace tollgate::platform::maildir::testing {

TempDir::TempDir() {
  // `mkdtemp` needs the trailing six X's and replaces them in place in this buffer, so `pattern`
  // holds the created name afterwards.
  std::string pattern = (std::filesystem::temp_directory_path() / "tollgate-maildir-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // The `error_code` overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  // Binary mode plus copying the whole stream buffer returns the bytes exactly, with no newline
  // translation.
  bytes << in.rdbuf();
  return bytes.str();
}

void writeFile(const std::filesystem::path& path, const std::string& bytes) {
  // The file is truncated and the bytes are written as given, so `writeFile` also overwrites
  // existing messages.
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

std::string fixture(const std::string& name) {
  return readFile(std::filesystem::path(TOLLGATE_FIXTURES) / "mail" / name);
}

std::string message(const std::string& from, const std::string& to, const std::string& subject,
                    const std::string& body, const std::string& date) {
  // Header lines end in bare LF, and the body is appended unchanged after the blank line.
  return "From: " + from + "\nTo: " + to + "\nSubject: " + subject + "\nDate: " + date +
         "\nMIME-Version: 1.0\nContent-Type: text/plain; charset=utf-8\n\n" + body;
}

MaildirTest::MaildirTest() : root_(temp_.path() / "Maildir") {
  createMaildir(root_);
  options_.root = root_;
  options_.senderAddress = "Bob Stone <bob@example.net>";
  // Store log lines are collected in `logged_` so that tests can inspect them.
  options_.log = [this](const std::string& line) { logged_.push_back(line); };
}

MaildirStore& MaildirTest::store() {
  // Built lazily: any change to `options_` after this first call is ignored.
  if (!store_) store_ = std::make_unique<MaildirStore>(loop_, options_);
  return *store_;
}

std::vector<std::shared_ptr<MailItem>> MaildirTest::mailIn(MailFolder& folder) {
  std::vector<std::shared_ptr<MailItem>> out;
  for (auto& item : itemsOf(*folder.Items())) out.push_back(asMail(item));
  return out;
}

std::shared_ptr<MailItem> MaildirTest::onlyMailIn(MailFolder& folder) {
  auto items = mailIn(folder);
  if (items.size() != 1) {
    // The failure is non-fatal: the test goes on and the caller gets nullptr.
    ADD_FAILURE() << "want one item in " << folder.Name() << ", got " << items.size();
    return nullptr;
  }
  return items[0];
}

std::shared_ptr<MailItem> MaildirTest::mailWithId(MailFolder& folder, const std::string& entryId) {
  for (auto& item : mailIn(folder))
    if (item && item->EntryID() == entryId) return item;
  return nullptr;
}

std::string MaildirTest::deliver(const std::string& bytes, const std::string& unique, const std::filesystem::path& dir) {
  // An empty `dir` means the Inbox at `root_`, and an empty `unique` draws a fresh name.
  auto target = dir.empty() ? root_ : dir;
  auto name = unique.empty() ? newUniqueName() : unique;
  writeFile(target / "tmp" / name, bytes);
  // The file is complete in tmp/ before the rename, so anything watching new/ never sees a partial
  // message.
  std::filesystem::rename(target / "tmp" / name, target / "new" / name);
  return name;
}

std::string MaildirTest::place(const std::string& bytes, const std::string& unique, const std::string& flags,
                               const std::filesystem::path& dir) {
  auto target = dir.empty() ? root_ : dir;
  // No tmp/ step is used here; the name takes the form `<unique>:2,<flags>` that readers give to
  // seen mail.
  writeFile(target / "cur" / (unique + ":2," + flags), bytes);
  return unique;
}

std::vector<std::string> MaildirTest::filesIn(const std::filesystem::path& dir, const char* sub) {
  std::vector<std::string> names;
  for (auto& entry : std::filesystem::directory_iterator(dir / sub)) names.push_back(entry.path().filename().string());
  // `directory_iterator` gives no order, so the names are sorted to make comparisons stable.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace tollgate::platform::maildir::testing
