#include "editor/editor_registration.h"

#include "editor/studio_frame.h"
#include "host/ravevudared.h"

namespace sondrel {

void InstallEditor(PromptsFactory makePrompts) {
  if (makePrompts == nullptr) makePrompts = &MakeQtEditorPrompts;
  RAVevUdared::SetEditorOpener([makePrompts](RAVevUdared& control, QWidget* parent) {
    return std::unique_ptr<QWidget>(new StudioFrame(control, parent, makePrompts()));
  });
}

}  // namespace sondrel
