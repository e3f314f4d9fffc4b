// The message templates: the texts the program sends (challenges and the
// sender-approved notification), kept in the table TTGMESSAGES of the
// contacts database. TollgateMain::getQuarantineMessages (templates.cpp)
// loads the active ones into the TGS_ properties below, upgrades an old
// table layout and fills in missing defaults.
#pragma once

#include <string>

namespace tollgate {

// TTGMESSAGES.TYPE values.
inline constexpr int kTextChallengeTemplate = 0;     // the codeword as text
inline constexpr int kPictureChallengeTemplate = 1;  // the codeword as an attached picture
inline constexpr int kSenderApprovedTemplate = 69;   // the notification of an approved sender

// The subject of a text challenge whose row has none; also written into it.
inline constexpr const char* kDefaultChallengeSubject =
    "Your original email was quarantined, please reply with CODEWORD";
// The sender-approved notification when the table has none.
inline constexpr const char* kSenderApprovedTitle = "Sender approved";
inline constexpr const char* kSenderApprovedMessage =
    "Your email address [ #email_saddress# ] has been added to the list of approved senders.";

struct TemplateTexts {
  std::string TGS_L;   // body of the active text challenge (type 0)
  std::string TGS_SL;  // its subject
  std::string TGS_H;   // body of the active picture challenge (type 1)
  std::string TGS_SH;  // its subject
  std::string TGS_A;   // body of the sender-approved notification (type 69)
  std::string TGS_AT;  // its title, used as the subject
};

}  // namespace tollgate
