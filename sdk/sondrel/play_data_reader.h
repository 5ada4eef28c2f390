// The play data that the player publishes and the reader interface through
// which components see it: the layouts of the two shared blocks, the audio data
// with its spectra, and the PlayDataReader slots in their fixed order.
// Self-contained: standard headers only.
#pragma once

#include <cstddef>
#include <cstdint>

// Names of the shared blocks and of the event that the player sets after
// publishing new data.
inline constexpr char kPlayDataPortalName[] = "KXVisDataPortal";
inline constexpr char kPlayTrackInfoName[] = "KXCurPlayingInfo";
inline constexpr char kPlayRefreshEventName[] = "Sondrel Visualization Refresh Event";

inline constexpr int kPlayBlockSamples = 1024;   // signed 8-bit samples per channel block
inline constexpr int kPlaySpectrumBins = 512;    // bytes of one channel's spectrum
inline constexpr int kPlayTrackTextSize = 264;   // leading track text, zero included
inline constexpr int kPlayTrackFieldCount = 11;  // GetTrackField indexes 0 to 10

// "KXVisDataPortal": written by the player, read by the engine without a lock.
struct PlayDataPortal {
  int8_t first[kPlayBlockSamples];   // first channel block
  int8_t second[kPlayBlockSamples];  // second channel block (the first again for mono)
};

// "KXCurPlayingInfo": a zero-ended track text that changes whenever the playing
// track changes; the rest belongs to the player and passes through untouched.
struct PlayTrackInfo {
  char text[kPlayTrackTextSize];
  uint8_t player[28];
};

// What GetAudioData returns: the copied blocks and their spectra.
struct PlayAudioData {
  int8_t first[kPlayBlockSamples];
  int8_t second[kPlayBlockSamples];
  uint8_t firstSpectrum[kPlaySpectrumBins];   // bins 0 to 511 of the first block
  uint8_t secondSpectrum[kPlaySpectrumBins];  // bins 0 to 511 of the second block
};

static_assert(sizeof(PlayDataPortal) == 2048);
static_assert(offsetof(PlayDataPortal, second) == 1024);
static_assert(sizeof(PlayTrackInfo) == 292);
static_assert(offsetof(PlayTrackInfo, player) == 264);
static_assert(sizeof(PlayAudioData) == 3072);
static_assert(offsetof(PlayAudioData, second) == 1024);
static_assert(offsetof(PlayAudioData, firstSpectrum) == 2048);
static_assert(offsetof(PlayAudioData, secondSpectrum) == 2560);

// The flag of every Destroy slot (the reader's and a component's): also
// release the object's memory. The engine always passes it.
constexpr uint32_t kDestroyFreesObject = 1;

// Values of GetValue.
enum PlayValueIndex : int32_t {
  kPlayValueLevelChange = 0,      // louder than the previous frame, 35 per unit of 10 log10 RMS
  kPlayValueBeat = 1,             // 0 or 1
  kPlayValueFramesPerSecond = 2,  // frames per second x 1000, truncated
  kPlayValueTrackChanged = 3,     // 0 or 1
};

// The engine's view of the player's shared data, handed to every component.
// Seven slots in this order, one vtable entry each; the object is destroyed
// through slot 0 by the module that made it, never with delete. Used on the
// thread that draws the frame only; addresses returned stay valid until the
// next Refresh, Close or Destroy.
class PlayDataReader {
 public:
  // Slot 0: releases everything; with bit 0 of `flags` set, frees the object too.
  virtual void Destroy(uint32_t flags) = 0;
  // Slot 1: copies the shared blocks and recomputes every value. Always 0.
  virtual int32_t Refresh() = 0;
  // Slot 2: closes the portal and frees the track fields; a later Refresh
  // reopens the portal. Always 0.
  virtual int32_t Close() = 0;
  // Slot 3: the 3072-byte audio data, owned by the reader.
  virtual PlayAudioData* GetAudioData() = 0;
  // Slot 4: a PlayValueIndex value; -1 for any other index.
  virtual int32_t GetValue(int32_t index) = 0;
  // Slot 5: the reader's copy of the 292-byte track block.
  virtual PlayTrackInfo* GetTrackInfo() = 0;
  // Slot 6: track field 0 to 10, 8-bit zero-ended text owned by the reader;
  // null before the first track change was handled and for other indexes.
  virtual const char* GetTrackField(int32_t index) = 0;

 protected:
  ~PlayDataReader() = default;
};
