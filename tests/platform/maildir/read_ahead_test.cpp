// Messages parsed ahead on a second thread while a collection is read in
// turn: each item still shows its own message, whatever other programs do
// to the files meanwhile, and a parse made ahead is handed over only for
// the message the reader is at.
#include <chrono>
#include <thread>

#include "maildir_fixture.h"
#include "platform/error.h"
#include "platform/maildir/read_ahead.h"

namespace tollgate::platform::maildir::testing {
namespace {

std::string subjectNumber(int n) { return "message " + std::to_string(n); }

std::string numbered(int n) {
  return message("ann@example.org", "bob@example.net", subjectNumber(n), "Body of " + std::to_string(n) + ".\n");
}

// Long enough for the thread to parse a small message on a loaded machine.
void letTheThreadWork() { std::this_thread::sleep_for(std::chrono::milliseconds(100)); }

TEST_F(MaildirTest, ItemsReadInTurnShowTheirOwnMessagesWhateverHappensToTheFiles) {
  constexpr int kMessages = 40;
  std::vector<std::string> uniques;
  for (int n = 0; n < kMessages; ++n)
    uniques.push_back(deliver(numbered(n), "17000000" + std::to_string(10 + n) + ".M1P1.host"));
  auto unread = inbox()->Items()->Restrict("[UnRead] = true");
  unread->ReadAhead();

  // What other programs do to files the thread may have read already.
  const auto inNew = [&](int n) { return root_ / "new" / uniques[n]; };
  for (int position = 1; position <= kMessages; ++position) {
    const int n = position - 1;
    if (n == 5) {
      std::filesystem::remove(inNew(12));  // deleted before its turn
      std::filesystem::rename(inNew(13), root_ / "cur" / (uniques[13] + ":2,S"));  // read elsewhere
    }
    if (n == 20) letTheThreadWork();
    if (n == 21) std::filesystem::remove(inNew(22));  // deleted after the thread read it
    auto item = asMail(unread->At(position));
    if (n == 12 || n == 22) {
      EXPECT_EQ(item, nullptr) << "a message deleted before its turn is gone, parsed ahead or not";
      continue;
    }
    ASSERT_NE(item, nullptr) << position;
    if (n % 7 == 3) continue;  // passed by unread: later ones still come right
    EXPECT_EQ(item->Subject(), subjectNumber(n));
    EXPECT_EQ(item->Body(), "Body of " + std::to_string(n) + ".\r\n");
  }
}

TEST_F(MaildirTest, AParseMadeAheadIsHandedOnlyToTheReaderAtItsMessage) {
  std::vector<MessageFile> files;
  for (int n = 0; n < 4; ++n) files.push_back({deliver(numbered(n), "1700000" + std::to_string(n) + ".M1P1.h"), true});
  std::shared_ptr<const store_common::ParsedMessage> kept;
  {
    ReadAhead ahead(1 << 20);
    auto following = ahead.follow(root_, files);
    following->at(0);
    EXPECT_EQ(ahead.take(files[0].name), nullptr) << "nothing is read before the reader's first message";
    letTheThreadWork();
    EXPECT_EQ(ahead.take(files[1].name), nullptr) << "the reader is not at it";
    following->at(2);
    kept = ahead.take(files[2].name);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->subject, subjectNumber(2));
    EXPECT_EQ(ahead.take(files[2].name), nullptr) << "handed over once";

    following.reset();
    EXPECT_EQ(ahead.take(files[3].name), nullptr) << "a list no longer followed";
  }
  // The parse outlives the read-ahead that made it.
  EXPECT_EQ(kept->body, "Body of 2.\r\n");
  kept.reset();
}

}  // namespace
}  // namespace tollgate::platform::maildir::testing
