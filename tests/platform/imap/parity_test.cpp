// The IMAP store and the memory store give the same results for the same
// operations: the script the Maildir store runs, over an IMAP account,
// with the item data in the SQLite side file or in a PostgreSQL schema.
#include "imap_fixture.h"
#include "parity_script.h"
#include "parity_side_store.h"
#include "platform/memory/fake_time.h"
#include "platform/memory/memory_store.h"

namespace tollgate::platform::imap::testing {
namespace {

class ImapParityTest : public ImapTest, public ::testing::WithParamInterface<std::string> {
 protected:
  ImapParityTest() { options_.sideStores = sideStore_.maker(); }

  platform::testing::ParitySideStore sideStore_{GetParam()};
};

TEST_P(ImapParityTest, TheScriptGivesTheMemoryStoresTranscript) {
  memory::FakeClock clock;
  memory::FakeEventLoop fakeLoop(clock);
  memory::MemoryStore memoryStore(fakeLoop);
  platform::testing::fillMemoryStore(memoryStore);
  for (auto& m : platform::testing::kParityMessages)
    server_.append("INBOX", message(m.fromName + " <" + m.fromAddress + ">", m.to, m.subject), !m.unread);

  auto want = platform::testing::parityScript(*memoryStore.application());
  auto got = platform::testing::parityScript(*app());
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(got[i], want[i]) << "step " << i;
}

INSTANTIATE_TEST_SUITE_P(, ImapParityTest, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace tollgate::platform::imap::testing
