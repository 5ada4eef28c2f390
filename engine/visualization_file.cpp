#include "engine/visualization_file.h"

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/layer.h"
#include "engine/layer_list.h"
#include "engine/visualization.h"
#include "format/write_at_path.h"
#include "format/xml_writer.h"

namespace sondrel {

namespace {

using PropertyPairs = std::vector<std::pair<std::string, std::string>>;

constexpr std::string_view kPropertiesElement = "Properties";

// A name that the path search of a write at "Properties\NAME" can only match
// by equality: plain characters, none of which goes on a tag name in a match
// ("[") or splits a path ("/", "\").
bool IsPlainName(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    switch (c) {
      case ' ': case '\t': case '\n': case '\r':
      case '<': case '>': case '=': case '\\': case '/': case '?': case '!':
      case '"': case '[':
        return false;
      default:
        break;
    }
  }
  return true;
}

// The "Properties" element of one layer, as the writes at "Properties\NAME"
// for each pair in order give it: a repeated name keeps its first place and
// takes the last value; no pairs, no element.
bool WritePropertiesElement(const PropertyPairs& pairs, XmlWriter* writer) {
  if (pairs.empty()) return true;
  bool plain = true;
  for (const auto& pair : pairs) plain = plain && IsPlainName(pair.first);
  if (plain) {
    std::vector<const std::pair<std::string, std::string>*> order;
    std::unordered_map<std::string_view, size_t> place;
    order.reserve(pairs.size());
    for (const auto& pair : pairs) {
      const auto [it, added] = place.emplace(pair.first, order.size());
      if (added) {
        order.push_back(&pair);
      } else {
        order[it->second] = &pair;
      }
    }
    writer->Open(kPropertiesElement);
    for (const auto* pair : order) writer->TextElement(pair->first, pair->second);
    writer->Close();
    return true;
  }
  // Names with path syntax in them: the path writes themselves, inside a
  // document of this one element. A name that would search from the top of
  // the file (a leading "/") could reach another layer's values; it is
  // refused, as every name that cannot be written as an element is.
  XmlDocument element;
  if (!element.AddSibling(kPropertiesElement, "")) return false;
  for (const auto& [name, value] : pairs) {
    if (!name.empty() && name.front() == '/') return false;
    if (!WriteAtPath(&element, name, value, true)) return false;
  }
  writer->Elements(element.Text());
  return true;
}

// The layer's properties with `friendly` 0: stored values, never display
// names. `set` is scratch room, reused from layer to layer: a set is tens of
// kilobytes, too much to clear for every layer of a long file.
PropertyPairs PairsOf(Layer& layer, PropertySet* set) {
  set->friendly = 0;
  set->count = 0;
  layer.GetProperties(set);
  PropertyPairs pairs;
  pairs.reserve(static_cast<size_t>(set->Size()));
  for (int32_t i = 0; i < set->Size(); ++i) {
    pairs.emplace_back(set->entries[i].Name(), set->entries[i].Value());
  }
  return pairs;
}

bool WriteComponent(std::string_view guid, std::string_view name, const PropertyPairs& pairs,
                    XmlWriter* writer) {
  writer->Open("Component");
  writer->Attribute("GUID", guid);
  writer->Attribute("Name", name);
  if (!WritePropertiesElement(pairs, writer)) return false;
  writer->Close();
  return true;
}

// Reads the "Properties" child of the current element into `set`; true when
// there was one, which is then the current child. `nested` (if given) tells
// whether any property held elements of its own, whose text reads as empty.
bool ReadProperties(XmlDocument* document, PropertySet* set, PropertyPairs* pairs = nullptr,
                    bool* nested = nullptr) {
  document->ResetChild();
  if (!document->FindChild("Properties")) return false;
  if (!document->Enter()) return true;
  while (document->FindChild("")) {
    const std::string name = document->ChildName();
    const std::string value = document->ChildContent();
    set->Add(name.c_str(), value.c_str(), kPropertyText, "");
    if (pairs) pairs->emplace_back(name, value);
    if (nested && document->Node(document->Child()).firstChild != 0) *nested = true;
  }
  document->Leave();
  return true;
}

// The current (main) element's text from its "<" to its last ">".
std::string ElementText(const XmlDocument& document) {
  const XmlNode& node = document.Node(document.Main());
  return document.Text().substr(static_cast<size_t>(node.tagOpen),
                                static_cast<size_t>(node.endClose - node.tagOpen + 1));
}

PixelRect Inside(const LayerList& list) { return PixelRect{0, 0, list.Width(), list.Height()}; }

}  // namespace

bool WriteLayers(LayerList& list, XmlDocument* document) {
  std::string text;
  XmlWriter writer(&text);
  auto set = std::make_unique<PropertySet>();
  // The lists being written, outermost first, each with its next layer: the
  // walk needs no stack of its own however deep the groups go.
  std::vector<std::pair<LayerList*, int32_t>> open{{&list, 0}};
  while (!open.empty()) {
    auto& [current, next] = open.back();
    if (next == current->Count()) {
      open.pop_back();
      if (!open.empty()) writer.Close();  // the group whose list this was
      continue;
    }
    Layer& layer = *current->At(next++);
    if (layer.Kind() == kLayerGroup && layer.List()) {
      writer.Open("Layer");
      if (!WritePropertiesElement(PairsOf(layer, set.get()), &writer)) return false;
      open.emplace_back(layer.List(), 0);
    } else if (layer.Kind() == kLayerComponent && layer.GetComponent()) {
      const Component* component = layer.GetComponent();
      if (!WriteComponent(component->guid, component->name, PairsOf(layer, set.get()), &writer)) return false;
    } else if (const Layer::MissingComponent* missing = layer.Missing()) {
      // Kept from the file: written back as it was read.
      if (!missing->element.empty()) {
        writer.Elements(missing->element + "\r\n");
      } else if (!WriteComponent(missing->guid, missing->name, missing->properties, &writer)) {
        return false;
      }
    }
    // A layer that holds nothing is not written.
  }
  document->ResetChild();
  const bool ok = document->AddChildren(text);
  document->ResetChild();
  return ok;
}

void ReadLayers(LayerList* list, XmlDocument* document, Visualization* owner, int depth) {
  // One set for the whole list, emptied for each layer: tens of kilobytes,
  // neither for the stack nor to be cleared once per layer.
  auto set = std::make_unique<PropertySet>();
  while (document->FindChild("")) {
    if (!document->Enter()) break;
    const std::string name = document->ElementName();
    if (name == "Component") {
      auto layer = std::make_unique<Layer>(owner, list->Parent());
      const std::string guid = document->Attribute("GUID");
      Component* component = nullptr;
      owner->Catalogue().CreateByGuid(guid.c_str(), &component);
      set->count = 0;
      PropertyPairs pairs;
      bool nested = false;
      ReadProperties(document, set.get(), component ? nullptr : &pairs, &nested);
      if (component) {
        layer->SetComponent(component);
        layer->SetProperties(set.get());
        layer->Layout(Inside(*list));
      } else {
        // Properties that hold elements, or whose names are no plain element
        // names (which the writer might not be able to write again), keep the
        // whole element as the file had it.
        bool plain = true;
        for (const auto& pair : pairs) plain = plain && IsPlainName(pair.first);
        Layer::MissingComponent missing{guid, document->Attribute("Name"), std::move(pairs), {}};
        if (nested || !plain) missing.element = ElementText(*document);
        layer->SetMissingComponent(std::move(missing));
      }
      list->Append(std::move(layer));
    } else if (name == "Layer" && depth >= kMaxGroupDepth) {
      auto layer = std::make_unique<Layer>(owner, list->Parent());
      layer->SetMissingComponent({{}, {}, {}, ElementText(*document)});
      list->Append(std::move(layer));
    } else if (name == "Layer") {
      auto layer = Layer::CreateGroupLayer(owner, list->Parent());
      set->count = 0;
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
