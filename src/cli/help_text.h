// The short HTML manual (docs/help.html) that `install` puts where the
// HelpFILE setting points, for help to open.
#pragma once

namespace tollgate::cli {

extern const char* const kHelpHtml;

}  // namespace tollgate::cli
