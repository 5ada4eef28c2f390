// Feeds arbitrary portal blocks, track blocks and tick steps through the
// play-data reader's Refresh, and checks that the four-wide spectrum matches
// the one-at-a-time reference on every block.
//
// Input: a 4-byte start tick, then frames, each compact so that short inputs
// reach many refreshes:
//   2 bytes  tick step (little-endian)
//   1 byte   L, then L bytes repeated over the 2048 portal bytes (zeros if 0)
//   1 byte   T: the low 7 bits count the track bytes that follow; with the
//            high bit, they are repeated over all 292 bytes of the track block
//            (a text without its zero), else written as a zero-ended text.
// Missing bytes read as zero.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/shared_memory.h"
#include "playdata/engine_play_data_reader.h"
#include "playdata/spectrum.h"

namespace {

sondrel::SharedMemory* portal = nullptr;
sondrel::SharedMemory* track = nullptr;

void RemoveNames() {
  portal->Unlink();
  track->Unlink();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const std::string prefix = "fuzz-playdata-" + std::to_string(::getpid()) + "-";
  setenv("SONDREL_IPC_PREFIX", prefix.c_str(), 1);
  portal = new sondrel::SharedMemory;
  track = new sondrel::SharedMemory;
  if (!portal->Open(kPlayDataPortalName, sizeof(PlayDataPortal)) ||
      !track->Open(kPlayTrackInfoName, sizeof(PlayTrackInfo))) {
    abort();
  }
  std::atexit(RemoveNames);
  return 0;
}

// Reads bytes of the input; past its end, zeros.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool Empty() const { return size_ == 0; }
  uint8_t Byte() {
    if (size_ == 0) return 0;
    --size_;
    return *data_++;
  }
  // Up to `count` bytes; fewer at the end.
  size_t Take(size_t count, const uint8_t** bytes) {
    const size_t taken = count < size_ ? count : size_;
    *bytes = data_;
    data_ += taken;
    size_ -= taken;
    return taken;
  }

 private:
  const uint8_t* data_;
  size_t size_;
};

void Repeat(const uint8_t* pattern, size_t length, uint8_t* target, size_t size) {
  if (length == 0) {
    std::memset(target, 0, size);
    return;
  }
  for (size_t i = 0; i < size; ++i) target[i] = pattern[i % length];
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input input(data, size);
  uint32_t now = 0;
  for (int i = 0; i < 4; ++i) now |= static_cast<uint32_t>(input.Byte()) << (8 * i);
  std::memset(portal->Data(), 0, sizeof(PlayDataPortal));
  std::memset(track->Data(), 0, sizeof(PlayTrackInfo));
  sondrel::EnginePlayDataReader reader([&now] { return now; });
  static sondrel::Spectrum reference;
  uint8_t expected[sondrel::Spectrum::kBins];

  while (!input.Empty()) {
    now += input.Byte();
    now += static_cast<uint32_t>(input.Byte()) << 8;
    const uint8_t* pattern = nullptr;
    size_t length = input.Take(input.Byte(), &pattern);
    Repeat(pattern, length, static_cast<uint8_t*>(portal->Data()), sizeof(PlayDataPortal));
    const uint8_t trackMode = input.Byte();
    length = input.Take(trackMode & 0x7F, &pattern);
    auto* trackBytes = static_cast<uint8_t*>(track->Data());
    if (trackMode & 0x80) {
      Repeat(pattern, length, trackBytes, sizeof(PlayTrackInfo));
    } else {
      std::memcpy(trackBytes, pattern, length);
      trackBytes[length] = 0;
    }

    reader.Refresh();
    const PlayAudioData* audio = reader.GetAudioData();
    reference.ComputeReference(audio->first, expected);
    if (std::memcmp(expected, audio->firstSpectrum, sizeof(expected)) != 0) abort();
    reference.ComputeReference(audio->second, expected);
    if (std::memcmp(expected, audio->secondSpectrum, sizeof(expected)) != 0) abort();
    for (int32_t index = -1; index <= 4; ++index) reader.GetValue(index);
    for (int32_t index = -1; index <= 11; ++index) reader.GetTrackField(index);
    if (reader.Analysis().Tempo() <= 0) abort();
  }
  return 0;
}
