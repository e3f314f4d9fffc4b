// The one info line of a screened message names its final stamp on every
// store, also where a move gives the message a new EntryID (IMAP).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/log.h"
#include "screening/screening_harness.h"

namespace tollgate::testing {
namespace {

class ScreenedLineTest : public ::testing::TestWithParam<StoreKind> {};

TEST_P(ScreenedLineTest, TheLineOfAHeldMessageNamesItsFinalStamp) {
  ScreeningHarness h(GetParam());
  const auto id = h.put(Folder::Inbox, {.from = Party{"Bob Stone", "bob@stranger.example"},
                                        .to = {kMe},
                                        .subject = "hello",
                                        .body = "Hi.\r\n"});
  std::vector<std::string> info;
  platform::log::setSink([&](platform::log::Level level, const std::string& line) {
    if (level == platform::log::Level::Info) info.push_back(line);
  });
  h.tg.screenMessage(h.item(Folder::Inbox, id), false);
  platform::log::setSink(nullptr);

  ASSERT_EQ(h.saved(id).value_or(SavedItem{}).folder, Folder::Quarantined);
  ASSERT_EQ(info.size(), 1u);
  EXPECT_EQ(info[0].rfind("info: screened ", 0), 0u) << info[0];
  const std::string tail = " from=bob@stranger.example action=\"challenged\"";
  EXPECT_EQ(info[0].substr(info[0].size() - std::min(info[0].size(), tail.size())), tail) << info[0];
}

// Unread mail is screened again at every start: an approved message left
// unread in the Inbox is logged when it is screened, not at each start.
TEST_P(ScreenedLineTest, MailScreenedAgainToTheSameEndLeavesNoSecondLine) {
  ScreeningHarness h(GetParam());
  h.listEntry("TAPPROVED", "ann@friend.example");
  h.tg.cacheTables();
  const auto id = h.put(Folder::Inbox, {.from = Party{"Ann Friend", "ann@friend.example"},
                                        .to = {kMe},
                                        .subject = "lunch",
                                        .body = "Noon?\r\n"});
  std::vector<std::string> info;
  platform::log::setSink([&](platform::log::Level level, const std::string& line) {
    if (level == platform::log::Level::Info && line.find("screened ") != std::string::npos) info.push_back(line);
  });
  for (int start = 0; start < 3; ++start) h.tg.screenMessage(h.item(Folder::Inbox, id), false);
  platform::log::setSink(nullptr);

  ASSERT_EQ(h.saved(id).value_or(SavedItem{}).folder, Folder::Inbox);
  ASSERT_EQ(info.size(), 1u) << "got " << info.size() << " lines, want one";
  EXPECT_NE(info[0].find("action=\"approved\""), std::string::npos) << info[0];
}

INSTANTIATE_TEST_SUITE_P(Stores, ScreenedLineTest,
                         ::testing::Values(StoreKind::Memory, StoreKind::Maildir, StoreKind::Imap),
                         [](const auto& info) { return std::string(nameOf(info.param)); });

}  // namespace
}  // namespace tollgate::testing
