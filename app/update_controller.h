// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/updates/update_checker.h"

#include <QMessageBox>
#include <QObject>
#include <QPointer>

namespace voxlet {

class UrlOpener;

// "Check for Updates…": runs the check and tells the result in a small window, with the new
// release's notes and a button to its download page.
class UpdateController : public QObject
{
    Q_OBJECT
public:
    UpdateController(UpdateChecker& checker, UrlOpener& urlOpener, QString currentVersion, QObject* parent = nullptr);
    ~UpdateController() override;

    // Returns at once; a second request while one runs is dropped.
    void checkForUpdates();

    // The window showing the last result, while it is open.
    QMessageBox* resultWindow() const { return m_resultWindow; }

private:
    static QCoro::Task<> runCheck(QPointer<UpdateController> controller, UpdateChecker& checker);
    void showResult(const UpdateCheckResult& result);

    UpdateChecker& m_checker;
    UrlOpener& m_urlOpener;
    QString m_currentVersion;
    bool m_checking = false;
    QPointer<QMessageBox> m_resultWindow;
};

} // namespace voxlet
