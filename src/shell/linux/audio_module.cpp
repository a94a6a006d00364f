// The audio backend's module, lib/veltrana/veltrana-audio.so: PulseAudio and
// libsndfile, so that the program links neither (see audio_system.cpp).
#include "shell/linux/audio_pulse.h"

extern "C" void veltrana_make_audio_backend(std::shared_ptr<veltrana::shell::AudioBackend>& out) {
  out = veltrana::shell::linux_backend::make_pulse_audio();
}
