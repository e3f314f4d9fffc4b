// Long address lists are cut before the MIME parser sees them: on a
// separator after the last mailbox kept, never inside an address.
#include <gtest/gtest.h>

#include "platform/store_common/address_cut.h"

namespace tollgate::platform::store_common {
namespace {

// "To 3, Cc 4": each header cut and the mailboxes it named.
std::string cutsOf(const CutHeaderBlock& cut) {
  // Entries are joined with ", " only between them, so a single cut gives "To 3" and none gives an
  // empty string.
  std::string text;
  for (const auto& list : cut.cuts) text += (text.empty() ? "" : ", ") + list.header + " " + std::to_string(list.named);
  return text;
}

TEST(AddressCut, KeepsTheFirstMailboxesAndNeverSplitsAnAddress) {
  struct Case {
    const char* label;
    std::string block;
    // The nullopt cases check that a block within the limit gives back no cut at all.
    std::optional<std::string> want;  // nothing: the block is read as it is
    const char* cuts;
  } cases[] = {
      {"exactly at the limit", "To: a@x, b@x\n", std::nullopt, ""},
      {"one over", "To: a@x, b@x, c@x\n", "To: a@x, b@x\n", "To 3"},
      {"quoted commas", "To: \"Lee, Ann\" <a@x>, \"B, \\\"C\\\", D\" <b@x>, c@x\n",
       "To: \"Lee, Ann\" <a@x>, \"B, \\\"C\\\", D\" <b@x>\n", "To 3"},
      {"comments with commas", "To: a@x (first, really), b@x (and (so, on)), c@x\n",
       "To: a@x (first, really), b@x (and (so, on))\n", "To 3"},
      {"a comment alone names nobody", "To: a@x, (nobody, here), b@x\n", std::nullopt, ""},
      {"route in angle brackets", "To: <@r1,@r2:a@x>, b@x, c@x\n", "To: <@r1,@r2:a@x>, b@x\n", "To 3"},
      {"domain literal", "To: a@[1,2], b@x, c@x\n", "To: a@[1,2], b@x\n", "To 3"},
      {"cut inside a group closes it", "To: Friends: a@x, b@x, c@x;\n", "To: Friends: a@x, b@x;\n", "To 3"},
      {"a group ending at the limit", "To: Friends: a@x, b@x;, c@x\n", "To: Friends: a@x, b@x;\n", "To 3"},
      {"an empty group names nobody", "To: undisclosed-recipients:;, a@x, b@x\n", std::nullopt, ""},
      {"folded lines with CR LF", "To: a@x,\r\n b@x,\r\n c@x\r\nSubject: hi, you, all\r\n",
       "To: a@x,\r\n b@x\r\nSubject: hi, you, all\r\n", "To 3"},
      {"occurrences count together", "To: a@x\nCc: c@x\nTo: b@x, d@x\n", "To: a@x\nCc: c@x\nTo: b@x\n", "To 3"},
      {"an occurrence past the limit keeps nothing", "To: a@x, b@x\nTo: c@x\n", "To: a@x, b@x\nTo:\n", "To 3"},
      {"names in any case, other fields untouched", "X-List: a, b, c\ncc : a@x, b@x, c@x, d@x\nfrom: a@x\n",
       "X-List: a, b, c\ncc : a@x, b@x\nfrom: a@x\n", "Cc 4"},
      {"each header cut on its own", "To: a@x, b@x, c@x\nBcc: d@x, e@x, f@x", "To: a@x, b@x\nBcc: d@x, e@x",
       "To 3, Bcc 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Each header keeps at most two mailboxes. The cut reports how many the header named in all,
    // so "one over" reports To 3. Repeated To lines count together, and Cc is reported by its
    // canonical name even when written as "cc ".
    const auto cut = cutAddressLists(c.block, 2);
    // Checked first so that a wrongly absent or present cut fails the case before its block is
    // dereferenced.
    ASSERT_EQ(cut.has_value(), c.want.has_value());
    if (!cut) continue;
    EXPECT_EQ(cut->block, *c.want);
    EXPECT_EQ(cutsOf(*cut), c.cuts);
  }
}

}  // namespace
}  // namespace tollgate::platform::store_common
