// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QProcess>
#include <gtest/gtest.h>

namespace voxlet::test {

// A second process that holds the write lock of a store's database until released or destroyed.
class StoreLockHolder
{
public:
    explicit StoreLockHolder(const QString& databaseFile)
    {
        m_process.start(QStringLiteral(STORE_LOCK_HOLDER), {databaseFile});
        m_held = m_process.waitForReadyRead(10000) && m_process.readLine().trimmed() == "held";
        EXPECT_TRUE(m_held) << m_process.readAllStandardError().constData();
    }
    StoreLockHolder(const StoreLockHolder&) = delete;
    StoreLockHolder& operator=(const StoreLockHolder&) = delete;
    ~StoreLockHolder() { release(); }

    bool isHeld() const { return m_held; }

    void release()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.closeWriteChannel();
        m_process.waitForFinished(10000);
        m_held = false;
    }

private:
    QProcess m_process;
    bool m_held = false;
};

} // namespace voxlet::test
