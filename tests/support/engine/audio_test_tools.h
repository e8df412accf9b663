// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>
#include <span>
#include <vector>

namespace voxlet::test {

// Runs a fixture tool (espeak-ng, ffmpeg) and fails the test when it does not succeed.
void runTool(const QString& program, const QStringList& arguments);

// espeak-ng's speech for `text`, written as a WAV file (22.05 kHz mono) to `path`.
void speakToWav(const QString& text, const QString& path);

// `ffmpeg -i input <options> output`, quietly.
void convertAudio(const QString& input, const QStringList& options, const QString& output);

QByteArray readFile(const QString& path);
void writeFile(const QString& path, const QByteArray& bytes);

// Pearson correlation of the overlapping part of a and b, with b shifted by `lag` samples.
double correlationAtLag(std::span<const float> a, std::span<const float> b, long lag);

// The best correlation of a and b over lags -maxLag .. maxLag (searched coarse to fine).
double bestCorrelation(std::span<const float> a, std::span<const float> b, long maxLag);

} // namespace voxlet::test
