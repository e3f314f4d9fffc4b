// The active message templates, loaded from the contacts database.
#pragma once

#include <string>

namespace tollgate {

struct TemplateTexts {
  std::string TGS_L;   // body of the active text challenge (type 0)
  std::string TGS_SL;  // its subject
  std::string TGS_H;   // body of the active picture challenge (type 1)
  std::string TGS_SH;  // its subject
  std::string TGS_A;   // body of the sender-approved notification (type 69)
  std::string TGS_AT;  // its title, used as the subject
};

}  // namespace tollgate
