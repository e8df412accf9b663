# SPDX-License-Identifier: GPL-3.0-or-later
"""Word error rate over normalised words (case and punctuation ignored)."""
import re


def words(text):
    return re.sub(r"[^a-z0-9' ]+", " ", text.lower()).split()


def edit_distance(ref, hyp):
    row = list(range(len(hyp) + 1))
    for i, r in enumerate(ref, 1):
        diagonal, row[0] = row[0], i
        for j, h in enumerate(hyp, 1):
            diagonal, row[j] = row[j], min(row[j] + 1, row[j - 1] + 1, diagonal + (r != h))
    return row[-1]


def score(pairs):
    """(reference, hypothesis) texts to WER, exact-sentence count, and counts for the report."""
    errors = total = exact = 0
    for ref, hyp in pairs:
        r, h = words(ref), words(hyp)
        errors += edit_distance(r, h)
        total += len(r)
        exact += r == h
    return {"wer": errors / max(total, 1), "errors": errors, "words": total, "exact": exact, "count": len(pairs)}
