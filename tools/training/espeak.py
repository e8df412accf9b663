# SPDX-License-Identifier: GPL-3.0-or-later
"""espeak-ng through its library, for the word timings the command line does not give.

The audio is the same as `espeak-ng -z --stdout` makes with the same voice and parameters;
each word's start comes from the synthesiser's own word events.
"""
import ctypes

import numpy as np

_OUTPUT_SYNCHRONOUS = 2
_POS_CHARACTER = 1
_EVENT_LIST_TERMINATED, _EVENT_WORD = 0, 1
_RATE, _PITCH, _WORDGAP = 1, 3, 7


class _Event(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("unique_identifier", ctypes.c_uint), ("text_position", ctypes.c_int),
                ("length", ctypes.c_int), ("audio_position", ctypes.c_int), ("sample", ctypes.c_int),
                ("user_data", ctypes.c_void_p), ("id", ctypes.c_char * 8)]


_Callback = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.POINTER(ctypes.c_short), ctypes.c_int, ctypes.POINTER(_Event))


class Synthesiser:
    """One per process: the library keeps global state."""

    def __init__(self):
        self._lib = ctypes.CDLL("libespeak-ng.so.1")
        self.sample_rate = self._lib.espeak_Initialize(_OUTPUT_SYNCHRONOUS, 0, None, 0)
        if self.sample_rate <= 0:
            raise RuntimeError("espeak-ng did not start")
        self._chunks, self._word_samples = [], []
        self._callback = _Callback(self._collect)  # kept alive as long as the library may call it
        self._lib.espeak_SetSynthCallback(self._callback)

    def _collect(self, wav, n, events):
        if n > 0:
            self._chunks.append(np.ctypeslib.as_array(wav, (n,)).copy())
        i = 0
        while events[i].type != _EVENT_LIST_TERMINATED:
            if events[i].type == _EVENT_WORD:
                self._word_samples.append((events[i].text_position, events[i].sample))
            i += 1
        return 0

    def speak(self, text, voice, rate, pitch, gap):
        """Float samples at `sample_rate` and the first sample of each space-separated word.

        Word events are matched to words by their place in the text; the synthesiser sometimes
        runs two words into one event, and a word without its own event gets the sample
        halfway between its neighbours'."""
        if self._lib.espeak_SetVoiceByName(voice.encode()) != 0:
            raise ValueError(f"espeak-ng has no voice {voice}")
        for parameter, value in ((_RATE, rate), (_PITCH, pitch), (_WORDGAP, gap)):
            self._lib.espeak_SetParameter(parameter, value, 0)
        self._chunks, self._word_samples = [], []
        data = text.encode()
        if self._lib.espeak_Synth(data, len(data) + 1, 0, _POS_CHARACTER, 0, 0, None, None) != 0:
            raise RuntimeError(f"espeak-ng could not say {text!r}")
        pcm = np.concatenate(self._chunks) if self._chunks else np.zeros(0, np.int16)
        return pcm.astype(np.float32) / 32768.0, _word_starts(text, dict(reversed(self._word_samples)), len(pcm))


def _word_starts(text, sample_at, n_samples):
    """Each word's first sample from {1-based text position: sample}, gaps filled in between."""
    positions, at = [], 0
    for word in text.split(" "):
        positions.append(at + 1)
        at += len(word) + 1
    starts = [sample_at.get(p) for p in positions]
    starts[0] = 0 if starts[0] is None else starts[0]
    for i, s in enumerate(starts):
        if s is None:
            following = next((t for t in starts[i + 1:] if t is not None), n_samples)
            starts[i] = (starts[i - 1] + following) // 2
    return starts
