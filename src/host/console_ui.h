// The console as the add-in's message box: what a host without a window
// shows a person (the `tollgate` program), and how the caller of a running
// host's request answers its boxes, from either program.
//
//   ConsoleUi ui({.answer = ConsoleUi::Answer::No});
//   ui.msgBox("Ban the domain?", mb::kYesNo);   // asked on a terminal, else No
//
// On a terminal (standard input and the box stream both are one) a box is
// printed with its title and a question is asked there until the person
// answers. Without a terminal every box is one line on the box stream
// ("Title: text [answer]", line breaks shown as " / ") and a question takes
// the standing answer: Yes/OK/Retry for Answer::Yes, otherwise the answer
// that changes nothing (No, Cancel, Abort). The address chooser is a
// numbered list: on a terminal the person types a selection ("1,3", "all",
// Enter for the proposed one); without one it takes the proposed selection,
// or every address with `chooseAll` (--all). Other modal forms have no
// console view: a line names the form and it is closed as if the person
// cancelled.
#pragma once

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "control/protocol.h"
#include "platform/text.h"
#include "platform/ui.h"

namespace tollgate {
class dlgChooseAddresses;
}

namespace tollgate::host {

// Plays the address chooser through `pick` (a terminal, or a caller of the
// control socket): the lines picked are selected and OK pressed; nothing
// picked cancels it.
using PickList = std::function<std::optional<std::vector<bool>>(const control::Pick& list)>;
void playAddressChooser(dlgChooseAddresses& chooser, const PickList& pick);

class ConsoleUi final : public platform::Ui {
 public:
  enum class Answer { Yes, No };
  struct Options {
    Answer answer = Answer::No;
    std::FILE* boxes = stderr;  // where boxes go
    bool chooseAll = false;     // a chooser takes every item, unasked
  };

  explicit ConsoleUi(Options options);

  int msgBox(const std::string& text, int style, const std::string& title) override;
  void showModal(platform::Form& form) override;
  void showModeless(platform::Form& form) override;
  void hide(platform::Form& form) override;
  std::optional<std::string> openFileDialog(const std::string& title, const std::string& filter,
                                            const std::string& initialPath) override;
  void setBusyCursor(bool busy) override;
  bool showsForms() const override { return false; }
  // Asks for a pick from `list` as the class comment says; nothing when the
  // person cancels or picks none.
  std::optional<std::vector<bool>> pick(const control::Pick& list);

  // The answer a box of `style` gets without a terminal.
  static int standingAnswer(int style, Answer answer);
  // `text` on one line: line breaks at the end go, the others (CR LF, CR,
  // LF) become " / ".
  static std::string oneLine(const std::string& text);

 private:
  bool interactive() const;
  void endOfInput();
  int ask(const std::string& text, int style, const std::string& title);

  Options options_;
};

// A text from mail (a subject, a name, an address) as the terminal may show
// it: control characters are written out as escapes.
using platform::printable;

}  // namespace tollgate::host
