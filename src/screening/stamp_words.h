// What a "TG Action" stamp means, in the words a person reviewing held mail
// reads: "none" is "held, not challenged", "u approved" is "approved by
// you". Stamps that are words already ("held, not challenged: list mail")
// stay as they are.
#pragma once

#include <string>

namespace tollgate::desktop {

std::string stampInWords(const std::string& stamp);

}  // namespace tollgate::desktop
