#pragma once
// Alert sounds: the catalogue of six sounds and the player that hands them to
// its own audio thread.
#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include "shell/app.h"
#include "shell/audio.h"

namespace veltrana::sound {

inline constexpr std::array<std::string_view, 6> kCatalogue = {
    "veltrana_moneda.wav", "veltrana_caja.wav",   "veltrana_campana.wav",
    "veltrana_sirena.wav", "veltrana_alerta.wav", "veltrana_pulso.wav",
};

bool in_catalogue(std::string_view id);  // exact, byte for byte

inline constexpr std::string_view kAudioThreadName = "veltrana-sonidos";
inline constexpr std::string_view kUnavailable = "El reproductor de sonidos no está disponible";
inline constexpr std::string_view kUnknownSound = "Sonido desconocido";

namespace detail {
struct RequestQueue;
// What the audio thread is asked to play: a file of the catalogue, or a
// sound of the desktop's sound theme by its name ("message-new-instant").
struct Request {
  std::filesystem::path path;  // the event's name when `event` is set
  bool event = false;
};
}  // namespace detail

// The sending end of the request queue of the audio thread.
// The audio thread is started by the constructor and runs detached; it ends
// by itself once the player is destroyed and the queue has drained.
class SoundPlayer {
 public:
  struct Options {
    // Runs `body` on a new thread, or says why it cannot. Default: a
    // detached std::thread named kAudioThreadName.
    std::function<shell::Status(std::function<void()> body)> start_thread;
    // Writes one line (given without its newline) to standard error.
    std::function<void(std::string_view line)> log;
  };

  // Never fails: when the thread cannot be started it says so on standard
  // error and the player stays without a sending end.
  explicit SoundPlayer(std::shared_ptr<shell::AudioBackend> backend);
  SoundPlayer(std::shared_ptr<shell::AudioBackend> backend, Options options);
  ~SoundPlayer();
  SoundPlayer(const SoundPlayer&) = delete;
  SoundPlayer& operator=(const SoundPlayer&) = delete;

 private:
  friend shell::Status play_sound(SoundPlayer* player, const shell::App& app, std::string_view id);
  friend shell::Status play_event_sound(SoundPlayer* player, std::string_view event);
  bool send(detail::Request request);

  std::shared_ptr<detail::RequestQueue> sender_;  // null: no sending end
};

// Queues the sound `id` for the audio thread and returns at once.
// Errors: "Sonido desconocido", the resource directory's error text, or
// "El reproductor de sonidos no está disponible" (also when `player` is null:
// the program has none).
shell::Status play_sound(SoundPlayer* player, const shell::App& app, std::string_view id);

// Queues a sound of the desktop's sound theme by its name (the freedesktop
// naming, "message-new-instant") the same way; the audio thread finds its
// file through the audio backend. Error: "El reproductor de sonidos no está
// disponible".
shell::Status play_event_sound(SoundPlayer* player, std::string_view event);

}  // namespace veltrana::sound
