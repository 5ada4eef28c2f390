// The effects of zfx_basic, the first component library of the bundle, each
// an fx::Effect that ignores property values it cannot take whole.
#pragma once

#include "sondrel/component.h"

namespace sondrel {

// The effects, in the order the library describes them.
Component* NewSpectrumAnalyser();
Component* NewOscilloscope();
Component* NewTrackText();
Component* NewFadeOut();
Component* NewBlur();
Component* NewClearScreen();

}  // namespace sondrel
