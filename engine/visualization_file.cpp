#include "engine/visualization_file.h"

#include <memory>
#include <string>

#include "engine/layer.h"
#include "engine/layer_list.h"
#include "engine/visualization.h"
#include "format/write_at_path.h"

namespace sondrel {

namespace {

bool WriteProperty(XmlDocument* document, const std::string& name, const std::string& value) {
  return WriteAtPath(document, "Properties\\" + name, value, true);
}

bool WriteLayer(Layer& layer, XmlDocument* document) {
  const bool group = layer.Kind() == kLayerGroup && layer.List();
  const bool component = layer.Kind() == kLayerComponent && layer.GetComponent();
  const Layer::MissingComponent* missing = layer.Missing();
  if (!group && !component && !missing) return true;

  document->ResetChild();
  if (!document->AddChild(group ? "Layer" : "Component", "") || !document->Enter()) return false;
  bool ok = true;
  if (group || component) {
    if (component) {
      ok = document->SetAttribute("GUID", layer.GetComponent()->guid) &&
           document->SetAttribute("Name", layer.GetComponent()->name);
    }
    // friendly 0: stored values, never display names. On the heap: a set is
    // tens of kilobytes and this runs once per nesting level.
    auto set = std::make_unique<PropertySet>();
    layer.GetProperties(set.get());
    for (int32_t i = 0; ok && i < set->Size(); ++i) {
      ok = WriteProperty(document, set->entries[i].Name(), set->entries[i].Value());
    }
    if (ok && group) ok = WriteLayers(*layer.List(), document);
  } else {
    // A plug-in this machine lacks: written back as it was read.
    ok = document->SetAttribute("GUID", missing->guid) &&
         document->SetAttribute("Name", missing->name);
    for (const auto& [name, value] : missing->properties) {
      if (!ok) break;
      ok = WriteProperty(document, name, value);
    }
  }
  document->Leave();
  document->ResetChild();
  return ok;
}

// Reads the "Properties" child of the current element into `set`; true when
// there was one, which is then the current child.
bool ReadProperties(XmlDocument* document, PropertySet* set,
                    std::vector<std::pair<std::string, std::string>>* pairs = nullptr) {
  document->ResetChild();
  if (!document->FindChild("Properties")) return false;
  if (!document->Enter()) return true;
  while (document->FindChild("")) {
    const std::string name = document->ChildName();
    const std::string value = document->ChildContent();
    set->Add(name.c_str(), value.c_str(), kPropertyText, "");
    if (pairs) pairs->emplace_back(name, value);
  }
  document->Leave();
  return true;
}

PixelRect Inside(const LayerList& list) { return PixelRect{0, 0, list.Width(), list.Height()}; }

}  // namespace

bool WriteLayers(LayerList& list, XmlDocument* document) {
  for (int32_t i = 0; i < list.Count(); ++i) {
    if (!WriteLayer(*list.At(i), document)) return false;
  }
  return true;
}

void ReadLayers(LayerList* list, XmlDocument* document, Visualization* owner, int depth) {
  while (document->FindChild("")) {
    if (!document->Enter()) break;
    const std::string name = document->ElementName();
    if (name == "Component") {
      auto layer = std::make_unique<Layer>(owner, list->Parent());
      const std::string guid = document->Attribute("GUID");
      Component* component = nullptr;
      owner->Catalogue().CreateByGuid(guid.c_str(), &component);
      auto set = std::make_unique<PropertySet>();  // tens of kilobytes: not on the stack
      std::vector<std::pair<std::string, std::string>> pairs;
      ReadProperties(document, set.get(), component ? nullptr : &pairs);
      if (component) {
        layer->SetComponent(component);
        layer->SetProperties(set.get());
        layer->Layout(Inside(*list));
      } else {
        layer->SetMissingComponent({guid, document->Attribute("Name"), std::move(pairs)});
      }
      list->Append(std::move(layer));
    } else if (name == "Layer" && depth < kMaxGroupDepth) {
      auto layer = Layer::CreateGroupLayer(owner, list->Parent());
      auto set = std::make_unique<PropertySet>();  // tens of kilobytes: not on the stack
      if (ReadProperties(document, set.get())) {
        layer->SetProperties(set.get());
        layer->Layout(Inside(*list));
      }
      ReadLayers(layer->List(), document, owner, depth + 1);
      list->Append(std::move(layer));
    }
    document->Leave();
  }
}

}  // namespace sondrel
