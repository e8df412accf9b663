// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QJsonObject>
#include <QStringList>
#include <optional>

namespace voxlet::cloud::embedded {

// A trouble the store plays on purpose, so tests and demos can walk every recovery path.
struct Fault
{
    enum class Kind
    {
        fail, // throw a cloud error with `code` and `description`
        partialTokenExpired, // zone changes throw a partial failure carrying a per-item changeTokenExpired
        hang, // never answer; the call ends at its request timeout
        accountStatus, // the account status answers `accountStatus`
    };
    Kind kind = Kind::fail;
    int code = 4;
    QString description;
    std::optional<int> remaining; // calls it still applies to; none means until cleared
    QStringList calls; // operations it applies to ("recordZoneChanges", ...); empty means all
    int accountStatus = 0;

    bool appliesTo(const QString& operation) const;

    // The control file's format, e.g. {"fault": "fail", "code": 4, "count": 2, "calls": ["saveZones"]}.
    static std::optional<Fault> fromJson(const QJsonObject& json, QString* error = nullptr);
    QJsonObject toJson() const;
};

// The faults in force: a control file in the store's folder (fault.json, read on every call,
// counted down as calls use it) and, when it has none, VOXLET_CLOUD_FAULT read at start.
class FaultSwitch
{
public:
    explicit FaultSwitch(QString controlFile, std::optional<Fault> startFault = fromEnvironment());

    static QString fileName() { return QStringLiteral("fault.json"); }
    static std::optional<Fault> fromEnvironment();

    // The fault that `operation` meets now, if any; counts the call against it.
    std::optional<Fault> take(const QString& operation);

    // For voxlet-phone: replaces or removes the control file.
    static bool write(const QString& controlFile, const Fault& fault);
    static bool clear(const QString& controlFile);
    static std::optional<Fault> read(const QString& controlFile);

private:
    QString m_controlFile;
    std::optional<Fault> m_startFault;
};

} // namespace voxlet::cloud::embedded
