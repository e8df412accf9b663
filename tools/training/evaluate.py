#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Word error rate on the held-out recordings, by greedy decoding with timestamp rules.

    evaluate.py checkpoint work/best.pt     PyTorch model, the full held-out sets in work/data/
    evaluate.py model tests/data/model/ggml-synth.en.bin
                                            the exported file through the NumPy reference,
                                            on the committed .m4a subset and its manifest
"""
import argparse
import collections
import pathlib
import sys


import ggml_reference
import wer

ROOT = pathlib.Path(__file__).resolve().parents[2]


def report(label, rows):
    """rows: (set, expected, heard, no-speech probability)."""
    by_set = collections.defaultdict(list)
    for name, ref, hyp, no_speech in rows:
        by_set[name].append((ref, hyp, no_speech))
    for name, items in sorted(by_set.items()):
        speech = [(r, h) for r, h, _ in items if r]
        silent = [(h, p) for r, h, p in items if not r]
        result = wer.score(speech)
        print(f"{label} {name}: WER {100 * result['wer']:.2f} % ({result['errors']}/{result['words']} words), "
              f"{result['exact']}/{result['count']} sentences exact; "
              f"{sum(1 for h, _ in silent if h)}/{len(silent)} clips without speech give text")
        by_length = collections.defaultdict(list)
        for r, h in speech:
            by_length[len(wer.words(r))].append((r, h))
        if len(by_length) > 1:
            print("    by words: " + ", ".join(f"{n}: {100 * wer.score(pairs)['wer']:.0f} %"
                                             for n, pairs in sorted(by_length.items())))
        for r, h in speech:
            if wer.words(r) != wer.words(h):
                print(f"    {r!r} -> {h!r}")
        for h, _ in silent:
            if h:
                print(f"    (silent) -> {h!r}")


def evaluate_checkpoint(path):
    import torch

    import audio
    import decode
    import model as M
    import train
    from targets import N_WORD_CLASSES, Targets

    torch.set_num_threads(1)
    state = torch.load(path)
    targets = Targets(train.make_tokenizer(), state["window_seconds"])
    model = M.Whisper(M.Dims(**state["dims"]), targets.active_ids, N_WORD_CLASSES)
    model.load_state_dict(state["model"])
    log_mel = audio.LogMel(model.dims.n_mels, 2 * model.dims.n_audio_ctx)
    rows = []
    for name in train.HELD_OUT_SETS:
        held = train.HeldOut(train.WORK, name, 10 ** 6, log_mel)
        for i in range(0, len(held.texts), 32):
            texts, no_speech, _ = decode.greedy(model, held.mel[i:i + 32], targets)
            rows += [(name, r, h, p) for r, h, p in zip(held.texts[i:i + 32], texts, no_speech)]
    print(f"step {state['step']}, {state['cpu_seconds'] / 60:.0f} CPU minutes")
    report("pytorch", rows)


def evaluate_model(path):
    model = ggml_reference.Model(path)
    folder = ROOT / "tests" / "data" / "model" / "heldout"
    rows = []
    for line in (folder / "manifest.tsv").read_text().splitlines()[1:]:
        file, name, _, expected = line.split("\t")
        heard, no_speech, _ = ggml_reference.transcribe_window(model, ggml_reference.read_audio(folder / file))
        rows.append((name, expected, heard, no_speech))
    report("ggml", rows)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("kind", choices=["checkpoint", "model"])
    parser.add_argument("path")
    args = parser.parse_args()
    (evaluate_checkpoint if args.kind == "checkpoint" else evaluate_model)(args.path)
    return 0


if __name__ == "__main__":
    sys.exit(main())
