// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QCoro/QCoroTask>
#include <utility>

namespace voxlet {

// Lets `task` run on by itself, on purpose: nobody awaits it. A task starts when it is called, so it
// has already run up to its first suspension; its frame is freed when it ends, and whatever it
// throws is dropped with it. Whatever it touches after a suspension must outlive it, or be checked.
template <typename T> void spawn(QCoro::Task<T>&& task)
{
    [[maybe_unused]] const QCoro::Task<T> detached = std::move(task);
}

} // namespace voxlet
