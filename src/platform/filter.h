// The item filters the system asks of a folder, parsed once so that every
// store applies them the same way.
//
//   "[UnRead] = true"          unread items (also false)
//   "[To] = 'Ann Lee'"         the To display text equals, ignoring case
//   "[SenderName] = 'Ann'"     the sender display name equals, ignoring case
//   "[SenderEmailAddress] = 'ann@example.org'"
//                              the sender address equals, ignoring case and
//                              surrounding spaces
//
// Inside quotes a doubled quote stands for one. Anything else is an invalid
// Error naming the filter: never a silent empty set.
#pragma once

#include <string>

namespace tollgate::platform {

struct ItemFilter {
  enum class Field { UnRead, To, SenderName, SenderEmailAddress };
  Field field = Field::UnRead;
  bool flag = false;   // UnRead
  std::string text;    // To, SenderName, SenderEmailAddress

  static ItemFilter parse(const std::string& filter);
  // For the text fields: equal ignoring ASCII case.
  bool matchesText(const std::string& value) const;
};

}  // namespace tollgate::platform
