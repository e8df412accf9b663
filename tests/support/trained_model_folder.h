// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace voxlet::test {

// The trained test model as a variant folder for a program's --model-folder, so that no program
// test reaches out for a download. Made once per test suite: the conversion takes seconds.
class TrainedModelFolder
{
public:
    // `convertTool` is voxlet-convert-model; a conversion that fails fails the test.
    explicit TrainedModelFolder(const QString& convertTool) { convert(convertTool); }

    QString path() const { return QDir(m_parent.path()).filePath("synth.en"); }

private:
    void convert(const QString& convertTool) const
    {
        QProcess conversion;
        conversion.start(convertTool, {qEnvironmentVariable("VOXLET_TEST_DATA") + "/model/ggml-synth.en.bin", path()});
        ASSERT_TRUE(conversion.waitForFinished(60000) && conversion.exitCode() == 0)
            << conversion.readAllStandardError().data();
    }

    QTemporaryDir m_parent;
};

} // namespace voxlet::test
