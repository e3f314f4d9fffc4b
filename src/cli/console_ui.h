// The console as the add-in's message box: what the `tollgate` program
// shows a person.
//
//   ConsoleUi ui({.answer = ConsoleUi::Answer::No});
//   ui.msgBox("Ban the domain?", mb::kYesNo);   // asked on a terminal, else No
//
// On a terminal (standard input and the box stream both are one) a box is
// printed with its title and a question is asked there until the person
// answers. Without a terminal every box is one line on the box stream
// ("Title: text [answer]", line breaks shown as " / ") and a question takes
// the standing answer: Yes/OK/Retry for Answer::Yes, otherwise the answer
// that changes nothing (No, Cancel, Abort). Modal forms have no console
// view: a line names the form and it is closed as if the person cancelled.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

#include "platform/ui.h"

namespace tollgate::cli {

class ConsoleUi final : public platform::Ui {
 public:
  enum class Answer { Yes, No };
  struct Options {
    Answer answer = Answer::No;
    std::FILE* boxes = stderr;  // where boxes go
  };

  explicit ConsoleUi(Options options);

  int msgBox(const std::string& text, int style, const std::string& title) override;
  void showModal(platform::Form& form) override;
  void showModeless(platform::Form& form) override;
  void hide(platform::Form& form) override;
  std::optional<std::string> openFileDialog(const std::string& title, const std::string& filter,
                                            const std::string& initialPath) override;
  void setBusyCursor(bool busy) override;

  // The answer a box of `style` gets without a terminal.
  static int standingAnswer(int style, Answer answer);
  // `text` on one line: line breaks at the end go, the others (CR LF, CR,
  // LF) become " / ".
  static std::string oneLine(const std::string& text);

 private:
  bool interactive() const;
  int ask(const std::string& text, int style, const std::string& title);

  Options options_;
};

}  // namespace tollgate::cli
