// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/error.h"

namespace voxlet {

// The domain of URL-loading failures: the hub could not be reached, or the transfer broke off.
// The program shows these as "No internet connection".
inline const QString urlLoadingErrorDomain = QStringLiteral("NSURLErrorDomain");
inline const QString speechErrorDomain = QStringLiteral("VoxletSpeechErrorDomain");

enum class SpeechErrorKind
{
    urlLoading, // no connection to the hub, or the download broke off (resumable)
    hubRefused, // the hub answered with an error, or redirected somewhere unsafe
    damagedDownload, // the downloaded file is not what the hub announced, or not a model
    storage, // the models folder cannot be written
    invalidModel, // a variant folder whose files are not a model this engine loads
    unreadableAudio, // the recording cannot be decoded
    invalidArgument, // a variant name, repository or hub address that cannot be used
    transcriptionFailed,
    modelNotLoaded, // files that may be sound did not load here: unreadable, or no memory or threads for them
};

// Every failure of the speech engine's binding, with a description that can be shown as it is.
// URL-loading failures are in their own domain, with the network layer's code; the others are in
// the speech domain, with their kind as the code.
class SpeechError : public Error
{
public:
    SpeechError(SpeechErrorKind kind, QString description, int networkCode = 0)
        : Error(kind == SpeechErrorKind::urlLoading ? urlLoadingErrorDomain : speechErrorDomain,
                kind == SpeechErrorKind::urlLoading ? networkCode : static_cast<int>(kind), std::move(description))
        , m_kind(kind)
    {
    }

    SpeechErrorKind kind() const { return m_kind; }

private:
    SpeechErrorKind m_kind;
};

} // namespace voxlet
