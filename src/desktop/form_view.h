// The one binder between a form model (forms/controls.h) and Qt widgets.
// A dialog's own code only lays out: it asks the view for the widget of
// each control, in the model's order (which becomes the tab order), and
// places it in Qt layouts.
//
//   FormView view(model, ui, parent);
//   auto* row = new QHBoxLayout;
//   row->addWidget(view.check(model.ckTollgateOn));
//   row->addWidget(view.button(model.cmdOK));
//   view.setDefaultButton(model.cmdOK);     // Enter
//   view.finishLayout(row);
//
// Two ways: a person's edit in a widget goes to the model through the
// control's own setter or event (so the model's handlers run exactly as in
// the tests that drive models), and after every such handler the view reads
// the whole form again (values, captions, enabled, visible, selection,
// focus) in one place, `refresh`. Widgets are named after their controls
// ("ckTollgateOn", "lstContacts(1)").
#pragma once

#include <QDialog>
#include <functional>
#include <string>
#include <vector>

#include "forms/controls.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLayout;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QTabBar;
class QTreeWidget;

namespace tollgate::desktop {

class QtUi;

class FormView : public QDialog {
 public:
  FormView(FormModel& model, QtUi& ui, QWidget* parent);
  ~FormView() override;

  FormModel& model() { return model_; }

  // --- the widget of each kind of control ---
  QCheckBox* check(CheckBox& box);
  // One option of a group: clicking it selects it in the group.
  QRadioButton* option(OptionGroup& group, int index);
  QLineEdit* line(TextBox& box);
  // A text box of several lines.
  QPlainTextEdit* text(TextBox& box);
  // A label; one with a click handler shows as a link.
  QLabel* label(Label& label);
  QPushButton* button(CommandButton& button);
  // A list box; items holding tabs are shown in columns at the tab stops.
  QTreeWidget* list(ListBox& list);
  QComboBox* combo(ComboBox& combo);
  QTabBar* tabs(TabStrip& strip);
  // A captioned frame around other controls.
  QGroupBox* group(Frame& frame);
  // A page of a tab strip: a frame without border that keeps its room while
  // hidden, so switching pages does not resize the dialog.
  QWidget* page(Frame& frame);
  QLabel* picture(PictureBox& box);

  // Enter presses this button.
  void setDefaultButton(CommandButton& button);
  // `handler` runs when `widget` is clicked with the mouse.
  void onClick(QWidget* widget, std::function<void()> handler);
  // `handler` gets every key the dialog receives (code, shift mask: 1
  // Shift, 2 Ctrl, 4 Alt), before the focused widget sees it.
  void onKeyDown(std::function<void(int keyCode, int shift)> handler);
  // Installs the dialog's layout, the tab order (the order controls were
  // asked for) and shows the form's state.
  void finishLayout(QLayout* layout);

  // The widget bound to `control`, or nullptr.
  QWidget* widgetOf(const Control& control) const;

  // Runs a handler of the model for the person's action, then shows
  // everything it changed. A platform error that escapes the handler is
  // shown in a box, never lost.
  void dispatch(const std::function<void()>& handler);
  // Reads the whole form into the widgets.
  void refresh();

 protected:
  // Escape and the close box: the model decides (closedByHost).
  void reject() override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Binding {
    Control* control;
    QWidget* widget;
    std::function<void()> pull;  // model -> widget
  };
  template <class W>
  W* bind(Control& control, W* widget, std::function<void()> pull);
  void watchKeys(QWidget* widget, TextBox& box);

  FormModel& model_;
  QtUi& ui_;
  std::vector<Binding> bindings_;
  std::vector<std::pair<QWidget*, std::function<void()>>> clickHandlers_;
  std::vector<std::pair<QWidget*, TextBox*>> keyedBoxes_;
  std::function<void(int, int)> keyDown_;
  const Control* focused_ = nullptr;
  bool refreshing_ = false;
};

}  // namespace tollgate::desktop
