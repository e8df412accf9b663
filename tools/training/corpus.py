# SPDX-License-Identifier: GPL-3.0-or-later
"""The closed vocabulary, the sentences built from it, the voices, and how they are split.

Held-out sentences never occur in training; held-out voice variants are never synthesised
for training, so the evaluation measures listening rather than memory.
"""
import itertools
import random

DIGITS = "zero one two three four five six seven eight nine".split()
COMMANDS = ("yes no up down left right on off stop go open close start play pause next back "
            "home call send").split()

TEMPLATES = [
    "hello world",
    "good {morning_night}",
    "thank you",
    "{yes_no} please",
    "no thank you",
    "{please}send the {item} {when}",
    "{please}call me back {when}",
    "call home {when}",
    "{please}{open_close} the {thing}",
    "{please}read the {new}{item}",
    "{please}check the {item}",
    "turn {on_off} the {device}",
    "turn the {device} {on_off}",
    "{please}{play_stop} the {device}",
    "set a timer for {digit} minutes",
    "meet me at {digit} {when}",
]

SLOTS = {
    "morning_night": ["morning", "night"],
    "yes_no": ["yes", "no"],
    "please": ["", "please "],
    "item": ["report", "message", "email", "note"],
    "when": ["today", "tomorrow", "now", "later"],
    "open_close": ["open", "close"],
    "thing": ["door", "window", "report", "message", "email"],
    "new": ["", "new "],
    "on_off": ["on", "off"],
    "device": ["light", "lights", "music", "timer"],
    "play_stop": ["play", "pause", "stop", "start"],
    "digit": DIGITS,
}

ACCENTS = ["en", "en-us", "en-gb-scotland", "en-gb-x-gbclan", "en-gb-x-rp", "en-gb-x-gbcwmd",
           "en-029", "en-us-nyc"]
TRAIN_VARIANTS = ["", "m1", "m2", "m3", "m4", "m5", "m7", "f1", "f2", "f3", "f5", "klatt", "klatt3"]
HELD_OUT_VARIANTS = ["m6", "f4"]

# The phrase that the recording-path fixture speaks; always in training, so it is a sure hit.
FIXTURE_PHRASE = "send the report today"


def template_sentences():
    """Every sentence the templates can make, in a stable order."""
    sentences = []
    for template in TEMPLATES:
        names = [name for name in SLOTS if "{" + name + "}" in template]
        for values in itertools.product(*(SLOTS[name] for name in names)):
            sentences.append(template.format(**dict(zip(names, values))))
    return sorted(set(sentences))


def random_sequence(rng):
    """Two to four words of digits and commands: word order carries no hint."""
    pool = DIGITS if rng.random() < 0.5 else DIGITS + COMMANDS
    return " ".join(rng.choice(pool) for _ in range(rng.randint(2, 4)))


def vocabulary():
    words = set(DIGITS) | set(COMMANDS)
    for sentence in template_sentences():
        words.update(sentence.split())
    return sorted(words)


def display_text(sentence):
    """The text a transcript shows: first letter capitalised, a closing full stop."""
    return sentence[:1].upper() + sentence[1:] + "."


class Split:
    """Decides once which sentences are kept for evaluation; the rest feed training."""

    def __init__(self, seed=1234, held_out_fraction=0.15, held_out_sequences=120):
        rng = random.Random(seed)
        sentences = template_sentences()
        rng.shuffle(sentences)
        keep = max(1, int(len(sentences) * held_out_fraction))
        self.held_out = [s for s in sentences[:keep] if s != FIXTURE_PHRASE]
        self.train_templates = [s for s in sentences if s not in self.held_out]
        self.held_out_sequences = set()
        while len(self.held_out_sequences) < held_out_sequences:
            self.held_out_sequences.add(random_sequence(rng))
        self._excluded = set(self.held_out_sequences) | set(self.held_out)
        self.held_out_sequences = sorted(self.held_out_sequences)

    def train_sentence(self, rng):
        while True:
            if rng.random() < 0.4:
                sentence = random_sequence(rng)
                if sentence not in self._excluded:
                    return sentence
            else:
                return rng.choice(self.train_templates)

    def held_out_sentence(self, rng):
        return rng.choice(self.held_out if rng.random() < 0.5 else self.held_out_sequences)


def voice_name(accent, variant):
    return accent + ("+" + variant if variant else "")


def random_voice(rng, variants):
    return {
        "voice": voice_name(rng.choice(ACCENTS), rng.choice(variants)),
        "rate": rng.randint(120, 220),
        "pitch": rng.randint(25, 75),
        "gap": rng.choice([0, 0, 0, 1, 2, 4]),
    }
