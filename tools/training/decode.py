# SPDX-License-Identifier: GPL-3.0-or-later
"""Greedy decoding of the PyTorch model with the Whisper timestamp rules, batched.

Each step's logits are spread over the full vocabulary (logit 0 for the ids training never
uses, as in the exported file), so the choices are those the exported model makes.
"""
import numpy as np
import torch

import tokenizer as T
from ggml_reference import apply_timestamp_rules


@torch.no_grad()
def greedy(model, mel, targets, max_tokens=48):
    """Texts, no-speech probabilities and sampled ids for a batch of log-mel windows."""
    was_training = model.training
    model.eval()
    audio = model.encoder(mel)
    batch = mel.shape[0]
    inputs = [[int(targets.compact[T.SOT])] for _ in range(batch)]
    sampled = [[] for _ in range(batch)]
    finished = [False] * batch
    no_speech = [0.0] * batch
    for step in range(max_tokens):
        live = [i for i in range(batch) if not finished[i]]
        if not live:
            break
        tokens = torch.tensor([inputs[i] for i in live])
        compact_logits = model.decoder(tokens, audio[live])[:, -1, :-1].numpy().astype(np.float64)
        for row, i in zip(compact_logits, live):
            logits = np.zeros(T.N_VOCAB)
            logits[targets.active_ids] = row
            if step == 0:
                shifted = logits - logits.max()
                no_speech[i] = float(np.exp(shifted[T.NO_SPEECH]) / np.exp(shifted).sum())
            apply_timestamp_rules(logits, sampled[i])
            token = int(np.argmax(logits))
            finished[i] = token == T.EOT or targets.compact[token] < 0
            if token != T.EOT:
                sampled[i].append(token)
                inputs[i].append(int(targets.compact[token]))
    model.train(was_training)
    vocabulary = targets.tok.stored_vocabulary()
    texts = [b"".join(vocabulary[t] for t in seq if t < T.EOT).decode("utf-8", "replace").strip() for seq in sampled]
    return texts, no_speech, sampled
