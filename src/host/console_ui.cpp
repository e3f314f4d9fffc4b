/*
 * Runs the add-in's boxes and the address chooser on a text stream. On a terminal it prints each
 * box or list and reads answers from standard input; without one it writes a single line and
 * returns a fixed answer. choicesOf turns a box style into keyed choices used both by ask and by
 * the one-line form of msgBox, while oneLine and titleOr shape what is printed. pick serves the
 * terminal and playAddressChooser, which turns the chooser form's lines into a control::Pick and
 * presses OK or Cancel by the result. Other forms and the file dialog are declined with a line on
 * the box stream.
 */
#include "host/console_ui.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <iostream>
#include <vector>

#include "commands/choose_addresses.h"
#include "platform/text.h"

namespace tollgate::host {

namespace mb = platform::mb;
namespace answer = platform::answer;

namespace {

// A reply key, the label shown for it and the answer value it returns.
struct Choice {
  char key;
  const char* label;
  int value;
};

std::vector<Choice> choicesOf(int style) {
  // Keys are the lowercase first letters of the labels, which ask compares with the lowercased
  // first character of a reply. Any style not listed gets a lone OK.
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

// Any value not named, kNo included, prints as No.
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

std::string titleOr(const std::string& title) { return title.empty() ? platform::kDefaultTitle : title; }

}  // namespace

ConsoleUi::ConsoleUi(Options options) : options_(options) {}

// Trailing CR and LF are cut first, then each CR LF, CR or LF left becomes " / ". For "a\r\nb\n",
// end is 4 and the result is "a / b"; a text of only line breaks gives an empty string.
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

// Both must be terminals, so that a person is asked only when the questions reach a terminal and
// are not written to a file or pipe.
bool ConsoleUi::interactive() const { return ::isatty(STDIN_FILENO) && ::isatty(::fileno(options_.boxes)); }

int ConsoleUi::msgBox(const std::string& text, int style, const std::string& title) {
  if (interactive()) return ask(text, style, title);
  int value = standingAnswer(style, options_.answer);
  std::string line = titleOr(title) + ": " + oneLine(text);
  // The answer taken is shown only when there was a choice; a box with only OK is just its title
  // and text.
  if (choicesOf(style).size() > 1) line += std::string(" [") + labelOf(value) + "]";
  std::fprintf(options_.boxes, "%s\n", line.c_str());
  std::fflush(options_.boxes);
  return value;
}

// Input that ends leaves the prompt's line open: it is ended, so that what
// the host writes next, or last, stands on a line of its own.
void ConsoleUi::endOfInput() {
  std::fputc('\n', options_.boxes);
  std::fflush(options_.boxes);
}

int ConsoleUi::ask(const std::string& text, int style, const std::string& title) {
  auto choices = choicesOf(style);
  std::fprintf(options_.boxes, "--- %s ---\n%s\n", titleOr(title).c_str(), text.c_str());
  // A box with a single choice is only shown: there is nothing to ask, so no input is read.
  if (choices.size() == 1) {
    std::fflush(options_.boxes);
    return choices.front().value;
  }
  std::string prompt;
  for (const auto& choice : choices) prompt += std::string(prompt.empty() ? "" : ", ") + "[" + choice.key + "] " + choice.label;
  for (;;) {
    std::fprintf(options_.boxes, "%s? ", prompt.c_str());
    std::fflush(options_.boxes);
    std::string reply;
    // When input ends, the box takes the answer that changes nothing, whatever Options::answer
    // says, since no one is left to ask.
    if (!std::getline(std::cin, reply)) {
      endOfInput();
      return standingAnswer(style, Answer::No);
    }
    // An empty line, or a first letter that matches no key, asks again. Only the first character
    // counts, so "yes" and "y" both answer Yes.
    if (reply.empty()) continue;
    char key = static_cast<char>(std::tolower(static_cast<unsigned char>(reply.front())));
    for (const auto& choice : choices)
      if (choice.key == key) return choice.value;
  }
}

std::optional<std::vector<bool>> ConsoleUi::pick(const control::Pick& list) {
  const std::string title = titleOr(list.title);
  auto described = [&](const std::vector<bool>& chosen) {
    std::string text;
    for (std::size_t i = 0; i < list.items.size(); ++i)
      if (chosen[i]) text += (text.empty() ? "" : ", ") + list.items[i];
    return text.empty() ? std::string("none") : text;
  };
  // Nothing selected is treated as a cancel, so callers see one outcome for both.
  auto picked = [](const std::vector<bool>& chosen) -> std::optional<std::vector<bool>> {
    if (std::find(chosen.begin(), chosen.end(), true) == chosen.end()) return std::nullopt;
    return chosen;
  };
  if (options_.chooseAll || !interactive()) {
    // The selection is padded with false or trimmed to the item count, so described and picked
    // index within range.
    auto chosen = options_.chooseAll ? std::vector<bool>(list.items.size(), true) : list.selected;
    chosen.resize(list.items.size());
    std::fprintf(options_.boxes, "%s: %s [%s]\n", title.c_str(), oneLine(list.prompt).c_str(), described(chosen).c_str());
    std::fflush(options_.boxes);
    return picked(chosen);
  }
  std::fprintf(options_.boxes, "--- %s ---\n%s\n", title.c_str(), list.prompt.c_str());
  // Items are numbered from 1, and * marks the proposed selection.
  for (std::size_t i = 0; i < list.items.size(); ++i)
    std::fprintf(options_.boxes, "%3zu%c %s\n", i + 1, i < list.selected.size() && list.selected[i] ? '*' : ' ',
                 list.items[i].c_str());
  for (;;) {
    std::fprintf(options_.boxes, "Numbers (e.g. 1,3), all, Enter for the marked (*), or c to cancel? ");
    std::fflush(options_.boxes);
    std::string reply;
    if (!std::getline(std::cin, reply)) {
      endOfInput();
      return std::nullopt;
    }
    reply = platform::trimSpaces(reply);
    // Only a lone c cancels; any other text goes to parseSelection.
    if (reply == "c" || reply == "C") return std::nullopt;
    if (reply.empty()) {
      auto chosen = list.selected;
      chosen.resize(list.items.size());
      return picked(chosen);
    }
    // A reply that does not parse prints why and asks again.
    if (auto chosen = control::parseSelection(reply, list.items.size())) return picked(*chosen);
    std::fprintf(options_.boxes, "\"%s\" is no selection from 1 to %zu.\n", reply.c_str(), list.items.size());
  }
}

void playAddressChooser(dlgChooseAddresses& chooser, const PickList& pick) {
  // Each line shows its address, with the description in parentheses when there is one, both
  // through printable so that mail text cannot reach the terminal as control codes.
  control::Pick list{chooser.caption, "Which addresses?", {}, {}};
  for (const auto& line : chooser.lstItems.items) {
    auto name = printable(dlgChooseAddresses::parseDescription(line.text));
    list.items.push_back(printable(dlgChooseAddresses::parseAddress(line.text)) + (name.empty() ? "" : "  (" + name + ")"));
    list.selected.push_back(line.selected);
  }
  auto chosen = pick(list);
  // Cancel is pressed and the list's selection is left as it was.
  if (!chosen) return chooser.CancelButton.onClick();
  // Only the overlap of the two lengths is copied before OK is pressed.
  for (std::size_t i = 0; i < chooser.lstItems.items.size() && i < chosen->size(); ++i)
    chooser.lstItems.items[i].selected = (*chosen)[i];
  chooser.OKButton.onClick();
}

void ConsoleUi::showModal(platform::Form& form) {
  // Only the address chooser has a console form; it is played through pick, so the terminal and
  // standing rules apply to it.
  if (auto* chooser = dynamic_cast<dlgChooseAddresses*>(&form))
    return playAddressChooser(*chooser, [this](const control::Pick& list) { return pick(list); });
  std::fprintf(options_.boxes, "%s: the window %s cannot be shown on the console; cancelled\n", platform::kDefaultTitle,
               form.formName().c_str());
  std::fflush(options_.boxes);
  // The form is closed as if cancelled, so whoever showed it modally goes on.
  form.closedByHost();
}

// The splash is the only modeless form; the console has nothing to show.
void ConsoleUi::showModeless(platform::Form&) {}

void ConsoleUi::hide(platform::Form&) {}

// Declines the dialog: a line names it and no path comes back.
std::optional<std::string> ConsoleUi::openFileDialog(const std::string& title, const std::string&, const std::string&) {
  std::fprintf(options_.boxes, "%s: the file dialog \"%s\" cannot be shown on the console; cancelled\n",
               platform::kDefaultTitle, title.c_str());
  return std::nullopt;
}

void ConsoleUi::setBusyCursor(bool) {}

}  // namespace tollgate::host
