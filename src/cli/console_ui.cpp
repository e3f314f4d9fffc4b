/*
 * Makes the console act as the add-in's message box: msgBox either asks on a terminal through ask
 * or prints a single line and returns the standing answer without reading anything. Both paths
 * build their buttons with choicesOf, so a style's button count decides whether a prompt is read
 * or the box is only shown. Forms and file dialogs have no console view: they are reported on the
 * box stream and end as if cancelled. The busy cursor and hiding do nothing.
 */
#include "cli/console_ui.h"

#include <unistd.h>

#include <cctype>
#include <iostream>
#include <vector>

namespace tollgate::cli {

namespace mb = platform::mb;
namespace answer = platform::answer;

namespace {

// One button of a box: the letter typed to pick it, the label shown in the prompt, and the answer
// value it returns.
struct Choice {
  char key;
  const char* label;
  int value;
};

// Any button set not listed here falls to a lone OK, so msgBox adds no bracketed answer and ask
// returns without reading input.
std::vector<Choice> choicesOf(int style) {
  switch (mb::buttonsOf(style)) {
    case mb::kOkCancel: return {{'o', "OK", answer::kOk}, {'c', "Cancel", answer::kCancel}};
    case mb::kAbortRetryIgnore:
      return {{'a', "Abort", answer::kAbort}, {'r', "Retry", answer::kRetry}, {'i', "Ignore", answer::kIgnore}};
    case mb::kYesNoCancel:
      return {{'y', "Yes", answer::kYes}, {'n', "No", answer::kNo}, {'c', "Cancel", answer::kCancel}};
    case mb::kYesNo: return {{'y', "Yes", answer::kYes}, {'n', "No", answer::kNo}};
    case mb::kRetryCancel: return {{'r', "Retry", answer::kRetry}, {'c', "Cancel", answer::kCancel}};
    default: return {{'o', "OK", answer::kOk}};
  }
}

// The label printed after a box shown without a terminal; every value not matched, kNo included,
// reads as No.
const char* labelOf(int value) {
  switch (value) {
    case answer::kOk: return "OK";
    case answer::kCancel: return "Cancel";
    case answer::kAbort: return "Abort";
    case answer::kRetry: return "Retry";
    case answer::kIgnore: return "Ignore";
    case answer::kYes: return "Yes";
    default: return "No";
  }
}

// An empty title is replaced by the platform's default title.
std::string titleOr(const std::string& title) { return title.empty() ? platform::kDefaultTitle : title; }

}  // namespace

ConsoleUi::ConsoleUi(Options options) : options_(options) {}

// The scan stops after the last character that is not CR or LF, which drops trailing breaks; a CR
// LF pair inside is taken as one break. Example: "a\r\nb\n" gives end 4, the CR at 1 skips its LF,
// result "a / b". Text of only line breaks gives an empty string.
std::string ConsoleUi::oneLine(const std::string& text) {
  std::string out;
  std::size_t end = text.find_last_not_of("\r\n");
  end = end == std::string::npos ? 0 : end + 1;
  for (std::size_t i = 0; i < end; ++i) {
    char c = text[i];
    if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < end && text[i + 1] == '\n') ++i;
      out += " / ";
    } else {
      out += c;
    }
  }
  return out;
}

int ConsoleUi::standingAnswer(int style, Answer standing) {
  return standing == Answer::Yes ? platform::affirmativeAnswer(style) : platform::unchangedAnswer(style);
}

// Both standard input and the box stream must be terminals, so a reply is only read when the
// question is visible to the person typing it.
bool ConsoleUi::interactive() const { return ::isatty(STDIN_FILENO) && ::isatty(::fileno(options_.boxes)); }

int ConsoleUi::msgBox(const std::string& text, int style, const std::string& title) {
  if (interactive()) return ask(text, style, title);
  int value = standingAnswer(style, options_.answer);
  std::string line = titleOr(title) + ": " + oneLine(text);
  // A one-button box is a notice, so no answer is shown in brackets.
  if (choicesOf(style).size() > 1) line += std::string(" [") + labelOf(value) + "]";
  std::fprintf(options_.boxes, "%s\n", line.c_str());
  std::fflush(options_.boxes);
  return value;
}

int ConsoleUi::ask(const std::string& text, int style, const std::string& title) {
  auto choices = choicesOf(style);
  std::fprintf(options_.boxes, "--- %s ---\n%s\n", titleOr(title).c_str(), text.c_str());
  // A single-button box is only shown; nothing is read from standard input.
  if (choices.size() == 1) {
    std::fflush(options_.boxes);
    return choices.front().value;
  }
  std::string prompt;
  // Example prompt for a Yes/No box: "[y] Yes, [n] No".
  for (const auto& choice : choices) prompt += std::string(prompt.empty() ? "" : ", ") + "[" + choice.key + "] " + choice.label;
  for (;;) {
    std::fprintf(options_.boxes, "%s? ", prompt.c_str());
    std::fflush(options_.boxes);
    std::string reply;
    // At end of input the box takes the answer it would get without a terminal under Answer::No,
    // so a closed input cannot loop forever.
    if (!std::getline(std::cin, reply)) return standingAnswer(style, Answer::No);
    if (reply.empty()) continue;
    // Only the first character counts, case-folded; empty lines and unknown keys ask again.
    char key = static_cast<char>(std::tolower(static_cast<unsigned char>(reply.front())));
    for (const auto& choice : choices)
      if (choice.key == key) return choice.value;
  }
}

void ConsoleUi::showModal(platform::Form& form) {
  std::fprintf(options_.boxes, "%s: the window %s cannot be shown on the console; cancelled\n", platform::kDefaultTitle,
               form.formName().c_str());
  std::fflush(options_.boxes);
  // The form is closed as if cancelled, so its caller gets a result instead of waiting for a
  // window that never appears.
  form.closedByHost();
}

// The splash is the only modeless form; the console has nothing to show.
void ConsoleUi::showModeless(platform::Form&) {}

void ConsoleUi::hide(platform::Form&) {}

std::optional<std::string> ConsoleUi::openFileDialog(const std::string& title, const std::string&, const std::string&) {
  std::fprintf(options_.boxes, "%s: the file dialog \"%s\" cannot be shown on the console; cancelled\n",
               platform::kDefaultTitle, title.c_str());
  return std::nullopt;
}

void ConsoleUi::setBusyCursor(bool) {}

}  // namespace tollgate::cli
