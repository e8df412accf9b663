// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/cloud/record.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QPointer>

namespace voxlet {

class Clock;
class Delivery;
class Inbox;
class Settings;
class Telemetry;

// Serves the phone's requests to paste an already transcribed text here, each request once,
// and keeps the store of served requests. Writes the Inbox's `status` when a request is served.
class PasteRequests
{
public:
    PasteRequests(Inbox& inbox, Delivery& delivery, Settings& settings, Telemetry& telemetry, Clock& clock);

    // True when the record carried a request this computer had not served, and a text for it:
    // it is on the clipboard now and pasted shortly when recent.
    bool servePasteRequest(const cloud::Record& record, const QString& id);
    // Notes `requestedAt` as served for the record `id`, so that request is not served again.
    void rememberPasteRequest(const QString& id, const QDateTime& requestedAt);

private:
    void deliverPasteRequest(const QString& text, const QDateTime& requestedAt);
    static QCoro::Task<> finishPaste(QPointer<Inbox> inbox, Delivery& delivery, Clock& clock, bool fresh);

    Inbox& m_inbox;
    Delivery& m_delivery;
    Settings& m_settings;
    Telemetry& m_telemetry;
    Clock& m_clock;
};

} // namespace voxlet
