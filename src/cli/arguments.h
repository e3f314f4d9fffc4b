// The arguments of one command, taken apart as the command asks for them.
//
//   Arguments args("list", {"--json", "Quarantined"});
//   bool json = args.flag("--json");
//   auto folder = args.positionals(0, 1);   // {"Quarantined"}; usage error on leftovers
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/console_ui.h"

namespace tollgate::cli {

class Arguments {
 public:
  Arguments(std::string command, std::vector<std::string> args)
      : command_(std::move(command)), args_(std::move(args)) {}

  // True when `name` was given (each occurrence is taken).
  bool flag(const std::string& name);
  // The value of "name VALUE" or "name=VALUE" (the last one given); a usage
  // error when the value is missing.
  std::optional<std::string> value(const std::string& name);
  // Every value of a flag that may come again ("--setting A=1 --setting B=2").
  std::vector<std::string> values(const std::string& name);
  // The standing answer of --yes / --no (default No); both is a usage error.
  host::ConsoleUi::Answer answer();
  // What is left: usage error for an option nobody took ("-x") or a count
  // outside [min, max]. "--" ends the options.
  std::vector<std::string> positionals(std::size_t min, std::size_t max);

 private:
  std::string command_;
  std::vector<std::string> args_;
};

}  // namespace tollgate::cli
