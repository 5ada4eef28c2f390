// kxvtool render: draws a visualization frame by frame through the whole
// path (the player's side writes the shared blocks on simulated time, the
// reader refreshes, RenderFrame draws) and writes each frame as an image.
#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bitmap/dib.h"
#include "engine/display_quality.h"
#include "engine/flash_guard.h"
#include "engine/visualization.h"
#include "engine/visualization_milk.h"
#include "feed/audio_file.h"
#include "feed/play_source.h"
#include "host/display_settings.h"
#include "host/transition.h"
#include "platform/file.h"
#include "platform/random.h"
#include "platform/player_protocol.h"
#include "tools/kxvtool/arguments.h"
#include "tools/kxvtool/commands.h"
#include "tools/kxvtool/frame_driver.h"
#include "tools/kxvtool/video_writer.h"

namespace sondrel::kxvtool {
namespace {

constexpr const char* kCommand = "render";
constexpr uint64_t kMillisecondsPerSecond = 1000;
constexpr double kMinSeconds = 0.001;
constexpr double kMaxSeconds = 1e6;

void PrintHelp() {
  std::printf(
      "usage: kxvtool render FILE | --cycle FOLDER [--every S] [--transition MS]\n"
      "                       [--transition-style fade|wipe|zoom|random]\n"
      "                       [--audio AUDIOFILE | --raw FILE | --synth] [--size WxH]\n"
      "                       [--frames N] [--fps F] [--out DIR] [--format png|bmp|none]\n"
      "                       [--show-fps] [--quality Q] [--clean] [--seconds S]\n"
      "                       [--no-flash-guard] [--threads N]\n"
      "                       [--profile]\n"
      "                       [--video OUT.mp4]\n"
      "\n"
      "Renders FILE with the bundle's component plug-ins, frame by frame on simulated\n"
      "time, playing the built-in test signal (--synth, the default), an audio file or\n"
      "raw 2048-byte portal blocks. Frames are written top-down as DIR/frame-00001.png\n"
      "and on. Defaults: --size 640x480, --frames 120, --fps 60, --out ./frames.\n"
      "With --quality 1 to 5 frames render at the display's reduced size and are\n"
      "stretched to the window size, as the display shows them.\n"
      "Frames are written as the display shows them, through its flash guard, which\n"
      "holds flashing to three flashes a second; --no-flash-guard writes them as drawn.\n"
      "--fps takes 1 to 1000. Frames of an earlier run in DIR are reported and\n"
      "kept; --clean removes them first. --raw FILE may be at most 512 MB.\n"
      "--format none renders without writing frames. --seconds S stops after S\n"
      "seconds of real time and also reports how often FILE was reloaded (it is\n"
      "checked for changes every 500 ms), how many reloads failed and how many\n"
      "frames drew nothing; a failed reload is also said on stderr as it happens.\n"
      "--threads N draws each frame on N render threads (0: one per core; the\n"
      "default 1 draws on the calling thread alone); the frames are the same.\n"
      "--profile prints after the summary one line per layer in tree order,\n"
      "\"profile PATH MEAN_MS WORST_MS NAME\": PATH the layer's indices from the top\n"
      "joined by \".\", its mean and worst drawing time, NAME its component's or\n"
      "\"Layer\" for a group (whose time includes its children's).\n"
      "A layer that throws on 3 frames in a row, or takes longer than the display's\n"
      "\"Layer Time Limit MS\" (when above 0) on a frame after its first, stops\n"
      "being drawn, as on the display; each is named on stderr when it stops.\n"
      "\n"
      "--video OUT writes a music video instead of frames, at --size (even width\n"
      "and height; odd ones are refused) and --fps, of the kind OUT's name asks for:\n"
      ".mp4, .mkv or .mov hold H.264 and AAC, .webm VP9 and Opus; any other name is\n"
      "refused. HD and larger are BT.709, smaller sizes BT.601. It renders\n"
      "the whole --audio file, or the test signal for 10 seconds; with --video,\n"
      "--seconds S is the video's length in simulated time (at most the song's),\n"
      "not a limit on real time. OUT appears only when the video is complete.\n"
      "--video does not take --raw, --frames, --out, --format or --clean, and OUT\n"
      "may not be FILE or the --audio file.\n"
      "\n"
      "--cycle FOLDER renders, in place of FILE, every visualization file (.kxv or\n"
      ".milk) in FOLDER and below, one after another in the order of their paths\n"
      "and from the first again, each for --every S seconds of simulated time (the\n"
      "display's \"Script Cycle MS\" when not given). From one to the next the\n"
      "last frame shown gives way to the new one's as on the display: over\n"
      "--transition MS (0 to 3000; 0 cuts) in --transition-style's way, by default\n"
      "the display's \"Transition MS\" and \"Transition Style\". Random styles are\n"
      "drawn from a fixed seed, so a run gives the same frames every time.\n");
}

// The frame as the display shows it: the rendered bitmap (bottom-up)
// stretched without smoothing to width x height, rows top-down.
std::vector<uint32_t> ShownFrame(const uint32_t* bits, int32_t sw, int32_t sh, int32_t width,
                                 int32_t height) {
  std::vector<uint32_t> out(static_cast<size_t>(width) * static_cast<size_t>(height));
  for (int32_t y = 0; y < height; ++y) {
    const int32_t sy = static_cast<int32_t>(int64_t{y} * sh / height);
    const uint32_t* row = bits + static_cast<size_t>(sh - 1 - sy) * static_cast<size_t>(sw);
    uint32_t* dst = out.data() + static_cast<size_t>(y) * static_cast<size_t>(width);
    for (int32_t x = 0; x < width; ++x) dst[x] = row[int64_t{x} * sw / width] & 0x00FFFFFFu;
  }
  return out;
}

bool WritePng(const std::string& path, const std::vector<uint32_t>& pixels, int32_t width,
              int32_t height, std::string* error) {
  std::vector<uint8_t> rgb(pixels.size() * 3);
  for (size_t i = 0; i < pixels.size(); ++i) {
    rgb[i * 3] = static_cast<uint8_t>(pixels[i] >> 16);
    rgb[i * 3 + 1] = static_cast<uint8_t>(pixels[i] >> 8);
    rgb[i * 3 + 2] = static_cast<uint8_t>(pixels[i]);
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  image.format = PNG_FORMAT_RGB;
  if (!png_image_write_to_file(&image, path.c_str(), 0, rgb.data(), width * 3, nullptr)) {
    *error = image.message[0] ? image.message : "cannot be written";
    return false;
  }
  return true;
}

bool WriteBmp(const std::string& path, const std::vector<uint32_t>& pixels, int32_t width,
              int32_t height, std::string* error) {
  CDib dib(width, height, 32);
  auto* bits = static_cast<uint32_t*>(dib.CreateSection());
  if (!bits) {
    *error = "no memory for the bitmap";
    return false;
  }
  for (int32_t y = 0; y < height; ++y) {
    std::memcpy(bits + static_cast<size_t>(height - 1 - y) * width,
                pixels.data() + static_cast<size_t>(y) * width, static_cast<size_t>(width) * 4);
  }
  const DibIoResult result = dib.WriteFile(path);
  if (!result.ok) *error = result.message;
  return result.ok;
}

// The display's "Layer Time Limit MS", so that a render stops the layers the
// display would stop; 0 (no limit) when unset.
double LayerTimeLimitMs() {
  return ReadDisplayNumber(DisplaySettings::kLayerTimeLimitMs,
                           DisplaySettings::kDefaultLayerTimeLimitMs);
}

// A folder's visualizations one after another on simulated time, each for a
// cycle period, with the display's transition from one to the next.
class Cycle {
 public:
  // The seed of random transition styles, so that runs repeat. They come
  // from a generator of the cycle's own: the shared one is seeded from the
  // clock whenever a visualization's equations are made.
  static constexpr uint32_t kStyleSeed = 1;

  Cycle(const std::vector<std::string>& files, double everySeconds, double fps,
        int32_t transitionMs, int32_t transitionStyle)
      : files_(files),
        everyMs_(std::max<uint64_t>(1, static_cast<uint64_t>(std::llround(everySeconds * 1000)))),
        fps_(fps),
        transitionMs_(transitionMs),
        transitionStyle_(transitionStyle) {}

  // Before frame k is drawn at `now`: when the frame's time has reached the
  // next file's turn, the last frame shown starts the transition and the
  // next file is loaded. True when a file was loaded (said on stderr when it
  // could not be).
  bool Before(uint64_t k, uint32_t now, Visualization& visualization) {
    const uint64_t ms = FrameOffset(k, kMillisecondsPerSecond, fps_);
    const size_t index = static_cast<size_t>(ms / everyMs_ % files_.size());
    if (index == index_) return false;
    index_ = index;
    transition_.Start(visualization.RootBuffer().CurrentBitmap(), transitionMs_, NextStyle(), now);
    if (visualization.Load(files_[index]) != 0) {
      std::fprintf(
          stderr, "kxvtool: render: cannot show %s: %s\n", Printable(files_[index]).c_str(),
          visualization.LoadFoundNoVisualization() ? "not a visualization file"
                                                   : Printable(visualization.LoadError()).c_str());
    }
    return true;
  }

  // The frame to show after drawing at `now`: the visualization's own, or
  // the transition into it; null before anything was drawn.
  const CDib* Shown(Visualization& visualization, uint32_t now) {
    return transition_.Shown(visualization.RootBuffer().CurrentBitmap(), now);
  }

 private:
  // The style of the next transition: the one asked for, or for a random
  // style one of the three drawn as the shared generator draws.
  int32_t NextStyle() {
    if (transitionStyle_ >= Transition::kCrossFade && transitionStyle_ < Transition::kRandomStyle) {
      return transitionStyle_;
    }
    styleState_ = styleState_ * Random::kMultiplier + Random::kIncrement;
    return static_cast<int32_t>(((styleState_ >> 16) & Random::kMaxDraw) % 3);
  }

  const std::vector<std::string>& files_;
  const uint64_t everyMs_;
  const double fps_;
  const int32_t transitionMs_;
  const int32_t transitionStyle_;
  size_t index_ = 0;  // the first file is loaded before the frames start
  uint32_t styleState_ = kStyleSeed;
  Transition transition_;
};

// The pixels of the frame the display shows after drawing at `now` (rows
// bottom-up) and their size: the root buffer's, or through the cycle's
// transition, then through the flash guard when there is one. The guard
// hands its own blend when the frame flashes; the root buffer stays as
// drawn. Null when nothing was drawn yet.
const uint32_t* ShownBits(Visualization& visualization, Cycle* cycle, FlashGuard* guard,
                          uint32_t now, SondrelSize* size) {
  *size = SondrelSize{};
  const uint32_t* bits = nullptr;
  if (cycle) {
    const CDib* shown = cycle->Shown(visualization, now);
    if (!shown || !shown->Bits()) return nullptr;
    shown->GetDimensions(size);
    bits = static_cast<const uint32_t*>(shown->Bits());
  } else {
    FrameBuffer& buffer = visualization.RootBuffer();
    buffer.GetSize(size);
    bits = static_cast<const uint32_t*>(buffer.GetBits(0));
  }
  if (!bits || size->cx <= 0 || size->cy <= 0) return nullptr;
  return guard ? guard->Filter(bits, size->cx, size->cy, now) : bits;
}

// A layer as the profile and the messages name it: its component's name, or
// "Layer" for a group.
std::string LayerName(const Layer& layer) {
  if (layer.Kind() == kLayerComponent && layer.GetComponent()) {
    const std::string name = Printable(layer.GetComponent()->name);
    return name.empty() ? "Component" : name;
  }
  if (const Layer::MissingComponent* missing = layer.Missing(); missing && !missing->guid.empty()) {
    return "(missing) " + Printable(missing->name.empty() ? missing->guid : missing->name);
  }
  return "Layer";
}

// One "profile PATH MEAN_MS WORST_MS NAME" line per layer, depth first.
void PrintProfile(const LayerList& list) {
  for (int32_t i = 0; i < list.Count(); ++i) {
    const Layer& layer = *list.At(i);
    std::printf("profile %s %.3f %.3f %s\n", LayerPath(layer).c_str(), layer.MeanDrawMs(),
                layer.WorstDrawMs(), LayerName(layer).c_str());
    if (layer.Kind() == kLayerGroup && layer.List()) PrintProfile(*layer.List());
  }
}

// A music video: where it goes, and the song's samples when there is a song.
struct VideoJob {
  const char* path = nullptr;
  bool song = false;
  std::vector<int16_t> samples;
  int channels = kSynthChannels;
  int rate = kSynthRate;
  // The song's title, artist and album, carried by the container.
  TrackInfo track;
  void TakeSong(const std::vector<int16_t>& interleaved, int songChannels, int songRate) {
    song = true;
    samples = interleaved;
    channels = songChannels;
    rate = songRate;
  }
};

constexpr double kDefaultVideoSeconds = 10;

// Why the options given beside --video do not go with it; empty when they do.
std::string VideoOptionError(const VideoJob& job, const std::vector<std::string>& named,
                             const char* file, const char* audio, const char* raw, int32_t width,
                             int32_t height) {
  if (raw) return "--video takes its sound from --audio or the test signal, not --raw";
  // A slip of the name would replace the song or the visualization for good.
  FileInfo out{};
  if (FindFile(job.path, &out)) {
    for (const char* input : {file, audio}) {
      FileInfo in{};
      if (input && FindFile(input, &in) && in.device == out.device && in.inode == out.inode) {
        return std::string("--video ") + job.path + " would replace the input " + input;
      }
    }
  }
  for (const char* option : {"--frames", "--out", "--format", "--clean"}) {
    for (const std::string& given : named) {
      if (given == option) {
        return std::string("--video does not take ") + option +
               " (the length is --seconds or the song's)";
      }
    }
  }
  if (!IsVideoKind(job.path)) {
    return std::string("--video ") + job.path + ": not a kind of video kxvtool writes; use " +
           kVideoKinds;
  }
  if (width % 2 != 0 || height % 2 != 0) {
    return "--video needs an even width and height (4:2:0 chroma), not " + std::to_string(width) +
           "x" + std::to_string(height);
  }
  return {};
}

std::string Clock(double seconds) {
  const long whole = std::lround(std::max(0.0, seconds));
  char text[32];
  if (whole >= 3600) {
    std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", whole / 3600, whole / 60 % 60, whole % 60);
  } else {
    std::snprintf(text, sizeof text, "%ld:%02ld", whole / 60, whole % 60);
  }
  return text;
}

// What the writer is asked for: the picture's size and rate, the song's
// tags, and the sound of `frames` frames (no more than the song holds; the
// test signal's without a song).
VideoSettings VideoSettingsFor(VideoJob& job, int32_t width, int32_t height, double fps,
                               long frames) {
  VideoSettings settings;
  settings.path = job.path;
  settings.width = width;
  settings.height = height;
  settings.fps = fps;
  settings.channels = job.channels;
  settings.rate = job.rate;
  settings.metadata = {
      {"title", job.track.title}, {"artist", job.track.artist}, {"album", job.track.album}};
  settings.soundFrames =
      FrameOffset(static_cast<uint64_t>(frames), static_cast<uint64_t>(job.rate), fps);
  if (job.song) {
    const uint64_t songFrames = job.samples.size() / static_cast<size_t>(job.channels);
    settings.soundFrames = std::min(settings.soundFrames, songFrames);
    settings.sound = [&job](uint64_t first, size_t count, int16_t* out) {
      std::memcpy(out, job.samples.data() + first * static_cast<uint64_t>(job.channels),
                  count * static_cast<size_t>(job.channels) * sizeof(int16_t));
    };
  } else {
    settings.sound = [](uint64_t first, size_t count, int16_t* out) {
      for (size_t i = 0; i < count; ++i) {
        SynthesizeFrame(first + i, kSynthRate, out + i * kSynthChannels);
      }
    };
  }
  return settings;
}

// A video's progress on a terminal, over the line before: a bar, the
// rate in frames per second and the time left.
void ShowVideoProgress(long done, long frames, double rate) {
  constexpr int kBar = 30;
  const int filled = static_cast<int>(kBar * done / frames);
  std::fprintf(stderr, "\rkxvtool: render: [%s%s] %3ld%%  %.1f fps  %s left ",
               std::string(static_cast<size_t>(filled), '#').c_str(),
               std::string(static_cast<size_t>(kBar - filled), '.').c_str(), 100 * done / frames,
               rate, rate > 0 ? Clock(static_cast<double>(frames - done) / rate).c_str() : "?");
}

// Renders the video frame by frame on simulated time as the frame loop of
// RunRender does, and hands each frame to the encoding thread.
int RenderVideo(VideoJob& job, FrameDriver& driver, const PixelRect& rect, int32_t width,
                int32_t height, double fps, double seconds, bool showFps, FlashGuard* guard,
                Cycle* cycle) {
  // The whole song, or --seconds of it or of the test signal.
  const uint64_t songFrames = job.samples.size() / static_cast<size_t>(job.channels);
  const double songSeconds = static_cast<double>(songFrames) / job.rate;
  double length = seconds > 0 ? seconds : (job.song ? songSeconds : kDefaultVideoSeconds);
  if (job.song) length = std::min(length, songSeconds);
  const long frames = std::max(1L, static_cast<long>(std::ceil(length * fps - 1e-6)));

  VideoWriter writer;
  std::string error;
  if (!writer.Open(VideoSettingsFor(job, width, height, fps, frames), &error))
    return Failure(kCommand, error);

  const bool tty = isatty(STDERR_FILENO) != 0;
  Visualization& visualization = driver.GetVisualization();
  if (cycle) {
    driver.SetBeforeDraw([cycle, &visualization](uint64_t k, uint32_t now) {
      cycle->Before(k, now, visualization);
    });
  }
  double renderSeconds = 0;
  long done = 0;
  auto shown = std::chrono::steady_clock::time_point{};
  const auto begun = std::chrono::steady_clock::now();
  for (long k = 0; k < frames; ++k) {
    driver.Render(static_cast<uint64_t>(k), rect, showFps ? 1 : 0);
    const uint32_t now = driver.Now();
    // Rendering counts the drawing and the frame made ready for the encoder.
    const auto drawn = std::chrono::steady_clock::now();
    SondrelSize bitmapSize{};
    const uint32_t* bits = ShownBits(visualization, cycle, guard, now, &bitmapSize);
    std::vector<uint32_t> pixels = writer.TakeBuffer();
    if (bits) {
      pixels.assign(bits,
                    bits + static_cast<size_t>(bitmapSize.cx) * static_cast<size_t>(bitmapSize.cy));
    } else {
      pixels.clear();  // nothing drawn yet: black
    }
    const auto rendered = std::chrono::steady_clock::now();
    renderSeconds += driver.DrawSeconds() + std::chrono::duration<double>(rendered - drawn).count();
    if (!writer.Push(std::move(pixels), bitmapSize.cx, bitmapSize.cy)) break;
    ++done;
    const double elapsed = std::chrono::duration<double>(rendered - begun).count();
    const double rate = elapsed > 0 ? static_cast<double>(done) / elapsed : 0;
    if (tty && (done == frames || rendered - shown >= std::chrono::milliseconds(100))) {
      shown = rendered;
      ShowVideoProgress(done, frames, rate);
    } else if (!tty && frames >= 100 && done % (frames / 10) == 0) {
      std::fprintf(stderr, "kxvtool: render: frame %ld of %ld\n", done, frames);
    }
  }
  const bool finished = writer.Finish(&error);
  if (tty) std::fprintf(stderr, "\n");
  if (!finished) return Failure(kCommand, error);
  const double total =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
  std::printf(
      "%ld frames of %dx%d at %g fps (%.2f s of video, rendered at %dx%d) in %s with %s "
      "and %s: %.1f s, %.1f frames per second; rendering %.3f ms per frame, encoding "
      "%.3f ms per frame beside it\n",
      done, width, height, fps, static_cast<double>(done) / fps, rect.right, rect.bottom, job.path,
      writer.EncoderName().c_str(), writer.SoundCodec().c_str(), total,
      total > 0 ? static_cast<double>(done) / total : 0.0,
      done ? renderSeconds * 1000 / static_cast<double>(done) : 0.0,
      done ? writer.EncodeSeconds() * 1000 / static_cast<double>(done) : 0.0);
  return 0;
}

// What the command line asks for.
struct RenderOptions {
  const char* file = nullptr;
  const char* audio = nullptr;
  const char* raw = nullptr;
  int32_t width = 640, height = 480;
  long frames = 120;
  double fps = 60;
  std::string out = "./frames";
  bool png = true;
  bool writeFrames = true;
  double seconds = 0;  // 0: no time limit
  bool showFps = false;
  bool clean = false;
  bool flashGuard = true;
  long quality = 0;  // 0: render at the window size
  long threads = 1;  // render threads; 0: one per core
  bool profile = false;
  bool help = false;
  VideoJob video;
  // --cycle: the folder and its visualization files; --every in seconds
  // (0: the display's cycle period); the transition, -1 for the display's.
  const char* cycleFolder = nullptr;
  std::vector<std::string> cycleFiles;
  double every = 0;
  long transitionMs = -1;
  long transitionStyle = -1;
  std::vector<std::string> named;  // the options given, for what --video does not take
};

// The style --transition-style names, -1 for a name it does not know.
int32_t TransitionStyleNamed(std::string_view name) {
  if (name == "fade") return Transition::kCrossFade;
  if (name == "wipe") return Transition::kWipe;
  if (name == "zoom") return Transition::kZoom;
  if (name == "random") return Transition::kRandomStyle;
  return -1;
}

// Every visualization file below `folder`, in any depth, as the display's
// folder script takes them (".kxv" or ".milk" in any case, regular files
// only), in the byte order of their paths so that a run does not depend on
// the order the file system lists them in.
std::vector<std::string> CycleFiles(const std::string& folder) {
  std::vector<std::string> files;
  for (std::string& path : ListFilesRecursive(folder)) {
    if (!HasExtension(path, "kxv") && !HasExtension(path, "milk")) continue;
    FileInfo info{};
    if (FindFile(path, &info) && info.isRegular) files.push_back(std::move(path));
  }
  std::sort(files.begin(), files.end());
  return files;
}

// Fills in what --cycle leaves to the display's settings and lists the
// folder's files; false with a usage message when there is nothing to cycle.
bool CycleOptionsFit(RenderOptions& o, std::string* usage) {
  const std::string folder = o.cycleFolder;
  FileInfo info{};
  if (folder.empty() || !FindFile(folder, &info) || !info.isFolder) {
    *usage = "--cycle " + Printable(folder) + ": not a folder";
    return false;
  }
  o.cycleFiles = CycleFiles(folder);
  if (o.cycleFiles.empty()) {
    *usage =
        "--cycle " + Printable(folder) + ": no visualization files (.kxv, .milk) in it or below";
    return false;
  }
  if (o.every <= 0) {
    const int32_t ms =
        ReadDisplayNumber(DisplaySettings::kScriptCycleMs, DisplaySettings::kDefaultScriptCycleMs);
    o.every = (ms > 0 ? ms : DisplaySettings::kDefaultScriptCycleMs) / 1000.0;
  }
  if (o.transitionMs < 0) {
    o.transitionMs = std::clamp<int32_t>(
        ReadDisplayNumber(DisplaySettings::kTransitionMs, DisplaySettings::kDefaultTransitionMs), 0,
        Transition::kMaximumMs);
  }
  if (o.transitionStyle < 0) {
    o.transitionStyle = ReadDisplayNumber(DisplaySettings::kTransitionStyle,
                                          DisplaySettings::kDefaultTransitionStyle);
  }
  return true;
}

// Takes an option that stands alone; false when `arg` is not one.
bool TakeRenderFlag(const std::string& arg, RenderOptions& o) {
  if (arg == "--synth") {
    o.audio = o.raw = nullptr;
  } else if (arg == "--show-fps") {
    o.showFps = true;
  } else if (arg == "--clean") {
    o.clean = true;
  } else if (arg == "--no-flash-guard") {
    o.flashGuard = false;
  } else if (arg == "--profile") {
    o.profile = true;
  } else {
    return false;
  }
  return true;
}

// Takes an option with its value; false with a usage message when the
// value is wrong or the option unknown.
bool TakeRenderOption(const std::string& arg, const char* value, RenderOptions& o,
                      std::string* usage) {
  if (arg == "--audio") {
    o.audio = value;
    o.raw = nullptr;
  } else if (arg == "--raw") {
    o.raw = value;
    o.audio = nullptr;
  } else if (arg == "--size") {
    if (!ParseFrameSize(value, &o.width, &o.height)) {
      *usage = "--size takes WxH, for example 640x480";
      return false;
    }
  } else if (arg == "--frames") {
    if (!ParseInteger(value, 1, 10000000, &o.frames)) {
      *usage = "--frames takes a count from 1";
      return false;
    }
  } else if (arg == "--fps") {
    if (!ParseNumber(value, kMinFps, kMaxFps, &o.fps)) {
      *usage = "--fps takes a rate from 1 to 1000";
      return false;
    }
  } else if (arg == "--out") {
    o.out = value;
  } else if (arg == "--video") {
    o.video.path = value;
  } else if (arg == "--format") {
    if (std::strcmp(value, "png") != 0 && std::strcmp(value, "bmp") != 0 &&
        std::strcmp(value, "none") != 0) {
      *usage = "--format takes png, bmp or none";
      return false;
    }
    o.png = std::strcmp(value, "png") == 0;
    o.writeFrames = std::strcmp(value, "none") != 0;
  } else if (arg == "--seconds") {
    if (!ParseNumber(value, kMinSeconds, kMaxSeconds, &o.seconds)) {
      *usage = "--seconds takes a time from 0.001 to 1000000";
      return false;
    }
  } else if (arg == "--threads") {
    if (!ParseInteger(value, 0, RenderThreads::kMaxThreads, &o.threads)) {
      *usage = "--threads takes 0 (one per core) to " + std::to_string(RenderThreads::kMaxThreads);
      return false;
    }
  } else if (arg == "--cycle") {
    o.cycleFolder = value;
  } else if (arg == "--every") {
    if (!ParseNumber(value, kMinSeconds, kMaxSeconds, &o.every)) {
      *usage = std::string("--every takes seconds above 0 (0.001 to 1000000), not '") + value + "'";
      return false;
    }
  } else if (arg == "--transition") {
    if (!ParseInteger(value, 0, Transition::kMaximumMs, &o.transitionMs)) {
      *usage =
          "--transition takes milliseconds from 0 to " + std::to_string(Transition::kMaximumMs);
      return false;
    }
  } else if (arg == "--transition-style") {
    o.transitionStyle = TransitionStyleNamed(value);
    if (o.transitionStyle < 0) {
      *usage = "--transition-style takes fade, wipe, zoom or random";
      return false;
    }
  } else if (arg == "--quality") {
    if (!ParseInteger(value, kLowestQuality, kBestQuality, &o.quality)) {
      *usage = "--quality takes 1 to 5";
      return false;
    }
  } else {
    *usage = "unknown option " + arg;
    return false;
  }
  return true;
}

// Checks the options against each other once all are read, and settles
// the FILE to render; false with a usage message.
bool RenderOptionsFit(RenderOptions& o, std::string* usage) {
  if (o.cycleFolder) {
    if (o.file) {
      *usage = std::string(
                   "--cycle renders the files of a folder in place of FILE; give one or "
                   "the other, not both (FILE: ") +
               Printable(o.file) + ")";
      return false;
    }
    if (!CycleOptionsFit(o, usage)) return false;
    o.file = o.cycleFiles.front().c_str();
  } else {
    for (const char* option : {"--every", "--transition", "--transition-style"}) {
      if (std::find(o.named.begin(), o.named.end(), option) != o.named.end()) {
        *usage = std::string(option) + " goes with --cycle FOLDER";
        return false;
      }
    }
  }
  if (!o.file) {
    *usage = "no FILE to render";
    return false;
  }
  if (o.video.path) {
    *usage = VideoOptionError(o.video, o.named, o.file, o.audio, o.raw, o.width, o.height);
    if (!usage->empty()) return false;
  }
  o.writeFrames = o.writeFrames && !o.video.path;
  return true;
}

// Reads the command line into `options`; a usage message on failure.
bool ParseRenderOptions(int argc, char** argv, RenderOptions* options, std::string* usage) {
  RenderOptions& o = *options;
  for (int i = 0; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--", 0) == 0) o.named.push_back(arg);
    if (arg == "--help" || arg == "-h") {
      o.help = true;
      return true;
    }
    if (TakeRenderFlag(arg, o)) continue;
    if (arg.rfind("--", 0) == 0) {
      if (i + 1 >= argc) {
        *usage = arg + " needs a value";
        return false;
      }
      if (!TakeRenderOption(arg, argv[++i], o, usage)) return false;
      continue;
    }
    if (o.file) {
      *usage = "more than one FILE";
      return false;
    }
    o.file = argv[i];
  }
  return RenderOptionsFit(o, usage);
}

// The music the frames follow: raw portal blocks, an audio file or the
// built-in signal. Null, with the tool's failure already reported in
// `*failure`, when the input cannot be read.
std::unique_ptr<PlaySource> OpenPlaySource(RenderOptions& o, int* failure) {
  std::string error;
  if (o.raw) {
    std::vector<uint8_t> data;
    if (!CheckInputFile(o.raw, &error) || !ReadWholeFile(o.raw, &data, &error)) {
      *failure = Failure(o.raw, error);
      return nullptr;
    }
    if (data.size() % sizeof(PlayDataPortal) != 0) {
      *failure = Failure(
          o.raw, "size " + std::to_string(data.size()) + " is not a multiple of 2048 bytes");
      return nullptr;
    }
    return MakeRawSource(std::move(data));
  }
  if (!o.audio) return MakeSynthSource(kSynthRate, o.fps);
  std::vector<int16_t> samples;
  int channels = kSynthChannels, rate = kSynthRate;
  if (!ReadAudio(o.audio, &samples, &channels, &rate, &error)) {
    *failure = Failure(o.audio, "cannot read audio: " + error);
    return nullptr;
  }
  if (o.video.path) o.video.TakeSong(samples, channels, rate);
  return MakeAudioSource(std::move(samples), channels, rate, o.fps);
}

// Whether `name` is one that the frame loop writes: "frame-", the frame's
// number from 1 in at least five digits, ".png" or ".bmp", in that case.
bool IsFrameName(const std::string& name) {
  constexpr std::string_view kPrefix = "frame-";
  constexpr size_t kExtension = 4;  // ".png", ".bmp"
  constexpr size_t kMinDigits = 5;
  if (name.size() < kPrefix.size() + kMinDigits + kExtension || !name.starts_with(kPrefix)) {
    return false;
  }
  const std::string_view extension = std::string_view(name).substr(name.size() - kExtension);
  if (extension != ".png" && extension != ".bmp") return false;
  const std::string_view digits =
      std::string_view(name).substr(kPrefix.size(), name.size() - kPrefix.size() - kExtension);
  if (digits.find_first_not_of("0123456789") != std::string_view::npos) return false;
  // Wider than five digits only as far as the number needs; never 0.
  if (digits.size() > kMinDigits && digits.front() == '0') return false;
  return digits.find_first_not_of('0') != std::string_view::npos;
}

// Makes the frame folder and deals with frames of an earlier run in it
// (they would mix with this run's without a word): removed with --clean,
// reported otherwise. 0, or the tool's failure.
int PrepareFrameFolder(const RenderOptions& o) {
  if (o.out.empty()) return Failure(kCommand, "--out: the folder name is empty");
  errno = 0;
  if (!CreateFolders(o.out, 0755)) {
    return Failure(o.out, std::string("cannot create the folder: ") +
                              (errno != 0 && errno != EEXIST ? std::strerror(errno)
                                                             : "something else is there"));
  }
  std::vector<std::string> earlier;
  for (std::string& path : ListFiles(o.out, "frame-*")) {
    if (IsFrameName(path.substr(path.rfind('/') + 1))) earlier.push_back(std::move(path));
  }
  if (earlier.empty()) return 0;
  if (!o.clean) {
    std::fprintf(stderr,
                 "kxvtool: render: %s holds %zu frames of an earlier run; they stay "
                 "(--clean removes them)\n",
                 o.out.c_str(), earlier.size());
    return 0;
  }
  for (const std::string& path : earlier) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
      return Failure(path, std::string("cannot be removed: ") + std::strerror(errno));
    }
  }
  return 0;
}

// What the frame loop counted.
struct FrameLoopResult {
  int result = 0;
  long written = 0;
  long failed = 0;         // frames that drew no layer
  long failedReloads = 0;  // changes of the file that did not load
  double renderSeconds = 0;
};

// Draws the frames on simulated time and writes each as the display shows it.
FrameLoopResult RenderFrames(const RenderOptions& o, FrameDriver& driver, const PixelRect& rect,
                             FlashGuard* guard, Cycle* cycle) {
  FrameLoopResult loop;
  const bool tty = isatty(STDERR_FILENO) != 0;
  Visualization& visualization = driver.GetVisualization();
  // A cycle's load that fails is said by the cycle, not as a reload.
  if (cycle) {
    driver.SetBeforeDraw([cycle, &visualization, &loop](uint64_t k, uint32_t now) {
      if (cycle->Before(k, now, visualization)) {
        loop.failedReloads = static_cast<long>(visualization.FailedLoads());
      }
    });
  }
  const auto begun = std::chrono::steady_clock::now();
  for (long k = 0; k < o.frames; ++k) {
    if (o.seconds > 0 &&
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count() >=
            o.seconds) {
      break;
    }
    if (driver.Render(static_cast<uint64_t>(k), rect, o.showFps ? 1 : 0) != 0) ++loop.failed;
    loop.renderSeconds += driver.DrawSeconds();
    const uint32_t now = driver.Now();
    if (const auto failedLoads = static_cast<long>(visualization.FailedLoads());
        failedLoads != loop.failedReloads) {
      loop.failedReloads = failedLoads;
      std::fprintf(stderr, "%skxvtool: render: %s: reload failed: %s\n", tty ? "\n" : "",
                   Printable(visualization.Path()).c_str(),
                   Printable(visualization.LoadError()).c_str());
    }

    if (!o.writeFrames) {
      ++loop.written;
      continue;
    }
    SondrelSize bitmapSize{};
    const uint32_t* bits = ShownBits(visualization, cycle, guard, now, &bitmapSize);
    std::vector<uint32_t> shown;
    if (bits) {
      shown = ShownFrame(bits, bitmapSize.cx, bitmapSize.cy, o.width, o.height);
    } else {
      shown.assign(static_cast<size_t>(o.width) * o.height, 0);  // nothing drawn yet: black
    }
    char name[32];
    std::snprintf(name, sizeof name, "/frame-%05ld.%s", k + 1, o.png ? "png" : "bmp");
    const std::string path = o.out + name;
    std::string error;
    if (!(o.png ? WritePng(path, shown, o.width, o.height, &error)
                : WriteBmp(path, shown, o.width, o.height, &error))) {
      loop.result = Failure(path, error);
      break;
    }
    ++loop.written;
    if (tty) {
      std::fprintf(stderr, "\rkxvtool: render: frame %ld of %ld", k + 1, o.frames);
    } else if (o.frames >= 100 && (k + 1) % (o.frames / 10) == 0) {
      std::fprintf(stderr, "kxvtool: render: frame %ld of %ld\n", k + 1, o.frames);
    }
  }
  if (tty) std::fprintf(stderr, "\n");
  driver.SetBeforeDraw({});  // the hook holds `loop`, which goes now
  return loop;
}

// Loads the visualization to render: 0, or the tool's failure, said.
int LoadToRender(Visualization& visualization, const char* file) {
  if (visualization.Load(file) != 0) {
    // A song or a picture given by mistake: say what it is not before the
    // parser's detail.
    if (visualization.LoadFoundNoVisualization()) {
      return Failure(file,
                     "not a visualization file (" + Printable(visualization.LoadError()) + ")");
    }
    return Failure(file, Printable(visualization.LoadError()));
  }
  if (TreeLeavesOutShaders(visualization.RootList())) {
    std::fprintf(stderr, "kxvtool: %s: the preset's pixel shaders are left out\n",
                 Printable(file).c_str());
  }
  return 0;
}

// Layers over the display's time limit are stopped, and said on stderr (on a
// line of its own when stderr is a terminal, which shows the progress).
void SayWhenLayersStop(Visualization& visualization) {
  const bool tty = isatty(STDERR_FILENO) != 0;
  visualization.SetLayerTimeLimitMs(LayerTimeLimitMs());
  visualization.SetIsolationObserver([tty](Layer& layer) {
    std::fprintf(stderr, "%skxvtool: render: layer %s (%s) stopped: %s\n", tty ? "\n" : "",
                 LayerPath(layer).c_str(), LayerName(layer).c_str(),
                 Printable(layer.IsolationReason()).c_str());
  });
}

}  // namespace

int RunRender(int argc, char** argv) {
  RenderOptions o;
  std::string usage;
  if (!ParseRenderOptions(argc, argv, &o, &usage)) return UsageError(kCommand, usage);
  if (o.help) {
    PrintHelp();
    return 0;
  }
  std::string why;
  if (!CheckInputFile(o.file, &why)) return Failure(o.file, why);
  int failure = 0;
  std::unique_ptr<PlaySource> source = OpenPlaySource(o, &failure);
  if (!source) return failure;
  if (o.writeFrames) {
    if (const int prepared = PrepareFrameFolder(o); prepared != 0) return prepared;
  }

  // The song's fields, as the player describes what it plays.
  const TrackInfo track = RunTrackInfo(o.audio, o.raw);
  o.video.track = track;
  FrameDriver driver;
  if (!driver.Start(std::move(source), o.fps, track, &why)) {
    return Failure(kCommand, "shared memory: " + why);
  }
  Visualization& visualization = driver.GetVisualization();
  visualization.SetRenderThreads(static_cast<int32_t>(o.threads));
  if (const int loaded = LoadToRender(visualization, o.file); loaded != 0) return loaded;

  const RenderSize size = o.quality
                              ? RenderSizeFor(o.width, o.height, static_cast<int32_t>(o.quality))
                              : RenderSize{o.width, o.height};
  const PixelRect rect{0, 0, size.width, size.height};
  SayWhenLayersStop(visualization);
  long reloads = 0;
  visualization.SetLoadObserver([&reloads] { ++reloads; });
  FlashGuard guard;
  FlashGuard* shownThrough = o.flashGuard ? &guard : nullptr;
  std::unique_ptr<Cycle> cycle;
  if (o.cycleFolder) {
    cycle =
        std::make_unique<Cycle>(o.cycleFiles, o.every, o.fps, static_cast<int32_t>(o.transitionMs),
                                static_cast<int32_t>(o.transitionStyle));
    std::printf("cycling %zu visualizations of %s, %g s each, %ld ms transitions\n",
                o.cycleFiles.size(), Printable(o.cycleFolder).c_str(), o.every, o.transitionMs);
  }
  if (o.video.path) {
    const int result = RenderVideo(o.video, driver, rect, o.width, o.height, o.fps, o.seconds,
                                   o.showFps, shownThrough, cycle.get());
    if (result == 0 && o.profile) PrintProfile(visualization.RootList());
    return result;
  }
  const FrameLoopResult loop = RenderFrames(o, driver, rect, shownThrough, cycle.get());
  if (loop.result != 0) return loop.result;
  std::printf("%ld frames of %dx%d (rendered at %dx%d)%s%s, %.3f ms per frame\n", loop.written,
              o.width, o.height, size.width, size.height, o.writeFrames ? " in " : "",
              o.writeFrames ? o.out.c_str() : "",
              loop.written ? loop.renderSeconds * 1000 / static_cast<double>(loop.written) : 0.0);
  if (o.seconds > 0 || loop.failedReloads > 0 || loop.failed > 0) {
    std::printf("%ld reloads, %ld failed reloads, %ld failed frames\n", reloads, loop.failedReloads,
                loop.failed);
  }
  if (o.profile) PrintProfile(visualization.RootList());
  return 0;
}

}  // namespace sondrel::kxvtool
