// Blur: softens the pixels already in its rectangle with a box filter, one
// pass along the rows and one along the columns, each rounding every channel
// down. Near the rectangle's edges the box holds only the pixels inside it.
#include <algorithm>
#include <iterator>
#include <vector>

#include "plugins/basic/basic_effects.h"
#include "plugins/fxkit/box_filter.h"
#include "plugins/fxkit/effect.h"

namespace sondrel {
namespace {

// "Radius": pixels on each side of the centre that the box takes in.
constexpr PropertyChoice kRadiusChoices[] = {
    {"1", "1"},
    {"2", "2"},
    {"3", "3"},
    {"4", "4"},
};
constexpr int32_t kDefaultRadius = 1;
constexpr int32_t kMaxRadius = fx::kBoxMaxRadius;

class Blur final : public fx::Effect {
 public:
  Blur() {
    IgnoreIntsOutOfRange();
    IntProperty("Radius", &radius_, 1, kMaxRadius, kRadiusChoices,
                static_cast<int32_t>(std::size(kRadiusChoices)));
  }

 protected:
  // Both passes stream over the rows once, from the area's bottom row up,
  // which is the bitmap's memory order (the box is the same either way up).
  // Rows' means along the row are made a strip at a time into a ring of
  // 2 * radius + 1 + a strip's rows (fewer when the area is lower) just
  // before the column box reaches them, and stay there until it has left;
  // each output row overwrites only pixels the row pass has already read.
  // Where the kit has a one-sweep build for this processor, it does all that
  // in one call. Allocates only when the area or the radius outgrows an
  // earlier frame's.
  void Draw(const fx::Pixels& view, const fx::Area& area, const fx::Music&, FrameBuffer*) override {
    const int32_t width = area.right - area.left;
    const int32_t height = area.bottom - area.top;
    const int32_t radius = radius_;
    // Row k of the pass: the area's row k from the bottom.
    const auto sourceRow = [&](int32_t k) { return view.Row(area.bottom - 1 - k) + area.left; };
    const fx::Simd simd = fx::BestSimd();
    if (fx::BoxBlurRuns(width, height, simd)) {
      const auto sweepSize = static_cast<size_t>(fx::BoxBlurScratch(width, height, radius));
      if (sweep_.size() < sweepSize) {
        sweep_.resize(sweepSize);
      }
      fx::BoxBlur(sourceRow(0), view.width, width, height, radius, sweep_.data());
      return;
    }
    const int32_t ringRows = std::min(2 * radius + 1 + fx::kBoxStripRows, height);
    const auto rowLength = static_cast<size_t>(width);
    // The ring's rows, then a row of zeros for the steps at the top and
    // bottom edges, where the box gains or loses no row.
    const size_t ringSize = (static_cast<size_t>(ringRows) + 1) * rowLength;
    if (ring_.size() < ringSize) {
      ring_.resize(ringSize);
    }
    if (columnSums_.size() < fx::kBoxLanesPerPixel * rowLength) {
      columnSums_.resize(fx::kBoxLanesPerPixel * rowLength);
    }
    const auto scratchSize = static_cast<size_t>(fx::BoxRowsScratch(width));
    if (scratch_.size() < scratchSize) {
      scratch_.resize(scratchSize);
    }
    uint32_t* const noRow = ring_.data() + static_cast<size_t>(ringRows) * rowLength;
    std::fill(noRow, noRow + rowLength, 0u);
    uint16_t* const columnSums = columnSums_.data();
    std::fill(columnSums, columnSums + fx::kBoxLanesPerPixel * rowLength, uint16_t{0});
    const auto rowMeans = [&](int32_t k) {
      return ring_.data() + static_cast<size_t>(k % ringRows) * rowLength;
    };
    int32_t made = 0;  // rows whose means are in the ring
    const auto rowPass = [&](int32_t k) {
      if (k >= made) {
        const uint32_t* sources[fx::kBoxStripRows];
        uint32_t* means[fx::kBoxStripRows];
        const int32_t rows = std::min(fx::kBoxStripRows, height - made);
        for (int32_t r = 0; r < rows; ++r) {
          sources[r] = sourceRow(made + r);
          means[r] = rowMeans(made + r);
        }
        fx::BoxRows(sources, means, rows, width, radius, scratch_.data(), simd);
        made += rows;
      }
      return rowMeans(k);
    };

    for (int32_t k = 0; k <= std::min(radius, height - 1); ++k) {
      fx::BoxAddRow(columnSums, width, rowPass(k), simd);
    }
    for (int32_t y = 0; y < height; ++y) {
      const int32_t size = std::min(y + radius, height - 1) - std::max(y - radius, 0) + 1;
      const uint32_t* entering = y + radius + 1 < height ? rowPass(y + radius + 1) : noRow;
      const uint32_t* leaving = y - radius >= 0 ? rowMeans(y - radius) : noRow;
      fx::BoxColumnsStep(columnSums, width, size, entering, leaving, sourceRow(y), simd);
    }
  }

 private:
  int32_t radius_ = kDefaultRadius;
  std::vector<uint32_t> ring_;        // rows of means along the rows, then a row of zeros
  std::vector<uint16_t> columnSums_;  // four lanes a column of the area
  std::vector<uint32_t> scratch_;     // the row pass's strip turned into columns
  std::vector<uint32_t> sweep_;       // BoxBlur's scratch, where it runs
};

}  // namespace

Component* NewBlur() { return new Blur; }

}  // namespace sondrel
