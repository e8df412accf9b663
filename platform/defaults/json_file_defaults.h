// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/defaults/user_defaults.h"

#include <QVariantMap>
#include <optional>

namespace voxlet {

// User defaults kept in one JSON file, rewritten atomically on every change. Each value is
// stored with its type so that a bool stays a bool and data stays data. A damaged file is read
// value by value: every value that reads well is kept, the others (and, in a file cut short,
// those after the break) start from their defaults. The damaged file is first copied aside,
// never overwritten, and the file written again with what was kept.
class JsonFileDefaults final : public UserDefaults
{
public:
    explicit JsonFileDefaults(QString filePath);

    QVariant value(const QString& key) const override;
    void setValue(const QString& key, const QVariant& value) override;
    void remove(const QString& key) override;

    const QString& filePath() const { return m_filePath; }
    // One sentence for the user when the file was damaged at start: where the copy went and what
    // starts from its default.
    const std::optional<QString>& damageNotice() const { return m_damageNotice; }

private:
    void load();
    void save() const;
    void setAsideDamagedFile(const QStringList& resetKeys, bool cutShort);

    QString m_filePath;
    QVariantMap m_values;
    std::optional<QString> m_damageNotice;
};

} // namespace voxlet
