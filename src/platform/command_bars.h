// The explorer's command bars: a small model of bars and buttons that a
// headless host keeps in memory and a desktop host draws as toolbars.
//
//   auto bar = explorer->CommandBars()->Add("Tollgate", kBarTop, true);
//   auto button = bar->Controls().Add(kControlButton, 1, false);
//   button->SetCaption("&Approve");
//   Subscription s = button->Click().subscribe([] { ... });
//   button->Execute();   // what a click does
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/events.h"

namespace tollgate::platform {

inline constexpr int kBarLeft = 0;
inline constexpr int kBarTop = 1;
inline constexpr int kBarRight = 2;
inline constexpr int kBarBottom = 3;
inline constexpr int kBarFloating = 4;
inline constexpr int kControlButton = 1;
inline constexpr int kButtonIconAndCaption = 3;

class CommandBarButton {
 public:
  const std::string& Caption() const { return caption_; }
  void SetCaption(std::string v) { caption_ = std::move(v); }
  const std::string& TooltipText() const { return tooltip_; }
  void SetTooltipText(std::string v) { tooltip_ = std::move(v); }
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool v) { enabled_ = v; }
  int Style() const { return style_; }
  void SetStyle(int v) { style_ = v; }
  int FaceId() const { return faceId_; }
  void SetFaceId(int v) { faceId_ = v; }
  bool Visible() const { return visible_; }
  void SetVisible(bool v) { visible_ = v; }
  const std::string& OnAction() const { return onAction_; }
  void SetOnAction(std::string v) { onAction_ = std::move(v); }
  bool BeginGroup() const { return beginGroup_; }
  void SetBeginGroup(bool v) { beginGroup_ = v; }
  bool Temporary() const { return temporary_; }

  Event<>& Click() { return click_; }
  // A click: raised only while the button is enabled.
  void Execute() {
    if (enabled_) click_.raise();
  }

 private:
  friend class CommandBarControls;
  std::string caption_, tooltip_, onAction_;
  bool enabled_ = true, visible_ = true, beginGroup_ = false, temporary_ = false;
  int style_ = 0, faceId_ = 0;
  Event<> click_;
};

class CommandBarControls {
 public:
  int Count() const { return static_cast<int>(buttons_.size()); }
  // 1-based, left to right.
  std::shared_ptr<CommandBarButton> At(int position) const;
  // Inserts a button before the 1-based position `before` (0: at the end).
  std::shared_ptr<CommandBarButton> Add(int type, int before, bool temporary);

 private:
  std::vector<std::shared_ptr<CommandBarButton>> buttons_;
};

class CommandBar {
 public:
  CommandBar(std::string name, int position, bool temporary)
      : name_(std::move(name)), position_(position), temporary_(temporary) {}
  const std::string& Name() const { return name_; }
  int Position() const { return position_; }
  void SetPosition(int v) { position_ = v; }
  int RowIndex() const { return rowIndex_; }
  void SetRowIndex(int v) { rowIndex_ = v; }
  int Top() const { return top_; }
  void SetTop(int v) { top_ = v; }
  int Left() const { return left_; }
  void SetLeft(int v) { left_ = v; }
  bool Visible() const { return visible_; }
  void SetVisible(bool v) { visible_ = v; }
  bool Temporary() const { return temporary_; }
  CommandBarControls& Controls() { return controls_; }

 private:
  std::string name_;
  int position_, rowIndex_ = 0, top_ = 0, left_ = 0;
  bool visible_ = false, temporary_;
  CommandBarControls controls_;
};

class CommandBarCollection {
 public:
  int Count() const { return static_cast<int>(bars_.size()); }
  std::shared_ptr<CommandBar> At(int position) const;
  std::shared_ptr<CommandBar> Add(const std::string& name, int position, bool temporary);

 private:
  std::vector<std::shared_ptr<CommandBar>> bars_;
};

}  // namespace tollgate::platform
