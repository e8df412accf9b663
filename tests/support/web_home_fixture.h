// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/settings.h"
#include "platform/defaults/json_file_defaults.h"
#include "tests/support/cloud_web_server.h"
#include "tests/support/private_secret_service.h"

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace voxlet::test {

// A fresh home for Voxlet and voxlet-phone on the web API's test server: a keyring of the test's
// own, and Voxlet's settings pointed at the server as a user points them at the real container.
class WebHomeFixture : public ::testing::Test
{
protected:
    WebHomeFixture()
        : server(at("server"))
        , secrets(homeEnvironment())
    {
    }

    void SetUp() override
    {
        ASSERT_TRUE(secrets.start()) << secrets.problem().toStdString();
        QDir().mkpath(at("config/Voxlet"));
        JsonFileDefaults settings(at("config/Voxlet/settings.json"));
        const auto service = server.service();
        settings.setValue(settingsKey::cloudServer, service.server.toString());
        settings.setValue(settingsKey::cloudContainer, service.container);
        settings.setValue(settingsKey::cloudEnvironment, service.environment);
        settings.setValue(settingsKey::cloudAPIToken, service.apiToken);
    }

    QString at(const QString& relative) const { return QDir(home.path()).filePath(relative); }

    // Every folder the programs use lies under the home; no display, so Voxlet runs headless.
    QProcessEnvironment homeEnvironment() const
    {
        QDir().mkpath(at("runtime"));
        QFile::setPermissions(at("runtime"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("HOME", home.path());
        environment.insert("XDG_DATA_HOME", at("data"));
        environment.insert("XDG_CONFIG_HOME", at("config"));
        environment.insert("XDG_CACHE_HOME", at("cache"));
        environment.insert("XDG_RUNTIME_DIR", at("runtime"));
        environment.remove("DISPLAY");
        environment.remove("WAYLAND_DISPLAY");
        return environment;
    }

    QTemporaryDir home;
    CloudWebServer server;
    PrivateSecretService secrets;
};

} // namespace voxlet::test
