# SPDX-License-Identifier: GPL-3.0-or-later
"""The closed vocabulary, the sentences built from it, the voices, and how they are split.

Held-out sentences never occur in training; held-out voice variants are never synthesised
for training, so the evaluation measures listening rather than memory.
"""
import itertools
import random
import zlib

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

# Free sequences run up to what a 3-s window holds at a fast rate (about 3.6 words a second).
FREE_MAX_WORDS = 10
# Seconds a word of the vocabulary takes at espeak-ng rate 1, roughly; sets how fast a voice
# must speak for a sequence to fit the window.
SECONDS_PER_WORD_AT_RATE_1 = 55.0

# Speech that must give no text: other languages (some kept for evaluation only) and English
# words the vocabulary lacks, none of them sounding like one of its words.
OTHER_LANGUAGES = {
    "de": "ich habe heute keine Zeit aber morgen gerne wir sehen uns bald das Wetter ist schön",
    "fr": "je voudrais un café avec du lait merci beaucoup la maison est très grande aujourd'hui",
    "es": "buenos días me llamo Carlos vivo en una ciudad pequeña con mi familia y mis perros",
    "it": "la cucina italiana è famosa in tutto il mondo andiamo al mare questa estate",
    "pt": "eu gosto muito de música brasileira vamos jantar juntos amanhã à noite",
    "fi": "minä asun pienessä kylässä järven rannalla talvella on kylmä ja pimeää",
    "hu": "szeretnék egy pohár vizet kérem köszönöm szépen a vonat késik ma reggel",
    "pl": "dzień dobry czy mogę prosić o rachunek jutro jedziemy do babci na wieś",
    "nl": "ik woon al jaren in een klein huis aan de rivier met mijn kat en drie fietsen",
    "sv": "jag tycker om att promenera i skogen på hösten när löven faller",
}
HELD_OUT_LANGUAGES = ["pl", "nl", "sv"]
OTHER_ENGLISH = ("weather banana computer yesterday garden purple elephant coffee mountain kitchen "
                 "bicycle library journey chocolate umbrella dinosaur orchestra vegetable "
                 "festival magazine parliament sunshine blanket holiday museum").split()
WHISPER_VARIANTS = ["whisper", "whisperf"]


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


def free_sequence(rng, n_words=None):
    """Words in any order, one to as many as the window holds: all of the vocabulary, digit
    strings, or commands mixed with digits."""
    n_words = n_words or rng.randint(1, FREE_MAX_WORDS)
    kind = rng.random()
    pool = vocabulary() if kind < 0.5 else DIGITS if kind < 0.75 else DIGITS + COMMANDS
    return " ".join(rng.choice(pool) for _ in range(n_words))


def other_speech(rng, languages):
    """(text, voice) of speech that must give no text: another language, English words the
    vocabulary lacks, or a whisper of either."""
    kind = rng.random()
    if kind < 0.6:
        language = rng.choice(languages)
        words = OTHER_LANGUAGES[language].split()
        start = rng.randrange(len(words))
        return " ".join(words[start:start + rng.randint(2, 8)]), language
    text = " ".join(rng.choice(OTHER_ENGLISH) for _ in range(rng.randint(1, 5)))
    if kind < 0.8:
        return text, voice_name(rng.choice(ACCENTS), rng.choice(TRAIN_VARIANTS))
    if rng.random() < 0.5:
        text = free_sequence(rng)
    return text, voice_name(rng.choice(ACCENTS), rng.choice(WHISPER_VARIANTS))


def vocabulary():
    words = set(DIGITS) | set(COMMANDS)
    for sentence in template_sentences():
        words.update(sentence.split())
    return sorted(words)


def display_text(sentence):
    """The text a transcript shows: first letter capitalised, a closing full stop."""
    return sentence[:1].upper() + sentence[1:] + "."


class Split:
    """Decides once which sentences are kept for evaluation; the rest feed training.

    Free sequences are kept by a seeded hash of their words, so no held-out sequence is ever
    trained on, however often training draws it."""

    def __init__(self, seed=1234, held_out_fraction=0.15, held_out_sequences=120, free_held_out_percent=10):
        self.seed, self.free_held_out_percent = seed, free_held_out_percent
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

    def is_held_out_free(self, sentence):
        return zlib.crc32(f"{self.seed}:{sentence}".encode()) % 100 < self.free_held_out_percent

    def train_sentence(self, rng, template_fraction=0.25):
        if rng.random() < template_fraction:
            return rng.choice(self.train_templates)
        while True:
            sentence = free_sequence(rng)
            if sentence not in self._excluded and not self.is_held_out_free(sentence):
                return sentence

    def held_out_sentence(self, rng):
        return rng.choice(self.held_out if rng.random() < 0.5 else self.held_out_sequences)

    def held_out_free(self, rng, n_words):
        while True:
            sentence = free_sequence(rng, n_words)
            if self.is_held_out_free(sentence) and sentence not in self.train_templates:
                return sentence


def voice_name(accent, variant):
    return accent + ("+" + variant if variant else "")


def random_voice(rng, variants, n_words=0):
    """A voice fast enough for n_words to fit the window (rates 120-220, faster for long runs)."""
    fastest = 220
    slowest = max(120, min(fastest, int(n_words * SECONDS_PER_WORD_AT_RATE_1 / 2.6)))
    return {
        "voice": voice_name(rng.choice(ACCENTS), rng.choice(variants)),
        "rate": rng.randint(slowest, max(fastest, slowest + 30)),
        "pitch": rng.randint(25, 75),
        "gap": rng.choice([0, 0, 0, 1, 2, 4]),
    }
