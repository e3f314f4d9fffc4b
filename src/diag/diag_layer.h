// DiagLayer: the main object's trace stack and the error exit of the
// command handlers (core/core_layer.h tells how the layers stack).
#pragma once

#include <memory>

#include "core/core_layer.h"
#include "platform/error.h"

namespace tollgate {

class Stack;

class DiagLayer : public CoreLayer {
 public:
  explicit DiagLayer(tollgate::platform::Environment env);
  ~DiagLayer() override;

  // --- diag/stack.cpp ---
  // The trace stack, created on first use.
  Stack& oStack();
  // The command handlers' error exit: the trace report, then PopFrame.
  void reportError(const tollgate::platform::Error& error);

 private:
  std::unique_ptr<Stack> oStack_;
};

}  // namespace tollgate
