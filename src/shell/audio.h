#pragma once
// The shell's audio: an output device that plays one sound at a time and a
// WAV decoder. The sound player's audio thread is the only user; the desktop
// backend hands one out with its other services (Services::audio; on Linux
// PulseAudio + libsndfile), tests use fakes.
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "shell/platform.h"

namespace veltrana::shell {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

// A decoded sound, read front to back.
class SoundSource {
 public:
  virtual ~SoundSource() = default;
  virtual unsigned rate() const = 0;      // frames per second
  virtual unsigned channels() const = 0;  // samples per frame
  // Fills `out` with interleaved samples in [-1, 1], whole frames only, and
  // returns how many samples it wrote; 0 once the sound has ended.
  virtual std::size_t read(std::span<float> out) = 0;
};

// An open audio output. Destroying it closes it and prints nothing.
class AudioOutput {
 public:
  virtual ~AudioOutput() = default;
  // Plays `sound` at its own level and speed and returns once it has been
  // played to the end.
  virtual Status play(SoundSource& sound) = 0;
};

class AudioBackend {
 public:
  virtual ~AudioBackend() = default;
  // Opens the system's default output (another one when the default cannot
  // be opened).
  virtual Result<std::unique_ptr<AudioOutput>> open_output() = 0;
  // Decodes a WAV file; the source keeps the file open while it is read.
  virtual Result<std::unique_ptr<SoundSource>> decode(FileHandle file) = 0;

  // The file of a sound of the desktop's sound theme, by its freedesktop
  // name ("message-new-instant").
  virtual Result<std::filesystem::path> event_sound_file(std::string_view name) {
    return std::unexpected("no hay tema de sonidos del escritorio para " + std::string(name));
  }
  // Decodes a theme sound (any format the backend reads, Ogg Vorbis above all).
  virtual Result<std::unique_ptr<SoundSource>> decode_event_sound(FileHandle file) { return decode(std::move(file)); }
};

}  // namespace veltrana::shell
