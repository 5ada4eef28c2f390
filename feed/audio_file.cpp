/*
 * Decodes an audio file into interleaved 16-bit samples with the libavformat, libavcodec and
 * libswresample libraries, keeping the stream's own channel count and rate. Open runs State's
 * steps in order on a fresh State (check for a regular file, read the container through read and
 * seek callbacks on that descriptor, open the decoder, read the tags), and only a State that
 * passes them all becomes state_. Read hands out whole frames from `pending`, which DecodeMore
 * refills by feeding packets to the decoder and converting its frames. Seek moves the container to
 * a point at or before the target and sets skipTo so DecodeMore drops the frames before it;
 * ReadAudio drains a whole file under size limits.
 */
#include "feed/audio_file.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
#include <libswresample/swresample.h>
}

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "platform/file.h"
#include "platform/file_descriptor.h"

namespace sondrel {
namespace {

// Size of the buffer the custom reading context reads through.
constexpr int kIoBufferBytes = 64 * 1024;
// Decoded sound read whole is held in memory: at most this many bytes of
// 16-bit samples (1 GB, over an hour and a half of stereo at 48 kHz). A small
// compressed file may stand for far more sound than that.
constexpr uint64_t kMaxDecodedBytes = uint64_t{1} << 30;

std::string AvError(int code) {
  // Zeroed so the text is terminated even if av_strerror writes nothing.
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof(text));
  return text;
}

// The libraries write their complaints about damaged files to stderr; the
// reader reports what matters itself.
void QuietLibraries() {
  // std::call_once sets the level once per process, even when several threads open files at the
  // same time.
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

// A display name: codecs with a well-known name first, then WAV and AIFF by their container, then
// the codec's long name, and "Audio" when none is known.
std::string NameOf(const AVFormatContext* format, const AVCodecParameters* codec) {
  switch (codec->codec_id) {
    case AV_CODEC_ID_AAC:
      return "AAC";
    case AV_CODEC_ID_ALAC:
      return "ALAC";
    case AV_CODEC_ID_MP3:
      return "MP3";
    case AV_CODEC_ID_OPUS:
      return "Opus";
    case AV_CODEC_ID_VORBIS:
      return "Ogg Vorbis";
    case AV_CODEC_ID_FLAC:
      return "FLAC";
    default:
      break;
  }
  const std::string container = format->iformat != nullptr ? format->iformat->name : "";
  if (container == "wav" || container == "w64") return "WAV";
  if (container == "aiff") return "AIFF";
  const AVCodecDescriptor* descriptor = avcodec_descriptor_get(codec->codec_id);
  return descriptor != nullptr && descriptor->long_name != nullptr ? descriptor->long_name
                                                                   : "Audio";
}

// The first of `key` in the container's tags, then in the stream's (Ogg keeps
// its comments with the stream).
std::string TagOf(const AVFormatContext* format, const AVStream* stream, const char* key) {
  // An empty value counts as absent, so the stream's tag is used when the container's is blank.
  for (const AVDictionary* tags : {format->metadata, stream->metadata}) {
    const AVDictionaryEntry* entry = av_dict_get(tags, key, nullptr, 0);
    if (entry != nullptr && entry->value != nullptr && entry->value[0] != '\0') return entry->value;
  }
  return {};
}

// Read callback: retries a read interrupted by a signal, reports 0 bytes as AVERROR_EOF and any
// other failure as a negative AVERROR code.
int ReadPacket(void* opaque, uint8_t* data, int size) {
  const int fd = *static_cast<const int*>(opaque);
  for (;;) {
    const ssize_t got = ::read(fd, data, static_cast<size_t>(size));
    if (got > 0) return static_cast<int>(got);
    if (got == 0) return AVERROR_EOF;
    if (errno != EINTR) return AVERROR(errno);
  }
}

int64_t SeekTo(void* opaque, int64_t offset, int whence) {
  const int fd = *static_cast<const int*>(opaque);
  // AVSEEK_SIZE asks for the file's size, answered from fstat without moving the offset.
  if (whence & AVSEEK_SIZE) {
    struct stat status {};
    return ::fstat(fd, &status) == 0 ? static_cast<int64_t>(status.st_size) : AVERROR(errno);
  }
  // AVSEEK_FORCE is a flag lseek does not know, so it is stripped before the call.
  const off_t at = ::lseek(fd, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
  return at < 0 ? AVERROR(errno) : static_cast<int64_t>(at);
}

}  // namespace

// Everything an open file needs; AudioFile holds it behind a pointer, and a null state_ means
// closed.
struct AudioFile::State {
  FileDescriptor file;
  // Its address is given to the reading context, so State must not move while io lives; held on
  // the heap behind state_, it stays in place.
  int fd = -1;  // what the reading callbacks see
  AVIOContext* io = nullptr;
  AVFormatContext* format = nullptr;
  AVCodecContext* decoder = nullptr;
  SwrContext* resampler = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  // Index of the chosen audio stream in format->streams.
  int stream = -1;
  int channels = 0;
  int rate = 0;
  // Length in frames at `rate`; stays 0 when neither the stream nor the container gives one.
  int64_t frames = 0;
  std::string formatName;
  AudioTags tags;

  // Decoded frames not handed out yet, interleaved at `channels`.
  std::vector<int16_t> pending;
  size_t pendingAt = 0;  // in samples
  // After a seek, frames before this one are decoded and dropped.
  int64_t skipTo = -1;
  int64_t position = 0;  // the next frame Read hands out
  // av_read_frame has failed; from then on the decoder is sent null packets instead of data.
  bool inputEnded = false;
  // No more frames will come until Seek clears it.
  bool ended = false;
  // What the resampler was made for.
  int inFormat = -1;
  int inRate = 0;
  AVChannelLayout inLayout{};

  // Opening, step by step; each is false with `why` on failure.
  // Opens `path` without waiting on the way: the open does not block, and
  // what was opened is checked to be a regular file before a byte is read.
  bool OpenRegularFile(const std::string& path, std::string* why);
  // Reads the container's header through our own reading callbacks and
  // finds its best audio stream and that stream's `codec`.
  bool OpenContainer(const std::string& path, const AVCodec** codec, std::string* why);
  // Opens the stream's decoder and reads its channels, rate and length.
  bool OpenDecoder(const AVCodec* codec, std::string* why);
  // The format's name and the tags.
  void ReadTags();

  // Each free call here accepts a null object, so a State that failed halfway through opening is
  // torn down the same way. The custom IO context is freed by hand because, with
  // AVFMT_FLAG_CUSTOM_IO, avformat_close_input leaves pb to its owner.
  ~State() {
    swr_free(&resampler);
    av_channel_layout_uninit(&inLayout);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&decoder);
    if (format != nullptr) avformat_close_input(&format);
    if (io != nullptr) {
      // The buffer is freed through io->buffer, the one the context holds now, before the context
      // itself.
      av_freep(&io->buffer);
      avio_context_free(&io);
    }
  }

  // Reuses the resampler while frames keep the format, rate and layout it was made for, and
  // rebuilds it when any of them changes; the output is always `channels` channels of interleaved
  // S16 at the stream's `rate`.
  bool Resampler(const AVFrame& in) {
    if (resampler != nullptr && in.format == inFormat && in.sample_rate == inRate &&
        av_channel_layout_compare(&in.ch_layout, &inLayout) == 0) {
      return true;
    }
    swr_free(&resampler);
    av_channel_layout_uninit(&inLayout);
    // A frame without a usable layout gets the default layout for its channel count, or for the
    // stream's count when the frame gives none.
    if (in.ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || in.ch_layout.nb_channels <= 0) {
      av_channel_layout_default(&inLayout,
                                in.ch_layout.nb_channels > 0 ? in.ch_layout.nb_channels : channels);
    } else if (av_channel_layout_copy(&inLayout, &in.ch_layout) < 0) {
      return false;
    }
    AVChannelLayout out{};
    av_channel_layout_default(&out, channels);
    const int made =
        swr_alloc_set_opts2(&resampler, &out, AV_SAMPLE_FMT_S16, rate, &inLayout,
                            static_cast<AVSampleFormat>(in.format), in.sample_rate, 0, nullptr);
    av_channel_layout_uninit(&out);
    // A failed build leaves resampler null and returns false, which Convert reports as a failure.
    if (made < 0 || swr_init(resampler) < 0) {
      swr_free(&resampler);
      return false;
    }
    inFormat = in.format;
    inRate = in.sample_rate;
    return true;
  }

  // Converts `in` (null: what the resampler still holds) into `pending`.
  bool Convert(const AVFrame* in) {
    if (in != nullptr && !Resampler(*in)) return false;
    if (resampler == nullptr) return true;
    // An upper bound, per channel, on what this call can output, counting samples the resampler
    // holds from earlier calls; a null `in` asks only for those held samples.
    const int room = swr_get_out_samples(resampler, in != nullptr ? in->nb_samples : 0);
    if (room <= 0) return true;
    // Overwrites `pending` and rewinds pendingAt, so Convert must only be called once everything
    // pending has been handed out, as DecodeMore's callers ensure.
    pending.resize(static_cast<size_t>(room) * static_cast<size_t>(channels));
    pendingAt = 0;
    uint8_t* out[] = {reinterpret_cast<uint8_t*>(pending.data())};
    const int got =
        swr_convert(resampler, out, room,
                    in != nullptr ? const_cast<const uint8_t**>(in->extended_data) : nullptr,
                    in != nullptr ? in->nb_samples : 0);
    if (got < 0) return false;
    // Trims to the frames actually produced: got times channels samples.
    pending.resize(static_cast<size_t>(got) * static_cast<size_t>(channels));
    return true;
  }

  // Decodes the next frame into `pending`; false at the end of the sound.
  bool DecodeMore() {
    while (!ended) {
      const int received = avcodec_receive_frame(decoder, frame);
      if (received == 0) {
        int64_t start = -1;
        if (frame->best_effort_timestamp != AV_NOPTS_VALUE) {
          const AVRational base = format->streams[stream]->time_base;
          // The frame's start in frames at `rate`: a timestamp of 500 in a 1/1000 time base at
          // 48000 Hz is frame 24000.
          start = av_rescale_q(frame->best_effort_timestamp, base, AVRational{1, rate});
        }
        const bool converted = Convert(frame);
        av_frame_unref(frame);
        if (!converted) {
          ended = true;
          return false;
        }
        if (skipTo >= 0) {
          // Drop what lies before the frame sought; a frame without a time
          // is taken as the one sought.
          const int64_t drop = start >= 0 ? std::max<int64_t>(0, skipTo - start) : 0;
          // The drop is capped at what the frame holds: with skipTo at 1000 and a frame starting
          // at 800, 200 frames are dropped, 400 samples in stereo.
          const size_t samples = std::min(pending.size(), static_cast<size_t>(drop) * channels);
          pendingAt = samples;
          // A frame lying wholly before the target is skipped and skipTo kept for the next one.
          if (pendingAt >= pending.size()) continue;
          skipTo = -1;
        }
        // The resampler may hold a frame's samples back and output nothing yet; then the next
        // frame is fetched.
        if (pendingAt < pending.size()) return true;
        continue;
      }
      if (received == AVERROR_EOF) {
        ended = true;
        // The decoder is done: what the resampler still holds becomes the last samples, and false
        // comes back when nothing remains.
        return Convert(nullptr) && pendingAt < pending.size();
      }
      if (received != AVERROR(EAGAIN)) {
        ended = true;
        return false;
      }
      // With input over there is no packet left to feed, so the decoder is sent the null packet
      // again.
      if (inputEnded) {
        avcodec_send_packet(decoder, nullptr);
        continue;
      }
      // A read failure, end of file or error alike, ends the input: the null packet puts the
      // decoder into draining so its last frames still come out.
      const int read = av_read_frame(format, packet);
      if (read < 0) {
        inputEnded = true;
        avcodec_send_packet(decoder, nullptr);
        continue;
      }
      // Packets of other streams are dropped unread by the decoder.
      if (packet->stream_index == stream) {
        // A damaged packet is passed over; the rest of the song still plays.
        const int sent = avcodec_send_packet(decoder, packet);
        if (sent < 0 && sent != AVERROR_INVALIDDATA && sent != AVERROR(EAGAIN)) ended = true;
      }
      // Unreferenced on every path so the same packet object can take the next read.
      av_packet_unref(packet);
    }
    return false;
  }
};

AudioFile::AudioFile() = default;
AudioFile::~AudioFile() { Close(); }

bool AudioFile::State::OpenRegularFile(const std::string& path, std::string* why) {
  // O_NONBLOCK keeps the open from waiting on a FIFO or device; such files are refused below
  // before any read.
  file = FileDescriptor(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!file.IsOpen()) {
    *why = errno == ENOENT ? "no such file" : std::strerror(errno);
    return false;
  }
  struct stat status {};
  if (::fstat(file.Get(), &status) != 0) {
    *why = std::strerror(errno);
    return false;
  }
  // A folder gets its own message; every other kind of non-regular file is refused after it.
  if (S_ISDIR(status.st_mode)) {
    *why = "is a folder";
    return false;
  }
  if (!S_ISREG(status.st_mode)) {
    *why = "not a regular file";
    return false;
  }
  // The callbacks' descriptor is set only once the file has passed the checks.
  fd = file.Get();
  return true;
}

bool AudioFile::State::OpenContainer(const std::string& path, const AVCodec** codec,
                                     std::string* why) {
  // The context reads through this buffer, with no write access and with the callbacks given &fd.
  // If the context cannot be made, the buffer is freed here; otherwise io->buffer holds it until
  // the destructor.
  auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferBytes));
  io = buffer != nullptr
           ? avio_alloc_context(buffer, kIoBufferBytes, 0, &fd, &ReadPacket, nullptr, &SeekTo)
           : nullptr;
  format = avformat_alloc_context();
  packet = av_packet_alloc();
  frame = av_frame_alloc();
  if (io == nullptr) av_free(buffer);
  // Anything allocated before a failure is freed by the State destructor.
  if (io == nullptr || format == nullptr || packet == nullptr || frame == nullptr) {
    *why = "out of memory";
    return false;
  }
  format->pb = io;
  // Marks pb as supplied here, so closing the input leaves io to the destructor.
  format->flags |= AVFMT_FLAG_CUSTOM_IO;
  // The name helps the probe by its extension; the bytes come from `io`.
  int result = avformat_open_input(&format, path.c_str(), nullptr, nullptr);
  if (result < 0) {
    // A failed open frees the context.
    format = nullptr;
    *why = result == AVERROR_INVALIDDATA ? "not an audio file this reader knows" : AvError(result);
    return false;
  }
  result = avformat_find_stream_info(format, nullptr);
  if (result < 0) {
    *why = AvError(result);
    return false;
  }
  // Also sets *codec to the decoder for that stream; a negative result says why no stream can be
  // used.
  stream = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, codec, 0);
  if (stream < 0) {
    *why =
        stream == AVERROR_DECODER_NOT_FOUND ? "no decoder for its sound" : "no audio in this file";
    return false;
  }
  return true;
}

bool AudioFile::State::OpenDecoder(const AVCodec* codec, std::string* why) {
  const AVStream* audio = format->streams[stream];
  decoder = avcodec_alloc_context3(codec);
  if (decoder == nullptr || avcodec_parameters_to_context(decoder, audio->codecpar) < 0) {
    *why = "out of memory";
    return false;
  }
  const int result = avcodec_open2(decoder, codec, nullptr);
  if (result < 0) {
    *why = "cannot decode its sound: " + AvError(result);
    return false;
  }
  // Read and ReadAudio divide by the channel count and Seek by the rate, so both must be positive.
  channels = audio->codecpar->ch_layout.nb_channels;
  rate = audio->codecpar->sample_rate;
  if (channels <= 0 || rate <= 0) {
    *why = "no audio in this file";
    return false;
  }
  // The stream's duration in its own time base comes first, then the container's in AV_TIME_BASE
  // units: 2500000 at 44100 Hz gives 110250 frames. With neither, frames stays 0 unless the stream
  // states a duration of 0.
  if (audio->duration != AV_NOPTS_VALUE && audio->duration > 0) {
    frames = av_rescale_q(audio->duration, audio->time_base, AVRational{1, rate});
  } else if (format->duration != AV_NOPTS_VALUE && format->duration > 0) {
    frames = av_rescale(format->duration, rate, AV_TIME_BASE);
  } else if (audio->duration == 0) {
    *why = "no audio in this file";
    return false;
  }
  return true;
}

void AudioFile::State::ReadTags() {
  const AVStream* audio = format->streams[stream];
  formatName = NameOf(format, audio->codecpar);
  tags.title = TagOf(format, audio, "title");
  tags.artist = TagOf(format, audio, "artist");
  tags.album = TagOf(format, audio, "album");
  tags.track = TagOf(format, audio, "track");
  tags.date = TagOf(format, audio, "date");
  tags.genre = TagOf(format, audio, "genre");
  tags.comment = TagOf(format, audio, "comment");
}

bool AudioFile::Open(const std::string& path, std::string* why) {
  // Closing first means a failed Open always leaves the file closed.
  Close();
  QuietLibraries();
  // Built locally: a failure frees the half-opened State and keeps state_ null.
  auto state = std::make_unique<State>();
  const AVCodec* codec = nullptr;
  if (!state->OpenRegularFile(path, why) || !state->OpenContainer(path, &codec, why) ||
      !state->OpenDecoder(codec, why)) {
    return false;
  }
  state->ReadTags();
  state_ = std::move(state);
  return true;
}

void AudioFile::Close() { state_.reset(); }

bool AudioFile::IsOpen() const { return state_ != nullptr; }
int AudioFile::Channels() const { return state_ ? state_->channels : 0; }
int AudioFile::Rate() const { return state_ ? state_->rate : 0; }
int64_t AudioFile::Frames() const { return state_ ? state_->frames : 0; }

const std::string& AudioFile::FormatName() const {
  // A static empty value, so the reference stays valid while no file is open.
  static const std::string kNone;
  return state_ ? state_->formatName : kNone;
}

const AudioTags& AudioFile::Tags() const {
  static const AudioTags kNone;
  return state_ ? state_->tags : kNone;
}

// `frames` counts frames, so `out` needs room for frames times Channels() samples. Whole frames
// are copied out of `pending`, and DecodeMore refills it when empty: in stereo, with 10 frames
// asked and 6 pending, 6 are copied and the other 4 follow a refill. Fewer than asked come back
// only at the end of the sound.
size_t AudioFile::Read(int16_t* out, size_t frames) {
  if (!state_) return 0;
  State& s = *state_;
  const size_t width = static_cast<size_t>(s.channels);
  size_t done = 0;
  while (done < frames) {
    if (s.pendingAt >= s.pending.size() && !s.DecodeMore()) break;
    const size_t take = std::min(frames - done, (s.pending.size() - s.pendingAt) / width);
    std::memcpy(out + done * width, s.pending.data() + s.pendingAt, take * width * sizeof(int16_t));
    s.pendingAt += take * width;
    done += take;
  }
  // position counts from the last Seek target by the frames handed out since.
  s.position += static_cast<int64_t>(done);
  return done;
}

int64_t AudioFile::Seek(int64_t frame) {
  if (!state_) return 0;
  State& s = *state_;
  // Clamped into 0 to frames - 1 when the length is known; with an unknown length only negatives
  // are raised to 0.
  frame = std::max<int64_t>(frame, 0);
  if (s.frames > 0) frame = std::min<int64_t>(frame, s.frames - 1);
  const AVRational base = s.format->streams[s.stream]->time_base;
  // The target in the stream's time base: frame 48000 at 48000 Hz becomes 90000 in a 1/90000 base.
  const int64_t at = av_rescale_q(frame, AVRational{1, s.rate}, base);
  // A failed seek changes nothing and reports where reading still is.
  if (av_seek_frame(s.format, s.stream, at, AVSEEK_FLAG_BACKWARD) < 0) return s.position;
  avcodec_flush_buffers(s.decoder);
  // Nothing decoded before the seek may reach `pending`: the decoder is flushed, the resampler
  // re-initialised and pending emptied.
  if (s.resampler != nullptr) swr_init(s.resampler);
  s.pending.clear();
  s.pendingAt = 0;
  s.inputEnded = false;
  s.ended = false;
  // A backward seek lands at or before the target, so DecodeMore drops the frames before `frame`.
  s.skipTo = frame;
  // The reported position is the target itself, though decoding resumes earlier.
  s.position = frame;
  return frame;
}

bool ReadAudio(const std::string& path, std::vector<int16_t>* samples, int* channels, int* rate,
               std::string* error) {
  // A regular file larger than kMaxReadBytes is refused before decoding; when FindFile fails, the
  // check is left to Open.
  FileInfo info;
  if (FindFile(path, &info) && info.isRegular && info.size > kMaxReadBytes) {
    *error = "larger than " + std::to_string(kMaxReadBytes >> 20) + " MB";
    return false;
  }
  AudioFile file;
  if (!file.Open(path, error)) return false;
  // Open has checked that there is at least one channel, so the divisions below are by a positive
  // width.
  const size_t width = static_cast<size_t>(file.Channels());
  // The cap in frames: in stereo, 2^30 bytes / 2 bytes / 2 channels = 268435456 frames.
  const size_t limit = kMaxDecodedBytes / sizeof(int16_t) / width;  // in frames
  samples->clear();
  // Reads 4096 frames at a time into a chunk sized for all channels.
  std::vector<int16_t> chunk(4096 * width);
  for (;;) {
    const size_t got = file.Read(chunk.data(), 4096);
    if (got == 0) break;
    // Checked before appending, so samples never passes the cap; on overflow it is emptied rather
    // than left partial.
    if (samples->size() / width + got > limit) {
      samples->clear();
      *error = "more sound than " + std::to_string(kMaxDecodedBytes >> 20) + " MB of samples";
      return false;
    }
    samples->insert(samples->end(), chunk.begin(),
                    chunk.begin() + static_cast<std::ptrdiff_t>(got * width));
  }
  *channels = file.Channels();
  *rate = file.Rate();
  return true;
}

}  // namespace sondrel
