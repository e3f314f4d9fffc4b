// The system's Ui in Qt: message boxes are QMessageBox with the texts,
// titles, buttons, default button and icon of each style; forms are shown
// through FormView with the layout of their name; the file dialog is
// QFileDialog; the busy cursor is an override cursor; help opens the help
// file through the shell, or in a window of our own when the shell has no
// program to open it with.
//
//   auto ui = std::make_shared<QtUi>(shell);
//   ui->setParentWindow(&mainWindow);    // boxes and dialogs centre on it
//   dlgTGOptions dialog(main);  dialog.Show(true);   // a real dialog, modal
#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>

#include "platform/shell.h"
#include "platform/ui.h"

namespace tollgate::desktop {

class FormView;

class QtUi final : public platform::Ui {
 public:
  explicit QtUi(std::shared_ptr<platform::Shell> shell);
  ~QtUi() override;

  int msgBox(const std::string& text, int style, const std::string& title) override;
  void showModal(platform::Form& form) override;
  void showModeless(platform::Form& form) override;
  void hide(platform::Form& form) override;
  std::optional<std::string> openFileDialog(const std::string& title, const std::string& filter,
                                            const std::string& initialPath) override;
  void setBusyCursor(bool busy) override;
  void beep() override;
  void setHelpFile(const std::string& path) override { helpFile_ = path; }

  // Runs a handler for the person's action; an error that escapes it is
  // shown in a box, never lost (nor let through Qt's event delivery).
  void guarded(const std::function<void()>& handler);
  // Opens the help file through the shell, else in a window of our own (a
  // QTextBrowser); a box says so when there is no help file.
  void showHelp();
  // The help window, while it is open.
  QWidget* helpWindow() const { return helpWindow_; }
  const std::string& helpFile() const { return helpFile_; }
  void setParentWindow(QWidget* window) { parent_ = window; }
  // The view of a form while it is on screen.
  FormView* viewOf(const platform::Form& form) const;

  // The Qt filter of a file dialog filter of the system
  // ("GIF files (*.gif)|*.gif|...").
  static QString qtFilter(const std::string& filter);

 private:
  std::unique_ptr<FormView> makeView(platform::Form& form);
  void showHelpWindow();

  std::shared_ptr<platform::Shell> shell_;
  std::string helpFile_;
  QPointer<QWidget> parent_;
  QPointer<QWidget> helpWindow_;
  std::map<const platform::Form*, FormView*> views_;
  int busy_ = 0;
};

}  // namespace tollgate::desktop
