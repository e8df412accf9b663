// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/speech/speech_error.h"

#include <QCoro/QCoroTask>
#include <QStringList>
#include <functional>
#include <memory>

namespace voxlet {

// The model variant that suits this computer, with the variants it could run and those it
// could not.
struct ModelRecommendation
{
    QString defaultVariant;
    QStringList supportedVariants;
    QStringList disabledVariants;
};

// A loaded model, ready to transcribe one recording after another.
class SpeechInstance
{
public:
    virtual ~SpeechInstance() = default;

    // The texts of the recording's pieces (it is cut at pauses when longer than the model's
    // window), in order; the caller joins them. Runs off the calling thread. Throws SpeechError.
    virtual QCoro::Task<QStringList> transcribe(QString audioPath) = 0;
};

// The speech engine as the program asks for it: which model, its download, its loading.
class SpeechEngine
{
public:
    // The fraction of the download done, 0.0 to 1.0, as often as bytes arrive.
    using Progress = std::function<void(double fraction)>;

    virtual ~SpeechEngine() = default;

    // Never fails.
    virtual ModelRecommendation recommendedModel() = 0;

    // Downloads a variant into its own folder under the models folder
    // (<models>/models/<owner>/<name>/<variant>) and returns that folder, which appears only
    // once complete. Throws SpeechError; a failure to reach the hub or a broken-off transfer is
    // of the URL-loading kind, and the next call resumes where it stopped.
    virtual QCoro::Task<QString> downloadVariant(QString variant, Progress progress) = 0;

    // Loads the variant in `folder`, off the calling thread. Throws SpeechError.
    virtual QCoro::Task<std::shared_ptr<SpeechInstance>> createInstance(QString folder) = 0;
};

} // namespace voxlet
