#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Writes tests/data/audio/log_mel_reference.bin: a short test signal and its log-mel
spectrogram computed with torch.stft, for 80 and 128 mel bands.

Run with Debian's python3 (python3-torch, python3-numpy):
    /usr/bin/python3 tools/reference/make_log_mel_reference.py

File layout, little-endian:
    8 bytes  b"VXLOGMEL"
    u32      sample count S, then S × i16 samples (the signal is sample / 32768)
    u32      case count, then per case:
             u32 n_mel, u32 n_frames, n_mel × n_frames f32 (row per mel band)
"""
import pathlib
import struct

import numpy as np
import torch

SAMPLE_RATE = 16000
N_FFT = 400
HOP = 160
OUT = pathlib.Path(__file__).resolve().parents[2] / "tests/data/audio/log_mel_reference.bin"


def test_signal():
    """0.6 s: a rising chirp, digital silence, a voiced vowel-like tone and quiet noise."""
    rate = SAMPLE_RATE
    t = np.arange(int(0.25 * rate)) / rate
    chirp = 0.3 * np.sin(2 * np.pi * (200 * t + 0.5 * (3000 - 200) / 0.25 * t * t))
    silence = np.zeros(int(0.10 * rate))
    t = np.arange(int(0.15 * rate)) / rate
    vowel = sum(0.2 / h * np.sin(2 * np.pi * 140 * h * t + h) for h in range(1, 20)) * np.hanning(len(t))
    rng = np.random.default_rng(7)
    noise = 0.01 * rng.standard_normal(int(0.10 * rate))
    signal = np.concatenate([chirp, silence, vowel, noise])
    return np.clip(np.round(signal * 32768), -32768, 32767).astype("<i2")


def slaney_mel_filters(n_mels):
    """librosa.filters.mel(sr=16000, n_fft=400, n_mels=n_mels) with its defaults (Slaney scale
    and area normalisation), written out with NumPy."""
    f_sp = 200.0 / 3
    min_log_hz = 1000.0
    min_log_mel = min_log_hz / f_sp
    logstep = np.log(6.4) / 27.0

    def hz_to_mel(f):
        f = np.asarray(f, dtype=np.float64)
        return np.where(f >= min_log_hz, min_log_mel + np.log(np.maximum(f, 1e-10) / min_log_hz) / logstep, f / f_sp)

    def mel_to_hz(m):
        return np.where(m >= min_log_mel, min_log_hz * np.exp(logstep * (m - min_log_mel)), f_sp * m)

    fftfreqs = np.linspace(0, SAMPLE_RATE / 2, 1 + N_FFT // 2)
    mel_f = mel_to_hz(np.linspace(hz_to_mel(0.0), hz_to_mel(SAMPLE_RATE / 2), n_mels + 2))
    fdiff = np.diff(mel_f)
    ramps = mel_f[:, None] - fftfreqs[None, :]
    weights = np.zeros((n_mels, len(fftfreqs)))
    for i in range(n_mels):
        lower = -ramps[i] / fdiff[i]
        upper = ramps[i + 2] / fdiff[i + 1]
        weights[i] = np.maximum(0, np.minimum(lower, upper))
    weights *= (2.0 / (mel_f[2 : n_mels + 2] - mel_f[:n_mels]))[:, None]
    return weights.astype(np.float32)


def log_mel(signal, n_mels, n_frames):
    """One model window: padded or cut to n_frames hops, centred STFT, last frame dropped."""
    length = n_frames * HOP
    audio = torch.from_numpy(signal.astype(np.float32) / 32768.0)
    audio = torch.nn.functional.pad(audio[:length], (0, max(0, length - len(audio))))
    stft = torch.stft(audio, N_FFT, HOP, window=torch.hann_window(N_FFT), return_complex=True)
    magnitudes = stft[..., :-1].abs() ** 2
    mel = torch.from_numpy(slaney_mel_filters(n_mels)) @ magnitudes
    log_spec = torch.clamp(mel, min=1e-10).log10()
    log_spec = torch.maximum(log_spec, log_spec.max() - 8.0)
    return ((log_spec + 4.0) / 4.0).numpy()


def main():
    signal = test_signal()
    # 80 bands on a window shorter than the signal (cut); 128 on a longer one (zero-padded).
    cases = [(80, 50), (128, 75)]
    with open(OUT, "wb") as out:
        out.write(b"VXLOGMEL")
        out.write(struct.pack("<I", len(signal)))
        out.write(signal.tobytes())
        out.write(struct.pack("<I", len(cases)))
        for n_mels, n_frames in cases:
            spec = log_mel(signal, n_mels, n_frames)
            assert spec.shape == (n_mels, n_frames)
            out.write(struct.pack("<II", n_mels, n_frames))
            out.write(spec.astype("<f4").tobytes())
    print(f"wrote {OUT} ({OUT.stat().st_size} bytes)")


if __name__ == "__main__":
    main()
