// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <mutex>

namespace voxlet {

// The program's folders under the user's data directory: "Voxlet" with "History" and
// "Models". The first use moves a legacy "Hushbox" folder into place once. Each value is
// computed once, also when first read from two threads at the same time; failures are
// silent and the paths are returned regardless.
class StorageFolders
{
public:
    // `dataHome` is the user's data directory ($XDG_DATA_HOME, default ~/.local/share).
    explicit StorageFolders(QString dataHome);

    QString appSupportFolder();
    QString historyFolder();
    QString modelsFolder();

private:
    QString m_dataHome;
    std::once_flag m_appSupportOnce, m_historyOnce, m_modelsOnce;
    QString m_appSupport, m_history, m_models;
};

} // namespace voxlet
