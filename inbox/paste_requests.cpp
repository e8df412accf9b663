// SPDX-License-Identifier: GPL-3.0-or-later
#include "inbox/paste_requests.h"

#include "core/cloud_layout.h"
#include "core/settings.h"
#include "core/telemetry.h"
#include "delivery/delivery.h"
#include "inbox/inbox.h"
#include "platform/tasks/spawn.h"

#include <cmath>

namespace voxlet {

using namespace cloud;

namespace {

// The first of the record's transcript and the phone's own that is a non-empty text.
std::optional<QString> requestText(const Record& record)
{
    // The order is the preference: the phone's own text is used only while the transcript is
    // missing or empty.
    for (const QString& key : {recordingField::transcript, recordingField::phoneTranscript}) {
        const auto* text = record.get<QString>(key);
        if (text && !text->isEmpty())
            return *text;
    }
    return std::nullopt;
}

} // namespace

PasteRequests::PasteRequests(Inbox& inbox, Delivery& delivery, Settings& settings, Telemetry& telemetry, Clock& clock)
    : m_inbox(inbox)
    , m_delivery(delivery)
    , m_settings(settings)
    , m_telemetry(telemetry)
    , m_clock(clock)
{
}

// The checks up to the text change nothing, so a false answer leaves the request open and the
// pipeline goes on with its other checks of the record.
bool PasteRequests::servePasteRequest(const Record& record, const QString& id)
{
    const auto requested = recordDate(record, recordingField::pasteRequestedAt);
    if (!requested)
        return false;
    // A record never served before gets the earliest date, so its first request passes the
    // comparison below.
    const QDateTime last = m_settings.handledPasteRequests().value(id, distantPast());
    // Requests are told apart by date alone. After serving one from 10:00:00, the same record
    // fetched again is refused, while a request from 10:05:00 on it is served.
    if (*requested <= last)
        return false;
    const auto* targetMac = record.get<QString>(recordingField::targetMac);
    // A request that names no computer may be served by this one.
    if (targetMac && *targetMac != m_settings.macID())
        return false;
    const std::optional<QString> text = requestText(record);
    if (!text)
        return false;

    // Noted before the delivery, so a run that ends in between does not paste the same request
    // again at its next start.
    rememberPasteRequest(id, *requested);
    deliverPasteRequest(*text, *requested);
    const double age = requested->msecsTo(m_clock.now()) / 1000.0;
    m_telemetry.logEvent(QStringLiteral("paste_request_handled"),
                         {{QStringLiteral("age_seconds"), static_cast<qint64>(std::trunc(age))}});
    return true;
}

void PasteRequests::rememberPasteRequest(const QString& id, const QDateTime& requestedAt)
{
    // Reads, changes and writes back the whole map; a later request replaces the date kept for
    // that recording.
    QMap<QString, QDateTime> served = m_settings.handledPasteRequests();
    served.insert(id, requestedAt);
    m_settings.setHandledPasteRequests(served);
}

void PasteRequests::deliverPasteRequest(const QString& text, const QDateTime& requestedAt)
{
    m_delivery.copyToPasteboard(text);
    // Only the paste depends on age; the copy above happens for old requests too. Age is taken
    // before the wait for the clipboard, so that wait cannot make a request too old.
    const bool fresh = requestedAt.msecsTo(m_clock.now()) / 1000.0 < Delivery::autoPasteMaxAge.count();
    // The check cycle goes on with the next record meanwhile.
    spawn(finishPaste(&m_inbox, m_delivery, m_clock, fresh));
}

// Static, with a guarded pointer, because the spawned task can outlast the Inbox. The delivery and
// the clock are plain references and must outlive the task.
QCoro::Task<> PasteRequests::finishPaste(QPointer<Inbox> inbox, Delivery& delivery, Clock& clock, bool fresh)
{
    const bool onPasteboard = co_await delivery.readyToPaste(clock);
    if (!inbox)
        co_return;
    // The order matters: autoPaste() runs only for a fresh request whose text has reached the
    // clipboard, and its result picks the word in the status.
    const bool pasted = fresh && onPasteboard && delivery.autoPaste();
    delivery.playGlassSound();
    inbox->setStatus(
        QStringLiteral("%1 from your iPhone").arg(pasted ? QStringLiteral("Pasted") : QStringLiteral("Copied")));
}

} // namespace voxlet
