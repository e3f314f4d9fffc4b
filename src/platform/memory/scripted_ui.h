// A user interface played from a script, for tests. Every message box is
// recorded (text, buttons, icon, title) and answered from a queue; a box
// that nobody expected, or a modal form without a script, is a loud
// failure: the `onUnexpected` callback (tests install one that fails the
// test; the default prints and aborts).
//
//   ScriptedUi ui;
//   ui.expectBox(answer::kYes, "already been banned");   // text must contain it
//   ui.onModal("dlgChooseAddresses", [](Form& f) { ... press OK ... });
//   ... run the system ...
//   EXPECT_EQ(ui.boxes()[0].title, "Tollgate");
#pragma once

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui.h"

namespace tollgate::platform::memory {

struct ShownBox {
  std::string text;
  int buttons = 0;
  int icon = 0;
  int style = 0;
  std::string title;  // "Tollgate" when the caller gave none
  int answer = 0;
};

class ScriptedUi final : public Ui {
 public:
  ScriptedUi();

  // The next box is answered with `answer`; when `textContains` is given the
  // box's text must contain it.
  void expectBox(int answer, std::string textContains = "");
  // Boxes beyond the queue get this answer instead of failing (OK-only
  // notices, say). Off by default.
  void answerOthersWith(std::optional<int> answer) { fallback_ = answer; }
  // The next modal show of `formName` runs `script` (which plays the user and
  // closes the form).
  void onModal(std::string formName, std::function<void(Form&)> script);
  void answerFileDialog(std::optional<std::string> path) { fileAnswers_.push_back(std::move(path)); }
  // Plays a host without a window (the command-line program, the service).
  void setHeadless(bool headless) { headless_ = headless; }

  const std::vector<ShownBox>& boxes() const { return boxes_; }
  std::vector<std::string> boxTexts() const;
  const std::vector<std::string>& modalForms() const { return modalShown_; }
  const std::vector<std::string>& modelessForms() const { return modelessShown_; }
  bool busy() const { return busy_; }
  const std::string& helpFile() const { return helpFile_; }
  // True when every queued expectation was used.
  bool exhausted() const { return expected_.empty() && scripts_.empty() && fileAnswers_.empty(); }
  void clear();

  std::function<void(const std::string&)> onUnexpected;

  int msgBox(const std::string& text, int style, const std::string& title) override;
  void showModal(Form& form) override;
  void showModeless(Form& form) override;
  void hide(Form& form) override;
  std::optional<std::string> openFileDialog(const std::string& title, const std::string& filter,
                                            const std::string& initialPath) override;
  void setBusyCursor(bool busy) override { busy_ = busy; }
  void setHelpFile(const std::string& path) override { helpFile_ = path; }
  bool showsForms() const override { return !headless_; }

 private:
  struct Expected {
    int answer;
    std::string textContains;
  };
  struct Script {
    std::string formName;
    std::function<void(Form&)> run;
  };

  std::deque<Expected> expected_;
  std::optional<int> fallback_;
  bool headless_ = false;
  std::deque<Script> scripts_;
  std::deque<std::optional<std::string>> fileAnswers_;
  std::vector<ShownBox> boxes_;
  std::vector<std::string> modalShown_, modelessShown_, hidden_;
  bool busy_ = false;
  std::string helpFile_;
};

}  // namespace tollgate::platform::memory
