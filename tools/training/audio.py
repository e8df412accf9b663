# SPDX-License-Identifier: GPL-3.0-or-later
"""Audio helpers and the log-mel front end exactly as the engine computes it."""
import io
import wave

import numpy as np
import torch

SAMPLE_RATE = 16000
N_FFT = 400
HOP = 160


def _hz_to_mel(f):
    """Slaney's scale: linear below 1 kHz, logarithmic above."""
    f = np.asarray(f, dtype=np.float64)
    mel = f / (200.0 / 3)
    log_region = f >= 1000.0
    return np.where(log_region, 15.0 + np.log(np.maximum(f, 1e-10) / 1000.0) / (np.log(6.4) / 27.0), mel)


def _mel_to_hz(m):
    m = np.asarray(m, dtype=np.float64)
    f = m * (200.0 / 3)
    return np.where(m >= 15.0, 1000.0 * np.exp((np.log(6.4) / 27.0) * (m - 15.0)), f)


def mel_filters(n_mels=80):
    """Triangular filters with area normalisation, (n_mels, N_FFT // 2 + 1) float32."""
    fft_freqs = np.linspace(0, SAMPLE_RATE / 2, N_FFT // 2 + 1)
    mel_points = _mel_to_hz(np.linspace(_hz_to_mel(0.0), _hz_to_mel(SAMPLE_RATE / 2), n_mels + 2))
    widths = np.diff(mel_points)
    ramps = mel_points[:, None] - fft_freqs[None, :]
    lower = -ramps[:-2] / widths[:-1, None]
    upper = ramps[2:] / widths[1:, None]
    weights = np.maximum(0.0, np.minimum(lower, upper)) + 0.0  # no negative zeros in the file
    weights *= (2.0 / (mel_points[2:] - mel_points[:-2]))[:, None]
    return weights.astype(np.float32)


def resample(x, rate_in, rate_out=SAMPLE_RATE):
    """Band-limited resampling through the spectrum; clips here are short and padded."""
    if rate_in == rate_out:
        return x.astype(np.float32)
    n_out = int(round(len(x) * rate_out / rate_in))
    spectrum = np.fft.rfft(x.astype(np.float64))
    keep = n_out // 2 + 1
    if keep > len(spectrum):
        spectrum = np.concatenate([spectrum, np.zeros(keep - len(spectrum), spectrum.dtype)])
    return (np.fft.irfft(spectrum[:keep], n_out) * (n_out / len(x))).astype(np.float32)


def speech_bounds(x, threshold_db=-40.0, frame=160):
    """First and last sample of the frames within threshold_db of the loudest frame."""
    n = len(x) // frame
    if n == 0:
        return 0, len(x)
    energy = (x[: n * frame].reshape(n, frame).astype(np.float64) ** 2).mean(axis=1) + 1e-12
    level = 10 * np.log10(energy / energy.max())
    loud = np.nonzero(level > threshold_db)[0]
    return int(loud[0] * frame), int(min(len(x), (loud[-1] + 1) * frame))


def read_wav(data):
    """Mono 16-bit PCM WAV bytes to float samples in [-1, 1] and the sample rate."""
    with wave.open(io.BytesIO(data)) as w:
        if w.getsampwidth() != 2 or w.getnchannels() != 1:
            raise ValueError("expected mono 16-bit PCM")
        pcm = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2")
        return pcm.astype(np.float32) / 32768.0, w.getframerate()


def write_wav(path, x, rate=SAMPLE_RATE):
    pcm = np.clip(np.round(x * 32767.0), -32768, 32767).astype("<i2")
    with wave.open(str(path), "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(pcm.tobytes())


class LogMel(torch.nn.Module):
    """Whisper's log-mel for one window of n_frames frames (2 x the encoder's context)."""

    def __init__(self, n_mels, n_frames):
        super().__init__()
        self.n_frames = n_frames
        self.register_buffer("filters", torch.from_numpy(mel_filters(n_mels)))
        self.register_buffer("window", torch.hann_window(N_FFT, periodic=True))

    def forward(self, samples):
        n_samples = self.n_frames * HOP
        samples = samples[:, :n_samples]
        samples = torch.nn.functional.pad(samples, (0, n_samples - samples.shape[1]))
        stft = torch.stft(samples, N_FFT, HOP, window=self.window, center=True, pad_mode="reflect",
                          return_complex=True)
        power = stft[..., :-1].abs() ** 2
        log_spec = torch.clamp(self.filters @ power, min=1e-10).log10()
        peak = log_spec.amax(dim=(1, 2), keepdim=True)
        log_spec = torch.maximum(log_spec, peak - 8.0)
        return (log_spec + 4.0) / 4.0
