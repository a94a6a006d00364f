#pragma once
// Audio output through PulseAudio's asynchronous API (PipeWire serves it
// too) and sound files through libsndfile.
#include <memory>

#include "shell/audio.h"

namespace veltrana::shell::linux_backend {

// Opens no connection yet: each output opened connects on its own.
std::shared_ptr<AudioBackend> make_pulse_audio();

}  // namespace veltrana::shell::linux_backend
