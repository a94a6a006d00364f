// The desktop's audio backend, loaded from its module when a sound first
// needs it (see audio_pulse.h).
#include <mutex>
#include <string>
#include <utility>

#include "shell/linux/audio_pulse.h"
#include "shell/system.h"

namespace veltrana::shell::linux_backend {
namespace {

class ModuleAudio final : public AudioBackend {
 public:
  Result<std::unique_ptr<AudioOutput>> open_output() override {
    return with_real([](AudioBackend& real) { return real.open_output(); });
  }
  Result<std::unique_ptr<SoundSource>> decode(FileHandle file) override {
    return with_real([&](AudioBackend& real) { return real.decode(std::move(file)); });
  }
  Result<std::filesystem::path> event_sound_file(std::string_view name) override {
    return with_real([&](AudioBackend& real) { return real.event_sound_file(name); });
  }
  Result<std::unique_ptr<SoundSource>> decode_event_sound(FileHandle file) override {
    return with_real([&](AudioBackend& real) { return real.decode_event_sound(std::move(file)); });
  }

 private:
  // Calls `call` on the module's backend, loading the module the first time,
  // or gives the reason it cannot be loaded.
  template <class Call>
  auto with_real(Call call) -> decltype(call(std::declval<AudioBackend&>())) {
    auto real = load();
    if (!real) return std::unexpected(real.error());
    return call(**real);
  }

  Result<AudioBackend*> load() {
    std::call_once(once_, [this] {
      auto symbol = sys::program_module_symbol("veltrana-audio", "veltrana_make_audio_backend");
      if (!symbol) {
        error_ = "no se pudo cargar el audio: " + symbol.error();
        return;
      }
      reinterpret_cast<MakeAudioBackend*> (*symbol)(real_);
    });
    if (!real_) return std::unexpected(error_);
    return real_.get();
  }

  std::once_flag once_;
  std::shared_ptr<AudioBackend> real_;
  std::string error_;
};

}  // namespace

std::shared_ptr<AudioBackend> make_module_audio() { return std::make_shared<ModuleAudio>(); }

}  // namespace veltrana::shell::linux_backend
