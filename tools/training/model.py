# SPDX-License-Identifier: GPL-3.0-or-later
"""The Whisper encoder-decoder at small dimensions, with training-only extras kept apart.

Parameter names follow the model file's tensor names, so export is a rename-free walk.
The decoder's token embedding holds only the ids training can produce (`active_ids`); every
other row of the full vocabulary is zero in the exported file. Their logits are therefore
exactly 0, and the training softmax counts them as one pooled logit of log(count), so the
loss is the full-vocabulary loss the engine will see.
"""
import dataclasses
import math

import torch
import torch.nn.functional as F
from torch import nn


@dataclasses.dataclass
class Dims:
    n_mels: int = 80
    n_audio_ctx: int = 150
    n_audio_state: int = 192
    n_audio_head: int = 3
    n_audio_layer: int = 3
    n_vocab: int = 51864
    n_text_ctx: int = 128
    n_text_state: int = 192
    n_text_head: int = 3
    n_text_layer: int = 2


def sinusoids(length, channels, max_timescale=10000):
    increment = math.log(max_timescale) / (channels // 2 - 1)
    inv_timescales = torch.exp(-increment * torch.arange(channels // 2))
    scaled = torch.arange(length)[:, None] * inv_timescales[None, :]
    return torch.cat([torch.sin(scaled), torch.cos(scaled)], dim=1)


class MultiHeadAttention(nn.Module):
    def __init__(self, n_state, n_head):
        super().__init__()
        self.n_head = n_head
        self.query = nn.Linear(n_state, n_state)
        self.key = nn.Linear(n_state, n_state, bias=False)
        self.value = nn.Linear(n_state, n_state)
        self.out = nn.Linear(n_state, n_state)

    def forward(self, x, source=None, mask=None):
        source = x if source is None else source
        q, k, v = self.query(x), self.key(source), self.value(source)
        b, n_q, n_state = q.shape
        d = n_state // self.n_head
        scale = d ** -0.25
        q = q.view(b, n_q, self.n_head, d).permute(0, 2, 1, 3) * scale
        k = k.view(b, -1, self.n_head, d).permute(0, 2, 3, 1) * scale
        v = v.view(b, -1, self.n_head, d).permute(0, 2, 1, 3)
        scores = q @ k
        if mask is not None:
            scores = scores + mask[:n_q, :n_q]
        weights = scores.float().softmax(dim=-1).to(q.dtype)
        return self.out((weights @ v).permute(0, 2, 1, 3).flatten(start_dim=2))


class ResidualAttentionBlock(nn.Module):
    def __init__(self, n_state, n_head, cross_attention=False):
        super().__init__()
        self.attn = MultiHeadAttention(n_state, n_head)
        self.attn_ln = nn.LayerNorm(n_state)
        self.cross_attn = MultiHeadAttention(n_state, n_head) if cross_attention else None
        self.cross_attn_ln = nn.LayerNorm(n_state) if cross_attention else None
        self.mlp = nn.Sequential(nn.Linear(n_state, 4 * n_state), nn.GELU(), nn.Linear(4 * n_state, n_state))
        self.mlp_ln = nn.LayerNorm(n_state)

    def forward(self, x, audio=None, mask=None):
        x = x + self.attn(self.attn_ln(x), mask=mask)
        if self.cross_attn is not None:
            x = x + self.cross_attn(self.cross_attn_ln(x), audio)
        return x + self.mlp(self.mlp_ln(x))


class AudioEncoder(nn.Module):
    def __init__(self, dims):
        super().__init__()
        self.conv1 = nn.Conv1d(dims.n_mels, dims.n_audio_state, kernel_size=3, padding=1)
        self.conv2 = nn.Conv1d(dims.n_audio_state, dims.n_audio_state, kernel_size=3, stride=2, padding=1)
        # Default init leaves the convolutions' output ~15x weaker than the sinusoids, and short
        # training never lifts the sound above the position; He init makes them comparable.
        for conv in (self.conv1, self.conv2):
            nn.init.kaiming_normal_(conv.weight, nonlinearity="relu")
            nn.init.zeros_(conv.bias)
        self.register_buffer("positional_embedding", sinusoids(dims.n_audio_ctx, dims.n_audio_state))
        self.blocks = nn.ModuleList(
            ResidualAttentionBlock(dims.n_audio_state, dims.n_audio_head) for _ in range(dims.n_audio_layer))
        self.ln_post = nn.LayerNorm(dims.n_audio_state)

    def forward(self, mel):
        x = F.gelu(self.conv2(F.gelu(self.conv1(mel)))).permute(0, 2, 1)
        x = x + self.positional_embedding
        for block in self.blocks:
            x = block(x)
        return self.ln_post(x)


class TextDecoder(nn.Module):
    def __init__(self, dims, active_ids):
        super().__init__()
        self.register_buffer("active_ids", torch.tensor(active_ids, dtype=torch.long))
        self.n_inactive = dims.n_vocab - len(active_ids)
        self.token_embedding = nn.Embedding(len(active_ids), dims.n_text_state)
        nn.init.normal_(self.token_embedding.weight, std=0.02)
        self.positional_embedding = nn.Parameter(torch.empty(dims.n_text_ctx, dims.n_text_state))
        nn.init.normal_(self.positional_embedding, std=0.01)
        self.blocks = nn.ModuleList(
            ResidualAttentionBlock(dims.n_text_state, dims.n_text_head, cross_attention=True)
            for _ in range(dims.n_text_layer))
        self.ln = nn.LayerNorm(dims.n_text_state)
        mask = torch.full((dims.n_text_ctx, dims.n_text_ctx), float("-inf")).triu_(1)
        self.register_buffer("mask", mask, persistent=False)

    def forward(self, tokens, audio):
        """Logits over the active ids, then the pooled logit of every inactive id last."""
        x = self.token_embedding(tokens) + self.positional_embedding[: tokens.shape[1]]
        for block in self.blocks:
            x = block(x, audio, mask=self.mask)
        logits = self.ln(x) @ self.token_embedding.weight.T
        pooled = torch.full_like(logits[..., :1], math.log(self.n_inactive))
        return torch.cat([logits, pooled], dim=-1)


class Whisper(nn.Module):
    def __init__(self, dims, active_ids, n_word_classes):
        super().__init__()
        self.dims = dims
        self.encoder = AudioEncoder(dims)
        self.decoder = TextDecoder(dims, active_ids)
        self.word_head = nn.Linear(dims.n_audio_state, n_word_classes)  # training aid, not exported

    def forward(self, mel, tokens):
        audio = self.encoder(mel)
        return self.decoder(tokens, audio), self.word_head(audio)
