// What the system shows a person: message boxes in the styles and answers of
// the mail client's dialogs, modal and modeless forms, the file-open dialog
// and the busy cursor. Hosts implement it: scripted (tests), console (the
// command-line program), Qt (the desktop).
#pragma once

#include <optional>
#include <string>

namespace tollgate::platform {

// Buttons, icons and defaults of a message box, added together into a style.
namespace mb {
inline constexpr int kOkOnly = 0;
inline constexpr int kOkCancel = 1;
inline constexpr int kAbortRetryIgnore = 2;
inline constexpr int kYesNoCancel = 3;
inline constexpr int kYesNo = 4;
inline constexpr int kRetryCancel = 5;
inline constexpr int kCritical = 16;
inline constexpr int kQuestion = 32;
inline constexpr int kExclamation = 48;
inline constexpr int kInformation = 64;
inline constexpr int kDefaultButton2 = 256;
inline constexpr int kDefaultButton3 = 512;

inline constexpr int buttonsOf(int style) { return style & 0x0F; }
inline constexpr int iconOf(int style) { return style & 0xF0; }
}  // namespace mb

// The answers a message box returns.
namespace answer {
inline constexpr int kOk = 1;
inline constexpr int kCancel = 2;
inline constexpr int kAbort = 3;
inline constexpr int kRetry = 4;
inline constexpr int kIgnore = 5;
inline constexpr int kYes = 6;
inline constexpr int kNo = 7;
}  // namespace answer

// The answer that changes nothing (No, Cancel, Abort; OK for a notice), for a
// box nobody can answer; and the answer that goes ahead (Yes, OK, Retry).
inline constexpr int unchangedAnswer(int style) {
  switch (mb::buttonsOf(style)) {
    case mb::kOkCancel: return answer::kCancel;
    case mb::kAbortRetryIgnore: return answer::kAbort;
    case mb::kYesNoCancel:
    case mb::kYesNo: return answer::kNo;
    case mb::kRetryCancel: return answer::kCancel;
    default: return answer::kOk;
  }
}
inline constexpr int affirmativeAnswer(int style) {
  switch (mb::buttonsOf(style)) {
    case mb::kOkCancel: return answer::kOk;
    case mb::kAbortRetryIgnore:
    case mb::kRetryCancel: return answer::kRetry;
    case mb::kYesNoCancel:
    case mb::kYesNo: return answer::kYes;
    default: return answer::kOk;
  }
}

inline constexpr const char* kDefaultTitle = "Tollgate";

// A form model of the system (a dialog with its controls and handlers). The
// host shows it; the model holds all behaviour.
class Form {
 public:
  virtual ~Form() = default;
  // The form's class name ("dlgTGOptions", "frmSplash", ...).
  virtual std::string formName() const = 0;
  // The host calls this when the person closes the window by other means
  // than the form's own buttons (window close, Escape).
  virtual void closedByHost() {}
};

class Ui {
 public:
  virtual ~Ui() = default;

  // Shows a message box and returns the answer (answer::k...). An empty
  // title means the default title "Tollgate".
  virtual int msgBox(const std::string& text, int style = mb::kOkOnly, const std::string& title = "") = 0;
  // Shows a form modally and returns when it has been hidden or unloaded.
  virtual void showModal(Form& form) = 0;
  // Shows a form without waiting (the splash).
  virtual void showModeless(Form& form) = 0;
  // Hides a form shown by either call; ends a modal show.
  virtual void hide(Form& form) = 0;
  // The file-open dialog; nothing when the person cancels.
  virtual std::optional<std::string> openFileDialog(const std::string& title, const std::string& filter,
                                                    const std::string& initialPath) = 0;
  virtual void setBusyCursor(bool busy) = 0;
  // The system beep, sounded when a text box refuses a typed key.
  virtual void beep() {}
  // The help file that help (F1, a dialog's help) opens from now on.
  virtual void setHelpFile(const std::string& path) { (void)path; }
  // Whether a form shown here is on a screen for a person to see. The
  // start-up pause only exists to keep the splash in sight: without a
  // window it would be two seconds lost on every start.
  virtual bool showsForms() const { return true; }
};

}  // namespace tollgate::platform
