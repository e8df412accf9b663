#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Teaches the encoder alone to hear, with the word head, before the decoder joins in.

Trained together from the start, the decoder learns the sentences' language and ignores the
audio; the encoder, told at each frame which word is being said, learns to hear in a few
hundred steps that cost half a joint step. Writes work/encoder.pt every 100 steps; `train.py --encoder work/encoder.pt` starts
from it.

    nohup nice -n 19 env LD_PRELOAD=libtcmalloc_minimal.so.4 OMP_NUM_THREADS=1 \\
        /usr/bin/python3 tools/training/pretrain_encoder.py > tools/training/work/pretrain.log 2>&1 &
"""
import argparse
import pathlib
import signal
import sys

import numpy as np
import torch

import audio
import mixing
import model as M
import train
from targets import N_WORD_CLASSES, Targets


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--steps", type=int, default=3000)
    parser.add_argument("--batch", type=int, default=16)
    parser.add_argument("--lr", type=float, default=1e-3)
    parser.add_argument("--warmup", type=int, default=100)
    parser.add_argument("--easy-steps", type=int, default=600)
    parser.add_argument("--no-speech-fraction", type=float, default=0.15)
    parser.add_argument("--other-speech-fraction", type=float, default=0.35)
    parser.add_argument("--min-snr-db", type=float, default=3.0)
    parser.add_argument("--no-timestamps-fraction", type=float, default=0.0)
    parser.add_argument("--work", type=pathlib.Path, default=train.WORK)
    args = parser.parse_args()

    train.configure_torch()
    dims = M.Dims()
    encoder = M.AudioEncoder(dims)
    head = torch.nn.Linear(dims.n_audio_state, N_WORD_CLASSES)
    params = list(encoder.parameters()) + list(head.parameters())
    optimizer = torch.optim.AdamW(params, lr=args.lr, betas=(0.9, 0.98), eps=1e-6)
    log_mel = audio.LogMel(dims.n_mels, 2 * dims.n_audio_ctx)
    targets = Targets(train.make_tokenizer(), mixing.WINDOW_SECONDS)
    batches = train.Batches(np.load(args.work / "data" / "train.npz"), targets, args, np.random.default_rng(0),
                            np.load(args.work / "data" / "other_speech.npz"))

    stop = []
    signal.signal(signal.SIGTERM, lambda *_: stop.append(True))
    signal.signal(signal.SIGINT, lambda *_: stop.append(True))
    running = []
    for step in range(args.steps):
        if stop:
            break
        for group in optimizer.param_groups:
            group["lr"] = args.lr * min(1.0, (step + 1) / args.warmup)
        clips, _, _, frames = batches.draw(step)
        loss = train.word_loss(head(encoder(log_mel(train.pad_clips(clips)))), frames)
        optimizer.zero_grad()
        loss.backward()
        torch.nn.utils.clip_grad_norm_(params, 1.0)
        optimizer.step()
        running.append(loss.item())
        if (step + 1) % 50 == 0:
            print(f"step {step + 1} words {np.mean(running):.3f}", flush=True)
            running.clear()
        if (step + 1) % 100 == 0:
            train.save_checkpoint(args.work / "encoder.pt",
                                  {"encoder": encoder.state_dict(), "word_head": head.state_dict(), "step": step + 1})
    return 0


if __name__ == "__main__":
    sys.exit(main())
