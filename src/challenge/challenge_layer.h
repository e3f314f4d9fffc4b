// ChallengeLayer: the main object's challenges: the challenge texts, the
// challenge and its hint, the release of a sender's held mail, the approval
// notice, the mail the person sends, and the facts the challenge guards
// decide on.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "challenge/challenge_guard.h"
#include "challenge/templates.h"
#include "core/header_fields.h"
#include "core/mail_item.h"
#include "message/message_layer.h"

namespace tollgate {

class SentMail;

class ChallengeLayer : public MessageLayer, public TemplateTexts {
 public:
  explicit ChallengeLayer(tollgate::platform::Environment env);
  ~ChallengeLayer() override;

  // --- challenge/templates.cpp ---
  // Loads the active challenge and notice texts from TTGMESSAGES; nothing
  // without an open database. A template type without rows is reported and
  // switches screening off. Skips failing steps.
  void getQuarantineMessages();

  // --- challenge/send_challenge.cpp ---
  // Stamps `item` "challenged" with its expiry and codeword and sends the
  // challenge to `address` (the item's sender when empty, written back).
  // Skips failing steps.
  void sendChallenge(const CMailItem& item, std::string& address);

  // --- challenge/codeword_reply.cpp ---
  // A reply to our challenge (its subject holds CODEWORD) from the pending
  // sender `address` that carries no codeword: sends the sender one hint
  // (how to answer, with the codeword, or its picture in picture mode),
  // with the headers of a challenge, unless a hint went to them within
  // ChallengeIntervalHours or the challenge guards hold mail like this
  // without an answer (automated senders, learn mode, the rate cap...).
  // True when the hint went out. Skips failing steps.
  bool autoReplyHook(const CMailItem& item, const std::string& address);

  // --- challenge/release.cpp ---
  // Releases (codeword matches) or junks the held mail of the sender address
  // `heldSender`, whatever names it came under; the reply's sender stops
  // being waited for. True when the last held message looked at was
  // released. Skips failing steps.
  bool releaseSender(const CMailItem& reply, const std::string& heldSender, const std::string& codeword);
  // Sends the approval notice (TGS_AT, TGS_A, with the banner unless
  // prop_noSignature) to `address`. Skips failing steps.
  void notifySenderApproved(const std::string& address, const CMailItem& item);

  // --- challenge/outgoing.cpp ---
  // Mail being sent: adds the banner and, with prop_ApproveRecepientsOnSend,
  // approves every recipient quietly. An error ends it; the mail still goes.
  void oApp_ItemSend(const std::shared_ptr<tollgate::platform::Item>& item, bool& cancel);
  // Appends `lines` to the item's body (text, or HTML before </BODY>).
  // Platform errors reach the caller.
  void insertTextLines(const CMailItem& item, const std::vector<std::string>& lines);

  // --- challenge/sent_mail.cpp ---
  // The mail the person sent, remembered so that replies to it pass
  // (challenge/sent_mail.h); created on first use.
  SentMail& sentMail();

  // --- challenge/challenge_guard.cpp ---
  // The facts the challenge guards decide on (challenge/challenge_guard.h),
  // from the message's header fields, read once by the caller.
  HeldMessageFacts heldMessageFacts(const HeaderFields& headers, const std::string& address);
  // The same, reading the message's headers.
  HeldMessageFacts heldMessageFacts(const CMailItem& item, const std::string& address);

 private:
  std::unique_ptr<SentMail> sentMail_;
};

}  // namespace tollgate
