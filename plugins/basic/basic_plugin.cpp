// The two exports of zfx_basic: the table of its component types.
#include "plugins/basic/basic_effects.h"
#include "plugins/fxkit/plugin_table.h"

namespace {

using sondrel::fx::kCategoryDraw;
using sondrel::fx::kCategoryOther;
using sondrel::fx::kCategoryTransform;

// The order is the library's index, which the catalogue hands back to
// CreateComponent: append only.
constexpr sondrel::fx::PluginType kTypes[] = {
    {"{3B8E5F2A-91C4-4D7E-B6A1-0C5D2E8F4A17}", "Spectrum Analyser", kCategoryDraw,
     &sondrel::NewSpectrumAnalyser},
    {"{7D2C4A91-5E3B-4F86-A0D9-8B1E6C3F2A54}", "Oscilloscope", kCategoryDraw,
     &sondrel::NewOscilloscope},
    {"{C41F8B3E-2A6D-4E95-8F07-D3B5A9E1C628}", "Track Text", kCategoryDraw, &sondrel::NewTrackText},
    {"{5A9D3E7C-0B2F-4A81-9C64-E7F1B8D2A395}", "Fade Out", kCategoryTransform,
     &sondrel::NewFadeOut},
    {"{E2B76C14-8F3A-4D59-A1E8-4C9D0B6F7E23}", "Blur", kCategoryTransform, &sondrel::NewBlur},
    {"{94C0A6D8-3E5B-4F72-8D1A-B6E2F4C9057E}", "Clear Screen", kCategoryOther,
     &sondrel::NewClearScreen},
};

}  // namespace

SONDREL_FX_EXPORT_TYPES(kTypes)
