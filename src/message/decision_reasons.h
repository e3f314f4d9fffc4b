// The reasons of the screening's decisions, in words: the rule and what
// matched, stored beside each stamp ("TG Reason") for `tollgate why`,
// `list --json` and the window's preview.
//
//   approvedReason("ann@example.org", approval);  // "approved: you wrote to ann@example.org on 2026-11-02"
//   bannedReason(kBannedWordAnywhere, "pills", parts);  // "banned word 'pills' in the body"
//   heldReason(clock, 7, "challenge sent 10:02"); // "held: stranger; challenge sent 10:02; expires 16 Dec"
#pragma once

#include <optional>
#include <string>

#include "lists/contact_lists.h"
#include "platform/clock.h"

namespace tollgate {

// An approved sender: who approved `address` (as the sender wrote it) and
// when, as far as the list knows; an entry made before dates were kept
// says only that it is on the list.
std::string approvedReason(const std::string& address, const std::optional<ContactLists::Approval>& approval);

// The parts of a message a banned word is looked for in.
struct SearchedParts {
  const std::string& address;
  const std::string& name;
  const std::string& subject;
  const std::string& body;
};

// `status` and `matched` as bannedStatus gives them (banned, not kNotBanned).
std::string bannedReason(BannedStatus status, const std::string& matched, const SearchedParts& parts);

// Held mail: `how` ("challenge sent 10:02", "not challenged (learn mode)")
// and the day it expires, `expiresInDays` after today.
std::string heldReason(const platform::Clock& clock, int expiresInDays, const std::string& how,
                       const std::string& who = "stranger");

// Held without a challenge: `guard` names the guard that kept it back
// ("challenges off", "auto-submitted").
std::string notChallengedReason(const platform::Clock& clock, int expiresInDays, const std::string& guard);

// The clock's now as "HH:MM", local time.
std::string clockTime(const platform::Clock& clock);

}  // namespace tollgate
