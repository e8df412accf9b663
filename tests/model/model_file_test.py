#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The trained fixture model's file holds what the engine's loader expects.

The file is read by an independent NumPy reading of the format; how well the model hears is
measured through the engine itself (model_accuracy_tests).
"""
import os
import pathlib
import sys
import unittest

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tools" / "training"))

import ggml_reference  # noqa: E402

DATA = pathlib.Path(os.environ.get("VOXLET_TEST_DATA", ROOT / "tests" / "data")) / "model"
MODEL = DATA / "ggml-synth.en.bin"
F32, F16 = 0, 1


def expected_tensors(hp):
    """name -> (NumPy shape, ggml type) as the loader requires them."""
    s, a, t = hp["n_audio_state"], hp["n_audio_ctx"], hp["n_text_state"]
    table = {
        "encoder.conv1.weight": ((s, hp["n_mels"], 3), F16), "encoder.conv1.bias": ((s, 1), F32),
        "encoder.conv2.weight": ((s, s, 3), F16), "encoder.conv2.bias": ((s, 1), F32),
        "encoder.positional_embedding": ((a, s), F32),
        "encoder.ln_post.weight": ((s,), F32), "encoder.ln_post.bias": ((s,), F32),
        "decoder.token_embedding.weight": ((hp["n_vocab"], t), F16),
        "decoder.positional_embedding": ((hp["n_text_ctx"], t), F32),
        "decoder.ln.weight": ((t,), F32), "decoder.ln.bias": ((t,), F32),
    }

    def block(prefix, n, attentions):
        for attn in attentions:
            for part in ("query", "key", "value", "out"):
                table[f"{prefix}{attn}.{part}.weight"] = ((n, n), F16)
                if part != "key":
                    table[f"{prefix}{attn}.{part}.bias"] = ((n,), F32)
            table[f"{prefix}{attn}_ln.weight"] = table[f"{prefix}{attn}_ln.bias"] = ((n,), F32)
        table[prefix + "mlp.0.weight"], table[prefix + "mlp.0.bias"] = ((4 * n, n), F16), ((4 * n,), F32)
        table[prefix + "mlp.2.weight"], table[prefix + "mlp.2.bias"] = ((n, 4 * n), F16), ((n,), F32)
        table[prefix + "mlp_ln.weight"] = table[prefix + "mlp_ln.bias"] = ((n,), F32)

    for i in range(hp["n_audio_layer"]):
        block(f"encoder.blocks.{i}.", s, ["attn"])
    for i in range(hp["n_text_layer"]):
        block(f"decoder.blocks.{i}.", t, ["attn", "cross_attn"])
    return table


class ModelFile(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.model = ggml_reference.Model(MODEL)

    def test_header_is_the_english_only_layout(self):
        hp = self.model.hparams
        self.assertEqual((hp["n_vocab"], hp["n_mels"], hp["ftype"]), (51864, 80, 1))
        self.assertEqual(self.model.mel_filters.shape, (80, 201))
        self.assertEqual(len(self.model.vocabulary), 50257)
        self.assertEqual(self.model.vocabulary[ord(" ")], b" ")
        self.assertEqual(self.model.vocabulary[50256], b"<|endoftext|>")
        self.assertEqual(len(set(self.model.vocabulary)), 50257, "token byte strings must be unique")

    def test_every_tensor_has_the_loader_shape_and_type(self):
        table = expected_tensors(self.model.hparams)
        self.assertEqual(sorted(self.model.tensors), sorted(table))
        for name, (shape, ttype) in table.items():
            with self.subTest(name=name):
                self.assertEqual((self.model[name].shape, self.model.tensor_types[name]), (shape, ttype))

    def test_file_stays_small(self):
        self.assertLess(MODEL.stat().st_size, 30 * 1024 * 1024)


if __name__ == "__main__":
    unittest.main()
