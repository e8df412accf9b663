# SPDX-License-Identifier: GPL-3.0-or-later
"""Turns clean synthesised speech into recordings (lead-in, level, noise, trailing pause) and
makes the sounds that are not speech: noise, mains hum, tones, chords, melodies and beats."""
import numpy as np

from audio import SAMPLE_RATE

# The model's audio window: 3 s hold ten words at a fast rate, and a longer one costs
# training time in proportion.
WINDOW_SECONDS = 3.0


def noise(rng, n):
    """White, pink or brown noise with unit RMS."""
    colour = rng.integers(3)
    x = rng.standard_normal(n)
    if colour > 0 and n > 1:
        spectrum = np.fft.rfft(x)
        f = np.maximum(np.arange(len(spectrum)), 1)
        spectrum /= f ** (0.5 * colour)
        x = np.fft.irfft(spectrum, n)
    return _unit_rms(x)


def white_noise(rng, n):
    return _unit_rms(rng.standard_normal(n))


def _unit_rms(x):
    return (x / (np.sqrt(np.mean(x ** 2)) + 1e-12)).astype(np.float32)


def _harmonic(f0, t, rng, n_harmonics):
    """A periodic tone with random, decaying harmonics: organ, hum or buzz."""
    out = np.zeros_like(t)
    for k in range(1, n_harmonics + 1):
        if k * f0 < SAMPLE_RATE / 2:
            out += rng.uniform(0.2, 1.0) / k ** rng.uniform(0.3, 1.5) * np.sin(2 * np.pi * k * f0 * t
                                                                                  + rng.uniform(0, 2 * np.pi))
    return out


def hum(rng, n):
    """Mains hum: 50 or 60 Hz with its harmonics."""
    t = np.arange(n) / SAMPLE_RATE
    return _unit_rms(_harmonic(rng.choice([50.0, 60.0]) * rng.uniform(0.99, 1.01), t, rng, rng.integers(1, 12)))


def tone(rng, n):
    """A steady or slowly gliding tone, possibly with vibrato."""
    t = np.arange(n) / SAMPLE_RATE
    f0 = np.exp(rng.uniform(np.log(80), np.log(3000)))
    glide = f0 * (1 + rng.uniform(-0.3, 0.3) * t / max(t[-1], 1e-3))
    vibrato = 1 + rng.uniform(0, 0.02) * np.sin(2 * np.pi * rng.uniform(3, 7) * t)
    phase = 2 * np.pi * np.cumsum(glide * vibrato) / SAMPLE_RATE
    return _unit_rms(np.sin(phase) if rng.random() < 0.5 else np.sign(np.sin(phase)) * 0.5 + np.sin(phase))


def _note(rng, semitone, n, timbre):
    t = np.arange(n) / SAMPLE_RATE
    envelope = np.minimum(1, t / 0.01) * np.exp(-t * timbre["decay"])
    return envelope * _harmonic(440.0 * 2 ** (semitone / 12), t, rng, timbre["harmonics"])


def _timbre(rng):
    return {"decay": rng.uniform(0, 6), "harmonics": int(rng.integers(1, 8))}


def chord(rng, n):
    """Three or four notes of a major or minor chord, struck together."""
    root = rng.integers(-24, 8)
    shape = [0, 4, 7, 12] if rng.random() < 0.5 else [0, 3, 7, 10]
    timbre = _timbre(rng)
    out = sum(_note(rng, root + s, n, timbre) for s in shape[:rng.integers(3, 5)])
    return _unit_rms(out)


def melody(rng, n):
    """Notes of a scale, one after another."""
    scale = np.array([0, 2, 4, 5, 7, 9, 11, 12])
    root, timbre = rng.integers(-15, 10), _timbre(rng)
    out, at = np.zeros(n), 0
    while at < n:
        length = min(n - at, int(rng.uniform(0.12, 0.5) * SAMPLE_RATE))
        out[at:at + length] += _note(rng, root + rng.choice(scale), length, timbre)
        at += length
    return _unit_rms(out)


def beat(rng, n):
    """A drum pattern: kick, snare and hi-hat at 70-170 beats a minute."""
    period = int(60.0 / rng.uniform(70, 170) / 2 * SAMPLE_RATE)
    out = np.zeros(n)
    for i, at in enumerate(range(0, n, period)):
        length = min(n - at, int(0.25 * SAMPLE_RATE))
        t = np.arange(length) / SAMPLE_RATE
        if i % 4 == 0:
            hit = np.sin(2 * np.pi * (50 + 100 * np.exp(-t * 30)) * t) * np.exp(-t * 12)
        elif i % 4 == 2:
            hit = rng.standard_normal(length) * np.exp(-t * 25)
        else:
            hit = np.diff(rng.standard_normal(length + 1)) * np.exp(-t * 60) * 0.5
        out[at:at + length] += hit
    return _unit_rms(out)


def music(rng, n):
    """A melody or a chord over a beat."""
    return _unit_rms((melody(rng, n) if rng.random() < 0.5 else chord(rng, n)) + rng.uniform(0.3, 1) * beat(rng, n))


NOT_SPEECH = {"hum": hum, "tone": tone, "chord": chord, "melody": melody, "beat": beat, "music": music}


def compose(speech, rng, window_seconds, max_lead=1.0, min_snr_db=12.0, snr_db=None, noise_kind=None):
    """A clip no longer than the window; returns it with speech start and end in seconds.

    Noise is white, pink or brown, now and then a hum, at min_snr_db-30 dB in most clips;
    noise_kind "white" with snr_db fixes it instead, "none" leaves the speech clean."""
    window = int(window_seconds * SAMPLE_RATE)
    room = max(0, window - len(speech) - int(0.1 * SAMPLE_RATE))
    lead = int(min(room, rng.uniform(0, max_lead) * SAMPLE_RATE))
    trail = int(rng.uniform(0, 1) * (window - lead - len(speech)))
    peak = np.exp(rng.uniform(np.log(0.05), np.log(0.9)))
    clip = np.zeros(lead + len(speech) + trail, np.float32)
    clip[lead:lead + len(speech)] = speech * (peak / (np.abs(speech).max() + 1e-9))
    if noise_kind != "none" and (snr_db is not None or rng.random() < 0.85):
        rms = np.sqrt(np.mean(np.square(clip[lead:lead + len(speech)])))
        snr_db = rng.uniform(min_snr_db, 30) if snr_db is None else snr_db
        if noise_kind == "white":
            background = white_noise(rng, len(clip))
        else:
            background = hum(rng, len(clip)) if rng.random() < 0.1 else noise(rng, len(clip))
        clip += background * rms * 10 ** (-snr_db / 20)
    return np.clip(clip, -1, 1), lead / SAMPLE_RATE, (lead + len(speech)) / SAMPLE_RATE


def no_speech(rng, window_seconds, kind=None):
    """Silence, noise, or one of NOT_SPEECH (kind, else drawn), for targets that say nothing was spoken."""
    n = int(rng.uniform(0.5, window_seconds) * SAMPLE_RATE)
    kind = kind or rng.choice(["silence", "noise"] + list(NOT_SPEECH))
    if kind == "silence":
        return np.zeros(n, np.float32)
    level = np.exp(rng.uniform(np.log(1e-4), np.log(0.15)))
    sound = noise(rng, n) if kind == "noise" else NOT_SPEECH[kind](rng, n)
    if kind != "noise" and rng.random() < 0.5:
        sound = sound + noise(rng, n) * 10 ** (-rng.uniform(10, 40) / 20)
    if kind != "noise":
        level = np.exp(rng.uniform(np.log(0.01), np.log(0.3)))
    return np.clip(sound * level, -1, 1).astype(np.float32)


def place(sound, rng, window_seconds, max_lead=1.0):
    """Another recording (e.g. speech that must give no text) at a random level and place."""
    window = int(window_seconds * SAMPLE_RATE)
    sound = sound[:window]
    lead = int(rng.uniform(0, min(max_lead, (window - len(sound)) / SAMPLE_RATE)) * SAMPLE_RATE)
    clip = np.zeros(min(window, lead + len(sound) + int(rng.uniform(0, 0.5) * SAMPLE_RATE)), np.float32)
    clip[lead:lead + len(sound)] = sound * (np.exp(rng.uniform(np.log(0.05), np.log(0.9))) / (np.abs(sound).max() + 1e-9))
    if rng.random() < 0.7:
        clip += noise(rng, len(clip)) * np.sqrt(np.mean(clip ** 2)) * 10 ** (-rng.uniform(10, 40) / 20)
    return np.clip(clip, -1, 1)
