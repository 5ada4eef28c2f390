#include "tools/kxvtool/video_writer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <utility>

#include "platform/file.h"

namespace sondrel::kxvtool {
namespace {

constexpr int64_t kAudioBitRate = 160000;
constexpr int kAudioChannels = 2;
// Input sample frames resampled in one go.
constexpr int kAudioChunk = 4096;

std::string AvError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

// The temporary file of the video being written, removed when a signal ends
// the run; the signal then goes on to the handler that was there before (the
// one that removes the run's shared blocks, or the default).
constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
constexpr int kCleanupSignalCount = sizeof(kCleanupSignals) / sizeof(kCleanupSignals[0]);
char gTemporaryPath[PATH_MAX];
struct sigaction gPreviousActions[kCleanupSignalCount];

void RemoveTemporaryOnSignal(int signal) {
  const int savedErrno = errno;
  if (gTemporaryPath[0] != '\0') ::unlink(gTemporaryPath);
  for (int i = 0; i < kCleanupSignalCount; ++i) {
    if (kCleanupSignals[i] == signal) ::sigaction(signal, &gPreviousActions[i], nullptr);
  }
  errno = savedErrno;
  ::raise(signal);  // delivered to the previous handler once this one returns
}

bool RemoveTemporaryOnSignals(const std::string& path) {
  if (path.size() >= sizeof gTemporaryPath) return false;
  std::memcpy(gTemporaryPath, path.c_str(), path.size() + 1);
  for (int i = 0; i < kCleanupSignalCount; ++i) {
    struct sigaction action {};
    action.sa_handler = RemoveTemporaryOnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    ::sigaction(kCleanupSignals[i], &action, &gPreviousActions[i]);
  }
  return true;
}

void KeepTemporaryOnSignals() {
  if (gTemporaryPath[0] == '\0') return;
  for (int i = 0; i < kCleanupSignalCount; ++i) {
    ::sigaction(kCleanupSignals[i], &gPreviousActions[i], nullptr);
  }
  gTemporaryPath[0] = '\0';
}

// The rate the file's sound gets: the song's own when AAC players all take
// it, else 48000 Hz.
int OutputRate(int rate) { return rate == 44100 || rate == 48000 ? rate : 48000; }

// The container and codecs a file name asks for; null for none.
struct VideoKind {
  const char* extension;
  const char* container;
  bool webm;  // VP9 and Opus, else H.264 and AAC
};
constexpr VideoKind kVideoKindTable[] = {{"mp4", "mp4", false},
                                         {"mkv", "matroska", false},
                                         {"mov", "mov", false},
                                         {"webm", "webm", true}};

const VideoKind* KindOf(const std::string& path) {
  for (const VideoKind& kind : kVideoKindTable) {
    if (HasExtension(path, kind.extension)) return &kind;
  }
  return nullptr;
}

bool IsHd(int32_t width, int32_t height) { return width >= kHdWidth || height >= kHdHeight; }

// The sample frame at which video frame k is shown: floor(k x rate / fps), in
// integers for whole rates, as the renderer publishes them.
uint64_t SoundOffset(int64_t k, int rate, double fps) {
  const auto frame = static_cast<uint64_t>(k);
  if (fps == std::floor(fps))
    return frame * static_cast<uint64_t>(rate) / static_cast<uint64_t>(fps);
  return static_cast<uint64_t>(std::floor(static_cast<double>(frame) * rate / fps));
}

// Mixes `frames` interleaved sample frames of `channels` channels down to
// stereo in place, at the front of `samples`: the mean of the even channels
// to the left, of the odd ones to the right.
void MixDownToStereo(int16_t* samples, int frames, int channels) {
  for (int i = 0; i < frames; ++i) {
    const int16_t* frame = samples + static_cast<ptrdiff_t>(i) * channels;
    int64_t sums[2] = {0, 0};
    for (int c = 0; c < channels; ++c) sums[c % 2] += frame[c];
    const int64_t left = sums[0] / ((channels + 1) / 2);
    const int64_t right = sums[1] / (channels / 2);
    samples[2 * i] = static_cast<int16_t>(left);
    samples[2 * i + 1] = static_cast<int16_t>(right);
  }
}

}  // namespace

bool IsVideoKind(const std::string& path) { return KindOf(path) != nullptr; }

struct VideoWriter::Impl {
  VideoSettings settings;
  bool downmix = false;  // more channels than any named layout: mixed here
  AtomicFileWriter file;
  AVFormatContext* format = nullptr;
  AVCodecContext* video = nullptr;
  AVCodecContext* audio = nullptr;
  AVStream* videoStream = nullptr;
  AVStream* audioStream = nullptr;
  SwsContext* scaler = nullptr;
  const SwsContext* tunedScaler = nullptr;  // the scaler given the colour matrix
  SwrContext* resampler = nullptr;
  AVAudioFifo* fifo = nullptr;
  AVFrame* picture = nullptr;
  AVFrame* sound = nullptr;
  AVPacket* packet = nullptr;
  uint8_t** resampled = nullptr;  // swr_convert's output planes
  int resampledCapacity = 0;
  std::vector<int16_t> chunk;  // input samples being resampled
  bool fileOpen = false;
  int64_t frames = 0;     // video frames sent to the encoder
  uint64_t soundFed = 0;  // input sample frames given to the resampler
  int64_t soundPts = 0;   // output sample frames sent to the encoder
  std::string encoderName;
  const VideoKind* kind = nullptr;

  ~Impl() { Release(); }

  void Release() {
    if (resampled) av_freep(&resampled[0]);
    av_freep(&resampled);
    av_packet_free(&packet);
    av_frame_free(&sound);
    av_frame_free(&picture);
    if (fifo) av_audio_fifo_free(fifo);
    fifo = nullptr;
    swr_free(&resampler);
    sws_freeContext(scaler);
    scaler = nullptr;
    tunedScaler = nullptr;
    avcodec_free_context(&audio);
    avcodec_free_context(&video);
    if (format) {
      if (fileOpen) avio_closep(&format->pb);
      avformat_free_context(format);
    }
    format = nullptr;
    fileOpen = false;
  }

  bool Fail(const std::string& what, int code, std::string* error) {
    *error = what + ": " + AvError(code);
    return false;
  }

  bool Open(std::string* error);
  bool OpenVideo(std::string* error);
  bool OpenAudio(std::string* error);
  bool EncodeFrame(const uint32_t* pixels, int32_t width, int32_t height, std::string* error);
  bool FeedSound(uint64_t upTo, bool last, std::string* error);
  bool EncodeSound(bool last, std::string* error);
  bool Drain(AVCodecContext* codec, AVStream* stream, std::string* error);
  bool Close(std::string* error);
};

bool VideoWriter::Impl::Open(std::string* error) {
  if (!file.Begin(settings.path)) {
    *error = file.Error();
    return false;
  }
  RemoveTemporaryOnSignals(file.TemporaryPath());
  // The container follows the name the file will have, not the temporary one.
  kind = KindOf(settings.path);
  if (kind == nullptr) {
    *error = settings.path + ": not a kind of video this writes; use " + kVideoKinds;
    return false;
  }
  int result = avformat_alloc_output_context2(&format, nullptr, kind->container, nullptr);
  if (result < 0) return Fail("cannot make the container", result, error);
  if (!OpenVideo(error) || !OpenAudio(error)) return false;
  for (const auto& [key, value] : settings.metadata) {
    if (!value.empty()) av_dict_set(&format->metadata, key.c_str(), value.c_str(), 0);
  }
  // "file:" keeps a colon in the path from being taken for a protocol.
  result = avio_open(&format->pb, ("file:" + file.TemporaryPath()).c_str(), AVIO_FLAG_WRITE);
  if (result < 0) return Fail(file.TemporaryPath(), result, error);
  fileOpen = true;
  result = avformat_write_header(format, nullptr);
  if (result < 0) return Fail(settings.path + ": cannot start the video", result, error);
  picture = av_frame_alloc();
  sound = av_frame_alloc();
  packet = av_packet_alloc();
  fifo = av_audio_fifo_alloc(audio->sample_fmt, kAudioChannels, audio->frame_size * 2);
  if (!picture || !sound || !packet || !fifo) return Fail("video", AVERROR(ENOMEM), error);
  picture->format = video->pix_fmt;
  picture->width = video->width;
  picture->height = video->height;
  result = av_frame_get_buffer(picture, 0);
  if (result < 0) return Fail("video frame", result, error);
  sound->format = audio->sample_fmt;
  sound->sample_rate = audio->sample_rate;
  sound->nb_samples = audio->frame_size;
  result = av_channel_layout_copy(&sound->ch_layout, &audio->ch_layout);
  if (result >= 0) result = av_frame_get_buffer(sound, 0);
  if (result < 0) return Fail("sound frame", result, error);
  return true;
}

bool VideoWriter::Impl::OpenVideo(std::string* error) {
  // x264 where the library has it; FFmpeg has no H.264 encoder of its own, so
  // MPEG-4 part 2 otherwise. WebM takes VP9 from libvpx.
  const AVCodec* codec = nullptr;
  if (kind->webm) {
    codec = avcodec_find_encoder_by_name("libvpx-vp9");
    if (!codec) codec = avcodec_find_encoder(AV_CODEC_ID_VP9);
  } else {
    codec = avcodec_find_encoder_by_name("libx264");
    if (!codec) codec = avcodec_find_encoder(AV_CODEC_ID_H264);
    if (!codec) codec = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
  }
  if (!codec) {
    *error =
        kind->webm ? "no VP9 encoder in this FFmpeg" : "no H.264 or MPEG-4 encoder in this FFmpeg";
    return false;
  }
  encoderName = codec->name;
  video = avcodec_alloc_context3(codec);
  if (!video) return Fail("video encoder", AVERROR(ENOMEM), error);
  const AVRational rate = av_d2q(settings.fps, 100000);
  video->width = settings.width;
  video->height = settings.height;
  video->framerate = rate;
  video->time_base = av_inv_q(rate);
  video->pix_fmt = AV_PIX_FMT_YUV420P;
  video->sample_aspect_ratio = AVRational{1, 1};
  // Into the limited range with BT.709 coefficients for HD and larger, BT.601
  // below (the frame conversion follows): say so, or players guess.
  const bool hd = IsHd(settings.width, settings.height);
  video->colorspace = hd ? AVCOL_SPC_BT709 : AVCOL_SPC_SMPTE170M;
  video->color_primaries = hd ? AVCOL_PRI_BT709 : AVCOL_PRI_SMPTE170M;
  video->color_trc = hd ? AVCOL_TRC_BT709 : AVCOL_TRC_SMPTE170M;
  video->color_range = AVCOL_RANGE_MPEG;
  if (format->oformat->flags & AVFMT_GLOBALHEADER) video->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  AVDictionary* options = nullptr;
  if (encoderName == "libx264") {
    av_dict_set(&options, "crf", std::to_string(settings.crf).c_str(), 0);
    av_dict_set(&options, "preset", settings.preset.c_str(), 0);
  } else if (encoderName == "libvpx-vp9") {
    // Constant quality near x264's at the same number, at a speed for
    // rendering rather than for archives.
    video->bit_rate = 0;
    av_dict_set(&options, "crf", std::to_string(settings.crf + 12).c_str(), 0);
    av_dict_set(&options, "deadline", "realtime", 0);
    av_dict_set(&options, "cpu-used", "8", 0);
    av_dict_set(&options, "row-mt", "1", 0);
  } else {
    video->flags |= AV_CODEC_FLAG_QSCALE;
    video->global_quality = FF_QP2LAMBDA * 3;
  }
  const int result = avcodec_open2(video, codec, &options);
  av_dict_free(&options);
  if (result < 0) return Fail("cannot open the " + encoderName + " encoder", result, error);
  videoStream = avformat_new_stream(format, nullptr);
  if (!videoStream) return Fail("video stream", AVERROR(ENOMEM), error);
  videoStream->time_base = video->time_base;
  videoStream->avg_frame_rate = rate;
  return avcodec_parameters_from_context(videoStream->codecpar, video) >= 0 ||
         Fail("video stream", AVERROR(EINVAL), error);
}

bool VideoWriter::Impl::OpenAudio(std::string* error) {
  const AVCodec* codec =
      kind->webm ? avcodec_find_encoder_by_name("libopus") : avcodec_find_encoder(AV_CODEC_ID_AAC);
  if (kind->webm && !codec) codec = avcodec_find_encoder(AV_CODEC_ID_OPUS);
  if (!codec) {
    *error = kind->webm ? "no Opus encoder in this FFmpeg" : "no AAC encoder in this FFmpeg";
    return false;
  }
  audio = avcodec_alloc_context3(codec);
  if (!audio) return Fail("audio encoder", AVERROR(ENOMEM), error);
  audio->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_FLTP;
  // Opus codes at 48 kHz only.
  audio->sample_rate = kind->webm ? 48000 : OutputRate(settings.rate);
  audio->strict_std_compliance = FF_COMPLIANCE_EXPERIMENTAL;
  audio->bit_rate = kAudioBitRate;
  audio->time_base = AVRational{1, audio->sample_rate};
  AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
  av_channel_layout_copy(&audio->ch_layout, &stereo);
  if (format->oformat->flags & AVFMT_GLOBALHEADER) audio->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  int result = avcodec_open2(audio, codec, nullptr);
  if (result < 0) {
    return Fail(std::string("cannot open the ") + codec->name + " encoder", result, error);
  }
  if (audio->frame_size <= 0) audio->frame_size = 1024;
  audioStream = avformat_new_stream(format, nullptr);
  if (!audioStream) return Fail("audio stream", AVERROR(ENOMEM), error);
  audioStream->time_base = audio->time_base;
  result = avcodec_parameters_from_context(audioStream->codecpar, audio);
  if (result < 0) return Fail("audio stream", result, error);

  // Mono is spread to both sides, more channels are mixed down: by the
  // resampler where the count has a named layout (5.1, 7.1), else here, the
  // even channels to the left and the odd ones to the right.
  AVChannelLayout input{};
  av_channel_layout_default(&input, settings.channels);
  downmix = settings.channels > kAudioChannels && input.order == AV_CHANNEL_ORDER_UNSPEC;
  if (downmix) {
    av_channel_layout_uninit(&input);
    av_channel_layout_default(&input, kAudioChannels);
  }
  result = swr_alloc_set_opts2(&resampler, &audio->ch_layout, audio->sample_fmt, audio->sample_rate,
                               &input, AV_SAMPLE_FMT_S16, settings.rate, 0, nullptr);
  av_channel_layout_uninit(&input);
  if (result >= 0) result = swr_init(resampler);
  if (result < 0) return Fail("cannot resample the sound", result, error);
  return true;
}

bool VideoWriter::Impl::EncodeFrame(const uint32_t* pixels, int32_t width, int32_t height,
                                    std::string* error) {
  int result = av_frame_make_writable(picture);
  if (result < 0) return Fail("video frame", result, error);
  if (!pixels || width <= 0 || height <= 0) {
    ptrdiff_t lines[4];
    for (int i = 0; i < 4; ++i) lines[i] = picture->linesize[i];
    av_image_fill_black(picture->data, lines, video->pix_fmt, video->color_range, video->width,
                        video->height);
  } else {
    // The frame is stored bottom-up: start at its last row and step back.
    scaler =
        sws_getCachedContext(scaler, width, height, AV_PIX_FMT_BGR0, video->width, video->height,
                             video->pix_fmt, SWS_POINT, nullptr, nullptr, nullptr);
    if (!scaler) return Fail("cannot convert the frame", AVERROR(EINVAL), error);
    if (scaler != tunedScaler) {
      // Full-range RGB into the limited range, with the matrix the stream
      // is tagged with.
      const int* matrix =
          sws_getCoefficients(video->colorspace == AVCOL_SPC_BT709 ? SWS_CS_ITU709 : SWS_CS_ITU601);
      sws_setColorspaceDetails(scaler, matrix, 1, matrix, 0, 0, 1 << 16, 1 << 16);
      tunedScaler = scaler;
    }
    const uint8_t* source[1] = {reinterpret_cast<const uint8_t*>(
        pixels + static_cast<size_t>(height - 1) * static_cast<size_t>(width))};
    const int stride[1] = {-width * 4};
    sws_scale(scaler, source, stride, 0, height, picture->data, picture->linesize);
  }
  picture->pts = frames++;
  result = avcodec_send_frame(video, picture);
  if (result < 0) return Fail("cannot encode the video", result, error);
  return Drain(video, videoStream, error);
}

// Resamples the sound up to input sample frame `upTo` (the flush of the
// resampler's tail with `last`) and encodes every whole AAC frame of it.
bool VideoWriter::Impl::FeedSound(uint64_t upTo, bool last, std::string* error) {
  upTo = std::min(upTo, settings.soundFrames);
  while (soundFed < upTo || last) {
    const int count = last && soundFed >= upTo
                          ? 0
                          : static_cast<int>(std::min<uint64_t>(upTo - soundFed, kAudioChunk));
    const int needed = std::max(swr_get_out_samples(resampler, count), kAudioChunk);
    if (needed > resampledCapacity) {
      if (resampled) av_freep(&resampled[0]);
      av_freep(&resampled);
      const int result = av_samples_alloc_array_and_samples(&resampled, nullptr, kAudioChannels,
                                                            needed, audio->sample_fmt, 0);
      if (result < 0) return Fail("sound", result, error);
      resampledCapacity = needed;
    }
    chunk.resize(static_cast<size_t>(kAudioChunk) * static_cast<size_t>(settings.channels));
    if (count > 0) settings.sound(soundFed, static_cast<size_t>(count), chunk.data());
    if (downmix) MixDownToStereo(chunk.data(), count, settings.channels);
    const auto* input = reinterpret_cast<const uint8_t*>(chunk.data());
    const int made =
        swr_convert(resampler, resampled, resampledCapacity, count ? &input : nullptr, count);
    if (made < 0) return Fail("cannot resample the sound", made, error);
    soundFed += static_cast<uint64_t>(count);
    if (made > 0 && av_audio_fifo_write(fifo, reinterpret_cast<void**>(resampled), made) < made) {
      return Fail("sound", AVERROR(ENOMEM), error);
    }
    if (!EncodeSound(false, error)) return false;
    if (count == 0) break;  // the resampler's tail is out
  }
  return true;
}

bool VideoWriter::Impl::EncodeSound(bool last, std::string* error) {
  const int size = audio->frame_size;
  while (av_audio_fifo_size(fifo) >= size || (last && av_audio_fifo_size(fifo) > 0)) {
    const int count = std::min(av_audio_fifo_size(fifo), size);
    sound->nb_samples = size;  // as allocated, so that a copy takes the whole buffer
    int result = av_frame_make_writable(sound);
    if (result < 0) return Fail("sound frame", result, error);
    if (av_audio_fifo_read(fifo, reinterpret_cast<void**>(sound->data), count) < count) {
      return Fail("sound", AVERROR(EIO), error);
    }
    if (count < size && !(audio->codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME)) {
      av_samples_set_silence(sound->data, count, size - count, kAudioChannels, audio->sample_fmt);
    } else {
      sound->nb_samples = count;
    }
    sound->pts = soundPts;
    soundPts += count;
    result = avcodec_send_frame(audio, sound);
    if (result < 0) return Fail("cannot encode the sound", result, error);
    if (!Drain(audio, audioStream, error)) return false;
  }
  return true;
}

bool VideoWriter::Impl::Drain(AVCodecContext* codec, AVStream* stream, std::string* error) {
  for (;;) {
    int result = avcodec_receive_packet(codec, packet);
    if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) return true;
    if (result < 0)
      return Fail(codec == video ? "cannot encode the video" : "cannot encode the sound", result,
                  error);
    av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
    packet->stream_index = stream->index;
    result = av_interleaved_write_frame(format, packet);
    if (result < 0) return Fail(settings.path + ": cannot write the video", result, error);
  }
}

bool VideoWriter::Impl::Close(std::string* error) {
  // The sound to the end of the last frame, the resampler's and the
  // encoders' tails, then the container's index.
  if (!FeedSound(SoundOffset(frames, settings.rate, settings.fps), false, error)) return false;
  if (!FeedSound(soundFed, true, error) || !EncodeSound(true, error)) return false;
  int result = avcodec_send_frame(audio, nullptr);
  if (result < 0 || !Drain(audio, audioStream, error)) {
    return result < 0 ? Fail("cannot encode the sound", result, error) : false;
  }
  result = avcodec_send_frame(video, nullptr);
  if (result < 0 || !Drain(video, videoStream, error)) {
    return result < 0 ? Fail("cannot encode the video", result, error) : false;
  }
  result = av_write_trailer(format);
  if (result >= 0 && format->pb->error < 0) result = format->pb->error;
  if (result < 0) return Fail(settings.path + ": cannot write the video", result, error);
  fileOpen = false;
  result = avio_closep(&format->pb);
  if (result < 0) return Fail(settings.path + ": cannot write the video", result, error);
  if (!file.Commit()) {
    *error = file.Error();
    return false;
  }
  return true;
}

VideoWriter::VideoWriter() = default;

VideoWriter::~VideoWriter() { Abandon(); }

bool VideoWriter::Open(VideoSettings settings, std::string* error) {
  Abandon();
  if (settings.width <= 0 || settings.height <= 0 || settings.width % 2 || settings.height % 2 ||
      settings.channels <= 0 || settings.rate <= 0 || !(settings.fps > 0) ||
      (settings.soundFrames > 0 && !settings.sound)) {
    *error = settings.path +
             ": the video needs an even width and height, a frame rate and a sound format";
    return false;
  }
  // Only errors: x264 and the muxer tell a lot at the default level.
  av_log_set_level(AV_LOG_ERROR);
  impl_ = std::make_unique<Impl>();
  impl_->settings = std::move(settings);
  if (!impl_->Open(error)) {
    Abandon();
    return false;
  }
  {
    std::lock_guard lock(mutex_);
    queue_.clear();
    failed_ = false;
    error_.clear();
    encodeSeconds_ = 0;
  }
  encoderName_ = impl_->encoderName;
  soundCodec_ = impl_->kind->webm ? "Opus" : "AAC";
  thread_ = std::thread([this] { EncodeLoop(); });
  return true;
}

std::vector<uint32_t> VideoWriter::TakeBuffer() {
  std::lock_guard lock(mutex_);
  if (spare_.empty()) return {};
  std::vector<uint32_t> buffer = std::move(spare_.back());
  spare_.pop_back();
  return buffer;
}

bool VideoWriter::Push(std::vector<uint32_t> pixels, int32_t width, int32_t height) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return failed_ || queue_.size() < kQueuedVideoFrames; });
  if (failed_ || !thread_.joinable()) return false;
  queue_.push_back(Frame{std::move(pixels), width, height, false});
  changed_.notify_all();
  return true;
}

void VideoWriter::EncodeLoop() {
  for (;;) {
    Frame frame;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [this] { return !queue_.empty(); });
      frame = std::move(queue_.front());
      queue_.pop_front();
      changed_.notify_all();
    }
    if (frame.last) return;
    const auto started = std::chrono::steady_clock::now();
    std::string error;
    const bool empty =
        frame.pixels.size() < static_cast<size_t>(frame.width) * static_cast<size_t>(frame.height);
    Impl& impl = *impl_;
    bool ok =
        impl.EncodeFrame(empty ? nullptr : frame.pixels.data(), frame.width, frame.height, &error);
    // The sound that plays while this frame is shown goes in beside it, so
    // that the container interleaves the two as it goes.
    if (ok)
      ok = impl.FeedSound(SoundOffset(impl.frames, impl.settings.rate, impl.settings.fps), false,
                          &error);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::lock_guard lock(mutex_);
    encodeSeconds_ += seconds;
    if (spare_.size() <= kQueuedVideoFrames) spare_.push_back(std::move(frame.pixels));
    if (!ok) {
      failed_ = true;
      error_ = error;
      changed_.notify_all();
      return;
    }
  }
}

bool VideoWriter::Finish(std::string* error) {
  if (!impl_ || !thread_.joinable()) {
    *error = "the video is not open";
    return false;
  }
  {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return failed_ || queue_.size() < kQueuedVideoFrames; });
    if (!failed_) {
      queue_.push_back(Frame{{}, 0, 0, true});
      changed_.notify_all();
    }
  }
  thread_.join();
  bool ok = !failed_;
  if (!ok) *error = error_;
  if (ok) ok = impl_->Close(error);
  if (ok) {
    KeepTemporaryOnSignals();
    impl_.reset();
    return true;
  }
  Abandon();
  return false;
}

void VideoWriter::Abandon() {
  if (thread_.joinable()) {
    {
      std::lock_guard lock(mutex_);
      failed_ = true;
      queue_.clear();
      queue_.push_back(Frame{{}, 0, 0, true});
      changed_.notify_all();
    }
    thread_.join();
  }
  if (impl_) {
    impl_->Release();
    impl_->file.Abandon();
    KeepTemporaryOnSignals();
    impl_.reset();
  }
}

double VideoWriter::EncodeSeconds() const {
  std::lock_guard lock(mutex_);
  return encodeSeconds_;
}

}  // namespace sondrel::kxvtool
