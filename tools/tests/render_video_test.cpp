// kxvtool render --video: the file it writes decodes back with the frames,
// size, colours and sound asked for; failures leave neither the file nor its
// temporary behind.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/file.h"
#include "platform/tests/temp_folder.h"
#include "tools/tests/kxvtool_runner.h"

namespace sondrel {
namespace {

namespace fs = std::filesystem;
using testing::RunKxvtool;
using testing::ToolRun;

// What a video file holds, as a player reading it back sees it.
struct Decoded {
  std::string error;  // empty when the file opened and decoded
  std::string videoCodec;
  int width = 0;
  int height = 0;
  long frames = 0;  // decoded video frames
  std::string audioCodec;
  int audioRate = 0;
  int audioChannels = 0;
  double audioSeconds = 0;
  // RGB of the first frame's top-left and bottom-left pixels.
  uint8_t top[3] = {};
  uint8_t bottom[3] = {};
};

Decoded Decode(const std::string& path) {
  Decoded result;
  AVFormatContext* format = nullptr;
  if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) {
    result.error = "cannot open " + path;
    return result;
  }
  avformat_find_stream_info(format, nullptr);
  int videoIndex = -1;
  AVCodecContext* decoder = nullptr;
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    const AVStream* stream = format->streams[i];
    const AVCodecParameters* par = stream->codecpar;
    if (par->codec_type == AVMEDIA_TYPE_VIDEO && videoIndex < 0) {
      videoIndex = static_cast<int>(i);
      result.videoCodec = avcodec_get_name(par->codec_id);
      result.width = par->width;
      result.height = par->height;
      const AVCodec* codec = avcodec_find_decoder(par->codec_id);
      decoder = codec ? avcodec_alloc_context3(codec) : nullptr;
      if (!decoder || avcodec_parameters_to_context(decoder, par) < 0 ||
          avcodec_open2(decoder, codec, nullptr) < 0) {
        result.error = "no decoder for " + result.videoCodec;
      }
    } else if (par->codec_type == AVMEDIA_TYPE_AUDIO) {
      result.audioCodec = avcodec_get_name(par->codec_id);
      result.audioRate = par->sample_rate;
      result.audioChannels = par->ch_layout.nb_channels;
      result.audioSeconds = static_cast<double>(stream->duration) * av_q2d(stream->time_base);
    }
  }
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  auto receive = [&] {
    while (avcodec_receive_frame(decoder, frame) >= 0) {
      if (result.frames++ == 0) {
        // The first frame as RGB, to see that colours and rows came through.
        std::vector<uint8_t> rgb(static_cast<size_t>(frame->width) * frame->height * 3);
        SwsContext* sws = sws_getContext(
            frame->width, frame->height, static_cast<AVPixelFormat>(frame->format), frame->width,
            frame->height, AV_PIX_FMT_RGB24, SWS_POINT, nullptr, nullptr, nullptr);
        uint8_t* planes[1] = {rgb.data()};
        const int strides[1] = {frame->width * 3};
        sws_scale(sws, frame->data, frame->linesize, 0, frame->height, planes, strides);
        sws_freeContext(sws);
        const size_t last = static_cast<size_t>(frame->height - 1) * frame->width * 3;
        for (int c = 0; c < 3; ++c) {
          result.top[c] = rgb[static_cast<size_t>(c)];
          result.bottom[c] = rgb[last + static_cast<size_t>(c)];
        }
      }
      av_frame_unref(frame);
    }
  };
  while (result.error.empty() && decoder && av_read_frame(format, packet) >= 0) {
    if (packet->stream_index == videoIndex && avcodec_send_packet(decoder, packet) < 0) {
      result.error = "a video packet does not decode";
    }
    av_packet_unref(packet);
    receive();
  }
  if (decoder && result.error.empty()) {
    avcodec_send_packet(decoder, nullptr);
    receive();
  }
  if (videoIndex < 0) result.error = "no video stream";
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&decoder);
  avformat_close_input(&format);
  return result;
}

class RenderVideoTest : public ::testing::Test {
 protected:
  // A 16-bit PCM WAV file of `seconds` of a 440 Hz tone.
  std::string WriteWav(const std::string& name, int channels, int rate, double seconds) {
    std::string bytes;
    auto put = [&bytes](uint32_t value, int size) {
      for (int i = 0; i < size; ++i) bytes += static_cast<char>(value >> (8 * i) & 0xFF);
    };
    const auto frames = static_cast<uint32_t>(seconds * rate);
    const uint32_t dataBytes = frames * static_cast<uint32_t>(channels) * 2;
    bytes += "RIFF";
    put(36 + dataBytes, 4);
    bytes += "WAVEfmt ";
    put(16, 4);
    put(1, 2);
    put(static_cast<uint32_t>(channels), 2);
    put(static_cast<uint32_t>(rate), 4);
    put(static_cast<uint32_t>(rate * channels * 2), 4);
    put(static_cast<uint32_t>(channels * 2), 2);
    put(16, 2);
    bytes += "data";
    put(dataBytes, 4);
    for (uint32_t i = 0; i < frames; ++i) {
      const auto v = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440 * i / rate));
      for (int c = 0; c < channels; ++c) put(static_cast<uint16_t>(v), 2);
    }
    return temp_.Write(name, bytes);
  }

  // Nothing but `keep` in the folder: no temporary file left behind.
  void ExpectOnly(const std::vector<std::string>& keep) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(temp_.Path())) {
      names.push_back(entry.path().filename().string());
    }
    for (const std::string& name : names) {
      EXPECT_NE(std::find(keep.begin(), keep.end(), name), keep.end()) << "left behind: " << name;
    }
  }

  testing::TempFolder temp_{"kxvtool-video"};
  const std::string empty_ =
      temp_.Write("empty.kxv", "<KXV Version=\"1.0\">\r\n<Layer>\r\n</Layer>\r\n</KXV>\r\n");
  // The top half yellow (red and green, little blue), the bottom half black.
  const std::string halves_ = temp_.Write(
      "halves.kxv",
      "<KXV Version=\"1.0\">\r\n<Layer>\r\n<Properties>\r\n<OnEquation>on=1</OnEquation>\r\n"
      "<ClearEachFrame>1</ClearEachFrame>\r\n<OutputMode>0</OutputMode>\r\n"
      "<Rectangle>0,0,1,0.5</Rectangle>\r\n</Properties>\r\n"
      "<Component GUID=\"{94C0A6D8-3E5B-4F72-8D1A-B6E2F4C9057E}\" Name=\"Clear Screen\">\r\n"
      "<Properties>\r\n<OnEquation>on=1</OnEquation>\r\n<Color>0xE0E020</Color>\r\n"
      "</Properties>\r\n</Component>\r\n</Layer>\r\n</KXV>\r\n");
};

// Length, frame count and sound for the test signal and for songs: the
// whole song, part of it, the signal's default 10 s, a rate that is not a
// whole number, and a mono song at a rate AAC players do not all take.
TEST_F(RenderVideoTest, DecodesWithTheFramesAndSoundAsked) {
  const std::string song = WriteWav("song.wav", 1, 22050, 1.5);
  const std::string stereo = WriteWav("stereo.wav", 2, 48000, 1.0);
  // Channels that no named layout has are mixed down to stereo as well.
  const std::string many = WriteWav("many.wav", 64, 44100, 0.5);
  const std::string six = WriteWav("six.wav", 6, 44100, 0.5);
  struct Case {
    std::vector<std::string> args;
    long frames;
    double seconds;
    int audioRate;
  };
  const Case cases[] = {
      {{"--seconds", "1", "--fps", "24"}, 24, 1.0, 44100},
      {{"--fps", "5"}, 50, 10.0, 44100},
      {{"--seconds", "1", "--fps", "29.97"}, 30, 30 / 29.97, 44100},
      {{"--audio", song, "--fps", "10"}, 15, 1.5, 48000},
      {{"--audio", song, "--fps", "10", "--seconds", "0.5"}, 5, 0.5, 48000},
      {{"--audio", stereo, "--fps", "25", "--seconds", "9"}, 25, 1.0, 48000},
      {{"--audio", many, "--fps", "10"}, 5, 0.5, 44100},
      {{"--audio", six, "--fps", "10"}, 5, 0.5, 44100},
  };
  for (const Case& c : cases) {
    std::string label;
    for (const std::string& arg : c.args) label += arg + " ";
    SCOPED_TRACE(label);
    const std::string out = temp_.File("out.mp4");
    std::vector<std::string> args = {"render", empty_, "--video", out, "--size", "160x120"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ToolRun run = RunKxvtool(args);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find(std::to_string(c.frames) + " frames of 160x120"), std::string::npos)
        << run.out;
    const Decoded video = Decode(out);
    ASSERT_EQ(video.error, "");
    EXPECT_EQ(video.videoCodec, "h264");
    EXPECT_EQ(video.width, 160);
    EXPECT_EQ(video.height, 120);
    EXPECT_EQ(video.frames, c.frames);
    EXPECT_EQ(video.audioCodec, "aac");
    EXPECT_EQ(video.audioRate, c.audioRate);
    EXPECT_EQ(video.audioChannels, 2);
    const double fps =
        std::stod(c.args[std::find(c.args.begin(), c.args.end(), "--fps") - c.args.begin() + 1]);
    EXPECT_NEAR(video.audioSeconds, c.seconds, 1 / fps);
    ExpectOnly(
        {"empty.kxv", "halves.kxv", "song.wav", "stereo.wav", "many.wav", "six.wav", "out.mp4"});
    fs::remove(out);
  }
}

// The picture is the frame as drawn: rows the right way up, red and blue in
// their places, at the size asked also when rendered smaller (--quality).
TEST_F(RenderVideoTest, ShowsTheFrameAsDrawn) {
  for (const char* quality : {"", "3"}) {
    SCOPED_TRACE(quality);
    const std::string out = temp_.File("halves.mkv");
    std::vector<std::string> args = {"render", halves_,     "--video", out,     "--size",
                                     "64x48",  "--seconds", "0.2",     "--fps", "10"};
    if (*quality) args.insert(args.end(), {"--quality", quality});
    const ToolRun run = RunKxvtool(args);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const Decoded video = Decode(out);
    ASSERT_EQ(video.error, "");
    EXPECT_EQ(video.width, 64);
    EXPECT_EQ(video.height, 48);
    EXPECT_EQ(video.frames, 2);
    const int top[3] = {0xE0, 0xE0, 0x20};
    for (int c = 0; c < 3; ++c) {
      EXPECT_NEAR(video.top[c], top[c], 12) << "channel " << c;
      EXPECT_NEAR(video.bottom[c], 0, 12) << "channel " << c;
    }
  }
}

// A symbolic link is written through and stays a link; folders, pipes and
// devices are refused before anything is rendered.
TEST_F(RenderVideoTest, WritesThroughLinksAndRefusesWhatIsNoFile) {
  const std::string target = temp_.Write("target.mp4", "old");
  const std::string link = temp_.File("link.mp4");
  ASSERT_EQ(::symlink("target.mp4", link.c_str()), 0);
  ToolRun run = RunKxvtool(
      {"render", empty_, "--video", link, "--size", "32x32", "--seconds", "0.1", "--fps", "10"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(Decode(target).frames, 1);

  const std::string fifo = temp_.File("fifo.mp4");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string folder = temp_.File("folder.mp4");
  fs::create_directory(folder);
  for (const std::string& out : {fifo, folder}) {
    SCOPED_TRACE(out);
    run = RunKxvtool({"render", empty_, "--video", out, "--size", "32x32", "--seconds", "0.1"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find(out + ": not a regular file"), std::string::npos) << run.err;
  }
  // A device has no name of a video kind: refused before it is opened.
  run =
      RunKxvtool({"render", empty_, "--video", "/dev/null", "--size", "32x32", "--seconds", "0.1"});
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_NE(run.err.find("/dev/null: not a kind of video"), std::string::npos) << run.err;
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_TRUE(fs::is_empty(folder));
  ExpectOnly({"empty.kxv", "halves.kxv", "target.mp4", "link.mp4", "fifo.mp4", "folder.mp4"});
}

// A folder that cannot exist (its parent is a file), an unwritable folder
// and a write that fails halfway (the file-size limit, as a full disk would):
// exit 1 with the reason, and no file nor temporary file left.
TEST_F(RenderVideoTest, WriteErrorsLeaveNothingBehind) {
  const std::string file = temp_.Write("file", "x");
  ToolRun run = RunKxvtool(
      {"render", empty_, "--video", file + "/out.mp4", "--size", "32x32", "--seconds", "0.1"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("Not a directory"), std::string::npos) << run.err;

  if (::geteuid() != 0) {  // root writes anywhere
    const std::string locked = temp_.File("locked");
    fs::create_directory(locked);
    ::chmod(locked.c_str(), 0500);
    run = RunKxvtool(
        {"render", empty_, "--video", locked + "/out.mp4", "--size", "32x32", "--seconds", "0.1"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("Permission denied"), std::string::npos) << run.err;
    EXPECT_TRUE(fs::is_empty(locked));
    ::chmod(locked.c_str(), 0700);
  }

  const std::string out = temp_.File("limited.mp4");
  const std::string err = temp_.File("err.txt");
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    rlimit limit{16384, 16384};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    const int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, STDERR_FILENO);
    const std::string tool = testing::KxvtoolPath();
    ::execl(tool.c_str(), tool.c_str(), "render", halves_.c_str(), "--video", out.c_str(), "--size",
            "320x240", "--seconds", "3", "--fps", "30", nullptr);
    _exit(127);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 1);
  const std::string said = testing::TempFolder::Read(err);
  EXPECT_NE(said.find("kxvtool: render: " + out + ": cannot write the video: File too large"),
            std::string::npos)
      << said;
  ExpectOnly({"empty.kxv", "halves.kxv", "file", "locked", "err.txt"});
}

// Ended by a signal while it renders, the run takes its temporary file along.
TEST_F(RenderVideoTest, SignalRemovesTheTemporaryFile) {
  for (int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal);
    const std::string tool = testing::KxvtoolPath();
    const std::string out = temp_.File("long.mp4");
    std::vector<std::string> args = {tool,     "render", halves_,     "--video", out,
                                     "--size", "64x64",  "--seconds", "100000"};
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, tool.c_str(), nullptr, nullptr, argv.data(), environ), 0);
    // Wait until the temporary file has something in it: the run is encoding.
    bool writing = false;
    for (int i = 0; i < 3000 && !writing; ++i) {
      for (const std::string& path : ListFiles(temp_.Path(), "long.mp4.tmp-*")) {
        writing = writing || fs::file_size(path) > 0;
      }
      if (!writing) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(writing);
    ::kill(pid, signal);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), signal);
    ExpectOnly({"empty.kxv", "halves.kxv"});
  }
}

// Values and options that do not go with --video are usage errors, and no
// file is made.
TEST_F(RenderVideoTest, RefusesOptionsThatDoNotFit) {
  const std::string out = temp_.File("never.mp4");
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"--size", "161x120"}, "--video needs an even width and height"},
      {{"--size", "160x7"}, "--video needs an even width and height"},
      {{"--size", "0x120"}, "--size takes WxH"},
      {{"--format", "png"}, "--video does not take --format"},
      {{"--frames", "10"}, "--video does not take --frames"},
      {{"--out", "frames"}, "--video does not take --out"},
      {{"--clean"}, "--video does not take --clean"},
      {{"--raw", empty_}, "--video takes its sound from --audio or the test signal"},
  };
  // The output naming an input, directly or through a link, would lose it.
  const std::string song = WriteWav("song.wav", 1, 22050, 0.1);
  const std::string link = temp_.File("song-link.mp4");
  ASSERT_EQ(::symlink("song.wav", link.c_str()), 0);
  const Case inputs[] = {
      {{"--audio", song, "--video", song}, "--video " + song + " would replace the input " + song},
      {{"--audio", song, "--video", link}, "--video " + link + " would replace the input " + song},
      {{"--video", empty_}, "--video " + empty_ + " would replace the input " + empty_},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    std::vector<std::string> args = {"render", empty_, "--video", out};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ToolRun run = RunKxvtool(args);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
  }
  for (const Case& c : inputs) {
    SCOPED_TRACE(c.err);
    std::vector<std::string> args = {"render", empty_};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ToolRun run = RunKxvtool(args);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
  }
  EXPECT_EQ(testing::TempFolder::Read(song).substr(0, 4), "RIFF");
  const ToolRun run = RunKxvtool({"render", empty_, "--video"});
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_NE(run.err.find("--video needs a value"), std::string::npos) << run.err;
  ExpectOnly({"empty.kxv", "halves.kxv", "song.wav", "song-link.mp4"});
}

}  // namespace
}  // namespace sondrel
