#pragma once
// Audio output through PulseAudio's asynchronous API (PipeWire serves it
// too) and sound files through libsndfile.
#include <memory>

#include "shell/audio.h"

namespace veltrana::shell::linux_backend {

// Opens no connection yet: each output opened connects on its own.
std::shared_ptr<AudioBackend> make_pulse_audio();

// The same backend behind its module, lib/veltrana/veltrana-audio.so (built
// from audio_module.cpp): making it loads nothing; the module is loaded on
// the first call that needs it, so that PulseAudio, libsndfile and the
// codecs they bring stay out of the program's start-up. When the module
// cannot be loaded, every call says why.
std::shared_ptr<AudioBackend> make_module_audio();

// What the module exports as veltrana_make_audio_backend.
using MakeAudioBackend = void(std::shared_ptr<AudioBackend>& out);

}  // namespace veltrana::shell::linux_backend
