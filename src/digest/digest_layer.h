// DigestLayer: the main object's digest of held mail, delivered into the
// Inbox, and the commands its links send back.
#pragma once

#include <memory>

#include "commands/commands_layer.h"

namespace tollgate {

class DigestLayer : public CommandsLayer {
 public:
  using CommandsLayer::CommandsLayer;

  // --- digest/digest_main.cpp ---
  // Delivers the pending digest into the Inbox when DigestHours is above 0,
  // that many hours passed since the last one, and Quarantined holds mail
  // no digest listed yet. Needs SenderAddress (its links go there) and the
  // database (what it lists is recorded first); else one warning line.
  // Skips failing steps.
  void deliverDigestIfDue();
  // Asks deliverDigestIfDue every 10 minutes until Tollgate_Close.
  void startDigestTimer();
  // A mail sent from a digest link: releases (approving each sender once)
  // or deletes the held mail it names, then deletes itself. True when it
  // was such a mail; one with a wrong tag is logged and screened as any
  // other mail. Skips failing steps.
  bool handleDigestCommand(const CMailItem& item) override;

 protected:
  std::shared_ptr<int> digestTimer_;  // the digest timer's runs end once it is reset
};

}  // namespace tollgate
