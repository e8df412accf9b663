// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/cloud/embedded/fault_switch.h"

#include "platform/files/whole_file.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

namespace voxlet::cloud::embedded {

namespace {

// Decides which simulated failure a cloud call meets. A fault comes from JSON in a control file,
// read again at each take, or from the start fault given to the constructor. take asks the file
// first, falls back to the start fault when the file yields none, and lowers the count of a fault
// that applies. fromJson and toJson must stay in step, because take writes a counted fault back
// and the next take parses it. Both search this table, so a new kind needs an entry here.
const QList<std::pair<Fault::Kind, QString>> kindNames = {
    {Fault::Kind::fail, QStringLiteral("fail")},
    {Fault::Kind::partialTokenExpired, QStringLiteral("partial-token-expired")},
    {Fault::Kind::hang, QStringLiteral("hang")},
    {Fault::Kind::accountStatus, QStringLiteral("account-status")},
};

QString defaultDescription(int code)
{
    switch (code) {
    case 3:
        return QStringLiteral("The Internet connection appears to be offline.");
    case 4:
        return QStringLiteral("The network connection was lost.");
    case 9:
        return QStringLiteral("No account is signed in.");
    case 21:
        return QStringLiteral("The change token has expired.");
    default:
        return QStringLiteral("The cloud service failed (simulated error %1).").arg(code);
    }
}

// Lets a check store its message and leave in one return statement. A null error is allowed and
// drops the message.
bool fail(QString* error, const QString& message)
{
    if (error)
        *error = message;
    return false;
}

bool readDetails(const QJsonObject& json, Fault& fault, QString* error)
{
    if (json.contains("code") && !json.value("code").isDouble())
        return fail(error, QStringLiteral("\"code\" must be a number"));
    // toInt falls back to the present code for a number that is not whole, so 4.5 passes the check
    // above and still leaves code at 4.
    fault.code = json.value("code").toInt(fault.code);
    // Must follow the code, which picks the fallback text: with neither key given, code 4 yields
    // "The network connection was lost."
    fault.description = json.value("description").toString(defaultDescription(fault.code));
    if (json.contains("count")) {
        // The fallback of -1 makes 0, 2.5 and the string "2" all fail the test below.
        const int count = json.value("count").toInt(-1);
        if (count < 1)
            return fail(error, QStringLiteral("\"count\" must be a whole number of at least 1"));
        fault.remaining = count;
    }
    static const QStringList operations
        = {"accountStatus", "saveZones", "saveSubscription", "recordZoneChanges", "modifyRecords", "fetchRecord"};
    // A value that is not an array reads as an empty list, which leaves the fault unrestricted. An
    // entry that is not a string reads as empty text and is rejected.
    for (const auto& call : json.value("calls").toArray()) {
        if (!operations.contains(call.toString()))
            return fail(error, QStringLiteral("unknown call \"%1\" in \"calls\"").arg(call.toString()));
        fault.calls.append(call.toString());
    }
    // A missing or fractional status becomes -1: an error for accountStatus, but merely stored for
    // the other kinds, where toJson leaves it out.
    const int status = json.value("status").toInt(-1);
    if (fault.kind == Fault::Kind::accountStatus && (status < 0 || status > 4))
        return fail(error, QStringLiteral("\"status\" must be an account status from 0 to 4"));
    fault.accountStatus = status;
    return true;
}

} // namespace

bool Fault::appliesTo(const QString& operation) const
{
    // A start fault stays in memory at zero once it is used up, and this test keeps it from
    // applying again.
    if (remaining && *remaining <= 0)
        return false;
    // The first two kinds are tied to one operation and ignore calls; fail and hang follow the
    // list.
    switch (kind) {
    case Kind::accountStatus:
        return operation == QLatin1String("accountStatus");
    case Kind::partialTokenExpired:
        return operation == QLatin1String("recordZoneChanges");
    default:
        return calls.isEmpty() || calls.contains(operation);
    }
}

std::optional<Fault> Fault::fromJson(const QJsonObject& json, QString* error)
{
    Fault fault;
    const QString name = json.value("fault").toString();
    auto kind
        = std::find_if(kindNames.begin(), kindNames.end(), [&](const auto& entry) { return entry.second == name; });
    if (kind == kindNames.end()) {
        fail(error, QStringLiteral("unknown fault \"%1\"").arg(name));
        return std::nullopt;
    }
    fault.kind = kind->first;
    if (!readDetails(json, fault, error))
        return std::nullopt;
    return fault;
}

QJsonObject Fault::toJson() const
{
    auto name
        = std::find_if(kindNames.begin(), kindNames.end(), [&](const auto& entry) { return entry.first == kind; });
    // The iterator is used without an end check, which holds as long as each Kind has its row in
    // kindNames.
    QJsonObject json {{"fault", name->second}};
    if (kind == Kind::fail) {
        json.insert("code", code);
        json.insert("description", description);
    }
    if (kind == Kind::accountStatus)
        json.insert("status", accountStatus);
    if (remaining)
        json.insert("count", *remaining);
    if (!calls.isEmpty())
        json.insert("calls", QJsonArray::fromStringList(calls));
    return json;
}

FaultSwitch::FaultSwitch(QString controlFile, std::optional<Fault> startFault)
    : m_controlFile(std::move(controlFile))
    , m_startFault(std::move(startFault))
{
}

std::optional<Fault> FaultSwitch::fromEnvironment()
{
    const QByteArray value = qgetenv("VOXLET_CLOUD_FAULT");
    if (value.isEmpty())
        return std::nullopt;
    // Text that is not a JSON object parses to an empty one, whose missing fault name gives no
    // fault.
    return Fault::fromJson(QJsonDocument::fromJson(value).object());
}

std::optional<Fault> FaultSwitch::read(const QString& controlFile)
{
    QFile file(controlFile);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return Fault::fromJson(QJsonDocument::fromJson(file.readAll()).object());
}

std::optional<Fault> FaultSwitch::take(const QString& operation)
{
    // A fault in the file hides the start fault even when it does not apply to this operation; a
    // missing or unreadable one does not.
    if (auto fault = read(m_controlFile)) {
        if (!fault->appliesTo(operation))
            return std::nullopt;
        if (fault->remaining) {
            // Counts down a copy, so the caller gets the fault as it stood before this call. With
            // a count of 2, the first call writes 1 back and the second removes the file.
            Fault left = *fault;
            *left.remaining -= 1;
            *left.remaining > 0 ? write(m_controlFile, left) : clear(m_controlFile);
        }
        return fault;
    }
    if (!m_startFault || !m_startFault->appliesTo(operation))
        return std::nullopt;
    // Copied before the countdown, for the same reason as above; here the count changes only in
    // memory.
    const Fault fault = *m_startFault;
    if (m_startFault->remaining)
        *m_startFault->remaining -= 1;
    return fault;
}

bool FaultSwitch::write(const QString& controlFile, const Fault& fault)
{
    return !replaceFileWhole(controlFile, QJsonDocument(fault.toJson()).toJson());
}

bool FaultSwitch::clear(const QString& controlFile)
{
    // A file that is already absent counts as cleared.
    return !QFile::exists(controlFile) || QFile::remove(controlFile);
}

} // namespace voxlet::cloud::embedded
