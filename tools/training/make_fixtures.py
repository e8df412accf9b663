#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Writes the speech fixtures beside the model in tests/data/model/:

- heldout/: a subset of the held-out recordings as .m4a (AAC, as phones record; every other
  free sequence at 44.1 kHz, as phones also record) and manifest.tsv (file, set, voice or
  kind of sound, expected text; no text for clips without speech). The subset starts past the
  recordings that training watched to keep its best checkpoint;
- speech.m4a and speech.txt: one recording and its expected text, for the recording path.

    nice -n 19 /usr/bin/python3 tools/training/make_fixtures.py
"""
import argparse
import pathlib
import subprocess
import sys

import numpy as np

import audio
import corpus
import mixing
import synth

ROOT = pathlib.Path(__file__).resolve().parents[2]
OUT = ROOT / "tests" / "data" / "model"
# set label: (evaluation set, recordings with speech, clips without speech)
SETS = {
    "phrase": ("eval_phrase", 50, 3),
    "voice": ("eval_voice", 50, 3),
    "free": ("eval_free", 90, 0),
    "noisy": ("eval_noisy", 80, 0),
    "free-voice": ("eval_free_voice", 60, 0),
    "not-speech": ("eval_not_speech", 0, 50),
}
# Every other free sequence is written at the rate many phones record at.
PHONE_RATE = 44100
FIXTURE_VOICE = {"voice": "en-us+m3", "rate": 165, "pitch": 50, "gap": 0}


def encode_m4a(samples, path, rate=audio.SAMPLE_RATE):
    """AAC in an MP4 container, byte-for-byte repeatable (no encoder tags)."""
    if rate != audio.SAMPLE_RATE:
        samples = audio.resample(samples, audio.SAMPLE_RATE, rate)
    pcm = np.clip(samples, -1, 1).astype("<f4").tobytes()
    command = ["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "f32le", "-ar", str(rate), "-ac", "1",
               "-i", "-", "-c:a", "aac", "-b:a", "48k", "-map_metadata", "-1", "-fflags", "+bitexact",
               "-flags:a", "+bitexact", str(path)]
    subprocess.run(command, input=pcm, check=True)


def held_out(first):
    folder = OUT / "heldout"
    folder.mkdir(parents=True, exist_ok=True)
    for old in folder.glob("*.m4a"):
        old.unlink()
    rows = ["file\tset\tvoice\ttext"]
    for label, (name, per_set, silent_per_set) in SETS.items():
        data = np.load(synth.WORK / "data" / f"{name}.npz")
        texts = list(data["texts"])
        speech = [i for i, t in enumerate(texts) if t][first:first + per_set]
        skip_silent = first if not speech else 0  # a set of silence alone was watched in training too
        silent = [i for i, t in enumerate(texts) if not t][skip_silent:skip_silent + silent_per_set]
        for n, i in enumerate(speech + silent):
            clip = data["samples"][data["offsets"][i]:data["offsets"][i + 1]].astype(np.float32)
            file = f"{label}-silent-{n - len(speech):02d}.m4a" if speech and not texts[i] else f"{label}-{n:03d}.m4a"
            encode_m4a(clip, folder / file, PHONE_RATE if label == "free" and n % 2 else audio.SAMPLE_RATE)
            text = corpus.display_text(texts[i]) if texts[i] else ""
            rows.append(f"{file}\t{label}\t{data['voices'][i]}\t{text}")
    (folder / "manifest.tsv").write_text("\n".join(rows) + "\n")
    print(f"{folder}: {len(rows) - 1} recordings")


def recording_fixture():
    speech, _ = synth.speak((corpus.FIXTURE_PHRASE, FIXTURE_VOICE))
    clip, _, _ = mixing.compose(speech, np.random.default_rng(7), mixing.WINDOW_SECONDS, max_lead=0.5)
    encode_m4a(clip, OUT / "speech.m4a")
    (OUT / "speech.txt").write_text(corpus.display_text(corpus.FIXTURE_PHRASE) + "\n")
    print(f"{OUT / 'speech.m4a'}: {len(clip) / audio.SAMPLE_RATE:.2f} s")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--first", type=int, default=60, help="skip the recordings training evaluated on")
    args = parser.parse_args()
    held_out(args.first)
    recording_fixture()
    return 0


if __name__ == "__main__":
    sys.exit(main())
