// The program's own reference, written from its command table, so that the
// usage text, the manual page and the shell completion name the same
// commands and options:
//
//   tollgate help                      the usage text
//   tollgate help --man                tollgate(1) in troff (man -l -)
//   tollgate help --bash-completion    the bash completion script
//
// The build writes the last two from the built program for `cmake --install`.
#pragma once

#include <cstdio>
#include <span>
#include <string>
#include <vector>

namespace tollgate::cli {

struct CommandDoc {
  const char* name;
  const char* usage;    // "run [--maildir DIR | --store URL] [--once] ..."
  const char* summary;  // lines of plain text
};

// The options a command's usage names ("--once", "-t"), in order, each once.
std::vector<std::string> optionsOf(const CommandDoc& command);

void printUsage(std::FILE* out, std::span<const CommandDoc> commands);
std::string manualPage(std::span<const CommandDoc> commands);
std::string bashCompletion(std::span<const CommandDoc> commands);

}  // namespace tollgate::cli
