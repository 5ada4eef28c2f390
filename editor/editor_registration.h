// The editor's place in the display control: the control opens it through
// an opener that the editor installs, so the host never depends on it.
#pragma once

#include <memory>

#include "editor/editor_prompts.h"

namespace sondrel {

// Makes the control's editor command open a StudioFrame, asking the user
// through `MakePrompts()`'s result (the Qt dialogs when null). Until it is
// called, that command only stops the cycle; the display module's entry code
// calls it before the first control is made.
using PromptsFactory = std::unique_ptr<EditorPrompts> (*)();
void InstallEditor(PromptsFactory makePrompts = nullptr);

}  // namespace sondrel
