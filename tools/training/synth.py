#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Synthesises the training and evaluation speech with espeak-ng into work/data/.

Training speech, and the other speech that must give no text, is kept clean and trimmed
(lead-in, level and noise are drawn afresh at every step); the evaluation sets are final
recordings made once with a fixed seed: held-out template sentences (eval_phrase, and
eval_voice with voices never trained on), held-out free sequences clean (eval_free), with
10 dB white noise (eval_noisy) and in unseen voices (eval_free_voice), and sounds without
speech (eval_not_speech).

    nice -n 19 /usr/bin/python3 tools/training/synth.py [--train 16000] [--eval 200]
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


def fits(speech):
    return len(speech) < (mixing.WINDOW_SECONDS - 0.3) * audio.SAMPLE_RATE


def make_train(split, n, seed):
    rng = random.Random(seed)
    jobs = []
    for _ in range(n):
        sentence = split.train_sentence(rng)
        jobs.append((sentence, corpus.random_voice(rng, corpus.TRAIN_VARIANTS, len(sentence.split()))))
    spoken = synthesise(jobs)
    keep = [i for i, (s, _) in enumerate(spoken) if fits(s)]
    print(f"train: {len(keep)} of {n} utterances fit the window")
    starts = [spoken[i][1] for i in keep]
    save_set(WORK / "data" / "train.npz", [spoken[i][0] for i in keep],
             texts=np.array([jobs[i][0] for i in keep]), voices=np.array([jobs[i][1]["voice"] for i in keep]),
             word_starts=np.array([t for s in starts for t in s], np.float32),
             word_offsets=np.cumsum([0] + [len(s) for s in starts]))


def other_speech_jobs(rng, n, languages):
    jobs = []
    for _ in range(n):
        text, voice = corpus.other_speech(rng, languages)
        if "+" not in voice:
            voice = corpus.voice_name(voice, rng.choice(corpus.TRAIN_VARIANTS))
        jobs.append((text, dict(corpus.random_voice(rng, corpus.TRAIN_VARIANTS), voice=voice)))
    return jobs


def make_other_speech(n, seed):
    """Speech that must give no text, trimmed and clean like the training speech."""
    rng = random.Random(seed)
    languages = [lang for lang in corpus.OTHER_LANGUAGES if lang not in corpus.HELD_OUT_LANGUAGES]
    spoken = [s[: int(mixing.WINDOW_SECONDS * audio.SAMPLE_RATE)] for s, _ in
              synthesise(other_speech_jobs(rng, n, languages))]
    save_set(WORK / "data" / "other_speech.npz", spoken)
    print(f"other speech: {n} utterances")


def make_eval(name, jobs, n_silent, seed, **noise):
    """Recordings made once; jobs whose speech does not fit the window are dropped."""
    speech = [s for s, _ in synthesise(jobs)]
    np_rng = np.random.default_rng(seed)
    clips, texts, voices, starts, ends = [], [], [], [], []
    for (text, voice), s in zip(jobs, speech):
        if not fits(s):
            continue
        clip, start, end = mixing.compose(s, np_rng, mixing.WINDOW_SECONDS, max_lead=0.6, **noise)
        clips.append(clip), texts.append(text), voices.append(voice["voice"]), starts.append(start), ends.append(end)
    for _ in range(n_silent):
        clips.append(mixing.no_speech(np_rng, mixing.WINDOW_SECONDS, "noise" if np_rng.random() < 0.8 else "silence"))
        texts.append(""), voices.append(""), starts.append(0.0), ends.append(0.0)
    save_set(WORK / "data" / f"{name}.npz", clips, texts=np.array(texts), voices=np.array(voices),
             starts=np.array(starts), ends=np.array(ends))
    print(f"{name}: {len(clips) - n_silent} utterances and {n_silent} clips without speech")


def template_jobs(split, variants, n, seed):
    rng = random.Random(seed)
    return [(split.held_out_sentence(rng), corpus.random_voice(rng, variants)) for _ in range(n)]


def free_jobs(split, variants, n, seed):
    """Held-out free sequences, their lengths cycling from one word to the most the window holds."""
    rng = random.Random(seed)
    jobs = []
    for i in range(n):
        n_words = 1 + i % corpus.FREE_MAX_WORDS
        jobs.append((split.held_out_free(rng, n_words), corpus.random_voice(rng, variants, n_words)))
    return jobs


def make_not_speech(name, n_per_kind, seed):
    """Every kind of sound that must give no text; other speech in languages training never heard."""
    rng, np_rng = random.Random(seed), np.random.default_rng(seed)
    clips, kinds = [], []
    for kind in ["silence", "noise"] + list(mixing.NOT_SPEECH):
        for _ in range(n_per_kind):
            clips.append(mixing.no_speech(np_rng, mixing.WINDOW_SECONDS, kind)), kinds.append(kind)
    jobs = other_speech_jobs(rng, 3 * n_per_kind, corpus.HELD_OUT_LANGUAGES)
    for (_, voice), (speech, _) in zip(jobs, synthesise(jobs)):
        clips.append(mixing.place(speech, np_rng, mixing.WINDOW_SECONDS, max_lead=0.5))
        kinds.append("whisper" if "whisper" in voice["voice"] else "other speech")
    order = np.random.default_rng(seed).permutation(len(clips))  # every kind among the first clips
    clips, kinds = [clips[i] for i in order], [kinds[i] for i in order]
    save_set(WORK / "data" / f"{name}.npz", clips, texts=np.array([""] * len(clips)), voices=np.array(kinds),
             starts=np.zeros(len(clips)), ends=np.zeros(len(clips)))
    print(f"{name}: {len(clips)} clips without speech")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--train", type=int, default=16000)
    parser.add_argument("--other-speech", type=int, default=2000)
    parser.add_argument("--eval", type=int, default=200)
    parser.add_argument("--only-eval", action="store_true", help="keep the training speech already made")
    args = parser.parse_args()
    (WORK / "data").mkdir(parents=True, exist_ok=True)
    split = corpus.Split()
    make_eval("eval_phrase", template_jobs(split, corpus.TRAIN_VARIANTS, args.eval, 11), 10, seed=11)
    make_eval("eval_voice", template_jobs(split, corpus.HELD_OUT_VARIANTS, args.eval, 12), 10, seed=12)
    make_eval("eval_free", free_jobs(split, corpus.TRAIN_VARIANTS, args.eval, 13), 0, seed=13, noise_kind="none")
    make_eval("eval_noisy", free_jobs(split, corpus.TRAIN_VARIANTS, args.eval, 14), 0, seed=14,
              noise_kind="white", snr_db=10.0)
    make_eval("eval_free_voice", free_jobs(split, corpus.HELD_OUT_VARIANTS, args.eval, 15), 0, seed=15)
    make_not_speech("eval_not_speech", args.eval // 20, seed=16)
    if not args.only_eval:
        make_other_speech(args.other_speech, seed=17)
        make_train(split, args.train, seed=10)
    return 0


if __name__ == "__main__":
    sys.exit(main())
