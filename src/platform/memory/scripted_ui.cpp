/*
 * Plays the test user behind the Ui interface: each message box is answered from the queue of
 * expected boxes, then from the fallback answer, and otherwise reported through onUnexpected.
 * Modal forms run the script queued at the front for their name, and file dialogs take queued
 * paths in order. Every box and every modal, modeless and hidden form is recorded, so a test can
 * check them afterwards.
 */
#include "platform/memory/scripted_ui.h"

#include <cstdio>
#include <cstdlib>

namespace tollgate::platform::memory {

ScriptedUi::ScriptedUi()
    : onUnexpected([](const std::string& what) {
        std::fprintf(stderr, "ScriptedUi: %s\n", what.c_str());
        std::abort();
      }) {}

void ScriptedUi::expectBox(int answer, std::string textContains) {
  expected_.push_back({answer, std::move(textContains)});
}

void ScriptedUi::onModal(std::string formName, std::function<void(Form&)> script) {
  scripts_.push_back({std::move(formName), std::move(script)});
}

std::vector<std::string> ScriptedUi::boxTexts() const {
  std::vector<std::string> texts;
  for (auto& box : boxes_) texts.push_back(box.text);
  return texts;
}

void ScriptedUi::clear() {
  expected_.clear();
  scripts_.clear();
  fileAnswers_.clear();
  boxes_.clear();
  modalShown_.clear();
  modelessShown_.clear();
  hidden_.clear();
}

int ScriptedUi::msgBox(const std::string& text, int style, const std::string& title) {
  // The answer starts at 0 and is set below; an empty title is recorded as kDefaultTitle.
  ShownBox box{text, mb::buttonsOf(style), mb::iconOf(style), style, title.empty() ? kDefaultTitle : title, 0};
  if (!expected_.empty()) {
    auto next = expected_.front();
    // The expectation is used up before its text is checked, so after a mismatch the next box
    // still gets the next answer. An empty textContains matches any text, because find("") returns
    // 0.
    expected_.pop_front();
    if (text.find(next.textContains) == std::string::npos)
      onUnexpected("box \"" + text + "\" does not contain \"" + next.textContains + "\"");
    box.answer = next.answer;
  } else if (fallback_) {
    box.answer = *fallback_;
  } else {
    onUnexpected("unexpected box \"" + text + "\" titled \"" + box.title + "\"");
    // Reached only when onUnexpected returns, as a test's handler may: Yes/No boxes get No, and
    // all other boxes get Cancel.
    box.answer = box.buttons == mb::kYesNo || box.buttons == mb::kYesNoCancel ? answer::kNo : answer::kCancel;
  }
  boxes_.push_back(box);
  return box.answer;
}

void ScriptedUi::showModal(Form& form) {
  // Recorded before the check, so modalForms() lists an unexpected form too.
  modalShown_.push_back(form.formName());
  // Only the front script can match; if it names another form, the queue is left as it is.
  if (scripts_.empty() || scripts_.front().formName != form.formName()) {
    onUnexpected("unexpected modal form " + form.formName());
    return;
  }
  // Popped before it runs, so a modal form the script opens in turn meets the next queued script.
  auto script = std::move(scripts_.front());
  scripts_.pop_front();
  script.run(form);
}

void ScriptedUi::showModeless(Form& form) { modelessShown_.push_back(form.formName()); }

void ScriptedUi::hide(Form& form) { hidden_.push_back(form.formName()); }

std::optional<std::string> ScriptedUi::openFileDialog(const std::string& title, const std::string&,
                                                      const std::string&) {
  if (fileAnswers_.empty()) {
    // If the handler returns, the dialog gives no path.
    onUnexpected("unexpected file dialog \"" + title + "\"");
    return std::nullopt;
  }
  auto answer = fileAnswers_.front();
  fileAnswers_.pop_front();
  return answer;
}

}  // namespace tollgate::platform::memory
