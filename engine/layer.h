// Layer: one node of a visualization's layer tree. A component layer holds one
// Component that draws into its parent group's buffer; a group layer holds a
// LayerList of children with a buffer of its own, composited onto its parent.
// Either kind runs its on-equation once per frame to decide whether it draws.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/compositing.h"
#include "expr/expression.h"
#include "sondrel/component.h"
#include "sondrel/property_set.h"

namespace sondrel {

class LayerList;
class Visualization;

enum LayerKind : int32_t {
  kLayerEmpty = 0,
  kLayerComponent = 1,
  kLayerGroup = 2,
};

// The preset tables every layer offers: display name to stored value.
extern const PropertyChoice kOutputModeNames[3];
extern const PropertyChoice kClearNames[2];
extern const PropertyChoice kRectanglePresets[5];
extern const PropertyChoice kOnEquationPresets[15];

// A group's rectangle in fractions of its parent area: left, top, right, bottom.
struct LayerRectangle {
  float x1 = 0, y1 = 0, x2 = 1, y2 = 1;
};

// "0,0.5,1,1" into a rectangle; false (and `out` unchanged) unless there are
// exactly four comma-separated parts.
bool ParseRectangle(const std::string& text, LayerRectangle* out);
// Each number with "%f", trailing zeros and then a trailing point stripped,
// joined with ",".
std::string FormatRectangle(const LayerRectangle& rectangle);
// "0x%6X" with every blank made "0": 0xFF00 gives "0x00FF00", -1 "0xFFFFFFFF".
std::string FormatTransparentColor(uint32_t color);
// Optional blanks and sign, then decimal digits; 0 when there are none.
int32_t ParseDecimal(const std::string& text);

// Used only under the owning Visualization's lock; no lock of its own.
class Layer {
 public:
  static constexpr const char* kDefaultEquation = "on=1";

  // An empty layer with the defaults, "on=1" compiled. `parent` is the group
  // that contains it (null for the root); `owner` gives the catalogue.
  Layer(Visualization* owner, Layer* parent);
  ~Layer();
  Layer(const Layer&) = delete;
  Layer& operator=(const Layer&) = delete;

  // A new component layer holding the component of type `guid`, or null when
  // the catalogue has no such type.
  static std::unique_ptr<Layer> CreateComponentLayer(const char* guid, Visualization* owner,
                                                     Layer* parent);
  // A new group layer with an empty list.
  static std::unique_ptr<Layer> CreateGroupLayer(Visualization* owner, Layer* parent);

  // Destroys the component or the list (with every child and its buffer);
  // the layer becomes empty.
  void ReleaseContent();
  // Takes ownership of `component` (destroyed through its own slot 0).
  void SetComponent(Component* component);
  void SetList(std::unique_ptr<LayerList> list);

  // Appends this layer's properties to `set`: "OnEquation" first, then the
  // component's or the group's own. -1 for a layer without content.
  int32_t GetProperties(PropertySet* set);
  // Takes the values of `set` (null: none): the equation, then the
  // component's or the group's own; recompiles the equation in every case.
  // -1 for a layer without content.
  int32_t SetProperties(PropertySet* set);

  // Component: SetRect with `rect`. Group: lays out its list inside the
  // parent area `rect`. -1 for an empty layer.
  int32_t Layout(const PixelRect& rect);

  // One frame: sets "beat" and "impact", runs the equation and, while "on"
  // is greater than 0, draws into `target` (the parent group's buffer).
  // -1 when the layer is off or empty. `reader` may be null (no play data).
  // A component layer that fails is isolated: it stops drawing until it is
  // reinstated or the file is loaded again (new layers). See Isolated().
  int32_t Render(::FrameBuffer* target, ::PlayDataReader* reader);

  // A group whose Render, when it draws, writes every pixel of a target of
  // `width` x `height` with its own and reads none: laid out over exactly
  // that area, by Replace with no transparent colour. Its Render then
  // returns 0 exactly when it composited, and leaves the target untouched
  // otherwise.
  bool ReplacesWholeTarget(int32_t width, int32_t height) const;

  // Drawing time, measured on the monotonic clock around every frame the
  // layer draws (its equation said "on"): a component's Render, or a group's
  // clearing, children and compositing. The mean is exact over the first
  // kMeanFrames frames and then follows the last kMeanFrames or so; the
  // worst is the longest since the layer was made. Plain values written by
  // the frame: read them under the lock, or on the drawing thread between
  // frames. 0 before the first frame drawn.
  static constexpr uint32_t kMeanFrames = 32;
  double MeanDrawMs() const { return meanDrawMs_; }
  double WorstDrawMs() const { return worstDrawMs_; }
  uint64_t FramesDrawn() const { return framesDrawn_; }

  // A component layer whose Render throws on kFailuresToIsolate frames in a
  // row, or (with the owner's layer time limit above 0) takes longer than the
  // limit on any frame but its first, is isolated: it is no longer drawn and
  // its equation no longer runs, while the rest of the tree draws on. A
  // layer that throws now and then only loses those frames. The reason is a
  // short text for the user: "threw on 3 frames in a row: WHAT" or "took
  // 57.3 ms, over the 40 ms limit". Reinstate draws it again from the next
  // frame, with its count of failures started afresh.
  static constexpr uint32_t kFailuresToIsolate = 3;
  bool Isolated() const { return isolated_; }
  const std::string& IsolationReason() const { return isolationReason_; }
  void Reinstate();

  LayerKind Kind() const { return kind_; }
  Layer* Parent() const { return parent_; }
  void SetParent(Layer* parent) { parent_ = parent; }
  LayerList* List() const { return list_.get(); }
  Component* GetComponent() const { return component_; }
  Visualization* Owner() const { return owner_; }

  const std::string& OnEquation() const { return onEquation_; }
  Expression& GetExpression() { return expression_; }
  int32_t ClearEachFrame() const { return clearEachFrame_; }
  uint32_t TransparentColor() const { return transparentColor_; }
  const LayerRectangle& Rectangle() const { return rectangle_; }

  // A component layer read from a file whose type the catalogue lacks keeps
  // what it was read with, so that saving writes it back unchanged.
  struct MissingComponent {
    std::string guid;
    std::string name;
    std::vector<std::pair<std::string, std::string>> properties;  // OnEquation included
    // When not empty, the whole element as the file held it, written back as
    // it stands: a component whose properties hold elements of their own, or
    // a group nested deeper than the reader follows (then guid is empty).
    std::string element;
  };
  void SetMissingComponent(MissingComponent missing);
  const MissingComponent* Missing() const { return missing_.get(); }

  // What a file held for a layer of a known type that the layer does not
  // use (written by a newer version, say), so that saving writes it back in
  // place: the element's other attributes, the properties the layer does not
  // report (each whole, after the file's property named `after`, "" for the
  // first), and the element's other children, before and after "Properties".
  struct FileExtras {
    struct Property {
      std::string after;
      std::string name;
      std::string element;
    };
    std::vector<std::pair<std::string, std::string>> attributes;
    std::vector<Property> properties;
    std::string elementsBefore;
    std::string elementsAfter;
    bool Empty() const {
      return attributes.empty() && properties.empty() && elementsBefore.empty() &&
             elementsAfter.empty();
    }
  };
  void SetFileExtras(FileExtras extras);
  const FileExtras* Extras() const { return extras_.get(); }

 private:
  void Recompile();
  void TakeEquation(const PropertySet* set);
  int32_t RenderComponent(::FrameBuffer* target, ::PlayDataReader* reader);
  int32_t RenderGroup(::FrameBuffer* target, ::PlayDataReader* reader);
  void CountDrawTime(double ms);
  void Isolate(std::string reason);

  Layer* parent_;
  LayerKind kind_ = kLayerEmpty;
  std::unique_ptr<LayerList> list_;
  Component* component_ = nullptr;
  LayerRectangle rectangle_;
  Expression expression_;
  std::string onEquation_ = kDefaultEquation;
  int32_t outputMode_ = kOutputReplace;
  int32_t clearEachFrame_ = 0;
  uint32_t transparentColor_ = kNoTransparentColor;
  Visualization* owner_;
  std::unique_ptr<MissingComponent> missing_;
  std::unique_ptr<FileExtras> extras_;
  // Cells of the equation's "beat", "impact" and "on": they never move, so
  // the frame sets and reads them without a lookup by name.
  float* beatCell_;
  float* impactCell_;
  float* onCell_;
  double meanDrawMs_ = 0;
  double worstDrawMs_ = 0;
  uint64_t framesDrawn_ = 0;
  uint32_t failuresInRow_ = 0;
  bool isolated_ = false;
  std::string isolationReason_;
};

// Where `layer` sits in its tree: the index in each list from the top, joined
// by "." ("2.0" is the first layer of the third top-level layer). Empty for
// the root and for a layer that is in no list.
std::string LayerPath(const Layer& layer);

}  // namespace sondrel
