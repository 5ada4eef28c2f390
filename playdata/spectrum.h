// The 512-bin magnitude spectrum of one 1024-sample channel block, computed to
// the bit over 32-bit floats.
#pragma once

#include <cstdint>

#include "platform/cpu_features.h"

namespace sondrel {

// Owns the bit-reversal and twiddle tables (filled on construction) and the
// transform workspace. Compute allocates nothing. One owner, one thread.
class Spectrum {
 public:
  static constexpr int kPoints = 1024;
  static constexpr int kBins = 512;

  // The builds of Compute, by instruction set: kScalar is ComputeReference,
  // kSse2 and kAvx2 the vector builds (kAvx512 runs the AVX2 one). Every one
  // gives ComputeReference's bytes.
  using Path = SimdLevel;
  // The build Compute takes by default: the widest this processor runs, kept
  // to SONDREL_SIMD (ChosenSimd); found once.
  static Path BestPath();

  Spectrum();
  Spectrum(const Spectrum&) = delete;
  Spectrum& operator=(const Spectrum&) = delete;

  // 1024 signed 8-bit samples in, 512 bytes out. The butterflies of a stage
  // run four (SSE2) or eight (AVX2) at a time; every output byte equals
  // ComputeReference's.
  void Compute(const int8_t* samples, uint8_t* bins);
  void Compute(const int8_t* samples, uint8_t* bins, Path path);

  // The same result, one butterfly at a time in the stated order; kept as the
  // reference that Compute is checked against.
  void ComputeReference(const int8_t* samples, uint8_t* bins);

  // The tables, for tests: entry k of the bit reversal is k with its ten low
  // bits reversed; entry i of the twiddles is cos and sin of i x 2 pi / 1024.
  const uint16_t* BitReversal() const { return bitReversal_; }
  const float* Cosines() const { return cosine_; }
  const float* Sines() const { return sine_; }

 private:
  void Load(const int8_t* samples);
  void FirstStages();
  void StagesSse2(int firstHalfSpan);
  void StagesAvx2(int firstHalfSpan);
  void Magnitudes(uint8_t* bins) const;

  uint16_t bitReversal_[kPoints];
  float cosine_[kBins];
  float sine_[kBins];
  // The twiddles of each stage laid out contiguously (stage h at offset h - 1)
  // so that four neighbouring butterflies load theirs at once; same values.
  float stageCosine_[kPoints - 1];
  float stageSine_[kPoints - 1];
  alignas(32) float real_[kPoints];
  alignas(32) float imaginary_[kPoints];
};

}  // namespace sondrel
