// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <memory>

namespace voxlet {

class CancellationSource;

// A cheap, copyable view on a cancellation flag; an empty one is never cancelled.
class Cancellation
{
public:
    Cancellation() = default;

    bool isCancelled() const;
    // The object whose `cancelled` signal fires once; nullptr for an empty cancellation.
    const CancellationSource* source() const { return m_source.get(); }

private:
    friend class CancellationSource;
    explicit Cancellation(std::shared_ptr<CancellationSource> source)
        : m_source(std::move(source))
    {
    }
    std::shared_ptr<CancellationSource> m_source;
};

class CancellationSource : public QObject, public std::enable_shared_from_this<CancellationSource>
{
    Q_OBJECT
public:
    static std::shared_ptr<CancellationSource> create()
    {
        return std::shared_ptr<CancellationSource>(new CancellationSource);
    }

    Cancellation token() { return Cancellation(shared_from_this()); }
    bool isCancelled() const { return m_cancelled; }
    void cancel()
    {
        if (m_cancelled)
            return;
        m_cancelled = true;
        emit cancelled();
    }

signals:
    void cancelled();

private:
    CancellationSource() = default;
    bool m_cancelled = false;
};

inline bool Cancellation::isCancelled() const
{
    return m_source && m_source->isCancelled();
}

} // namespace voxlet
