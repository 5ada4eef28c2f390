// The "MilkDrop Preset" component: a whole preset drawn into its layer's
// rectangle, with its own feedback picture sized to that rectangle. Its
// properties are the preset's values and equation blocks as the engine
// hands them over, plus the mesh settings.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "plugins/milk/preset_renderer.h"
#include "sondrel/component.h"

namespace sondrel::milk {

inline constexpr char kMilkGuid[] = "{6F3A2C81-4B7D-4E19-9A5C-2D8E1F0B7C64}";
inline constexpr char kMilkName[] = "MilkDrop Preset";
// An Insert-menu group of its own, after the pack's three.
inline constexpr int32_t kMilkCategory = 3;
inline constexpr char kMeshWidthProperty[] = "MeshWidth";
inline constexpr char kMeshHeightProperty[] = "MeshHeight";

// Made with new by CreateComponent, deleted through Destroy. One thread at a
// time, as the engine calls components.
class MilkComponent final : public Component {
 public:
  MilkComponent();
  virtual ~MilkComponent() = default;

  void Destroy(uint32_t flag) override;
  // The preset's properties in the order they were set, then the mesh
  // settings when the preset did not carry them.
  int32_t GetProperties(PropertySet* set) override;
  // Takes the whole set as the preset (every entry but the layer's
  // "OnEquation"); a set that differs from the current one reloads the
  // preset and recompiles its code.
  int32_t SetProperties(PropertySet* set) override;
  int32_t Render(::FrameBuffer* target, PlayDataReader* reader) override;
  int32_t SetRect(SondrelRect rect) override;

  // The blocks that did not compile at the latest load.
  const std::vector<BlockError>& Errors() const { return renderer_.Errors(); }
  const PresetRenderer& Renderer() const { return renderer_; }

 private:
  struct Property {
    std::string name;
    std::string value;
    int32_t kind;
    std::string choices;
  };
  void Reload();

  std::vector<Property> properties_;
  PresetRenderer renderer_;
  SondrelRect rect_{};
};

}  // namespace sondrel::milk
