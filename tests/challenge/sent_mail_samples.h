// The sent mail the learning and reply tests share: people written to, the
// id of a sent message, and a message in Sent.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "screening/screening_harness.h"

namespace tollgate::testing {

using Headers = std::vector<std::pair<std::string, std::string>>;

inline const Party kDesk{"Help Desk", "help@desk.example"};
inline const Party kCleo{"Cleo Park", "cleo@friend.example"};
inline constexpr const char* kSentId = "<out.1@home.example>";

inline TestMail sentTo(std::vector<Party> to, Headers headers = {}, std::vector<Party> cc = {}) {
  return {.from = kMe, .to = std::move(to), .cc = std::move(cc), .subject = "question", .body = "Hi.\r\n",
          .headers = std::move(headers)};
}

}  // namespace tollgate::testing
