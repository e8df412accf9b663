# SPDX-License-Identifier: GPL-3.0-or-later
"""Turns clean synthesised speech into recordings: lead-in, level, noise, trailing pause."""
import numpy as np

from audio import SAMPLE_RATE

# The model's audio window: short, because training cost grows with it and the phrases are short.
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
    return (x / (np.sqrt(np.mean(x ** 2)) + 1e-12)).astype(np.float32)


def compose(speech, rng, window_seconds, max_lead=1.0, min_snr_db=12.0):
    """A clip no longer than the window; returns it with speech start and end in seconds."""
    window = int(window_seconds * SAMPLE_RATE)
    room = max(0, window - len(speech) - int(0.1 * SAMPLE_RATE))
    lead = int(min(room, rng.uniform(0, max_lead) * SAMPLE_RATE))
    trail = int(rng.uniform(0, 1) * (window - lead - len(speech)))
    peak = np.exp(rng.uniform(np.log(0.05), np.log(0.9)))
    clip = np.zeros(lead + len(speech) + trail, np.float32)
    clip[lead:lead + len(speech)] = speech * (peak / (np.abs(speech).max() + 1e-9))
    if rng.random() < 0.85:
        rms = np.sqrt(np.mean(np.square(clip[lead:lead + len(speech)])))
        snr_db = rng.uniform(min_snr_db, 45)
        clip += noise(rng, len(clip)) * rms * 10 ** (-snr_db / 20)
    return np.clip(clip, -1, 1), lead / SAMPLE_RATE, (lead + len(speech)) / SAMPLE_RATE


def no_speech(rng, window_seconds):
    """Silence or noise alone, for targets that say nothing was spoken."""
    n = int(rng.uniform(0.5, window_seconds) * SAMPLE_RATE)
    if rng.random() < 0.2:
        return np.zeros(n, np.float32)
    level = np.exp(rng.uniform(np.log(1e-4), np.log(0.15)))
    return np.clip(noise(rng, n) * level, -1, 1)
