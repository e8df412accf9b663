#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Makes the speech engine's reference fixtures: small random-weight Whisper models in the
ggml file format and golden values computed here, independently of the engine, with PyTorch
from the published architecture (log-mel, encoder output, first-step logits, greedy tokens).

Run with Debian's interpreter: /usr/bin/python3 tools/reference/make_engine_fixtures.py
Writes tests/data/engine/. Models are gzip-compressed; their weights are rounded to multiples of
1/256 so that the f32 and f16 files hold the same values and share one set of golden values."""

import gzip
import math
import pathlib
import struct

import numpy as np
import torch
import torch.nn.functional as F

OUT = pathlib.Path(__file__).resolve().parents[2] / "tests" / "data" / "engine"
SAMPLE_RATE, N_FFT, HOP = 16000, 400, 160

MODELS = {
    # An English-only layout with 80 mels; every tensor stored as the usual converter does.
    "en80": dict(n_vocab=51864, n_audio_ctx=24, n_audio_state=32, n_audio_head=2, n_audio_layer=2,
                 n_text_ctx=24, n_text_state=32, n_text_head=2, n_text_layer=2, n_mels=80),
    # A multilingual layout with 128 mels (one more language); odd sizes exercise vector tails.
    "ml128": dict(n_vocab=51866, n_audio_ctx=20, n_audio_state=40, n_audio_head=5, n_audio_layer=1,
                  n_text_ctx=16, n_text_state=40, n_text_head=5, n_text_layer=2, n_mels=128),
}
# A minimal model for fuzzing seeds and damaged-file tests: no stored tokens, tiny weights.
MICRO = dict(n_vocab=51864, n_audio_ctx=2, n_audio_state=4, n_audio_head=1, n_audio_layer=1,
             n_text_ctx=4, n_text_state=4, n_text_head=1, n_text_layer=1, n_mels=4)
HPARAM_ORDER = ["n_vocab", "n_audio_ctx", "n_audio_state", "n_audio_head", "n_audio_layer", "n_text_ctx",
                "n_text_state", "n_text_head", "n_text_layer", "n_mels"]


# ---- the mel filter bank and log-mel, as Whisper computes them (librosa's Slaney defaults) ----

def hz_to_mel(f):
    f = np.asarray(f, dtype=np.float64)
    linear = 3.0 * f / 200.0
    log = 15.0 + np.log(np.maximum(f, 1e-10) / 1000.0) / (np.log(6.4) / 27.0)
    return np.where(f >= 1000.0, log, linear)


def mel_to_hz(m):
    m = np.asarray(m, dtype=np.float64)
    linear = 200.0 * m / 3.0
    log = 1000.0 * np.exp((np.log(6.4) / 27.0) * (m - 15.0))
    return np.where(m >= 15.0, log, linear)


def mel_filters(n_mels):
    fft_freqs = np.linspace(0, SAMPLE_RATE / 2, N_FFT // 2 + 1)
    hz = mel_to_hz(np.linspace(hz_to_mel(0.0), hz_to_mel(SAMPLE_RATE / 2), n_mels + 2))
    fdiff = np.diff(hz)
    ramps = hz[:, None] - fft_freqs[None, :]
    weights = np.zeros((n_mels, N_FFT // 2 + 1))
    for i in range(n_mels):
        lower = -ramps[i] / fdiff[i]
        upper = ramps[i + 2] / fdiff[i + 1]
        weights[i] = np.maximum(0, np.minimum(lower, upper))
    weights *= (2.0 / (hz[2:n_mels + 2] - hz[:n_mels]))[:, None]
    return weights.astype(np.float32)


def log_mel(samples, filters, n_frames):
    audio = torch.from_numpy(np.pad(samples, (0, max(0, n_frames * HOP - len(samples))))[: n_frames * HOP])
    stft = torch.stft(audio, N_FFT, HOP, window=torch.hann_window(N_FFT), return_complex=True)
    power = stft[..., :-1].abs() ** 2
    mel = torch.from_numpy(filters) @ power
    log_spec = torch.clamp(mel, min=1e-10).log10()
    log_spec = torch.maximum(log_spec, log_spec.max() - 8.0)
    return ((log_spec + 4.0) / 4.0).numpy().astype(np.float32)


def test_signal(n_samples, seed):
    rng = np.random.default_rng(seed)
    t = np.arange(n_samples) / SAMPLE_RATE
    chirp = 0.4 * np.sin(2 * np.pi * (200 + 1800 * t) * t)
    return (chirp + 0.05 * rng.standard_normal(n_samples)).astype(np.float32)


# ---- random weights ----

def sinusoids(length, channels):
    increment = math.log(10000) / (channels // 2 - 1)
    inv_timescales = np.exp(-increment * np.arange(channels // 2))
    scaled = np.arange(length)[:, None] * inv_timescales[None, :]
    return np.concatenate([np.sin(scaled), np.cos(scaled)], axis=1).astype(np.float32)


def exact(values):
    """Rounds to multiples of 1/256 (clipped), which f16 holds exactly."""
    return np.clip(np.round(values * 256.0) / 256.0, -8.0, 8.0).astype(np.float32)


def make_weights(hp, rng):
    w = {}
    s, m = hp["n_audio_state"], hp["n_mels"]

    def matrix(name, shape, fan_in):
        w[name] = exact(rng.standard_normal(shape) / math.sqrt(fan_in))

    def vector(name, size, centre=0.0):
        w[name] = exact(centre + 0.1 * rng.standard_normal(size))

    def linear(prefix, out, inp, bias=True):
        matrix(prefix + ".weight", (out, inp), inp)
        if bias:
            vector(prefix + ".bias", out)

    def attention(prefix, state):
        linear(prefix + ".query", state, state)
        linear(prefix + ".key", state, state, bias=False)
        linear(prefix + ".value", state, state)
        linear(prefix + ".out", state, state)

    def block(prefix, state, cross):
        attention(prefix + ".attn", state)
        vector(prefix + ".attn_ln.weight", state, 1.0)
        vector(prefix + ".attn_ln.bias", state)
        if cross:
            attention(prefix + ".cross_attn", state)
            vector(prefix + ".cross_attn_ln.weight", state, 1.0)
            vector(prefix + ".cross_attn_ln.bias", state)
        linear(prefix + ".mlp.0", 4 * state, state)
        linear(prefix + ".mlp.2", state, 4 * state)
        vector(prefix + ".mlp_ln.weight", state, 1.0)
        vector(prefix + ".mlp_ln.bias", state)

    matrix("encoder.conv1.weight", (s, m, 3), 3 * m)
    vector("encoder.conv1.bias", s)
    matrix("encoder.conv2.weight", (s, s, 3), 3 * s)
    vector("encoder.conv2.bias", s)
    w["encoder.positional_embedding"] = exact(sinusoids(hp["n_audio_ctx"], s))
    for i in range(hp["n_audio_layer"]):
        block(f"encoder.blocks.{i}", s, cross=False)
    vector("encoder.ln_post.weight", s, 1.0)
    vector("encoder.ln_post.bias", s)

    t, v = hp["n_text_state"], hp["n_vocab"]
    # Most rows of the vocabulary stay zero so the fixtures compress: the first pieces, a
    # sprinkling through the middle and every control token are random.
    embedding = exact(rng.standard_normal((v, t)))
    keep = np.zeros(v, dtype=bool)
    keep[:1024] = True
    keep[::61] = True
    keep[50250:] = True
    embedding[~keep] = 0.0
    w["decoder.token_embedding.weight"] = embedding
    w["decoder.positional_embedding"] = exact(0.5 * rng.standard_normal((hp["n_text_ctx"], t)))
    for i in range(hp["n_text_layer"]):
        block(f"decoder.blocks.{i}", t, cross=True)
    vector("decoder.ln.weight", t, 1.0)
    vector("decoder.ln.bias", t)
    return w


# ---- a synthetic byte-level vocabulary ----

def make_vocabulary(rng):
    pieces = [bytes([b]) for b in range(256)]
    letters = np.frombuffer(b"abcdefghijklmnopqrstuvwxyz", dtype=np.uint8)
    accents = ["é", "ü", "ñ", "ø", "語", "ß"]
    while len(pieces) < 50256:
        length = int(rng.integers(2, 6))
        piece = bytes(rng.choice(letters, length))
        if rng.random() < 0.5:
            piece = b" " + piece
        if rng.random() < 0.05:
            piece += accents[int(rng.integers(len(accents)))].encode()
        pieces.append(piece)
    pieces.append(b"<|endoftext|>")
    return pieces


# ---- the ggml file ----

def ggml_type(name, array, half):
    """0 f32, 1 f16. With half, matrices are f16; with half='all', vectors too."""
    if not half:
        return 0
    if half == "all":
        return 1
    keep_f32 = array.ndim < 2 or name.endswith("positional_embedding")
    return 0 if keep_f32 else 1


def write_ggml(path, hp, weights, filters, pieces, half):
    out = bytearray()
    out += struct.pack("<I", 0x67676D6C)
    out += struct.pack("<11i", *[hp[k] for k in HPARAM_ORDER], 1 if half else 0)
    out += struct.pack("<ii", *filters.shape) + filters.astype("<f4").tobytes()
    out += struct.pack("<i", len(pieces))
    for piece in pieces:
        out += struct.pack("<i", len(piece)) + piece
    for name, array in weights.items():
        kind = ggml_type(name, array, half)
        if name in ("encoder.conv1.bias", "encoder.conv2.bias"):
            array = array.reshape(-1, 1)
        data = array.astype("<f2" if kind == 1 else "<f4")
        encoded = name.encode()
        out += struct.pack("<iii", array.ndim, len(encoded), kind)
        out += struct.pack(f"<{array.ndim}i", *reversed(array.shape))
        out += encoded + data.tobytes()
    with gzip.open(path, "wb", compresslevel=9) as f:
        f.write(bytes(out))


# ---- the forward pass, from the architecture ----

def attention(x, kv, w, prefix, n_head, causal):
    q = x @ w[prefix + ".query.weight"].T + w[prefix + ".query.bias"]
    k = kv @ w[prefix + ".key.weight"].T
    v = kv @ w[prefix + ".value.weight"].T + w[prefix + ".value.bias"]
    n, state = q.shape
    d = state // n_head
    scale = d ** -0.25
    q = q.view(n, n_head, d).permute(1, 0, 2) * scale
    k = k.view(kv.shape[0], n_head, d).permute(1, 2, 0) * scale
    v = v.view(kv.shape[0], n_head, d).permute(1, 0, 2)
    scores = q @ k
    if causal:
        scores = scores + torch.full((n, n), float("-inf")).triu(1)
    out = (scores.softmax(dim=-1) @ v).permute(1, 0, 2).reshape(n, state)
    return out @ w[prefix + ".out.weight"].T + w[prefix + ".out.bias"]


def layer_norm(x, w, prefix):
    return F.layer_norm(x, (x.shape[-1],), w[prefix + ".weight"], w[prefix + ".bias"], eps=1e-5)


def mlp(x, w, prefix):
    h = F.gelu(x @ w[prefix + ".0.weight"].T + w[prefix + ".0.bias"])
    return h @ w[prefix + ".2.weight"].T + w[prefix + ".2.bias"]


def encode(w, hp, mel):
    x = F.gelu(F.conv1d(mel[None], w["encoder.conv1.weight"], w["encoder.conv1.bias"], padding=1))
    x = F.gelu(F.conv1d(x, w["encoder.conv2.weight"], w["encoder.conv2.bias"], stride=2, padding=1))
    x = x[0].T + w["encoder.positional_embedding"]
    for i in range(hp["n_audio_layer"]):
        p = f"encoder.blocks.{i}"
        x = x + attention(layer_norm(x, w, p + ".attn_ln"), layer_norm(x, w, p + ".attn_ln"), w, p + ".attn",
                          hp["n_audio_head"], causal=False)
        x = x + mlp(layer_norm(x, w, p + ".mlp_ln"), w, p + ".mlp")
    return layer_norm(x, w, "encoder.ln_post")


def decode_logits(w, hp, tokens, audio):
    """Logits after the last of tokens, recomputing the whole sequence (no cache)."""
    x = w["decoder.token_embedding.weight"][tokens] + w["decoder.positional_embedding"][: len(tokens)]
    for i in range(hp["n_text_layer"]):
        p = f"decoder.blocks.{i}"
        h = layer_norm(x, w, p + ".attn_ln")
        x = x + attention(h, h, w, p + ".attn", hp["n_text_head"], causal=True)
        x = x + attention(layer_norm(x, w, p + ".cross_attn_ln"), audio, w, p + ".cross_attn", hp["n_text_head"],
                          causal=False)
        x = x + mlp(layer_norm(x, w, p + ".mlp_ln"), w, p + ".mlp")
    x = layer_norm(x, w, "decoder.ln")
    return x[-1] @ w["decoder.token_embedding.weight"].T


def start_sequence(hp):
    n_vocab = hp["n_vocab"]
    multilingual = n_vocab > 51864
    eot = 50257 if multilingual else 50256
    no_timestamps = n_vocab - 1501 - 1
    transcribe = n_vocab - 1501 - 5
    english = eot + 2
    return eot, ([eot + 1, english, transcribe, no_timestamps] if multilingual else [eot + 1, no_timestamps])


def greedy(w, hp, audio):
    eot, tokens = start_sequence(hp)
    prompt_length = len(tokens)
    while True:
        next_token = int(torch.argmax(decode_logits(w, hp, tokens, audio)))
        if next_token == eot:
            break
        tokens.append(next_token)
        if len(tokens) - 1 >= hp["n_text_ctx"]:  # every token but the new one has been fed
            break
    return tokens[:prompt_length], tokens[prompt_length:]


def text_of(pieces, tokens, eot):
    data = b"".join(pieces[t] for t in tokens if t < eot and t < len(pieces))
    return data.decode("utf-8", errors="replace")


def run_reference(weights, hp, mel):
    torch.set_num_threads(1)
    w = {k: torch.from_numpy(v) for k, v in weights.items()}
    with torch.no_grad():
        audio = encode(w, hp, torch.from_numpy(mel))
        logits = decode_logits(w, hp, start_sequence(hp)[1], audio)
        prompt, generated = greedy(w, hp, audio)
    return audio, logits, prompt, generated


def write_model(name, hp, seed, pieces, stop_early):
    rng = np.random.default_rng(seed)
    weights = make_weights(hp, rng)
    filters = mel_filters(hp["n_mels"])
    frames = 2 * hp["n_audio_ctx"]
    mel = log_mel(test_signal(frames * HOP, seed), filters, frames)
    audio, logits, prompt, generated = run_reference(weights, hp, mel)
    eot = start_sequence(hp)[0]
    if stop_early:
        # Twice a generated token's (tied) embedding makes end-of-text win wherever that token
        # won with a positive logit, so this model's greedy run ends before the context does:
        # the token that first appears latest lets a few tokens through first.
        latest = max(set(generated), key=generated.index)
        weights["decoder.token_embedding.weight"][eot] = 2 * weights["decoder.token_embedding.weight"][latest]
        audio, logits, prompt, generated = run_reference(weights, hp, mel)
    write_ggml(OUT / f"{name}-f32.bin.gz", hp, weights, filters, pieces, half=False)
    write_ggml(OUT / f"{name}-f16.bin.gz", hp, weights, filters, pieces, half="all" if name == "ml128" else True)
    mel.astype("<f4").tofile(OUT / f"{name}.mel.f32")
    audio.numpy().astype("<f4").tofile(OUT / f"{name}.encoder.f32")
    logits.numpy().astype("<f4").tofile(OUT / f"{name}.logits.f32")
    (OUT / f"{name}.tokens.txt").write_text(
        "prompt " + " ".join(map(str, prompt)) + "\ngreedy " + " ".join(map(str, generated)) + "\n")
    (OUT / f"{name}.text.txt").write_bytes(text_of(pieces, generated, eot).encode())
    print(name, "greedy:", len(generated), "tokens")


def main():
    OUT.mkdir(parents=True, exist_ok=True)
    pieces = make_vocabulary(np.random.default_rng(7))
    write_model("en80", MODELS["en80"], 11, pieces, stop_early=True)
    write_model("ml128", MODELS["ml128"], 12, pieces, stop_early=False)
    rng = np.random.default_rng(13)
    write_ggml(OUT / "micro-f16.bin.gz", MICRO, make_weights(MICRO, rng), mel_filters(MICRO["n_mels"]), [], True)


if __name__ == "__main__":
    main()
