// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

namespace voxlet::cloud::embedded {

// Asset files stored by content: assets/<sha-256 in hex>. Names never come from a record
// name or a field value, so nothing a client sends can point outside the folder.
class AssetStore
{
public:
    explicit AssetStore(const QString& storeFolder);

    // Copies a readable regular file in; returns its content hash. Throws CloudError
    // assetFileNotFound when the file cannot be read.
    QString import(const QString& sourcePath) const;
    // The stored copy's absolute path; empty when `hash` is not a content hash or the copy is gone.
    QString pathOf(const QString& hash) const;

private:
    QString m_folder;
};

} // namespace voxlet::cloud::embedded
