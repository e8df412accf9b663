// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/defaults/user_defaults.h"

#include <QVariantMap>

namespace voxlet {

// User defaults kept in one JSON file, rewritten atomically on every change. Each value is
// stored with its type so that a bool stays a bool and data stays data. A file that cannot
// be read is moved aside (never overwritten) and the settings start from their defaults.
class JsonFileDefaults final : public UserDefaults
{
public:
    explicit JsonFileDefaults(QString filePath);

    QVariant value(const QString& key) const override;
    void setValue(const QString& key, const QVariant& value) override;
    void remove(const QString& key) override;

    const QString& filePath() const { return m_filePath; }

private:
    void load();
    void save() const;

    QString m_filePath;
    QVariantMap m_values;
};

} // namespace voxlet
