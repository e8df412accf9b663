// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/engine/audio_test_tools.h"

#include <QFile>
#include <QProcess>
#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>

namespace voxlet::test {

// Makes speech fixtures with command-line tools, reads and writes whole files, and scores how
// alike two recordings are. speakToWav and convertAudio both go through runTool, whose failed
// assertion marks the test as failed but returns just to its caller, so the test body carries on.
// bestCorrelation calls correlationAtLag over a range of lags to find the alignment at which two
// signals match best.
void runTool(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    // Also false when the program could not start or is still running after 60 seconds.
    const bool finished = process.waitForFinished(60'000);
    ASSERT_TRUE(finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0)
        << program.toStdString() << " " << arguments.join(' ').toStdString()
        << " failed: " << process.readAll().toStdString();
}

void speakToWav(const QString& text, const QString& path)
{
    runTool(QStringLiteral("espeak-ng"), {QStringLiteral("-w"), path, text});
}

void convertAudio(const QString& input, const QStringList& options, const QString& output)
{
    runTool(
        QStringLiteral("ffmpeg"),
        QStringList {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-i"), input}
            + options + QStringList {output});
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    // EXPECT, because ASSERT returns without a value and does not compile in a function that
    // returns one. After a failure the caller gets empty bytes.
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return file.readAll();
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(bytes);
}

double correlationAtLag(std::span<const float> a, std::span<const float> b, long lag)
{
    const long begin = std::max(0L, -lag);
    // a[i] pairs with b[i + lag], and both indexes must stay in range: with 100 and 90 samples,
    // lag 5 gives i from 0 to 84, and lag -3 starts i at 3.
    const long end = std::min(static_cast<long>(a.size()), static_cast<long>(b.size()) - lag);
    if (end - begin < 2)
        return 0;
    double meanA = 0, meanB = 0;
    for (long i = begin; i < end; ++i) {
        meanA += a[static_cast<std::size_t>(i)];
        meanB += b[static_cast<std::size_t>(i + lag)];
    }
    meanA /= static_cast<double>(end - begin);
    meanB /= static_cast<double>(end - begin);
    double ab = 0, aa = 0, bb = 0;
    for (long i = begin; i < end; ++i) {
        const double x = a[static_cast<std::size_t>(i)] - meanA;
        const double y = b[static_cast<std::size_t>(i + lag)] - meanB;
        ab += x * y;
        aa += x * x;
        bb += y * y;
    }
    // A constant signal has zero variance, which would divide by zero; it counts as uncorrelated.
    return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0;
}

double bestCorrelation(std::span<const float> a, std::span<const float> b, long maxLag)
{
    // Coarse steps first, then every lag around the best coarse one: speech is smooth enough.
    constexpr long step = 8;
    long bestLag = 0;
    double best = correlationAtLag(a, b, 0);
    for (long lag = -maxLag; lag <= maxLag; lag += step) {
        const double c = correlationAtLag(a, b, lag);
        if (c > best) {
            best = c;
            bestLag = lag;
        }
    }
    // With maxLag 20 the coarse pass tries -20, -12, -4, 4, 12 and 20; this pass fills the gaps on
    // both sides of the winner.
    for (long lag = bestLag - step; lag <= bestLag + step; ++lag)
        best = std::max(best, correlationAtLag(a, b, lag));
    return best;
}

} // namespace voxlet::test
