// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QMetaType>
#include <QString>

namespace voxlet {

// Where the speech model stands: what the menu, the setup window and presence show.
class TranscriberState
{
public:
    enum class Kind
    {
        idle,
        downloading,
        loading,
        ready,
        failed
    };

    static TranscriberState idle() { return TranscriberState(Kind::idle); }
    static TranscriberState downloading(double fraction) { return TranscriberState(Kind::downloading, fraction); }
    static TranscriberState loading() { return TranscriberState(Kind::loading); }
    static TranscriberState ready() { return TranscriberState(Kind::ready); }
    static TranscriberState failed(QString message) { return TranscriberState(Kind::failed, 0.0, std::move(message)); }

    TranscriberState() = default;

    Kind kind() const { return m_kind; }
    // The fraction done, for downloading.
    double fraction() const { return m_fraction; }
    // The user-facing message, for failed.
    const QString& message() const { return m_message; }

    // Same case and, for downloading and failed, the same payload (a NaN fraction never equals).
    bool operator==(const TranscriberState& other) const
    {
        if (m_kind != other.m_kind)
            return false;
        if (m_kind == Kind::downloading)
            return m_fraction == other.m_fraction;
        if (m_kind == Kind::failed)
            return m_message == other.m_message;
        return true;
    }

private:
    explicit TranscriberState(Kind kind, double fraction = 0.0, QString message = {})
        : m_kind(kind)
        , m_fraction(fraction)
        , m_message(std::move(message))
    {
    }

    Kind m_kind = Kind::idle;
    double m_fraction = 0.0;
    QString m_message;
};

// What the user is told of a failed preparation: its message, and that it is tried again. A
// message that is a sentence of its own brings its full stop.
inline QString downloadFailedText(const QString& message)
{
    const QString sentence = message.endsWith(QLatin1Char('.')) ? message.chopped(1) : message;
    return QStringLiteral("Download failed: ") + sentence + QStringLiteral(". It retries on its own.");
}

} // namespace voxlet

Q_DECLARE_METATYPE(voxlet::TranscriberState)
