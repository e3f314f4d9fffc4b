// The template types of TTGMESSAGES and the texts a new contacts database
// starts with (rows of types 0, 1 and 69). Lines end in CR LF: the templates are mail
// bodies.
#pragma once

namespace tollgate {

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

inline constexpr const char* kTextChallengeBody =
    "Hello,\r\n\r\n"
    "your message \"#email_subject#\" to #email_recipient# is waiting for you to confirm that it was sent by a "
    "person. To keep unwanted mail out, this mailbox accepts mail from a new sender only after such a "
    "confirmation.\r\n\r\n"
    "Please reply to this message and keep the following codeword in your reply:\r\n\r\n"
    "#tg_codeword#\r\n\r\n"
    "As soon as your reply arrives, your message is delivered, and your future mail will reach me directly. "
    "Messages that are not confirmed are deleted after #tg_days_waiting# days.\r\n"
    "#tg_signature#";

inline constexpr const char* kPictureChallengeBody =
    "Hello,\r\n\r\n"
    "your message \"#email_subject#\" to #email_recipient# is waiting for you to confirm that it was sent by a "
    "person. To keep unwanted mail out, this mailbox accepts mail from a new sender only after such a "
    "confirmation.\r\n\r\n"
    "The codeword is shown in the picture attached to this message. Please reply to this message and type the "
    "codeword into your reply.\r\n\r\n"
    "As soon as your reply arrives, your message is delivered, and your future mail will reach me directly. "
    "Messages that are not confirmed are deleted after #tg_days_waiting# days.\r\n"
    "#tg_signature#";

}  // namespace tollgate
