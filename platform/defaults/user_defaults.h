// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QVariant>

namespace voxlet {

// The user's persistent key-value settings. Values keep their type across launches:
// bool, qint64, double, QString, QByteArray (data), QDateTime (date), QVariantMap
// (dictionary) and QVariantList (array), nested as needed. Readers check the type
// themselves; a missing key reads as an invalid QVariant.
class UserDefaults
{
public:
    virtual ~UserDefaults() = default;

    virtual QVariant value(const QString& key) const = 0;
    virtual void setValue(const QString& key, const QVariant& value) = 0;
    virtual void remove(const QString& key) = 0;
};

} // namespace voxlet
