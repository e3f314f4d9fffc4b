/*
 * Maps the system's Ui calls onto Qt widgets. msgBox turns a style's bits into buttons, an icon
 * and a default button through the helpers below, and returns the system's answer number. makeView
 * builds a FormView for a FormModel and records it in views_, which showModal, hide and viewOf
 * consult while the form is up. busy_ counts the wait cursors pushed, so msgBox, setBusyCursor and
 * the destructor keep Qt's override-cursor stack balanced. showHelp tries the shell first and
 * falls back to showHelpWindow, which keeps at most one help dialog open.
 */
#include "desktop/qt_ui.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QMessageBox>
#include <QTextBrowser>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <filesystem>
#include <vector>

#include "desktop/form_layouts.h"
#include "desktop/form_view.h"
#include "platform/error.h"

namespace tollgate::desktop {

namespace mb = platform::mb;
namespace answer = platform::answer;

namespace {

// Pairs a Qt button with the answer number the system returns for it.
struct BoxButton {
  QMessageBox::StandardButton button;
  int answer;
};

// The buttons of each style, left to right, as the system numbers them for
// the default button.
std::vector<BoxButton> buttonsOf(int style) {
  switch (mb::buttonsOf(style)) {
    case mb::kOkCancel: return {{QMessageBox::Ok, answer::kOk}, {QMessageBox::Cancel, answer::kCancel}};
    case mb::kAbortRetryIgnore:
      return {{QMessageBox::Abort, answer::kAbort}, {QMessageBox::Retry, answer::kRetry}, {QMessageBox::Ignore, answer::kIgnore}};
    case mb::kYesNoCancel:
      return {{QMessageBox::Yes, answer::kYes}, {QMessageBox::No, answer::kNo}, {QMessageBox::Cancel, answer::kCancel}};
    case mb::kYesNo: return {{QMessageBox::Yes, answer::kYes}, {QMessageBox::No, answer::kNo}};
    case mb::kRetryCancel: return {{QMessageBox::Retry, answer::kRetry}, {QMessageBox::Cancel, answer::kCancel}};
    // Covers the OK-only style and any style value not listed above.
    default: return {{QMessageBox::Ok, answer::kOk}};
  }
}

QMessageBox::Icon iconOf(int style) {
  switch (mb::iconOf(style)) {
    case mb::kCritical: return QMessageBox::Critical;
    case mb::kQuestion: return QMessageBox::Question;
    // The system's exclamation icon maps to Qt's Warning icon.
    case mb::kExclamation: return QMessageBox::Warning;
    case mb::kInformation: return QMessageBox::Information;
    default: return QMessageBox::NoIcon;
  }
}

std::size_t defaultButtonOf(int style) {
  // Button3 is tested first, so when both bits are set the third button wins.
  if (style & mb::kDefaultButton3) return 2;
  if (style & mb::kDefaultButton2) return 1;
  return 0;
}

}  // namespace

QtUi::QtUi(std::shared_ptr<platform::Shell> shell) : shell_(std::move(shell)) {}

QtUi::~QtUi() {
  while (busy_-- > 0) QApplication::restoreOverrideCursor();
}

int QtUi::msgBox(const std::string& text, int style, const std::string& title) {
  const auto buttons = buttonsOf(style);
  QMessageBox box(iconOf(style), QString::fromStdString(title.empty() ? platform::kDefaultTitle : title),
                  QString::fromStdString(text), QMessageBox::NoButton, parent_);
  box.setObjectName("msgBox");
  // Plain text, so text that looks like markup is shown literally.
  box.setTextFormat(Qt::PlainText);
  for (const auto& button : buttons) box.addButton(button.button);
  // The index is clamped to the last button: Button3 on a Yes/No box makes No the default.
  box.setDefaultButton(buttons[std::min(defaultButtonOf(style), buttons.size() - 1)].button);
  // A box needs the arrow even while the system shows the busy cursor.
  if (busy_ > 0) QApplication::setOverrideCursor(Qt::ArrowCursor);
  box.exec();
  if (busy_ > 0) QApplication::restoreOverrideCursor();
  // Gives NoButton when the box was closed without a click, which matches no entry in the loop
  // below.
  const auto clicked = box.standardButton(box.clickedButton());
  for (const auto& button : buttons)
    if (button.button == clicked) return button.answer;
  // Closed without a button (Escape on a box without Cancel): its last button.
  return buttons.back().answer;
}

std::unique_ptr<FormView> QtUi::makeView(platform::Form& form) {
  auto* model = dynamic_cast<FormModel*>(&form);
  // Only forms that are FormModels get a window; any other form throws kObjectNotSet.
  if (!model) throw platform::Error(platform::errors::kObjectNotSet, "no window for the form " + form.formName());
  auto view = std::make_unique<FormView>(*model, *this, parent_);
  layOut(*view);
  // views_ keeps a raw pointer; the caller owns the view through the returned unique_ptr.
  views_[&form] = view.get();
  return view;
}

void QtUi::showModal(platform::Form& form) {
  auto view = makeView(form);
  // The view is run only if the model is still visible; the entry is erased either way, and the
  // view is destroyed when it goes out of scope.
  if (static_cast<FormModel&>(form).isVisible()) view->exec();
  views_.erase(&form);
}

void QtUi::showModeless(platform::Form& form) {
  auto view = makeView(form);
  view->setModal(false);
  view->show();
  // The opener goes on filling the form after showing it (the splash gets
  // its picture then): read it again once the loop turns.
  QTimer::singleShot(0, view.get(), [view = view.get()] { view->refresh(); });
  // Ownership passes to Qt here: the view deletes itself when it is closed.
  view.release()->setAttribute(Qt::WA_DeleteOnClose);
}

void QtUi::hide(platform::Form& form) {
  auto found = views_.find(&form);
  if (found == views_.end()) return;
  FormView* view = found->second;
  // A modal view still inside showModal's exec is ended with done(); showModal then erases it and
  // destroys it.
  if (view->isModal() && view->testAttribute(Qt::WA_DeleteOnClose) == false) {
    view->done(QDialog::Accepted);
  } else {
    // Not close(): a form view routes a close to its model as the person's
    // (closedByHost), and the model asked for this hide itself.
    views_.erase(found);
    view->hide();
    // deleteLater defers the deletion to the event loop, so a hide that starts in the view's own
    // handler does not delete the view under it.
    view->deleteLater();
  }
}

FormView* QtUi::viewOf(const platform::Form& form) const {
  auto found = views_.find(&form);
  return found == views_.end() ? nullptr : found->second;
}

QString QtUi::qtFilter(const std::string& filter) {
  // The system's filter alternates description and pattern separated by '|'.
  const QStringList parts = QString::fromStdString(filter).split('|');
  QStringList filters;
  for (int i = 0; i + 1 < parts.size(); i += 2) {
    // The pattern half is what matches; the description may name it already.
    const QString description = parts[i].trimmed();
    const QString pattern = parts[i + 1].trimmed();
    // For example, "GIF files (*.gif)|*.gif|All|*.*" gives "GIF files (*.gif);;All (*.*)". A
    // trailing unpaired part is dropped.
    filters << (description.contains('(') ? description : description + " (" + pattern + ")");
  }
  return filters.join(";;");
}

std::optional<std::string> QtUi::openFileDialog(const std::string& title, const std::string& filter,
                                                const std::string& initialPath) {
  const QString chosen = QFileDialog::getOpenFileName(parent_, QString::fromStdString(title),
                                                      QString::fromStdString(initialPath), qtFilter(filter));
  // Cancelling gives an empty name, which becomes nullopt.
  if (chosen.isEmpty()) return std::nullopt;
  return chosen.toStdString();
}

void QtUi::setBusyCursor(bool busy) {
  if (busy) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    ++busy_;
  } else if (busy_ > 0) {
    QApplication::restoreOverrideCursor();
    --busy_;
  }
}

void QtUi::beep() { QApplication::beep(); }

void QtUi::guarded(const std::function<void()>& handler) {
  try {
    // Only platform::Error and std::exception are caught; any other thrown type propagates.
    handler();
  } catch (const platform::Error& error) {
    msgBox("Error [" + std::to_string(error.number()) + "] " + error.description(), mb::kCritical, "");
  } catch (const std::exception& error) {
    msgBox(error.what(), mb::kCritical, "");
  }
}

void QtUi::showHelp() {
  std::error_code ignored;
  // The error_code overload keeps exists() from throwing on a path it cannot check.
  if (helpFile_.empty() || !std::filesystem::exists(helpFile_, ignored)) {
    msgBox("The help file " + (helpFile_.empty() ? std::string("(setting HelpFILE)") : "[ " + helpFile_ + " ]") +
               " was not found. Run `tollgate install` to put it in place.",
           mb::kExclamation, "");
    return;
  }
  // Without a program to open it (no xdg-open, no browser), the manual
  // opens in a window of our own.
  platform::withErrorExit(
      [&] { shell_->openUrl(QUrl::fromLocalFile(QString::fromStdString(helpFile_)).toString().toStdString()); },
      [&](const platform::Error&) { showHelpWindow(); });
}

void QtUi::showHelpWindow() {
  // helpWindow_ is a QPointer, which turns null once the window deletes itself on close, so a new
  // one can then be made.
  if (helpWindow_) {
    helpWindow_->raise();
    helpWindow_->activateWindow();
    return;
  }
  auto* window = new QDialog(parent_);
  window->setObjectName("helpWindow");
  window->setWindowTitle("Tollgate Manual");
  window->setAttribute(Qt::WA_DeleteOnClose);
  auto* browser = new QTextBrowser;
  browser->setObjectName("helpBrowser");
  // Links within the manual follow; links elsewhere have nowhere to go.
  browser->setOpenExternalLinks(false);
  browser->setSource(QUrl::fromLocalFile(QString::fromStdString(helpFile_)));
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close);
  QObject::connect(buttons, &QDialogButtonBox::rejected, window, &QDialog::reject);
  auto* layout = new QVBoxLayout(window);
  layout->addWidget(browser, 1);
  layout->addWidget(buttons);
  window->resize(780, 640);
  window->show();
  // The window owns itself through WA_DeleteOnClose; the QPointer only watches it.
  helpWindow_ = window;
}

}  // namespace tollgate::desktop
