#include "engine/visualization_milk.h"

#include <memory>
#include <utility>
#include <vector>

#include "engine/layer.h"
#include "engine/layer_list.h"
#include "engine/visualization.h"

namespace sondrel {

namespace {

constexpr char kBlockCaption[] = "Edit...";

bool IsMilkGuid(std::string_view guid) {
  if (guid.size() != kMilkComponentGuid.size()) return false;
  for (size_t i = 0; i < guid.size(); ++i) {
    char a = guid[i];
    char b = kMilkComponentGuid[i];
    if (a >= 'a' && a <= 'f') a = static_cast<char>(a - 'a' + 'A');
    if (a != b) return false;
  }
  return true;
}

bool PlaysPreset(const Layer& layer) {
  if (layer.Kind() == kLayerComponent && layer.GetComponent()) {
    return IsMilkGuid(layer.GetComponent()->guid);
  }
  const Layer::MissingComponent* missing = layer.Missing();
  return missing && missing->element.empty() && IsMilkGuid(missing->guid);
}

}  // namespace

bool ReadMilkLayer(std::string_view text, LayerList* list, Visualization* owner,
                   std::string* error) {
  std::vector<MilkProperty> properties;
  if (!ReadMilkPreset(text, &properties, error)) return false;
  auto layer = std::make_unique<Layer>(owner, list->Parent());
  const std::string guid(kMilkComponentGuid);
  Component* component = nullptr;
  owner->Catalogue().CreateByGuid(guid.c_str(), &component);
  if (component) {
    auto set = std::make_unique<PropertySet>();
    for (const MilkProperty& property : properties) {
      set->Add(property.name.c_str(), property.value.c_str(),
               property.block ? kPropertyTextButton : kPropertyText,
               property.block ? kBlockCaption : "");
    }
    layer->SetComponent(component);
    layer->SetProperties(set.get());
    layer->Layout(PixelRect{0, 0, list->Width(), list->Height()});
  } else {
    Layer::MissingComponent missing{guid, std::string(kMilkComponentName), {}, {}};
    missing.properties.emplace_back("OnEquation", Layer::kDefaultEquation);
    for (MilkProperty& property : properties) {
      missing.properties.emplace_back(std::move(property.name), std::move(property.value));
    }
    layer->SetMissingComponent(std::move(missing));
  }
  list->Append(std::move(layer));
  return true;
}

Layer* FindMilkLayer(LayerList& list) {
  for (int32_t i = 0; i < list.Count(); ++i) {
    Layer* layer = list.At(i);
    if (PlaysPreset(*layer)) return layer;
    if (layer->Kind() == kLayerGroup && layer->List()) {
      if (Layer* found = FindMilkLayer(*layer->List())) return found;
    }
  }
  return nullptr;
}

MilkPropertyPairs MilkPairsOf(Layer& layer) {
  if (const Layer::MissingComponent* missing = layer.Missing()) return missing->properties;
  auto set = std::make_unique<PropertySet>();
  layer.GetProperties(set.get());
  MilkPropertyPairs pairs;
  for (int32_t i = 0; i < set->Size(); ++i) {
    pairs.emplace_back(set->entries[i].Name(), set->entries[i].Value());
  }
  return pairs;
}

bool LeavesOutShaders(Layer& layer) {
  return PlaysPreset(layer) && MilkHasShaders(MilkPairsOf(layer));
}

bool TreeLeavesOutShaders(LayerList& list) {
  Layer* layer = FindMilkLayer(list);
  return layer && LeavesOutShaders(*layer);
}

bool WriteMilkText(LayerList& list, std::string* text, std::string* error) {
  Layer* layer = FindMilkLayer(list);
  if (!layer) {
    if (error) *error = "the visualization holds no MilkDrop preset to write as .milk";
    return false;
  }
  // A .milk holds one preset and nothing else: a tree with more would lose
  // the rest, so it is refused and the file stays as it was.
  if (list.Count() != 1 || list.At(0) != layer) {
    if (error) {
      *error =
          "the visualization holds more than its MilkDrop preset layer; save it as .kxv to keep "
          "the other layers";
    }
    return false;
  }
  *text = WriteMilkPreset(MilkPairsOf(*layer));
  return true;
}

}  // namespace sondrel
