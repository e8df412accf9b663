// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/cloud_backends.h"

#include "platform/cloud/embedded/fault_switch.h"
#include "tests/support/virtual_clock.h"

#include <QJsonDocument>

namespace voxlet::test {

using namespace cloud;

namespace {

// Gives tests two interchangeable backends: one on the embedded database, one on WebBackend, which
// talks over loopback to its own CloudWebServer. The embedded one switches trouble on by writing a
// fault to a control file in the database folder, the web one by queueing a fault on its server.
// One-shot faults carry a count of 1, while going offline lasts until clearFaults().
class EmbeddedBackend final : public CloudBackend
{
public:
    EmbeddedBackend(Clock& clock, const QString& folder, embedded::StoreOptions options)
        : m_database(clock, folder, options)
    {
    }

    CloudDatabase& database() override { return m_database; }
    const LocalAccounts& accounts() override { return m_database.accounts(); }
    void goOffline() override
    {
        // The description has to stay equal to offlineDescription(), which tests compare failures
        // with.
        setFault(R"({"fault": "fail", "code": 3, "description": "The Internet connection appears to be offline."})");
    }
    void expireNextChangeToken() override { setFault(R"({"fault": "partial-token-expired", "count": 1})"); }
    void hangNextZoneChanges() override
    {
        setFault(R"({"fault": "hang", "count": 1, "calls": ["recordZoneChanges"]})");
    }
    void clearFaults() override { embedded::FaultSwitch::clear(controlFile()); }
    QString offlineDescription() const override
    {
        return QStringLiteral("The Internet connection appears to be offline.");
    }

private:
    QString controlFile() const { return m_database.folder() + QLatin1Char('/') + embedded::FaultSwitch::fileName(); }
    void setFault(const char* json)
    {
        // The result of fromJson() is dereferenced unchecked, so each literal passed in must parse
        // as a fault.
        embedded::FaultSwitch::write(controlFile(), *embedded::Fault::fromJson(QJsonDocument::fromJson(json).object()));
    }

    embedded::EmbeddedCloudDatabase m_database;
};

} // namespace

std::unique_ptr<CloudBackend> CloudBackend::embedded(Clock& clock, const QString& folder,
                                                     embedded::StoreOptions options)
{
    return std::make_unique<EmbeddedBackend>(clock, folder, options);
}

std::unique_ptr<CloudBackend> CloudBackend::web(Clock& clock, const QString& folder, embedded::StoreOptions options)
{
    return std::make_unique<WebBackend>(clock, folder, options);
}

// Member order matters: m_server must be listening before service() can give the session its port,
// and it is destroyed last, after the session and the database.
WebBackend::WebBackend(Clock& clock, const QString& folder, embedded::StoreOptions options)
    : m_server(folder + QStringLiteral("/server"), options)
    , m_session(clock, m_server.service(), m_secrets, secretKey())
    , m_database(clock, m_session, folder + QStringLiteral("/cache"))
{
    m_secrets.secrets.insert(secretKey(), m_server.issueToken());
}

void WebBackend::goOffline()
{
    // Count 0 keeps the fault until cleared. The cut comes before the web token is spent, so the
    // same token works again afterwards.
    m_server.addFault({CloudWebServer::Fault::Kind::cut, {}, 0, {}, {}, {}, {}, 0, {}});
}

void WebBackend::expireNextChangeToken()
{
    m_server.addFault({CloudWebServer::Fault::Kind::zoneError,
                       QStringLiteral("changes/zone"),
                       200,
                       QStringLiteral("CHANGE_TOKEN_EXPIRED"),
                       QStringLiteral("sync token expired"),
                       {},
                       {},
                       1,
                       {}});
}

void WebBackend::hangNextZoneChanges()
{
    m_server.addFault({CloudWebServer::Fault::Kind::hang, QStringLiteral("changes/zone"), 0, {}, {}, {}, {}, 1, {}});
}

bool WebBackend::settleUntilHung()
{
    // A hung request is counted only once the server has read it whole and parked its socket.
    return VirtualClock::settleUntil([&] { return m_server.heldRequests() > 0; });
}

} // namespace voxlet::test
