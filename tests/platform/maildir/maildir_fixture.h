// A temporary Maildir per test, the store over it, and helpers to put
// message files in place the way delivery agents do.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/event_loop.h"
#include "platform/maildir/maildir_store.h"

namespace tollgate::platform::maildir::testing {

// A directory that is removed with everything in it when the test ends.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

std::string readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, const std::string& bytes);
// The bytes of tests/fixtures/mail/<name>.
std::string fixture(const std::string& name);
// A small RFC 5322 message.
std::string message(const std::string& from, const std::string& to, const std::string& subject,
                     const std::string& body = "Hello.\n", const std::string& date = "Tue, 14 Nov 2023 22:13:20 +0000");

class MaildirTest : public ::testing::Test {
 protected:
  MaildirTest();

  // The store over `root`, made on first use with `options`.
  MaildirStore& store();
  std::shared_ptr<Application> app() { return store().application(); }
  std::shared_ptr<MailFolder> folder(int which) { return store().defaultFolder(which); }
  std::shared_ptr<MailFolder> inbox() { return folder(olFolderInbox); }
  // Every item of the folder, in order.
  std::vector<std::shared_ptr<MailItem>> mailIn(MailFolder& folder);
  std::shared_ptr<MailItem> onlyMailIn(MailFolder& folder);
  // The item of the folder with that EntryID; nothing when there is none.
  std::shared_ptr<MailItem> mailWithId(MailFolder& folder, const std::string& entryId);

  // Delivers `bytes` into new/ of `dir` (the Inbox by default) as a delivery
  // agent does: written in tmp/, renamed in. Returns the unique name.
  std::string deliver(const std::string& bytes, const std::string& unique = "",
                      const std::filesystem::path& dir = {});
  // Places `bytes` directly as cur/<unique>:2,<flags> (a message already seen by a reader).
  std::string place(const std::string& bytes, const std::string& unique, const std::string& flags,
                    const std::filesystem::path& dir = {});
  // The file names in <dir>/<sub>, sorted.
  std::vector<std::string> filesIn(const std::filesystem::path& dir, const char* sub);

  TempDir temp_;
  std::filesystem::path root_;
  MaildirOptions options_;
  std::vector<std::string> logged_;
  PollEventLoop loop_;
  std::unique_ptr<MaildirStore> store_;
};

}  // namespace tollgate::platform::maildir::testing
