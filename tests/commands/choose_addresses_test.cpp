// dlgChooseAddresses: the lines it offers, how it splits them, and its buttons.
#include "commands/choose_addresses.h"

#include <gtest/gtest.h>

#include "core/mail_item.h"
#include "platform/memory/fake_time.h"
#include "platform/memory/memory_store.h"
#include "platform/memory/scripted_ui.h"

namespace tollgate {
namespace {

using platform::memory::MessageData;

// parseAddress returns the text before the first tab and parseDescription returns everything after
// it. So a second tab stays inside the description, a line with no tab has an empty description,
// and a leading tab gives an empty address.
TEST(ChooseAddressesTest, SplitsALineAtTheFirstTab) {
  struct Case {
    const char* line;
    const char* address;
    const char* description;
  };
  for (auto c : {Case{"ann@example.org\tAnn Lee", "ann@example.org", "Ann Lee"},
                 Case{"ann@example.org", "ann@example.org", ""},
                 Case{"ann@example.org\tLee\tAnn", "ann@example.org", "Lee\tAnn"},
                 Case{"\tAnn", "", "Ann"}, Case{"", "", ""}}) {
    // Every case runs at the same source line, so the trace tags a failure with the line that
    // caused it.
    SCOPED_TRACE(c.line);
    EXPECT_EQ(dlgChooseAddresses::parseAddress(c.line), c.address);
    EXPECT_EQ(dlgChooseAddresses::parseDescription(c.line), c.description);
  }
}

// The members are declared in construction order because each depends on the one before: the loop
// needs the clock, and the store needs the loop.
class ChooserTest : public ::testing::Test {
 protected:
  // Any UI call the test did not script turns into a test failure instead of passing silently.
  ChooserTest() { ui.onUnexpected = [](const std::string& what) { ADD_FAILURE() << what; }; }

  // Builds an inbox message with an SMTP sender and four recipients. One recipient has address
  // type "EX", so the list shows which entries get filtered out.
  CMailItem message() {
    MessageData data;
    data.sender = platform::AddressEntry{"SMTP", "Sender@Example.net", "Sender"};
    data.senderName = "Sender Name";
    data.recipients = {
        {"Ann", {"SMTP", "ann@example.org", "Ann"}},
        {"Exchange", {"EX", "/o=Org/cn=Ex", "Exchange"}},
        {"Bob", {"SMTP", "bob@example.org", "Bob"}},
        {"Cy", {"SMTP", "cy@example.org", "Cy"}},
    };
    return CMailItem(store.addMessage(*store.defaultFolder(platform::olFolderInbox), data));
  }

  platform::memory::FakeClock clock;
  platform::memory::FakeEventLoop loop{clock};
  platform::memory::MemoryStore store{loop};
  platform::memory::ScriptedUi ui;
  dlgChooseAddresses chooser{ui};
};

TEST_F(ChooserTest, OffersTheSenderFirstAndTheSmtpRecipients) {
  const FormModel& form = chooser;
  EXPECT_EQ(form.caption, "Approve Sender(s)") << "the window's own title, not a hidden copy";
  EXPECT_EQ(chooser.lstItems.tabStops, std::vector<int>{dlgChooseAddresses::kNameTabStop});
  // exitOK starts false before any button is clicked.
  EXPECT_FALSE(chooser.exitOK);
  EXPECT_EQ(chooser.tollgatePic.picture, dlgChooseAddresses::kProductBitmap);

  // With true, the sender comes first and is preselected, shown with senderName rather than the
  // entry's display name. The "EX" recipient is left out, so the list has four lines, not five.
  chooser.configureList(message(), true);
  std::vector<std::string> lines;
  for (const auto& item : chooser.lstItems.items) lines.push_back(item.text);
  EXPECT_EQ(lines, (std::vector<std::string>{"Sender@Example.net\tSender Name", "ann@example.org\tAnn",
                                             "bob@example.org\tBob", "cy@example.org\tCy"}));
  EXPECT_EQ(chooser.lstItems.selCount(), 1);
  EXPECT_TRUE(chooser.lstItems.items[0].selected);

  // Calling again with false rebuilds the list from empty without the sender, giving the three
  // SMTP recipients with nothing selected.
  chooser.configureList(message(), false);
  EXPECT_EQ(chooser.lstItems.listCount(), 3) << "the list starts over";
  EXPECT_EQ(chooser.lstItems.selCount(), 0);
}

TEST_F(ChooserTest, OkCountsOnlyWithASelection) {
  chooser.configureList(message(), true);
  chooser.btnDeselectAll.click();
  EXPECT_EQ(chooser.lstItems.selCount(), 0);
  // OK with zero lines selected leaves exitOK false.
  chooser.OKButton.click();
  EXPECT_FALSE(chooser.exitOK) << "nothing chosen is as good as cancelled";

  chooser.btnSelectAll.click();
  EXPECT_EQ(chooser.lstItems.selCount(), 4);
  chooser.OKButton.click();
  EXPECT_TRUE(chooser.exitOK);

  // Cancel clears exitOK even after OK has set it.
  chooser.CancelButton.click();
  EXPECT_FALSE(chooser.exitOK);
}

}  // namespace
}  // namespace tollgate
