#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Writes a trained checkpoint as a ggml Whisper model file (ftype 1: f16 matrices).

The encoder's word head is left out; token-embedding rows of ids training never produced are zero.

    /usr/bin/python3 tools/training/export_ggml.py work/best.pt tests/data/model/ggml-synth.en.bin
"""
import argparse
import struct
import sys

import numpy as np
import torch

import audio
import tokenizer as T
from targets import Targets

MAGIC = 0x67676D6C
HPARAMS = ["n_vocab", "n_audio_ctx", "n_audio_state", "n_audio_head", "n_audio_layer", "n_text_ctx",
           "n_text_state", "n_text_head", "n_text_layer", "n_mels"]
GGML_F32, GGML_F16 = 0, 1


def model_tensors(state, dims, active_ids):
    """(name, array) in the file's order and shapes, from a training state dict."""
    skip = ("word_head.", "decoder.active_ids", "decoder.mask")
    out = []
    for name, value in state.items():
        if name.startswith(skip):
            continue
        array = value.detach().float().numpy()
        if name == "decoder.token_embedding.weight":
            full = np.zeros((dims["n_vocab"], array.shape[1]), np.float32)
            full[active_ids] = array
            array = full
        elif name in ("encoder.conv1.bias", "encoder.conv2.bias"):
            array = array.reshape(-1, 1)
        out.append((name, array))
    return out


def tensor_type(name, array):
    if name.endswith("positional_embedding") or array.ndim == 1 or name.endswith(".bias"):
        return GGML_F32
    return GGML_F16


def write(path, dims, vocabulary, tensors, n_mels):
    with open(path, "wb") as f:
        f.write(struct.pack("<I", MAGIC))
        f.write(struct.pack("<11i", *[dims[k] for k in HPARAMS], 1))
        filters = audio.mel_filters(n_mels)
        f.write(struct.pack("<2i", *filters.shape))
        f.write(filters.astype("<f4").tobytes())
        f.write(struct.pack("<i", len(vocabulary)))
        for piece in vocabulary:
            f.write(struct.pack("<i", len(piece)) + piece)
        for name, array in tensors:
            ttype = tensor_type(name, array)
            encoded = name.encode()
            f.write(struct.pack("<3i", array.ndim, len(encoded), ttype))
            f.write(struct.pack(f"<{array.ndim}i", *reversed(array.shape)))
            f.write(encoded)
            f.write(np.ascontiguousarray(array, dtype="<f2" if ttype == GGML_F16 else "<f4").tobytes())


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("checkpoint")
    parser.add_argument("output")
    args = parser.parse_args()
    state = torch.load(args.checkpoint)
    tok = T.Tokenizer([(bytes.fromhex(a), bytes.fromhex(b)) for a, b in state["merges"]])
    targets = Targets(tok, state["window_seconds"])
    dims = state["dims"]
    tensors = model_tensors(state["model"], dims, targets.active_ids)
    expected = 7 + 15 * dims["n_audio_layer"] + 4 + 24 * dims["n_text_layer"]
    if len(tensors) != expected:
        raise SystemExit(f"{len(tensors)} tensors, the layout needs {expected}")
    vocabulary = tok.stored_vocabulary()
    assert len(vocabulary) == T.N_STORED
    write(args.output, dims, vocabulary, tensors, dims["n_mels"])
    print(f"{args.output}: step {state['step']}, {len(tensors)} tensors")
    return 0


if __name__ == "__main__":
    sys.exit(main())
