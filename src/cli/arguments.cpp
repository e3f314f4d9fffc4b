/*
 * Arguments consumes options from args_ as they are asked for, so whatever remains is treated as
 * positional. positionals() reports any remaining option as unknown, so it must run after every
 * flag and value has been read.
 */
#include "cli/arguments.h"

#include <algorithm>

#include "host/paths.h"

namespace tollgate::cli {

using namespace host;

bool Arguments::flag(const std::string& name) {
  // Every copy is removed, so a repeated flag counts once.
  auto end = std::remove(args_.begin(), args_.end(), name);
  bool found = end != args_.end();
  args_.erase(end, args_.end());
  return found;
}

std::optional<std::string> Arguments::value(const std::string& name) {
  auto found = values(name);
  if (found.empty()) return std::nullopt;
  // The last occurrence wins: "--db a --db=b" gives "b".
  return found.back();
}

std::vector<std::string> Arguments::values(const std::string& name) {
  std::vector<std::string> found;
  for (std::size_t i = 0; i < args_.size();) {
    // Nothing after "--" is read as an option.
    if (args_[i] == "--") break;
    if (args_[i] == name) {
      if (i + 1 >= args_.size()) usageError(command_ + ": " + name + " needs a value");
      found.push_back(args_[i + 1]);
      // Both the name and its value are removed, and i stays put because the next argument shifts
      // into it.
      args_.erase(args_.begin() + static_cast<long>(i), args_.begin() + static_cast<long>(i) + 2);
    } else if (args_[i].rfind(name + "=", 0) == 0) {
      found.push_back(args_[i].substr(name.size() + 1));
      args_.erase(args_.begin() + static_cast<long>(i));
    } else {
      ++i;
    }
  }
  return found;
}

ConsoleUi::Answer Arguments::answer() {
  bool yes = flag("--yes"), no = flag("--no");
  if (yes && no) usageError(command_ + ": --yes and --no exclude each other");
  // With neither flag given, the answer is No.
  return yes ? ConsoleUi::Answer::Yes : ConsoleUi::Answer::No;
}

std::vector<std::string> Arguments::positionals(std::size_t min, std::size_t max) {
  std::vector<std::string> out;
  bool options = true;
  for (const auto& arg : args_) {
    if (options && arg == "--") {
      options = false;
    } else if (options && arg.size() > 1 && arg[0] == '-') {
      usageError(command_ + ": unknown option " + arg);
    } else {
      out.push_back(arg);
    }
  }
  if (out.size() < min) usageError(command_ + ": too few arguments (see tollgate " + command_ + " --help)");
  // out[max] is the first surplus argument.
  if (out.size() > max) usageError(command_ + ": unexpected argument " + out[max]);
  return out;
}

}  // namespace tollgate::cli
