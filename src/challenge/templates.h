// The message templates: the texts the program sends (challenges and the
// sender-approved notification), kept in the table TTGMESSAGES of the
// contacts database. ChallengeLayer::getQuarantineMessages (templates.cpp)
// loads the active ones into the TGS_ properties below, upgrades an old
// table layout and fills in missing defaults.
#pragma once

#include <string>

#include "lists/default_templates.h"

namespace tollgate {

// TTGMESSAGES.TYPE values.

struct TemplateTexts {
  std::string TGS_L;   // body of the active text challenge (type 0)
  std::string TGS_SL;  // its subject
  std::string TGS_H;   // body of the active picture challenge (type 1)
  std::string TGS_SH;  // its subject
  std::string TGS_A;   // body of the sender-approved notification (type 69)
  std::string TGS_AT;  // its title, used as the subject
};

}  // namespace tollgate
