// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/speech/hub_address.h"

#include <QRegularExpression>

namespace voxlet {

// Checks repository and variant names and joins them into a model file's address.
bool isSafeName(const QString& name)
{
    // One first character and up to 99 more: "base.en" passes, ".staging" and an empty name do
    // not.
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_-][A-Za-z0-9._-]{0,99}$"));
    return pattern.match(name).hasMatch();
}

bool isSafeRepository(const QString& repository)
{
    const QStringList parts = repository.split(QLatin1Char('/'));
    // "a/b/c" fails on its three parts, "a/" on its empty second.
    return parts.size() == 2 && isSafeName(parts[0]) && isSafeName(parts[1]);
}

QUrl variantUrl(const QUrl& hub, const QString& repository, const QString& variant)
{
    QUrl url = hub;
    QString path = hub.path();
    // A hub path of "/mirror/" would otherwise give a double slash.
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    url.setPath(path + QLatin1Char('/') + repository + QStringLiteral("/resolve/main/ggml-") + variant
                + QStringLiteral(".bin"));
    return url;
}

} // namespace voxlet
