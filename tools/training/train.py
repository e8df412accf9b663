#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Trains the small Whisper-architecture model on the synthesised speech in work/data/.

Checkpoints to work/checkpoint.pt every few hundred steps and on SIGTERM or SIGINT, and
resumes from it when started again. Nothing depends on wall-clock time, so pausing the
process (SIGSTOP, SIGCONT) costs nothing but the pause. Evaluations go to work/curve.tsv;
the best one is kept as work/best.pt.

    nohup nice -n 19 env LD_PRELOAD=libtcmalloc_minimal.so.4 OMP_NUM_THREADS=1 \\
        /usr/bin/python3 tools/training/train.py > tools/training/work/train.log 2>&1 &
"""
import argparse
import dataclasses
import math
import os
import pathlib
import signal
import sys
import time

import numpy as np
import torch
import torch.nn.functional as F

import audio
import corpus
import decode
import mixing
import model as M
import tokenizer as T
import wer
from targets import N_WORD_CLASSES, Targets

WORK = pathlib.Path(__file__).resolve().parent / "work"


def parse_args():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--steps", type=int, default=12000, help="planned length; sets the schedule")
    parser.add_argument("--batch", type=int, default=16)
    parser.add_argument("--lr", type=float, default=1e-3)
    parser.add_argument("--warmup", type=int, default=300)
    parser.add_argument("--word-heavy-steps", type=int, default=2000, help="the word head's loss dominates until here")
    parser.add_argument("--easy-steps", type=int, default=800, help="lead-in and noise grow to full over these")
    parser.add_argument("--no-speech-fraction", type=float, default=0.15)
    parser.add_argument("--other-speech-fraction", type=float, default=0.35,
                        help="of the clips without speech, those of speech that must give no text")
    parser.add_argument("--min-snr-db", type=float, default=3.0, help="the noisiest speech, once eased in")
    parser.add_argument("--no-timestamps-fraction", type=float, default=0.15)
    parser.add_argument("--eval-every", type=int, default=500)
    parser.add_argument("--checkpoint-every", type=int, default=200)
    parser.add_argument("--eval-items", type=int, default=60, help="utterances per held-out set")
    parser.add_argument("--work", type=pathlib.Path, default=WORK, help="data in, checkpoints and logs out")
    parser.add_argument("--encoder", type=pathlib.Path, help="start from pretrain_encoder.py's encoder and word head")
    parser.add_argument("--model-file", type=pathlib.Path, help="start from an exported model file (word head fresh)")
    return parser.parse_args()


def make_tokenizer():
    texts = [" " + corpus.display_text(s) for s in corpus.template_sentences()]
    texts += [" " + corpus.display_text(w) + " " + w for w in corpus.vocabulary()]
    return T.Tokenizer(T.train_merges(texts))


class Batches:
    """Training batches drawn afresh each step from clean speech; state lives in `rng`."""

    def __init__(self, data, targets, args, rng, other_speech=None):
        self.other = other_speech
        self.samples, offsets = data["samples"], data["offsets"]
        fits = np.diff(offsets) < (mixing.WINDOW_SECONDS - 0.3) * audio.SAMPLE_RATE
        self.spans = [(a, b) for a, b, keep in zip(offsets[:-1], offsets[1:], fits) if keep]
        self.sentences = [t for t, keep in zip(data["texts"], fits) if keep]
        self.texts = [corpus.display_text(t) for t in self.sentences]
        starts, word_offsets = data["word_starts"], data["word_offsets"]
        self.word_starts = [starts[a:b] for a, b, keep in zip(word_offsets[:-1], word_offsets[1:], fits) if keep]
        self.targets, self.args, self.rng = targets, args, rng

    def draw(self, step):
        """A batch; early on with short lead-ins and little noise, so that alignment starts."""
        ease = min(1.0, step / max(1, self.args.easy_steps))
        clips, seqs, first, frames = [], [], [], []
        for _ in range(self.args.batch):
            timestamps = self.rng.random() >= self.args.no_timestamps_fraction
            if self.rng.random() < self.args.no_speech_fraction:
                clip, text, start, end = self.not_speech(), "", 0.0, 0.0
                frames.append(np.zeros(M.Dims.n_audio_ctx, np.int64))
            else:
                i = int(self.rng.integers(len(self.texts)))
                speech = self.samples[self.spans[i][0]:self.spans[i][1]].astype(np.float32)
                clip, start, end = mixing.compose(speech, self.rng, mixing.WINDOW_SECONDS, max_lead=0.3 + 0.7 * ease,
                                                  min_snr_db=30.0 - (30.0 - self.args.min_snr_db) * ease)
                text = self.texts[i]
                frames.append(Targets.word_frames(self.sentences[i], self.word_starts[i], start, end,
                                                  M.Dims.n_audio_ctx))
            clips.append(clip)
            seqs.append(self.targets.sequence(text, start, end, timestamps))
            first.append(self.targets.position0(text, start))
        return clips, seqs, first, torch.from_numpy(np.stack(frames))

    def not_speech(self):
        if self.other is not None and self.rng.random() < self.args.other_speech_fraction:
            i = int(self.rng.integers(len(self.other["offsets"]) - 1))
            speech = self.other["samples"][self.other["offsets"][i]:self.other["offsets"][i + 1]].astype(np.float32)
            return mixing.place(speech, self.rng, mixing.WINDOW_SECONDS)
        return mixing.no_speech(self.rng, mixing.WINDOW_SECONDS)


def pad_clips(clips):
    n = int(2 * M.Dims.n_audio_ctx * audio.HOP)
    out = np.zeros((len(clips), n), np.float32)
    for row, clip in zip(out, clips):
        row[: min(n, len(clip))] = clip[:n]
    return torch.from_numpy(out)


def decoder_loss(logits, seqs, first, targets):
    """Cross-entropy over what follows the prompt; the first position has weighted targets."""
    logprobs = logits.log_softmax(-1)
    total, count = logits.new_zeros(()), 0
    for b, seq in enumerate(seqs):
        compact = targets.compact[seq]
        for token, weight in first[b]:
            total = total - weight * logprobs[b, 0, targets.compact[token]]
        count += 1
        positions = torch.arange(1, len(seq) - 1)
        total = total - logprobs[b, positions, torch.from_numpy(compact[2:])].sum()
        count += len(positions)
    return total / count


def word_loss(word_logits, frames):
    """Which word each encoder frame hears: a dense, local signal that gets the encoder listening."""
    return F.cross_entropy(word_logits.reshape(-1, word_logits.shape[-1]), frames.reshape(-1))


def schedule(step, args):
    """Learning rate held after warm-up, then a cosine decay over the last 40 %; the word head's weight."""
    hold_end = int(0.6 * args.steps)
    if step < args.warmup:
        lr = args.lr * (step + 1) / args.warmup
    elif step < hold_end:
        lr = args.lr
    else:
        progress = min(1.0, (step - hold_end) / max(1, args.steps - hold_end))
        lr = args.lr * (0.05 + 0.95 * 0.5 * (1 + math.cos(math.pi * progress)))
    return lr, 0.9 if step < args.word_heavy_steps else 0.3


HELD_OUT_SETS = ("eval_phrase", "eval_voice", "eval_free", "eval_noisy", "eval_free_voice", "eval_not_speech")


class HeldOut:
    def __init__(self, work, name, n_items, log_mel):
        data = np.load(work / "data" / f"{name}.npz")
        texts = list(data["texts"])
        speech = [i for i, t in enumerate(texts) if t][:n_items]
        silent = [i for i, t in enumerate(texts) if not t][:n_items]
        self.name, self.items = name, speech + silent
        self.texts = [texts[i] for i in self.items]
        clips = [data["samples"][data["offsets"][i]:data["offsets"][i + 1]].astype(np.float32) for i in self.items]
        with torch.no_grad():
            self.mel = log_mel(pad_clips(clips))

    def evaluate(self, model, targets):
        hyps, no_speech = [], []
        for i in range(0, len(self.items), 32):
            texts, ns, _ = decode.greedy(model, self.mel[i:i + 32], targets)
            hyps += texts
            no_speech += ns
        speech = [(r, h) for r, h in zip(self.texts, hyps) if r]
        silent = [(h, p) for r, h, p in zip(self.texts, hyps, no_speech) if not r]
        result = wer.score(speech) if speech else {"wer": 0.0, "exact": 0, "count": 0}
        result["silent_empty"] = sum(1 for h, _ in silent if not h)
        result["silent"] = len(silent)
        result["examples"] = [(r, h) for r, h in speech if wer.words(r) != wer.words(h)][:4]
        return result


def load_model_file(model, targets, path):
    """The weights of an exported model file; the word head, which is not exported, stays fresh."""
    import ggml_reference

    tensors = ggml_reference.Model(path).tensors
    state = model.state_dict()
    for name in state:
        if name.startswith("word_head.") or name == "decoder.active_ids":
            continue
        value = tensors[name]
        if name == "decoder.token_embedding.weight":
            value = value[targets.active_ids]
        state[name] = torch.from_numpy(value.reshape(state[name].shape).copy())
    model.load_state_dict(state)


def configure_torch():
    """One thread (two oversubscribe these cores), a fixed seed, and no oneDNN: its convolution
    backward pass in this torch returns gradients 10^10 times too large once the weights have
    been stepped, so the front end never learns and nothing downstream can listen."""
    torch.set_num_threads(1)
    torch.manual_seed(0)
    torch.backends.mkldnn.enabled = False


def save_checkpoint(path, state):
    tmp = path.with_suffix(".tmp")
    torch.save(state, tmp)
    os.replace(tmp, path)


def main():
    args = parse_args()
    configure_torch()
    tok = make_tokenizer()
    targets = Targets(tok, mixing.WINDOW_SECONDS)
    dims = M.Dims()
    model = M.Whisper(dims, targets.active_ids, N_WORD_CLASSES)
    decay = [p for n, p in model.named_parameters() if p.dim() >= 2]
    no_decay = [p for n, p in model.named_parameters() if p.dim() < 2]
    optimizer = torch.optim.AdamW([{"params": decay, "weight_decay": 0.01}, {"params": no_decay, "weight_decay": 0.0}],
                                  lr=args.lr, betas=(0.9, 0.98), eps=1e-6)
    rng = np.random.default_rng(0)
    step, best, cpu_before = 0, None, 0.0
    checkpoint_path = args.work / "checkpoint.pt"
    if checkpoint_path.exists():
        state = torch.load(checkpoint_path)
        model.load_state_dict(state["model"])
        optimizer.load_state_dict(state["optimizer"])
        rng.bit_generator.state = state["rng"]
        torch.set_rng_state(state["torch_rng"])
        step, best, cpu_before = state["step"], state["best"], state["cpu_seconds"]
        print(f"resumed at step {step}", flush=True)
    elif args.encoder:
        state = torch.load(args.encoder)
        model.encoder.load_state_dict(state["encoder"])
        model.word_head.load_state_dict(state["word_head"])
        print(f"encoder from {args.encoder}, {state['step']} steps alone", flush=True)
    elif args.model_file:
        load_model_file(model, targets, args.model_file)
        print(f"weights from {args.model_file}", flush=True)

    stop = []
    signal.signal(signal.SIGTERM, lambda *_: stop.append(True))
    signal.signal(signal.SIGINT, lambda *_: stop.append(True))

    log_mel = audio.LogMel(dims.n_mels, 2 * dims.n_audio_ctx)
    batches = Batches(np.load(args.work / "data" / "train.npz"), targets, args, rng,
                      np.load(args.work / "data" / "other_speech.npz"))
    held_out = [HeldOut(args.work, name, args.eval_items, log_mel) for name in HELD_OUT_SETS]
    print(f"{len(batches.texts)} training utterances; {len(targets.active_ids)} active ids; "
          f"{sum(p.numel() for p in model.parameters())} parameters", flush=True)

    def state():
        return {"model": model.state_dict(), "optimizer": optimizer.state_dict(), "rng": rng.bit_generator.state,
                "torch_rng": torch.get_rng_state(), "step": step, "best": best,
                "cpu_seconds": cpu_before + time.process_time(), "dims": dataclasses.asdict(dims),
                "merges": [[a.hex(), b.hex()] for a, b in tok.merges], "window_seconds": mixing.WINDOW_SECONDS}

    curve = open(args.work / "curve.tsv", "a")
    running = []
    while step < args.steps and not stop:
        lr, word_weight = schedule(step, args)
        for group in optimizer.param_groups:
            group["lr"] = lr
        clips, seqs, first, frames = batches.draw(step)
        width = max(len(s) for s in seqs) - 1
        tokens = torch.tensor([targets.compact[s[:-1]].tolist() + [0] * (width - len(s) + 1) for s in seqs])
        logits, word_logits = model(log_mel(pad_clips(clips)), tokens)
        attention = decoder_loss(logits, seqs, first, targets)
        words = word_loss(word_logits, frames)
        loss = (1 - word_weight) * attention + word_weight * words
        optimizer.zero_grad()
        loss.backward()
        torch.nn.utils.clip_grad_norm_(model.parameters(), 1.0)
        optimizer.step()
        step += 1
        running.append((attention.item(), words.item()))
        if step % 50 == 0:
            a, c = np.mean(running, axis=0)
            running.clear()
            print(f"step {step} lr {lr:.2e} attention {a:.3f} words {c:.3f} "
                  f"cpu {(cpu_before + time.process_time()) / 60:.1f} min", flush=True)
        if step % args.eval_every == 0 or step == args.steps:
            results = [h.evaluate(model, targets) for h in held_out]
            for h, r in zip(held_out, results):
                print(f"  {h.name}: WER {100 * r['wer']:.1f} % exact {r['exact']}/{r['count']} "
                      f"silent {r['silent_empty']}/{r['silent']} e.g. {r['examples'][:2]}", flush=True)
            score = sum(r["wer"] + 1 - r["silent_empty"] / max(1, r["silent"]) for r in results)
            curve.write("\t".join([str(step), f"{(cpu_before + time.process_time()) / 60:.1f}"]
                                  + [f"{r['wer']:.4f}\t{r['exact']}\t{r['silent_empty']}" for r in results]) + "\n")
            curve.flush()
            if best is None or score < best:
                best = score
                save_checkpoint(args.work / "best.pt", state())
        if step % args.checkpoint_every == 0:
            save_checkpoint(checkpoint_path, state())
    save_checkpoint(checkpoint_path, state())
    print(f"stopped at step {step}", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
