// Where each form's controls go: one layout per form, by its name. Only
// placement lives here; all behaviour is the model's, bound by FormView.
#pragma once

namespace tollgate::desktop {

class FormView;

// Lays out the view's form; a form without a layout of its own gets its
// controls in one column.
void layOut(FormView& view);

}  // namespace tollgate::desktop
