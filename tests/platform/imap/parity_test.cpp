// The IMAP store and the memory store give the same results for the same
// operations: the script the Maildir store runs, over an IMAP account.
#include "imap_fixture.h"
#include "parity_script.h"
#include "platform/memory/fake_time.h"
#include "platform/memory/memory_store.h"

namespace tollgate::platform::imap::testing {
namespace {

class ImapParityTest : public ImapTest {};

TEST_F(ImapParityTest, TheScriptGivesTheMemoryStoresTranscript) {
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

}  // namespace
}  // namespace tollgate::platform::imap::testing
