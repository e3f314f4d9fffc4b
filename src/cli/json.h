// JSON texts for the machine-readable output of `list --json`.
#pragma once

#include <optional>
#include <string>

namespace tollgate::cli {

// `text` as a JSON string literal: quotes, backslashes and control
// characters escaped (UTF-8 passes as it is).
std::string jsonString(const std::string& text);
// The same, or null when there is no value.
std::string jsonString(const std::optional<std::string>& text);

}  // namespace tollgate::cli
