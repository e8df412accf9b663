#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Synthesises the training and evaluation speech with espeak-ng into work/data/.

Training speech is kept clean and trimmed (lead-in, level and noise are drawn afresh at every
step); the evaluation sets are final recordings made once with a fixed seed.

    nice -n 19 /usr/bin/python3 tools/training/synth.py [--train 8000] [--eval 200]
"""
import argparse
import multiprocessing
import pathlib
import random
import sys

import numpy as np

import audio
import espeak
import corpus
import mixing

WORK = pathlib.Path(__file__).resolve().parent / "work"


_synthesiser = None


def speak(job):
    """Clean speech for one (text, voice) job at 16 kHz, silence trimmed off both ends, and each
    word's start in seconds from the trimmed start."""
    global _synthesiser
    if _synthesiser is None:
        _synthesiser = espeak.Synthesiser()
    text, voice = job
    samples, word_samples = _synthesiser.speak(text, voice["voice"], voice["rate"], voice["pitch"], voice["gap"])
    rate = _synthesiser.sample_rate
    samples = audio.resample(samples, rate)
    start, end = audio.speech_bounds(samples)
    starts = [max(0.0, w / rate - start / audio.SAMPLE_RATE) for w in word_samples]
    return samples[start:end], starts


def synthesise(jobs, processes=2):
    with multiprocessing.Pool(processes) as pool:
        out = []
        for i, speech in enumerate(pool.imap(speak, jobs, chunksize=16)):
            out.append(speech)
            if (i + 1) % 1000 == 0:
                print(f"  {i + 1}/{len(jobs)}", flush=True)
        return out


def save_set(path, clips, **fields):
    offsets = np.cumsum([0] + [len(c) for c in clips])
    np.savez(path, samples=np.concatenate(clips).astype(np.float16), offsets=offsets, **fields)


def make_train(split, n, seed):
    rng = random.Random(seed)
    jobs = [(split.train_sentence(rng), corpus.random_voice(rng, corpus.TRAIN_VARIANTS)) for _ in range(n)]
    spoken = synthesise(jobs)
    keep = [i for i, (s, _) in enumerate(spoken) if len(s) < (mixing.WINDOW_SECONDS - 0.3) * audio.SAMPLE_RATE]
    print(f"train: {len(keep)} of {n} utterances fit the window")
    starts = [spoken[i][1] for i in keep]
    save_set(WORK / "data" / "train.npz", [spoken[i][0] for i in keep],
             texts=np.array([jobs[i][0] for i in keep]), voices=np.array([jobs[i][1]["voice"] for i in keep]),
             word_starts=np.array([t for s in starts for t in s], np.float32),
             word_offsets=np.cumsum([0] + [len(s) for s in starts]))


def make_eval(name, split, variants, n, n_silent, seed):
    rng = random.Random(seed)
    jobs = [(split.held_out_sentence(rng), corpus.random_voice(rng, variants)) for _ in range(n)]
    speech = [s for s, _ in synthesise(jobs)]
    np_rng = np.random.default_rng(seed)
    clips, texts, voices, starts, ends = [], [], [], [], []
    for (text, voice), s in zip(jobs, speech):
        clip, start, end = mixing.compose(s, np_rng, mixing.WINDOW_SECONDS, max_lead=0.6)
        clips.append(clip), texts.append(text), voices.append(voice["voice"]), starts.append(start), ends.append(end)
    for _ in range(n_silent):
        clips.append(mixing.no_speech(np_rng, mixing.WINDOW_SECONDS)), texts.append(""), voices.append("")
        starts.append(0.0), ends.append(0.0)
    save_set(WORK / "data" / f"{name}.npz", clips, texts=np.array(texts), voices=np.array(voices),
             starts=np.array(starts), ends=np.array(ends))
    print(f"{name}: {n} utterances and {n_silent} clips without speech")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--train", type=int, default=8000)
    parser.add_argument("--eval", type=int, default=200)
    parser.add_argument("--only-eval", action="store_true", help="keep the training speech already made")
    args = parser.parse_args()
    (WORK / "data").mkdir(parents=True, exist_ok=True)
    split = corpus.Split()
    make_eval("eval_phrase", split, corpus.TRAIN_VARIANTS, args.eval, 10, seed=11)
    make_eval("eval_voice", split, corpus.HELD_OUT_VARIANTS, args.eval, 10, seed=12)
    if not args.only_eval:
        make_train(split, args.train, seed=10)
    return 0


if __name__ == "__main__":
    sys.exit(main())
