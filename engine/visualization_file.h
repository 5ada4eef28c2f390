// The layer tree in a visualization file: writing a LayerList below the
// document's current element and reading one back.
#pragma once

#include "format/xml_document.h"

namespace sondrel {

class LayerList;
class Visualization;

// Groups nested deeper than this are not made into layers: each "Layer"
// element at that depth is kept as it stands, in a layer that draws nothing
// and writes the element back unchanged, so a hostile file cannot exhaust
// the stack of the tree's recursive walks and a deep one loses nothing.
constexpr int kMaxGroupDepth = 128;

// Writes each layer of `list` in order as a child of the current element:
// "Component" with "GUID", "Name" and its "Properties", or "Layer" with its
// "Properties" and then its children. The list's own group is not written.
// Time and memory are linear in the size of what is written. False (the
// document unchanged) when a property name cannot be written as an element.
bool WriteLayers(LayerList& list, XmlDocument* document);

// Appends to `list` a layer for each "Component" and "Layer" child of the
// current element, from the current child on; other elements are skipped.
// `depth` is the nesting depth of `list` (0 for the root).
void ReadLayers(LayerList* list, XmlDocument* document, Visualization* owner, int depth = 0);

}  // namespace sondrel
