# SPDX-License-Identifier: GPL-3.0-or-later
"""Token sequences the decoder learns, and the compact ids training works in."""
import numpy as np

import corpus
import tokenizer as T

# Classes of the encoder's word head: 0 is no speech, then the vocabulary's words.
WORDS = corpus.vocabulary()
N_WORD_CLASSES = len(WORDS) + 1
ENCODER_FRAME_SECONDS = 0.02


class Targets:
    def __init__(self, tok, window_seconds):
        self.tok = tok
        self.n_timestamps = int(round(window_seconds / T.TIMESTAMP_STEP)) + 1
        self.active_ids = (list(range(tok.n_pieces)) + [T.EOT, T.SOT, T.NO_SPEECH, T.NO_TIMESTAMPS]
                           + [T.TIMESTAMP_BEGIN + i for i in range(self.n_timestamps)])
        self.compact = np.full(T.N_VOCAB, -1, np.int64)
        self.compact[self.active_ids] = np.arange(len(self.active_ids))
        self.inactive = len(self.active_ids)  # the pooled column of every other id

    def sequence(self, text, start, end, timestamps):
        """Full ids: the prompt, then what the model must say; text "" means no speech.

        With timestamps: SOT, start, text, end, EOT. Without: SOT, no-timestamps, text, EOT.
        No speech: SOT, then the no-speech token is what follows (see `position0`), and
        after a 0.00 timestamp or no-timestamps comes EOT at once.
        """
        if not text:
            middle = [T.timestamp_token(0.0)] if timestamps else [T.NO_TIMESTAMPS]
            return [T.SOT] + middle + [T.EOT]
        ids = self.tok.encode(" " + text)
        if timestamps:
            return [T.SOT, T.timestamp_token(start)] + ids + [T.timestamp_token(end), T.EOT]
        return [T.SOT, T.NO_TIMESTAMPS] + ids + [T.EOT]

    def position0(self, text, start):
        """What follows SOT, as (id, weight) pairs: the no-speech probability is read here.

        For no speech the no-speech token, with some weight left on 0.00 so that decoding
        that forces a first timestamp finds the empty segment; for speech the start time.
        """
        if not text:
            return [(T.NO_SPEECH, 0.75), (T.timestamp_token(0.0), 0.25)]
        return [(T.timestamp_token(start), 1.0)]

    @staticmethod
    def word_frames(sentence, word_starts, speech_start, speech_end, n_frames):
        """The word each encoder frame falls in (0 where nobody speaks), from the synthesiser's timings."""
        labels = np.zeros(n_frames, np.int64)
        words = sentence.split()
        bounds = [speech_start + t for t in word_starts] + [speech_end]
        for word, begin, end in zip(words, bounds, bounds[1:]):
            first, last = int(begin / ENCODER_FRAME_SECONDS), int(np.ceil(end / ENCODER_FRAME_SECONDS))
            labels[max(0, first):min(n_frames, last)] = WORDS.index(word) + 1
        return labels
