// zfx_milk.so: the library's table of component types and its two exports.
#include "plugins/fxkit/plugin_table.h"
#include "plugins/milk/milk_component.h"

namespace {

Component* CreateMilk() { return new sondrel::milk::MilkComponent(); }

const sondrel::fx::PluginType kTypes[] = {
    {sondrel::milk::kMilkGuid, sondrel::milk::kMilkName, sondrel::milk::kMilkCategory, CreateMilk},
};

}  // namespace

SONDREL_FX_EXPORT_TYPES(kTypes)
