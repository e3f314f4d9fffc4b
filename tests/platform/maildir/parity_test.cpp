// The Maildir store and the memory store give the same results for the
// same operations: one script runs over both and their transcripts match,
// with the item data in the SQLite side file or in a PostgreSQL schema.
#include "../parity_script.h"
#include "../parity_side_store.h"
#include "maildir_fixture.h"
#include "platform/memory/fake_time.h"
#include "platform/memory/memory_store.h"

namespace tollgate::platform::maildir::testing {
namespace {

class ParityTest : public MaildirTest, public ::testing::WithParamInterface<std::string> {
 protected:
  ParityTest() { options_.sideStores = sideStore_.maker(); }

  platform::testing::ParitySideStore sideStore_{GetParam()};
};

TEST_P(ParityTest, TheScriptGivesTheSameTranscriptOnBothStores) {
  memory::FakeClock clock;
  memory::FakeEventLoop fakeLoop(clock);
  memory::MemoryStore memoryStore(fakeLoop);
  platform::testing::fillMemoryStore(memoryStore);
  int second = 0;
  for (auto& m : platform::testing::kParityMessages) {
    auto unique = "17000000" + std::to_string(10 + second++) + ".M1P1.h";
    auto bytes = message(m.fromName + " <" + m.fromAddress + ">", m.to, m.subject);
    if (m.unread) deliver(bytes, unique);
    else place(bytes, unique, "S");
  }
  auto want = platform::testing::parityScript(*memoryStore.application());
  auto got = platform::testing::parityScript(*app());
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(got[i], want[i]) << "step " << i;
}

INSTANTIATE_TEST_SUITE_P(, ParityTest, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace tollgate::platform::maildir::testing
