// SPDX-License-Identifier: GPL-3.0-or-later
#include "setup/speech_model_row.h"

namespace voxlet {

// Maps the kind of transcriber state to the content of one row and keeps nothing itself, so the
// row can be derived again at any change. Only a failure gets a button, and only a download gets a
// progress bar.
StepRow::Content speechModelRow(const TranscriberState& model, const SetupActions& actions)
{
    using State = StepRow::State;
    StepRow::Content row {.title = QStringLiteral("Speech model")};
    switch (model.kind()) {
    case TranscriberState::Kind::downloading: {
        // The cast cuts off instead of rounding: 0.999 gives 99, so 100% can't show before the
        // fraction reaches 1.
        const auto percent = static_cast<qint64>(model.fraction() * 100.0);
        row.state = State::working;
        row.detail = QStringLiteral("Downloading once, about 1.5 GB. Keep this Mac online. ") + QString::number(percent)
            + QStringLiteral("%");
        row.progress = model.fraction();
        break;
    }
    case TranscriberState::Kind::failed:
        row.state = State::problem;
        row.detail = downloadFailedText(model.message());
        row.buttons = {{QStringLiteral("Retry Now"), actions.retryModel}};
        break;
    case TranscriberState::Kind::idle:
    case TranscriberState::Kind::loading:
        row.state = State::working;
        row.detail = QStringLiteral("Getting the speech model ready…");
        break;
    case TranscriberState::Kind::ready:
        row.state = State::done;
        row.detail = QStringLiteral("Ready. Speech turns into text right here on your Mac.");
        break;
    }
    return row;
}

} // namespace voxlet
