// Toolkit-free dialog models. A dialog class of the system holds its
// controls as members under their own names (`ckTollgateOn`, `txtEmail`,
// `lstContacts`, ...) and wires their events to its handlers. Changing a
// control's value through its setter fires the control's event, as the
// desktop toolkit would when the person changes it, so loading a dialog runs
// the same handlers that user input runs. Hosts bind widgets to these models;
// tests drive them directly.
//
//   struct dlgExample : FormModel {
//     CheckBox ckOn{"ckOn"};
//     CommandButton cmdOK{"cmdOK"};
//     dlgExample(platform::Ui& ui) : FormModel("dlgExample", ui) {
//       ckOn.onClick = [this] { markDirty(); };
//       cmdOK.onClick = [this] { Hide(); };
//     }
//   };
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/ui.h"

namespace tollgate {

struct Control {
  explicit Control(std::string name) : name(std::move(name)) {}
  std::string name;
  std::string caption;
  bool enabled = true;
  bool visible = true;
  // Fires when the control receives the focus (FormModel::setFocus).
  std::function<void()> onGotFocus;
};

// A label; some labels act as links and react to a click.
struct Label : Control {
  using Control::Control;
  std::function<void()> onClick;
  void click() {
    if (enabled && visible && onClick) onClick();
  }
};

struct CommandButton : Control {
  using Control::Control;
  std::function<void()> onClick;
  // A press of the button: only while it is enabled and visible.
  void click() {
    if (enabled && visible && onClick) onClick();
  }
};

// A check box: value 0 (clear) or 1 (checked). Setting a different value
// fires onClick.
struct CheckBox : Control {
  using Control::Control;
  int value = 0;
  std::function<void()> onClick;
  void setValue(int v) {
    if (v == value) return;
    value = v;
    if (onClick) onClick();
  }
};

// One option button of a group.
struct OptionButton : CheckBox {
  using CheckBox::CheckBox;
};

struct TextBox : Control {
  using Control::Control;
  std::string text;
  int maxLength = 0;  // 0: no limit
  bool locked = false;
  // The selection (or the caret when selLength is 0), in bytes of `text`.
  int selStart = 0;
  int selLength = 0;
  std::function<void()> onChange;
  // Receives the typed character code; set it to 0 to swallow the key.
  std::function<void(int& keyAscii)> onKeyPress;
  // Fires when the typed key is released, after the text changed.
  std::function<void(int keyAscii)> onKeyUp;
  // Replaces the text; fires onChange when it changed.
  void setText(const std::string& t) {
    if (t == text) return;
    text = t;
    if (onChange) onChange();
  }
  // The person types one character: the key filter runs first, then the
  // character is appended (8, backspace, removes the last one).
  void type(int keyAscii) {
    if (onKeyPress) onKeyPress(keyAscii);
    if (keyAscii == 0 || locked) return;
    std::string t = text;
    if (keyAscii == 8) {
      if (!t.empty()) t.pop_back();
    } else if (maxLength == 0 || static_cast<int>(t.size()) < maxLength) {
      t += static_cast<char>(keyAscii);
    }
    setText(t);
    if (onKeyUp) onKeyUp(keyAscii);
  }
  // Replaces the selection with `inserted` (inserts it at the caret when
  // nothing is selected) and leaves the caret after it; fires onChange.
  void setSelText(const std::string& inserted) {
    const auto size = static_cast<int>(text.size());
    const int start = selStart < 0 ? 0 : (selStart > size ? size : selStart);
    const int length = selLength < 0 ? 0 : (start + selLength > size ? size - start : selLength);
    std::string t = text;
    t.replace(static_cast<std::size_t>(start), static_cast<std::size_t>(length), inserted);
    selStart = start + static_cast<int>(inserted.size());
    selLength = 0;
    setText(t);
  }
};

struct ListItem {
  std::string text;
  long itemData = 0;
  bool selected = false;
};

// A list box (single or multiple selection) or a combo box's list.
struct ListBox : Control {
  using Control::Control;
  std::vector<ListItem> items;
  int listIndex = -1;  // the current item, -1 for none
  bool multiSelect = false;
  // Column starts, in dialog units, for items holding tab characters.
  std::vector<int> tabStops;
  std::function<void()> onClick;
  std::function<void()> onDblClick;

  int listCount() const { return static_cast<int>(items.size()); }
  void addItem(const std::string& text, long itemData = 0) { items.push_back({text, itemData, false}); }
  void removeItem(int index) {
    items.erase(items.begin() + index);
    if (listIndex >= listCount()) listIndex = listCount() - 1;
  }
  void clear() {
    items.clear();
    listIndex = -1;
  }
  int selCount() const {
    int n = 0;
    for (auto& item : items) n += item.selected ? 1 : 0;
    return n;
  }
  // The person clicks an item: it becomes current and (in a single-selection
  // list, alone) selected; onClick fires.
  void setListIndex(int index) {
    listIndex = index;
    if (!multiSelect)
      for (int i = 0; i < listCount(); ++i) items[i].selected = (i == index);
    if (onClick) onClick();
  }
  // Multiple selection: toggle one item's selection, as a ctrl-click would.
  void setSelected(int index, bool selected) {
    items[index].selected = selected;
    listIndex = index;
    if (onClick) onClick();
  }
  // The person double-clicks an item: a click on it, then onDblClick.
  void dblClick(int index) {
    setListIndex(index);
    if (onDblClick) onDblClick();
  }
};

struct ComboBox : ListBox {
  using ListBox::ListBox;
  std::string text;
};

// A tab strip: the selected tab is 1-based, as the desktop toolkit counts.
struct TabStrip : Control {
  using Control::Control;
  std::vector<std::string> tabs;
  std::vector<std::string> toolTips;  // one per tab, may be shorter
  int selectedItem = 1;
  std::function<void()> onClick;
  void select(int tab) {
    selectedItem = tab;
    if (onClick) onClick();
  }
};

struct Frame : Control {
  using Control::Control;
};

struct PictureBox : Control {
  using Control::Control;
  std::string picture;  // path of the image shown, empty for none
};

// A control array: controls of one kind sharing a name, told apart by an
// index from `lower` to `upper` ("tabFrame(0)" ... "tabFrame(3)").
template <class T>
struct ControlArray {
  ControlArray(const std::string& name, int lower, int upper) : lower(lower) {
    items.reserve(static_cast<std::size_t>(upper - lower + 1));
    for (int i = lower; i <= upper; ++i) items.emplace_back(name + "(" + std::to_string(i) + ")");
  }
  ControlArray(const ControlArray&) = delete;
  ControlArray& operator=(const ControlArray&) = delete;

  T& operator()(int index) { return items.at(static_cast<std::size_t>(index - lower)); }
  const T& operator()(int index) const { return items.at(static_cast<std::size_t>(index - lower)); }
  int lbound() const { return lower; }
  int ubound() const { return lower + count() - 1; }
  int count() const { return static_cast<int>(items.size()); }

  int lower;
  std::vector<T> items;
};

// Option buttons that form one group: selecting one clears the others, and
// only the newly selected one fires its onClick.
struct OptionGroup : ControlArray<OptionButton> {
  using ControlArray<OptionButton>::ControlArray;
  void select(int index) {
    for (int i = lbound(); i <= ubound(); ++i)
      if (i != index) (*this)(i).value = 0;
    (*this)(index).setValue(1);
  }
  // The selected option's index, or lbound() - 1 when none is.
  int selected() const {
    for (int i = lbound(); i <= ubound(); ++i)
      if ((*this)(i).value != 0) return i;
    return lbound() - 1;
  }
};

// Base of every dialog model: showing and hiding goes through the host's Ui.
class FormModel : public platform::Form {
 public:
  FormModel(std::string name, platform::Ui& ui) : name_(std::move(name)), ui_(ui) {}

  std::string formName() const override { return name_; }
  bool isVisible() const { return visible_; }
  bool isLoaded() const { return loaded_; }

  std::string caption;  // the window title

  // Loads the form without showing it (Form_Load runs once), so an opener
  // can fill its controls first.
  void Load() { load(); }
  // Gives `control` the focus and fires its onGotFocus.
  void setFocus(Control& control) {
    activeControl_ = &control;
    if (control.onGotFocus) control.onGotFocus();
  }
  // The control holding the focus, or nullptr.
  const Control* activeControl() const { return activeControl_; }

  // Runs Form_Load once, then shows the form; modal shows return when the
  // form is hidden.
  void Show(bool modal) {
    load();
    visible_ = true;
    if (modal) ui_.showModal(*this);
    else ui_.showModeless(*this);
  }
  void Hide() {
    if (!visible_) return;
    visible_ = false;
    ui_.hide(*this);
  }
  void Unload() {
    Hide();
    if (loaded_) Form_Unload();
    loaded_ = false;
  }
  void closedByHost() override { Unload(); }

 protected:
  virtual void Form_Load() {}
  virtual void Form_Unload() {}
  platform::Ui& ui() { return ui_; }
  void load() {
    if (loaded_) return;
    loaded_ = true;
    Form_Load();
  }

 private:
  std::string name_;
  platform::Ui& ui_;
  bool visible_ = false;
  bool loaded_ = false;
  Control* activeControl_ = nullptr;
};

}  // namespace tollgate
