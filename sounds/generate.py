#!/usr/bin/env python3
"""Synthesizes the six alert sounds into this folder (or the folder given).

Mono, 48 kHz, 16-bit PCM WAV, each under 2 s, normalised to a peak of -3 dBFS.
Only the standard library; the output is the same at every run.

    python3 sounds/generate.py [output-folder]

To look at one: sox sounds/veltrana_caja.wav -n spectrogram -o tests/artifacts/caja.png
"""
import math
import os
import random
import struct
import sys
import wave

RATE = 48000
PEAK_DBFS = -3.0
TWO_PI = 2.0 * math.pi


def silence(seconds):
    return [0.0] * int(round(seconds * RATE))


def mix_into(dst, src, at=0.0, gain=1.0):
    """Adds `src` to `dst` starting at `at` seconds, growing `dst` if needed."""
    start = int(round(at * RATE))
    if len(dst) < start + len(src):
        dst.extend([0.0] * (start + len(src) - len(dst)))
    for i, v in enumerate(src):
        dst[start + i] += gain * v
    return dst


def tone(seconds, freq, harmonics=((1, 1.0),), decay=None, attack=0.003, release=0.01, sweep=None):
    """A tone with the given (multiple, amplitude) harmonics.

    decay: time constant in seconds of an exponential decay, or None.
    sweep: a function of time giving the frequency, instead of `freq`.
    Harmonics above 16 kHz are left out.
    """
    n = int(round(seconds * RATE))
    out = [0.0] * n
    phase = 0.0
    for i in range(n):
        t = i / RATE
        f = sweep(t) if sweep else freq
        s = 0.0
        for mult, amp in harmonics:
            if f * mult < 16000:
                s += amp * math.sin(phase * mult)
        env = 1.0
        if decay:
            env *= math.exp(-t / decay)
        if t < attack:
            env *= t / attack
        if seconds - t < release:
            env *= max(0.0, (seconds - t) / release)
        out[i] = s * env
        phase += TWO_PI * f / RATE
        if phase > TWO_PI * 1000:
            phase -= TWO_PI * 1000
    return out


def partials(seconds, parts, attack=0.002, release=0.05):
    """Sum of decaying sines: (frequency, amplitude, decay time constant)."""
    n = int(round(seconds * RATE))
    out = [0.0] * n
    for freq, amp, tau in parts:
        w = TWO_PI * freq / RATE
        for i in range(n):
            out[i] += amp * math.sin(w * i) * math.exp(-i / RATE / tau)
    for i in range(n):
        t = i / RATE
        if t < attack:
            out[i] *= t / attack
        if seconds - t < release:
            out[i] *= (seconds - t) / release
    return out


def noise_burst(seconds, rng, decay, low=0.0, high=1.0):
    """Decaying noise with a peak of 1, shaped by a crude band-pass (two one-pole filters)."""
    n = int(round(seconds * RATE))
    out = [0.0] * n
    lp = hp_prev_in = hp_prev_out = 0.0
    for i in range(n):
        x = rng.uniform(-1.0, 1.0)
        lp += high * (x - lp)                                   # low-pass
        hp_prev_out = (1.0 - low) * (hp_prev_out + lp - hp_prev_in)  # high-pass
        hp_prev_in = lp
        out[i] = hp_prev_out * math.exp(-i / RATE / decay)
    peak = max(abs(v) for v in out)
    return [v / peak for v in out]


SQUARE = tuple((k, 1.0 / k) for k in range(1, 16, 2))        # odd harmonics
SOFT_SQUARE = tuple((k, 1.0 / (k * k ** 0.5)) for k in range(1, 12, 2))
SAW = tuple((k, 1.0 / k) for k in range(1, 9))


def moneda():
    """Coin: a short B5 and a ringing E6, square-toned."""
    s = tone(0.075, 987.77, SQUARE, release=0.004)
    return mix_into(s, tone(0.5, 1318.51, SQUARE, decay=0.16, attack=0.001, release=0.06), at=0.075)


def caja():
    """Cash register: the drawer's rattle and thud, then the bright "ching"."""
    rng = random.Random(7)
    s = []
    for at in (0.0, 0.035, 0.07):                                 # ratchet clicks
        mix_into(s, noise_burst(0.04, rng, decay=0.008, low=0.6, high=0.6), at=at, gain=0.5)
    mix_into(s, tone(0.12, 95.0, ((1, 1.0), (2, 0.4)), decay=0.04), at=0.08, gain=0.5)  # thud
    mix_into(s, noise_burst(0.12, rng, decay=0.03, low=0.3, high=0.4), at=0.08, gain=0.35)
    bell = partials(0.95, [
        (2093.0, 1.0, 0.35), (2103.0, 0.6, 0.33),                  # detuned pair: shimmer
        (2637.0, 0.6, 0.25), (3136.0, 0.55, 0.2), (4186.0, 0.4, 0.15),
        (5274.0, 0.3, 0.1), (6272.0, 0.2, 0.07),
    ], attack=0.001, release=0.15)
    mix_into(s, bell, at=0.16, gain=0.3)
    mix_into(s, noise_burst(0.03, rng, decay=0.006, low=0.7, high=0.7), at=0.16, gain=0.15)  # strike
    return s


def campana():
    """Bell: a struck C5 bell with its inharmonic partials ringing out."""
    f = 523.25
    ratios = [  # (ratio to the strike note, amplitude, decay)
        (0.5, 0.45, 0.9), (1.0, 1.0, 0.7), (1.183, 0.55, 0.55), (1.506, 0.35, 0.45),
        (2.0, 0.6, 0.4), (2.514, 0.25, 0.3), (2.662, 0.2, 0.25), (3.011, 0.18, 0.2),
        (4.166, 0.12, 0.12), (5.433, 0.08, 0.08),
    ]
    parts = [(f * r, a, d) for r, a, d in ratios]
    parts.append((f * 1.0 + 1.2, 0.3, 0.7))  # slight beating of the prime
    return partials(1.85, parts, attack=0.001, release=0.35)


def sirena():
    """Siren: a wail that rises and falls twice between 650 and 1350 Hz."""
    def sweep(t):
        cycle = (t % 0.8) / 0.8
        return 650.0 + 700.0 * (0.5 - 0.5 * math.cos(TWO_PI * cycle))
    return tone(1.6, 0.0, SAW, attack=0.03, release=0.08, sweep=sweep)


def alerta():
    """Alert: two groups of three sharp beeps, high then low."""
    s = []
    at = 0.0
    for freq in (1174.66, 880.0):
        for _ in range(3):
            mix_into(s, tone(0.09, freq, SOFT_SQUARE, attack=0.002, release=0.008), at=at)
            at += 0.13
        at += 0.08
    return s


def pulso():
    """Pulse: three soft swelling tones, like a slow heartbeat of light."""
    s = []
    for i, at in enumerate((0.0, 0.42, 0.84)):
        n = int(0.3 * RATE)
        p = tone(0.3, 659.25, ((1, 1.0), (2, 0.25), (3, 0.06)), attack=0.0, release=0.0)
        for k in range(n):  # raised-cosine swell
            p[k] *= 0.5 - 0.5 * math.cos(TWO_PI * k / n)
        mix_into(s, p, at=at, gain=1.0 - 0.15 * i)
    return s


SOUNDS = {
    "veltrana_moneda.wav": moneda,
    "veltrana_caja.wav": caja,
    "veltrana_campana.wav": campana,
    "veltrana_sirena.wav": sirena,
    "veltrana_alerta.wav": alerta,
    "veltrana_pulso.wav": pulso,
}


def write_wav(path, samples):
    peak = max(abs(v) for v in samples)
    scale = 10 ** (PEAK_DBFS / 20.0) / peak
    data = b"".join(struct.pack("<h", int(round(v * scale * 32767))) for v in samples)
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(data)


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    os.makedirs(out, exist_ok=True)
    for name, make in SOUNDS.items():
        samples = make()
        samples.extend(silence(0.01))
        write_wav(os.path.join(out, name), samples)
        print(f"{name}: {len(samples) / RATE:.2f} s")


if __name__ == "__main__":
    main()
