// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/defaults/user_defaults.h"

#include <QVariantMap>

namespace voxlet::test {

// Keeps defaults in an in-memory map that tests can fill or inspect directly through `values`; an
// absent key reads as an invalid QVariant.
class MemoryDefaults final : public UserDefaults
{
public:
    QVariant value(const QString& key) const override { return values.value(key); }
    void setValue(const QString& key, const QVariant& value) override { values.insert(key, value); }
    void remove(const QString& key) override { values.remove(key); }

    QVariantMap values;
};

} // namespace voxlet::test
