// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <string>
#include <sys/types.h>
#include <vector>

namespace voxlet::test {

// An Xvfb of the test's own, for tests that change what the whole server shares (keymap,
// layout group, clipboard owner) or need a server without some extension. It stops with
// this object, or with the test process if that dies first.
class PrivateXServer
{
public:
    explicit PrivateXServer(const std::vector<std::string>& extraArguments = {});
    ~PrivateXServer();
    PrivateXServer(const PrivateXServer&) = delete;
    PrivateXServer& operator=(const PrivateXServer&) = delete;

    // ":N", or empty when the server did not start.
    const QString& display() const { return m_display; }

private:
    pid_t m_pid = -1;
    QString m_display;
};

} // namespace voxlet::test
