#pragma once
// Alert sounds: the catalogue of six sounds and the player that hands them to
// its own audio thread.
#include <array>
#include <memory>
#include <string_view>

#include "shell/app.h"

namespace veltrana::sound {

inline constexpr std::array<std::string_view, 6> kCatalogue = {
    "veltrana_moneda.wav", "veltrana_caja.wav",   "veltrana_campana.wav",
    "veltrana_sirena.wav", "veltrana_alerta.wav", "veltrana_pulso.wav",
};

bool in_catalogue(std::string_view id);  // exact, byte for byte

class SoundPlayer;  // managed state; defined by the sound area

// Queues the sound `id` for the audio thread and returns at once.
// Errors: "Sonido desconocido", the resource directory's error text, or
// "El reproductor de sonidos no está disponible".
shell::Status play_sound(SoundPlayer& player, const shell::App& app, std::string_view id);

}  // namespace veltrana::sound
