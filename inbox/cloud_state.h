// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QMetaType>
#include <QString>

namespace voxlet {

// The status and problem line while the cloud is busy.
inline const QString busyStatus = QStringLiteral("iCloud is busy");

// The health of the user's cloud account as far as this program knows.
class CloudState
{
public:
    enum class Kind
    {
        unavailable,
        checking,
        ready,
        noAccount,
        needsAttention,
        stuck
    };

    static CloudState unavailable(QString description) { return CloudState(Kind::unavailable, std::move(description)); }
    // Unavailable for now because the service is busy and asked to be tried again later.
    static CloudState busy(QString description)
    {
        CloudState state(Kind::unavailable, std::move(description));
        state.m_busy = true;
        return state;
    }
    static CloudState checking() { return CloudState(Kind::checking); }
    static CloudState ready() { return CloudState(Kind::ready); }
    static CloudState noAccount() { return CloudState(Kind::noAccount); }
    static CloudState needsAttention() { return CloudState(Kind::needsAttention); }
    static CloudState stuck() { return CloudState(Kind::stuck); }

    CloudState() = default;

    Kind kind() const { return m_kind; }
    // The error's description, for unavailable.
    const QString& text() const { return m_text; }
    bool isBusy() const { return m_busy; }

    bool operator==(const CloudState& other) const
    {
        return m_kind == other.m_kind
            && (m_kind != Kind::unavailable || (m_text == other.m_text && m_busy == other.m_busy));
    }

private:
    explicit CloudState(Kind kind, QString text = {})
        : m_kind(kind)
        , m_text(std::move(text))
    {
    }

    Kind m_kind = Kind::checking;
    QString m_text;
    bool m_busy = false;
};

} // namespace voxlet

Q_DECLARE_METATYPE(voxlet::CloudState)
