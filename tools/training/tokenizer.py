# SPDX-License-Identifier: GPL-3.0-or-later
"""Byte-level BPE in the English-only special-token layout of the Whisper models.

Ids 0-255 are single bytes (id = byte value), then pieces merged from the corpus, then
unique bracketed fillers (a transcript clean-up drops bracketed text, should one ever be
sampled) up to 50255; 50256 is the end of text. The special tokens above it are not stored
in the model file: the loader makes them up from their ids.
"""
import json
import re

N_VOCAB = 51864
N_STORED = 50257
EOT = 50256
SOT = 50257
TRANSCRIBE = 50358
NO_SPEECH = 50361
NO_TIMESTAMPS = 50362
TIMESTAMP_BEGIN = 50363
TIMESTAMP_STEP = 0.02

PIECE = re.compile(r" ?[A-Za-z']+| ?[0-9]+| ?[^\sA-Za-z0-9]+|\s+")


def timestamp_token(seconds):
    return TIMESTAMP_BEGIN + int(round(seconds / TIMESTAMP_STEP))


def _merge_pair(symbols, pair, merged):
    out, i = [], 0
    while i < len(symbols):
        if i + 1 < len(symbols) and (symbols[i], symbols[i + 1]) == pair:
            out.append(merged)
            i += 2
        else:
            out.append(symbols[i])
            i += 1
    return out


def train_merges(texts):
    """Merges the most frequent neighbouring pair until every piece is a single token."""
    counts = {}
    for text in texts:
        for piece in PIECE.findall(text):
            counts[piece] = counts.get(piece, 0) + 1
    words = {piece: [bytes([b]) for b in piece.encode()] for piece in counts}
    merges = []
    while True:
        pairs = {}
        for piece, symbols in words.items():
            for pair in zip(symbols, symbols[1:]):
                pairs[pair] = pairs.get(pair, 0) + counts[piece]
        if not pairs:
            return merges
        best = max(sorted(pairs), key=lambda pair: pairs[pair])
        merges.append(best)
        words = {piece: _merge_pair(symbols, best, best[0] + best[1]) for piece, symbols in words.items()}


class Tokenizer:
    def __init__(self, merges):
        self.merges = [(bytes(a), bytes(b)) for a, b in merges]
        self.rank = {pair: i for i, pair in enumerate(self.merges)}
        self.pieces = [bytes([b]) for b in range(256)] + [a + b for a, b in self.merges]
        self.id_of = {piece: i for i, piece in enumerate(self.pieces)}
        if len(self.id_of) != len(self.pieces) or len(self.pieces) >= EOT:
            raise ValueError("merges must give distinct pieces below the end-of-text id")

    @classmethod
    def load(cls, path):
        with open(path) as f:
            merges = json.load(f)
        return cls([(bytes.fromhex(a), bytes.fromhex(b)) for a, b in merges])

    def save(self, path):
        with open(path, "w") as f:
            json.dump([[a.hex(), b.hex()] for a, b in self.merges], f)

    @property
    def n_pieces(self):
        return len(self.pieces)

    def encode(self, text):
        ids = []
        for piece in PIECE.findall(text):
            symbols = [bytes([b]) for b in piece.encode()]
            while len(symbols) > 1:
                ranked = [(self.rank.get(pair, len(self.rank)), i) for i, pair in enumerate(zip(symbols, symbols[1:]))]
                best_rank, i = min(ranked)
                if best_rank == len(self.rank):
                    break
                symbols = symbols[:i] + [symbols[i] + symbols[i + 1]] + symbols[i + 2:]
            ids.extend(self.id_of[s] for s in symbols)
        return ids

    def decode(self, ids):
        """Text of the ordinary tokens; special and timestamp tokens are skipped."""
        return b"".join(self.pieces[i] for i in ids if i < len(self.pieces)).decode("utf-8", "replace")

    def stored_vocabulary(self):
        """The 50257 byte strings the model file stores, in id order."""
        fillers = [b"[unused %d]" % i for i in range(len(self.pieces), EOT)]
        return self.pieces + fillers + [b"<|endoftext|>"]
