#include "challenge/templates.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/contacts_fixture.h"

namespace tollgate {
namespace {

using platform::Variant;
namespace answer = platform::answer;

constexpr const char* kDatabaseError = "Tollgate database error. Please reinstall.";

// The table as the first release made it: no subject column.
const std::vector<std::string> kOldLayout = {
    "CREATE TABLE TAPPROVED (email TEXT COLLATE NOCASE UNIQUE, name TEXT)",
    "CREATE TABLE TTGMESSAGES (ID INTEGER PRIMARY KEY, TITLE TEXT, MESSAGE TEXT, TYPE INTEGER)",
    "INSERT INTO TTGMESSAGES (TITLE, MESSAGE, TYPE) VALUES ('text', 'Reply, please.#tg_signature##tg_codeword#', 0)",
    "INSERT INTO TTGMESSAGES (TITLE, MESSAGE, TYPE) VALUES ('picture', 'See the picture.', 1)",
    "INSERT INTO TTGMESSAGES (TITLE, MESSAGE, TYPE) VALUES ('Welcome', 'You are in, #email_sname#.', 69)",
};

class TemplatesTest : public ContactsFixture {
 protected:
  // A template table of the current layout holding `rows` (title, message,
  // type, subject; an Empty subject is NULL), in place of what it held.
  void templates(const std::vector<std::vector<Variant>>& rows) {
    if (!tg.lists().connection()->IsOpen())
      createDatabase({"CREATE TABLE TTGMESSAGES (ID INTEGER PRIMARY KEY, TITLE TEXT, MESSAGE TEXT, TYPE INTEGER, "
                      "MESSAGESUBJECT VARCHAR(255) NULL)"});
    sql("DELETE FROM TTGMESSAGES");
    for (const auto& row : rows)
      sql("INSERT INTO TTGMESSAGES (TITLE, MESSAGE, TYPE, MESSAGESUBJECT) VALUES (?, ?, ?, ?)", row);
  }
  std::string stored(const std::string& column, int type) {
    auto rows = sql("SELECT " + column + " AS v FROM TTGMESSAGES WHERE TYPE = ? ORDER BY ID", {type});
    return rows->Eof() ? "<no row>" : rows->Field("v").isEmpty() ? "<null>" : rows->Field("v").toText();
  }
  void presetTexts() {
    tg.TGS_L = "L before";
    tg.TGS_SL = "SL before";
    tg.TGS_H = "H before";
    tg.TGS_SH = "SH before";
  }
};

TEST_F(TemplatesTest, InstalledTemplatesAreLoaded) {
  installDatabase();
  tg.prop_TollgateOn = 1;
  tg.getQuarantineMessages();

  EXPECT_EQ(tg.TGS_L, stored("MESSAGE", 0));
  EXPECT_EQ(tg.TGS_SL, "Your original email was quarantined, please reply with CODEWORD");
  EXPECT_EQ(tg.TGS_H, stored("MESSAGE", 1));
  EXPECT_EQ(tg.TGS_SH, kDefaultChallengeSubject);
  EXPECT_EQ(tg.TGS_A, "Your email address [ #email_saddress# ] has been added to the list of approved senders.");
  EXPECT_EQ(tg.TGS_AT, "Sender approved");
  EXPECT_EQ(tg.prop_TollgateOn, 1);
  EXPECT_TRUE(ui.boxes().empty());
}

// The upgrading load adds the column and uses the defaults in memory only;
// the next load writes them.
TEST_F(TemplatesTest, OldLayoutIsUpgradedAndWrittenOnTheNextLoad) {
  createDatabase(kOldLayout);
  tg.getQuarantineMessages();

  EXPECT_EQ(tg.TGS_L, "Reply, please.#tg_signature#");
  EXPECT_EQ(tg.TGS_SL, kDefaultChallengeSubject);
  EXPECT_EQ(tg.TGS_H, "See the picture.");
  EXPECT_EQ(tg.TGS_SH, "");
  EXPECT_EQ(tg.TGS_A, "You are in, #email_sname#.");
  EXPECT_EQ(tg.TGS_AT, "Welcome");
  EXPECT_EQ(stored("MESSAGESUBJECT", 0), "<null>");
  EXPECT_EQ(stored("MESSAGE", 0), "Reply, please.#tg_signature##tg_codeword#");

  tg.getQuarantineMessages();
  EXPECT_EQ(stored("MESSAGESUBJECT", 0), kDefaultChallengeSubject);
  EXPECT_EQ(stored("MESSAGE", 0), "Reply, please.#tg_signature#");
  EXPECT_EQ(stored("MESSAGESUBJECT", 1), "<null>") << "a picture subject is never defaulted";
  EXPECT_TRUE(ui.boxes().empty());
}

TEST_F(TemplatesTest, CodewordBehindTheSignatureIsFoldedOnce) {
  templates({{"a", "A#tg_signature##tg_codeword#B#tg_signature##tg_codeword#", 0, "S"},
             {"p", "P", 1, {}},
             {"n", "N", 69, {}}});
  tg.getQuarantineMessages();
  EXPECT_EQ(tg.TGS_L, "A#tg_signature#B#tg_signature#");
  EXPECT_EQ(stored("MESSAGE", 0), "A#tg_signature#B#tg_signature#");

  sql("UPDATE TTGMESSAGES SET MESSAGESUBJECT = ? WHERE TYPE = 0", {"S2"});
  tg.getQuarantineMessages();
  EXPECT_EQ(tg.TGS_L, "A#tg_signature#B#tg_signature#");
  EXPECT_EQ(tg.TGS_SL, "S2");
  EXPECT_EQ(tg.TGS_SH, "") << "a NULL picture subject leaves the text as it was";
}

TEST_F(TemplatesTest, TypeWithoutTemplatesSwitchesScreeningOff) {
  struct Case {
    const char* label;
    std::vector<std::vector<Variant>> rows;
  };
  for (const auto& c : {Case{"no text challenge", {{"p", "P", 1, "SP"}, {"n", "N", 69, {}}}},
                        Case{"no picture challenge", {{"t", "T", 0, "ST"}, {"n", "N", 69, {}}}}}) {
    SCOPED_TRACE(c.label);
    ui.clear();
    templates(c.rows);
    tg.prop_TollgateOn = 1;
    ui.expectBox(answer::kOk, kDatabaseError);
    tg.getQuarantineMessages();
    ASSERT_EQ(ui.boxes().size(), 1u);
    EXPECT_EQ(ui.boxes()[0].text, kDatabaseError);
    EXPECT_EQ(ui.boxes()[0].title, "Tollgate");
    EXPECT_EQ(tg.prop_TollgateOn, 0);
    EXPECT_EQ(tg.TGS_A, "N") << "the other types still load";
  }
}

TEST_F(TemplatesTest, PositionWithoutARowKeepsTheTexts) {
  templates({{"t1", "T1", 0, "S1"}, {"p1", "P1", 1, "SP1"}, {"t2", "T2", 0, "S2"}, {"n", "N", 69, {}}});
  for (int position : {2, 40, -1}) {
    SCOPED_TRACE(position);
    presetTexts();
    tg.prop_ActiveLO = static_cast<std::int16_t>(position);
    tg.prop_ActiveHI = static_cast<std::int16_t>(position);
    tg.getQuarantineMessages();
    EXPECT_EQ(tg.TGS_L, "L before");
    EXPECT_EQ(tg.TGS_SL, "SL before");
    EXPECT_EQ(tg.TGS_H, "H before");
    EXPECT_EQ(tg.TGS_SH, "SH before");
  }
  EXPECT_TRUE(ui.boxes().empty());

  tg.prop_ActiveLO = 1;
  tg.getQuarantineMessages();
  EXPECT_EQ(tg.TGS_L, "T2") << "positions count in ID order";
  EXPECT_EQ(tg.TGS_SL, "S2");
}

TEST_F(TemplatesTest, MissingNotificationIsAddedOnce) {
  templates({{"t", "T", 0, "S"}, {"p", "P", 1, "SP"}});
  tg.getQuarantineMessages();
  EXPECT_EQ(tg.TGS_A, kSenderApprovedMessage);
  EXPECT_EQ(tg.TGS_AT, kSenderApprovedTitle);

  sql("UPDATE TTGMESSAGES SET TITLE = ? WHERE TYPE = 69", {"Approved!"});
  tg.getQuarantineMessages();
  EXPECT_EQ(tg.TGS_AT, "Approved!") << "the next load reads the row back";
  EXPECT_EQ(sql("SELECT COUNT(*) AS n FROM TTGMESSAGES WHERE TYPE = 69")->Field("n").integer(), 1);
}

// While another program holds the write lock nothing can be written back:
// the texts load all the same and the pending writes wait for a later load.
TEST_F(TemplatesTest, LockedDatabaseStillLoadsTheTexts) {
  templates({{"t", "T#tg_signature##tg_codeword#", 0, {}}, {"p", "P", 1, "SP"}});
  sql("BEGIN IMMEDIATE");
  tg.getQuarantineMessages();
  sql("COMMIT");

  EXPECT_EQ(tg.TGS_L, "T#tg_signature#");
  EXPECT_EQ(tg.TGS_SL, kDefaultChallengeSubject);
  EXPECT_EQ(tg.TGS_A, kSenderApprovedMessage);
  EXPECT_EQ(stored("MESSAGE", 0), "T#tg_signature##tg_codeword#");
  EXPECT_EQ(stored("MESSAGESUBJECT", 0), "<null>");
  EXPECT_EQ(stored("TITLE", 69), "<no row>");
  EXPECT_TRUE(ui.boxes().empty());
}

}  // namespace
}  // namespace tollgate
