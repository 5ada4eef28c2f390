#include "engine/visualization_file.h"

#include <cctype>
#include <cstddef>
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
      case ' ':
      case '\t':
      case '\n':
      case '\r':
      case '<':
      case '>':
      case '=':
      case '\\':
      case '/':
      case '?':
      case '!':
      case '"':
      case '[':
        return false;
      default:
        break;
    }
  }
  return true;
}

// Property names as the property sets compare them: without regard to case.
bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// An element's text from its "<" to its last ">", as the file holds it.
std::string NodeText(const XmlDocument& document, int32_t index) {
  const XmlNode& node = document.Node(index);
  return document.Text().substr(static_cast<size_t>(node.tagOpen),
                                static_cast<size_t>(node.endClose - node.tagOpen + 1));
}

// One child of a "Properties" element as read: its name and its whole text.
struct FileProperty {
  std::string name;
  std::string element;
};

// The "Properties" element of one layer, as the writes at "Properties\NAME"
// for each pair in order give it: a repeated name keeps its first place and
// takes the last value; no pairs, no element.
bool WritePropertiesElement(const PropertyPairs& pairs, const Layer::FileExtras* extras,
                            XmlWriter* writer) {
  const size_t keptCount = extras ? extras->properties.size() : 0;
  if (pairs.empty() && keptCount == 0) return true;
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
    // The properties a file held that the layer does not use go back in
    // after the property that came before them there.
    struct Item {
      std::string_view name;
      const std::pair<std::string, std::string>* pair;
      const std::string* element;
    };
    std::vector<Item> items;
    items.reserve(order.size() + keptCount);
    for (const auto* pair : order) items.push_back({pair->first, pair, nullptr});
    for (size_t k = 0; k < keptCount; ++k) {
      const Layer::FileExtras::Property& kept = extras->properties[k];
      size_t at = 0;
      if (!kept.after.empty()) {
        for (size_t i = items.size(); i-- > 0;) {
          if (SameName(items[i].name, kept.after)) {
            at = i + 1;
            break;
          }
        }
      }
      items.insert(items.begin() + static_cast<std::ptrdiff_t>(at),
                   Item{kept.name, nullptr, &kept.element});
    }
    writer->Open(kPropertiesElement);
    for (const Item& item : items) {
      if (item.pair) {
        writer->TextElement(item.pair->first, item.pair->second);
      } else {
        writer->Elements(*item.element);
        writer->Elements("\r\n");
      }
    }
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
  if (keptCount > 0) {
    std::string kept;
    for (const auto& property : extras->properties) {
      kept += property.element;
      kept += "\r\n";
    }
    element.ResetChild();
    if (!element.FindNext("/" + std::string(kPropertiesElement)) || !element.AddChildren(kept)) {
      return false;
    }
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
                    const Layer::FileExtras* extras, XmlWriter* writer) {
  writer->Open("Component");
  writer->Attribute("GUID", guid);
  writer->Attribute("Name", name);
  if (extras) {
    for (const auto& [key, value] : extras->attributes) writer->Attribute(key, value);
    writer->Elements(extras->elementsBefore);
  }
  if (!WritePropertiesElement(pairs, extras, writer)) return false;
  if (extras) writer->Elements(extras->elementsAfter);
  writer->Close();
  return true;
}

// Reads the "Properties" child of the current element into `set`; true when
// there was one, which is then the current child. `nested` (if given) tells
// whether any property held elements of its own, whose text reads as empty.
bool ReadProperties(XmlDocument* document, PropertySet* set, PropertyPairs* pairs = nullptr,
                    bool* nested = nullptr, std::vector<FileProperty>* all = nullptr) {
  document->ResetChild();
  if (!document->FindChild("Properties")) return false;
  if (!document->Enter()) return true;
  while (document->FindChild("")) {
    const std::string name = document->ChildName();
    const std::string value = document->ChildContent();
    set->Add(name.c_str(), value.c_str(), kPropertyText, "");
    if (pairs) pairs->emplace_back(name, value);
    if (nested && document->Node(document->Child()).firstChild != 0) *nested = true;
    if (all) all->push_back({name, NodeText(*document, document->Child())});
  }
  document->Leave();
  return true;
}

// What the current element held that `layer` does not use: its attributes
// other than GUID and Name, the properties the layer does not report (names
// compared as the property sets compare them, without regard to case), and,
// for a component, its children other than "Properties".
Layer::FileExtras ExtrasOf(XmlDocument* document, Layer& layer,
                           const std::vector<FileProperty>& read, PropertySet* set,
                           bool component) {
  Layer::FileExtras extras;
  for (auto& attribute : document->Attributes()) {
    if (attribute.first != "GUID" && attribute.first != "Name") {
      extras.attributes.push_back(std::move(attribute));
    }
  }
  if (!read.empty()) {
    const PropertyPairs used = PairsOf(layer, set);
    std::string after;
    for (const FileProperty& property : read) {
      bool known = false;
      for (const auto& pair : used) known = known || SameName(pair.first, property.name);
      if (!known) extras.properties.push_back({after, property.name, property.element});
      after = property.name;
    }
  }
  if (component) {
    bool seenProperties = false;
    document->ResetChild();
    while (document->FindChild("")) {
      if (!seenProperties && document->ChildName() == kPropertiesElement) {
        seenProperties = true;
        continue;
      }
      std::string& into = seenProperties ? extras.elementsAfter : extras.elementsBefore;
      into += NodeText(*document, document->Child());
      into += "\r\n";
    }
  }
  return extras;
}

// The current (main) element's text from its "<" to its last ">".
std::string ElementText(const XmlDocument& document) { return NodeText(document, document.Main()); }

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
      const Layer::FileExtras* extras = layer.Extras();
      if (extras) {
        for (const auto& [key, value] : extras->attributes) writer.Attribute(key, value);
      }
      if (!WritePropertiesElement(PairsOf(layer, set.get()), extras, &writer)) return false;
      open.emplace_back(layer.List(), 0);
    } else if (layer.Kind() == kLayerComponent && layer.GetComponent()) {
      const Component* component = layer.GetComponent();
      if (!WriteComponent(component->guid, component->name, PairsOf(layer, set.get()),
                          layer.Extras(), &writer)) {
        return false;
      }
    } else if (const Layer::MissingComponent* missing = layer.Missing()) {
      // Kept from the file: written back as it was read.
      if (!missing->element.empty()) {
        writer.Elements(missing->element + "\r\n");
      } else if (!WriteComponent(missing->guid, missing->name, missing->properties, nullptr,
                                 &writer)) {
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
      std::vector<FileProperty> read;
      bool nested = false;
      ReadProperties(document, set.get(), component ? nullptr : &pairs, &nested,
                     component ? &read : nullptr);
      if (component) {
        layer->SetComponent(component);
        layer->SetProperties(set.get());
        layer->Layout(Inside(*list));
        layer->SetFileExtras(ExtrasOf(document, *layer, read, set.get(), true));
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
      std::vector<FileProperty> read;
      if (ReadProperties(document, set.get(), nullptr, nullptr, &read)) {
        layer->SetProperties(set.get());
        layer->Layout(Inside(*list));
      }
      layer->SetFileExtras(ExtrasOf(document, *layer, read, set.get(), false));
      ReadLayers(layer->List(), document, owner, depth + 1);
      list->Append(std::move(layer));
    }
    document->Leave();
  }
}

}  // namespace sondrel
