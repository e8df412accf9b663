# SPDX-License-Identifier: GPL-3.0-or-later
"""An independent NumPy reading of a ggml Whisper model file: front end, forward pass and
greedy decoding with the timestamp rules, from nothing but the file.

It checks exported files without PyTorch and gives the engine values to compare against.
"""
import math
import struct
import subprocess

import numpy as np

SAMPLE_RATE, N_FFT, HOP = 16000, 400, 160
EOT, SOT, NO_SPEECH, TIMESTAMP_BEGIN = 50256, 50257, 50361, 50363
HPARAMS = ["n_vocab", "n_audio_ctx", "n_audio_state", "n_audio_head", "n_audio_layer", "n_text_ctx",
           "n_text_state", "n_text_head", "n_text_layer", "n_mels", "ftype"]
DTYPES = {0: "<f4", 1: "<f2"}


class FormatError(Exception):
    pass


class Model:
    def __init__(self, path):
        with open(path, "rb") as f:
            data = f.read()
        self.tensor_types = {}
        pos = self._header(data)
        self.tensors = {}
        while pos < len(data):
            pos = self._tensor(data, pos)

    def _read(self, data, pos, fmt):
        size = struct.calcsize(fmt)
        if pos + size > len(data):
            raise FormatError("file ends early")
        return struct.unpack_from(fmt, data, pos), pos + size

    def _header(self, data):
        (magic,), pos = self._read(data, 0, "<I")
        if magic != 0x67676D6C:
            raise FormatError("not a ggml model file")
        values, pos = self._read(data, pos, "<11i")
        self.hparams = dict(zip(HPARAMS, values))
        (n_mel, n_bins), pos = self._read(data, pos, "<2i")
        self.mel_filters = np.frombuffer(data, "<f4", n_mel * n_bins, pos).reshape(n_mel, n_bins)
        pos += 4 * n_mel * n_bins
        (n_tokens,), pos = self._read(data, pos, "<i")
        self.vocabulary = []
        for _ in range(n_tokens):
            (length,), pos = self._read(data, pos, "<i")
            self.vocabulary.append(data[pos:pos + length])
            pos += length
        return pos

    def _tensor(self, data, pos):
        (n_dims, name_len, ttype), pos = self._read(data, pos, "<3i")
        ne, pos = self._read(data, pos, f"<{n_dims}i")
        name = data[pos:pos + name_len].decode()
        pos += name_len
        if ttype not in DTYPES:
            raise FormatError(f"{name}: tensor type {ttype} is not read here")
        shape = tuple(reversed(ne))
        count = int(np.prod(shape))
        self.tensors[name] = np.frombuffer(data, DTYPES[ttype], count, pos).reshape(shape).astype(np.float32)
        self.tensor_types[name] = ttype
        return pos + count * np.dtype(DTYPES[ttype]).itemsize

    def __getitem__(self, name):
        return self.tensors[name]


def log_mel(samples, filters, n_frames):
    """One window: zero-padded to n_frames hops, reflect-padded frames, last frame dropped."""
    n = n_frames * HOP
    x = np.zeros(n, np.float64)
    x[: min(n, len(samples))] = samples[:n]
    x = np.pad(x, N_FFT // 2, mode="reflect")
    window = 0.5 - 0.5 * np.cos(2 * np.pi * np.arange(N_FFT) / N_FFT)
    frames = np.lib.stride_tricks.sliding_window_view(x, N_FFT)[::HOP][:n_frames]
    power = np.abs(np.fft.rfft(frames * window, axis=1)) ** 2
    spec = np.log10(np.maximum(filters.astype(np.float64) @ power.T, 1e-10))
    spec = np.maximum(spec, spec.max() - 8.0)
    return ((spec + 4.0) / 4.0).astype(np.float32)


def erf(x):
    """Abramowitz and Stegun 7.1.26: absolute error below 1.5e-7."""
    t = 1.0 / (1.0 + 0.3275911 * np.abs(x))
    poly = t * (0.254829592 + t * (-0.284496736 + t * (1.421413741 + t * (-1.453152027 + t * 1.061405429))))
    return np.sign(x) * (1.0 - poly * np.exp(-x * x))


def gelu(x):
    return 0.5 * x * (1.0 + erf(x / math.sqrt(2.0)))


def layer_norm(x, w, b):
    mean = x.mean(-1, keepdims=True)
    var = ((x - mean) ** 2).mean(-1, keepdims=True)
    return (x - mean) / np.sqrt(var + 1e-5) * w + b


def conv1d(x, w, b, stride):
    """x (channels, time), w (out, in, 3), padding 1."""
    padded = np.pad(x, ((0, 0), (1, 1)))
    n_out = (x.shape[1] - 1) // stride + 1
    out = sum(w[:, :, k] @ padded[:, k:k + stride * (n_out - 1) + 1:stride] for k in range(3))
    return out + b


def attention(m, prefix, x, n_head, causal, source=None, keys_values=None):
    """Self-attention over x, or cross-attention over source (its keys and values may be given)."""
    q = x @ m[prefix + "query.weight"].T + m[prefix + "query.bias"]
    if keys_values is None:
        source = x if source is None else source
        keys_values = (source @ m[prefix + "key.weight"].T,
                       source @ m[prefix + "value.weight"].T + m[prefix + "value.bias"])
    k, v = keys_values
    d = q.shape[1] // n_head
    out = np.empty_like(q)
    for h in range(n_head):
        s = slice(h * d, (h + 1) * d)
        scores = (q[:, s] @ k[:, s].T) / math.sqrt(d)
        if causal:
            scores = scores + np.triu(np.full(scores.shape, -np.inf, np.float32), 1)
        scores = np.exp(scores - scores.max(-1, keepdims=True))
        out[:, s] = (scores / scores.sum(-1, keepdims=True)) @ v[:, s]
    return out @ m[prefix + "out.weight"].T + m[prefix + "out.bias"]


def mlp(m, prefix, x):
    return gelu(x @ m[prefix + "mlp.0.weight"].T + m[prefix + "mlp.0.bias"]) @ m[prefix + "mlp.2.weight"].T \
        + m[prefix + "mlp.2.bias"]


def encode(m, mel):
    hp = m.hparams
    x = gelu(conv1d(mel, m["encoder.conv1.weight"], m["encoder.conv1.bias"], 1))
    x = gelu(conv1d(x, m["encoder.conv2.weight"], m["encoder.conv2.bias"], 2)).T
    x = x + m["encoder.positional_embedding"]
    for i in range(hp["n_audio_layer"]):
        p = f"encoder.blocks.{i}."
        h = layer_norm(x, m[p + "attn_ln.weight"], m[p + "attn_ln.bias"])
        x = x + attention(m, p + "attn.", h, hp["n_audio_head"], causal=False)
        x = x + mlp(m, p, layer_norm(x, m[p + "mlp_ln.weight"], m[p + "mlp_ln.bias"]))
    return layer_norm(x, m["encoder.ln_post.weight"], m["encoder.ln_post.bias"])


def cross_keys_values(m, audio):
    """Each decoder layer's cross-attention keys and values: fixed for a window."""
    result = []
    for i in range(m.hparams["n_text_layer"]):
        p = f"decoder.blocks.{i}.cross_attn."
        result.append((audio @ m[p + "key.weight"].T, audio @ m[p + "value.weight"].T + m[p + "value.bias"]))
    return result


def decoder_logits(m, tokens, cross):
    """Logits of the next token after `tokens` (recomputed whole: sequences here are short)."""
    hp = m.hparams
    x = m["decoder.token_embedding.weight"][tokens] + m["decoder.positional_embedding"][: len(tokens)]
    for i in range(hp["n_text_layer"]):
        p = f"decoder.blocks.{i}."
        h = layer_norm(x, m[p + "attn_ln.weight"], m[p + "attn_ln.bias"])
        x = x + attention(m, p + "attn.", h, hp["n_text_head"], causal=True)
        h = layer_norm(x, m[p + "cross_attn_ln.weight"], m[p + "cross_attn_ln.bias"])
        x = x + attention(m, p + "cross_attn.", h, hp["n_text_head"], causal=False, keys_values=cross[i])
        x = x + mlp(m, p, layer_norm(x, m[p + "mlp_ln.weight"], m[p + "mlp_ln.bias"]))
    x = layer_norm(x[-1], m["decoder.ln.weight"], m["decoder.ln.bias"])
    return m["decoder.token_embedding.weight"] @ x


def log_softmax(x):
    x = x - x.max()
    return x - np.log(np.exp(x).sum())


def apply_timestamp_rules(logits, sampled):
    """Masks, in place, what Whisper's timestamp rules forbid after the sampled tokens."""
    logits[EOT + 1:TIMESTAMP_BEGIN] = -np.inf  # start, language, task and no-speech tokens
    if not sampled:
        logits[:TIMESTAMP_BEGIN] = -np.inf
        return
    last_ts = sampled[-1] >= TIMESTAMP_BEGIN
    penultimate_ts = len(sampled) < 2 or sampled[-2] >= TIMESTAMP_BEGIN
    if last_ts and penultimate_ts:
        logits[TIMESTAMP_BEGIN:] = -np.inf
    elif last_ts:
        logits[:EOT] = -np.inf
    stamps = [t for t in sampled if t >= TIMESTAMP_BEGIN]
    if stamps:
        # Never backwards; a segment has a length, the next may start where one ended.
        floor = stamps[-1] if (last_ts and not penultimate_ts) else stamps[-1] + 1
        logits[TIMESTAMP_BEGIN:floor] = -np.inf
    logprobs = log_softmax(logits)
    if np.logaddexp.reduce(logprobs[TIMESTAMP_BEGIN:]) > logprobs[:TIMESTAMP_BEGIN].max():
        logits[:TIMESTAMP_BEGIN] = -np.inf


def transcribe_window(m, samples, max_tokens=64):
    """Greedy decoding of one window: the text, the no-speech probability, the token ids."""
    mel = log_mel(samples, m.mel_filters, 2 * m.hparams["n_audio_ctx"])
    cross = cross_keys_values(m, encode(m, mel))
    tokens, sampled, no_speech = [SOT], [], None
    while len(sampled) < max_tokens:
        logits = decoder_logits(m, tokens, cross)
        if no_speech is None:
            no_speech = float(np.exp(log_softmax(logits)[NO_SPEECH]))
        apply_timestamp_rules(logits, sampled)
        token = int(np.argmax(logits))
        if token == EOT:
            break
        sampled.append(token)
        tokens.append(token)
    text = b"".join(m.vocabulary[t] for t in sampled if t < EOT).decode("utf-8", "replace")
    return text.strip(), no_speech, sampled


def read_audio(path):
    """Any file ffmpeg reads, as 16 kHz mono float samples."""
    command = ["ffmpeg", "-nostdin", "-v", "error", "-i", str(path), "-f", "s16le", "-ac", "1",
               "-ar", str(SAMPLE_RATE), "-"]
    pcm = subprocess.run(command, check=True, capture_output=True).stdout
    return np.frombuffer(pcm, "<i2").astype(np.float32) / 32768.0
