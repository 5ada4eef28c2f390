// What the player can listen to: the sound server's sources (the monitors of
// its outputs and its inputs), and the stored choice among them, the setting
// "Capture Source" under the player's key (empty: the monitor of the default
// output, whichever output that is at the time).
#pragma once

#include <string>
#include <vector>

namespace sondrel::player {

struct CaptureSource {
  std::string name;         // the server's name, what "Capture Source" stores
  std::string description;  // what the server shows to people
};

// The server's sources in its order. Asks the server named by the usual
// PulseAudio rules (PULSE_SERVER, the user's runtime folder), never starts
// one, and waits at most kListTimeoutMs; empty with `error` when there is no
// server or it did not answer. Any thread; blocks while it asks.
std::vector<CaptureSource> ListCaptureSources(std::string* error);
inline constexpr int kListTimeoutMs = 2000;

// The stored "Capture Source"; empty when missing.
std::string ReadCaptureSource();
// Stores `name` (empty for the default output's monitor); false when the
// registry refuses.
bool WriteCaptureSource(const std::string& name);

}  // namespace sondrel::player
