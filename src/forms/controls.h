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
};

struct Label : Control {
  using Control::Control;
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
  std::function<void()> onChange;
  // Receives the typed character code; set it to 0 to swallow the key.
  std::function<void(int& keyAscii)> onKeyPress;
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
  std::function<void()> onClick;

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
};

struct ComboBox : ListBox {
  using ListBox::ListBox;
  std::string text;
};

// A tab strip: the selected tab is 1-based, as the desktop toolkit counts.
struct TabStrip : Control {
  using Control::Control;
  std::vector<std::string> tabs;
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

// Base of every dialog model: showing and hiding goes through the host's Ui.
class FormModel : public platform::Form {
 public:
  FormModel(std::string name, platform::Ui& ui) : name_(std::move(name)), ui_(ui) {}

  std::string formName() const override { return name_; }
  bool isVisible() const { return visible_; }
  bool isLoaded() const { return loaded_; }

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
};

}  // namespace tollgate
