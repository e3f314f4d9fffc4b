// Bounce keys: the Message-ID of every challenge carries a short HMAC of the
// challenged address, so that a bounce can be told to be about a challenge
// we really sent. A forged bounce ("MAILER-DAEMON", X-Failed-Recipients
// naming a sender with held mail) cannot carry one, and must not junk that
// sender's mail.
//
//   auto id = challengeMessageId(secret, "ann@example.org", "1700000000.3.9f2c", "home.example");
//   // "<tg.1700000000.3.9f2c.6b1d...@home.example>"
//   carriesBounceKey(returnedHeaders, secret, "ANN@example.org");   // true
#pragma once

#include <string>
#include <string_view>

namespace tollgate {

// `unique` is made of letters, digits and dots, different for every challenge.
std::string challengeMessageId(std::string_view secret, std::string_view address, std::string_view unique,
                               std::string_view domain);

// True when `text` holds a Message-ID that challengeMessageId made for
// `address` (letter case ignored) under `secret`.
bool carriesBounceKey(std::string_view text, std::string_view secret, std::string_view address);

}  // namespace tollgate
