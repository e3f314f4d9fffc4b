/*
 * Keeps bars and buttons in vectors of shared pointers in the order they were added. Lookups take
 * 1-based positions checked by one helper, and buttons can be inserted at a chosen position.
 */
#include "platform/command_bars.h"

#include "platform/error.h"

namespace tollgate::platform {

namespace {
template <class T>
const T& at(const std::vector<T>& v, int position) {
  // With three buttons, At(3) returns v[2]. At(0) and At(4) throw, which gives the kInvalid
  // category.
  if (position < 1 || position > static_cast<int>(v.size()))
    throw Error(errors::kSubscriptOutOfRange, "Subscript out of range");
  return v[position - 1];
}
}  // namespace

std::shared_ptr<CommandBarButton> CommandBarControls::At(int position) const { return at(buttons_, position); }

std::shared_ptr<CommandBarButton> CommandBarControls::Add(int type, int before, bool temporary) {
  if (type != kControlButton) throw Error(errors::kInvalidProcedureCall, "Only buttons can be added to a command bar");
  auto button = std::make_shared<CommandBarButton>();
  button->temporary_ = temporary;
  // Any `before` outside 1..Count appends. before=1 puts the button first and shifts the rest
  // right.
  if (before < 1 || before > Count()) buttons_.push_back(button);
  else buttons_.insert(buttons_.begin() + (before - 1), button);
  return button;
}

std::shared_ptr<CommandBar> CommandBarCollection::At(int position) const { return at(bars_, position); }

std::shared_ptr<CommandBar> CommandBarCollection::Add(const std::string& name, int position, bool temporary) {
  // `position` is the bar's docking side, not a place in the list. Bars are always appended, and a
  // name already present is added again.
  bars_.push_back(std::make_shared<CommandBar>(name, position, temporary));
  return bars_.back();
}

}  // namespace tollgate::platform
