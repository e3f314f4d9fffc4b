// Loading the active message templates from TTGMESSAGES. Each step that
// fails is skipped and leaves its texts as they were; only a template type
// without any row is reported, because then nothing can be sent and
// screening is switched off until the user adds one.
#include "challenge/templates.h"

#include <string>

#include "challenge/challenge_layer.h"
#include "platform/database.h"
#include "platform/error.h"
#include "platform/text.h"
#include "platform/ui.h"

namespace tollgate {

using platform::skipOnError;

namespace {

// Positions among the templates of one type are counted in ID order, as
// the template editor counts them.
constexpr const char* kTemplatesOfType = "SELECT * FROM TTGMESSAGES WHERE TYPE = ? ORDER BY ID";
// TTGMESSAGES gained its subject column after the first release.
constexpr int kFieldsWithSubject = 5;

bool hasRows(platform::Recordset& rows) { return !(rows.Bof() && rows.Eof()); }

// Moves to the row at the 0-based `position`; false when there is none
// (a position past the last row, or a negative one).
bool moveToPosition(platform::Recordset& rows, int position) {
  if (position < 0) return false;
  rows.MoveFirst();
  if (position > 0) rows.Move(position);
  return !rows.Eof();
}

void reportMissingTemplates(ChallengeLayer& tg) {
  tg.env().ui->msgBox("Tollgate database error. Please reinstall.", platform::mb::kOkOnly);
  tg.prop_TollgateOn = 0;
}

// The reply block put in for "#tg_signature#" already carries the codeword,
// so a codeword right behind it would be sent twice.
void loadTextChallengeBody(ChallengeLayer& tg, platform::Recordset& row) {
  const std::string body = row.Field("message").toText();
  tg.TGS_L = platform::strReplaceAll(body, "#tg_signature##tg_codeword#", "#tg_signature#");
  if (tg.TGS_L == body) return;
  row.SetField("message", tg.TGS_L);
  row.Update();
}

void loadTextChallengeSubject(ChallengeLayer& tg, platform::Recordset& row) {
  const auto subject = row.Field("messageSubject");
  if (!subject.isEmpty()) {
    tg.TGS_SL = subject.toText();
    return;
  }
  tg.TGS_SL = kDefaultChallengeSubject;
  row.SetField("messageSubject", kDefaultChallengeSubject);
  row.Update();
}

void loadTextChallenge(ChallengeLayer& tg, platform::Connection& db) {
  auto rows = db.OpenUpdatable(kTemplatesOfType, {kTextChallengeTemplate});
  if (rows->FieldCount() < kFieldsWithSubject) {
    rows->Close();
    skipOnError([&] { db.ExecuteNonQuery("ALTER TABLE TTGMESSAGES ADD COLUMN MESSAGESUBJECT VARCHAR(255) NULL"); });
    // Read-only on purpose: what this load would write back (the default
    // subject) reaches the table on the next load, not on the upgrading one.
    rows = db.Execute(kTemplatesOfType, {kTextChallengeTemplate});
  }
  if (!hasRows(*rows)) return reportMissingTemplates(tg);
  if (moveToPosition(*rows, tg.prop_ActiveLO)) {
    skipOnError([&] { loadTextChallengeBody(tg, *rows); });
    skipOnError([&] { loadTextChallengeSubject(tg, *rows); });
  }
  rows->Close();
}

// A picture challenge's subject is loaded but never defaulted: challenges
// take their subject from the text challenge.
void loadPictureChallenge(ChallengeLayer& tg, platform::Connection& db) {
  auto rows = db.Execute(kTemplatesOfType, {kPictureChallengeTemplate});
  if (!hasRows(*rows)) return reportMissingTemplates(tg);
  if (moveToPosition(*rows, tg.prop_ActiveHI)) {
    skipOnError([&] { tg.TGS_H = rows->Field("message").toText(); });
    skipOnError([&] {
      if (auto subject = rows->Field("messageSubject"); !subject.isEmpty()) tg.TGS_SH = subject.toText();
    });
  }
  rows->Close();
}

// A missing notification is put back with its default texts; the texts
// are used even when the table cannot take the row.
void loadSenderApproved(ChallengeLayer& tg, platform::Connection& db) {
  auto rows = db.Execute(kTemplatesOfType, {kSenderApprovedTemplate});
  if (hasRows(*rows)) {
    rows->MoveFirst();
    tg.TGS_A = rows->Field("message").toText();
    tg.TGS_AT = rows->Field("Title").toText();
  } else {
    skipOnError([&] {
      db.ExecuteNonQuery("INSERT INTO TTGMESSAGES (TITLE, MESSAGE, TYPE) VALUES (?, ?, ?)",
                         {kSenderApprovedTitle, kSenderApprovedMessage, kSenderApprovedTemplate});
    });
    tg.TGS_A = kSenderApprovedMessage;
    tg.TGS_AT = kSenderApprovedTitle;
  }
  rows->Close();
}

}  // namespace

void ChallengeLayer::getQuarantineMessages() {
  std::shared_ptr<platform::Connection> db;
  skipOnError([&] { db = lists().connection(); });
  if (!db || !db->IsOpen()) return;
  skipOnError([&] { loadTextChallenge(*this, *db); });
  skipOnError([&] { loadPictureChallenge(*this, *db); });
  skipOnError([&] { loadSenderApproved(*this, *db); });
}

}  // namespace tollgate
