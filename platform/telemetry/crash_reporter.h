// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QMap>
#include <QString>
#include <QVariantMap>

namespace voxlet {

struct CrashReporterOptions
{
    QString endpoint; // where reports go; empty keeps them on this machine
    bool sendDefaultPii = false; // no personal data attached by default
    QString environment = QStringLiteral("production");
    double tracesSampleRate = 0.2;
};

struct Breadcrumb
{
    QString level;
    QString category;
    QString message;
};

// What is known of an error when it is reported.
struct ErrorReport
{
    QString domain;
    int code = 0;
    QString description;
};

// Receives problem reports; keeps breadcrumbs so that a report shows what happened before it.
class CrashReporter
{
public:
    virtual ~CrashReporter() = default;

    virtual void start(const CrashReporterOptions& options) = 0;
    virtual void addBreadcrumb(const Breadcrumb& breadcrumb) = 0;
    // A message at level warning with one extra value per entry.
    virtual void captureWarning(const QString& message, const QVariantMap& extras) = 0;
    // An error at the reporter's default level for errors, with tags such as "area".
    virtual void captureError(const ErrorReport& error, const QMap<QString, QString>& tags) = 0;
};

} // namespace voxlet
