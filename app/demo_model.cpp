// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/demo_model.h"

#include "engine/engine_error.h"
#include "engine/model/variant_converter.h"
#include "transcription/transcriber.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace voxlet {

namespace {

// Makes the demo model usable by converting its single ggml file into a variant folder, once. A
// complete folder is returned at once; otherwise the file is searched for, leftovers are cleared
// and the conversion runs. Failures handled here give no path and put a sentence for the user in
// problem.
const QString demoFile = QStringLiteral("ggml-synth.en.bin");

// Installed data folders first, then the share folder beside the program, then the source tree
// of a development build.
std::optional<QString> findDemoFile()
{
    QStringList folders;
    for (const auto& data : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation))
        folders.append(QDir(data).filePath(QStringLiteral("voxlet/demo-model")));
    folders.append(QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../share/voxlet/demo-model")));
    folders.append(QStringLiteral(VOXLET_SOURCE_DEMO_MODEL_FOLDER));
    for (const auto& folder : folders) {
        const QFileInfo file(QDir(folder).filePath(demoFile));
        // The first folder holding the file wins; the canonical path drops the ".." of the share
        // folder and any symlinks.
        if (file.isFile())
            return file.canonicalFilePath();
    }
    return std::nullopt;
}

} // namespace

std::optional<QString> installDemoModel(const QString& modelsFolder, QString& problem)
{
    const QString variant = QDir(modelsFolder).filePath(QStringLiteral("demo/synth.en"));
    if (Transcriber::isCompleteVariant(variant))
        return variant;
    const std::optional<QString> file = findDemoFile();
    if (!file) {
        problem = QStringLiteral("The demo model (%1) is not installed.").arg(demoFile);
        return std::nullopt;
    }
    // What stands here failed the completeness check, so it goes before converting anew. The
    // search came first, so a missing demo file leaves the folder untouched.
    QDir(variant).removeRecursively();
    // Makes only the parent, "demo"; the variant folder itself is left to the converter.
    if (!QDir().mkpath(QFileInfo(variant).path())) {
        problem
            = QStringLiteral("The demo model cannot be installed: %1 cannot be made.").arg(QFileInfo(variant).path());
        return std::nullopt;
    }
    try {
        engine::convertGgmlToVariant(file->toStdString(), variant.toStdString());
    } catch (const engine::Error& error) {
        problem = QStringLiteral("The demo model cannot be installed: %1.").arg(QString::fromUtf8(error.what()));
        return std::nullopt;
    }
    return variant;
}

} // namespace voxlet
