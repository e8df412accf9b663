#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Writes the speech fixtures beside the model in tests/data/model/:

- heldout/: a subset of the held-out recordings as .m4a (AAC, as phones record) and
  manifest.tsv (file, set, voice, expected text; no text for clips without speech). The
  subset starts past the recordings that training watched to keep its best checkpoint;
- speech.m4a and speech.txt: one recording and its expected text, for the recording path.

    nice -n 19 /usr/bin/python3 tools/training/make_fixtures.py [--first 100] [--per-set 50]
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
SETS = {"phrase": "eval_phrase", "voice": "eval_voice"}
FIXTURE_VOICE = {"voice": "en-us+m3", "rate": 165, "pitch": 50, "gap": 0}


def encode_m4a(samples, path):
    """AAC in an MP4 container, byte-for-byte repeatable (no encoder tags)."""
    pcm = np.clip(samples, -1, 1).astype("<f4").tobytes()
    command = ["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "f32le", "-ar", str(audio.SAMPLE_RATE), "-ac", "1",
               "-i", "-", "-c:a", "aac", "-b:a", "48k", "-map_metadata", "-1", "-fflags", "+bitexact",
               "-flags:a", "+bitexact", str(path)]
    subprocess.run(command, input=pcm, check=True)


def held_out(first, per_set, silent_per_set):
    folder = OUT / "heldout"
    folder.mkdir(parents=True, exist_ok=True)
    rows = ["file\tset\tvoice\ttext"]
    for label, name in SETS.items():
        data = np.load(synth.WORK / "data" / f"{name}.npz")
        texts = list(data["texts"])
        speech = [i for i, t in enumerate(texts) if t][first:first + per_set]
        silent = [i for i, t in enumerate(texts) if not t][:silent_per_set]
        for n, i in enumerate(speech + silent):
            clip = data["samples"][data["offsets"][i]:data["offsets"][i + 1]].astype(np.float32)
            file = f"{label}-{n:03d}.m4a" if texts[i] else f"{label}-silent-{n - len(speech):02d}.m4a"
            encode_m4a(clip, folder / file)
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
    parser.add_argument("--first", type=int, default=100, help="skip the recordings training evaluated on")
    parser.add_argument("--per-set", type=int, default=50)
    parser.add_argument("--silent-per-set", type=int, default=3)
    args = parser.parse_args()
    held_out(args.first, args.per_set, args.silent_per_set)
    recording_fixture()
    return 0


if __name__ == "__main__":
    sys.exit(main())
