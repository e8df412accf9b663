// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/update_controller.h"

#include "platform/desktop/url_opener.h"

#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>

namespace voxlet {

// Runs an update check in a coroutine and turns its answer into one message box. A request sets
// m_checking, runCheck awaits the checker and clears the flag, and showResult builds the window
// for the kind of result. The checker and the URL opener are held by reference, so both must
// outlive the controller.
UpdateController::UpdateController(UpdateChecker& checker, UrlOpener& urlOpener, QString currentVersion,
                                   QObject* parent)
    : QObject(parent)
    , m_checker(checker)
    , m_urlOpener(urlOpener)
    , m_currentVersion(std::move(currentVersion))
{
}

UpdateController::~UpdateController()
{
    // The box has no parent, so an open one would outlive the controller. Once the user has closed
    // it the QPointer is null, and the delete does nothing.
    delete m_resultWindow;
}

void UpdateController::checkForUpdates()
{
    if (m_checking)
        return;
    // Set before the call: a QCoro task starts running at once, and a check that finished without
    // suspending would otherwise clear the flag before it was set, blocking later requests.
    m_checking = true;
    runCheck(this, m_checker);
}

// Static, with the QPointer kept in the coroutine's own frame, because the controller may be
// destroyed during the wait. The pointer is then null and the result is dropped.
QCoro::Task<> UpdateController::runCheck(QPointer<UpdateController> controller, UpdateChecker& checker)
{
    const UpdateCheckResult result = co_await checker.checkForUpdates();
    if (!controller)
        co_return;
    controller->m_checking = false;
    controller->showResult(result);
}

void UpdateController::showResult(const UpdateCheckResult& result)
{
    // A result window still open is replaced, so at most one exists.
    delete m_resultWindow;
    auto* box = new QMessageBox;
    m_resultWindow = box;
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle(QStringLiteral("Check for Updates"));
    // Feed texts come from outside: shown as written, never as markup.
    box->setTextFormat(Qt::PlainText);
    box->setStandardButtons(QMessageBox::Ok);
    switch (result.kind) {
    case UpdateCheckResult::Kind::notConfigured:
        box->setIcon(QMessageBox::Information);
        box->setText(QStringLiteral("Updates aren't set up"));
        box->setInformativeText(
            QStringLiteral("This build of Voxlet has no update feed, so it cannot look for new versions."));
        break;
    case UpdateCheckResult::Kind::unreadable:
        box->setIcon(QMessageBox::Warning);
        box->setText(QStringLiteral("Couldn't check for updates"));
        box->setInformativeText(QStringLiteral("The update feed couldn't be read: ") + result.problem);
        break;
    case UpdateCheckResult::Kind::upToDate:
        box->setIcon(QMessageBox::Information);
        box->setText(QStringLiteral("You're up to date"));
        box->setInformativeText(QStringLiteral("Voxlet %1 is the newest version.").arg(m_currentVersion));
        break;
    case UpdateCheckResult::Kind::available: {
        const Release& release = *result.newest;
        box->setIcon(QMessageBox::Information);
        box->setText(QStringLiteral("Voxlet %1 is available").arg(release.version));
        QString details = QStringLiteral("You have %1.").arg(m_currentVersion);
        if (release.date.isValid())
            details
                += QStringLiteral(" Released %1.").arg(QLocale().toString(release.date.date(), QLocale::LongFormat));
        if (!release.notes.isEmpty())
            details += QStringLiteral("\n\n") + release.notes;
        box->setInformativeText(details);
        if (release.link.isValid()) {
            QPushButton* download = box->addButton(QStringLiteral("Download…"), QMessageBox::AcceptRole);
            // Copied into the handler: the result lives in runCheck's frame, which is gone by the
            // time of a click.
            const QUrl link = release.link;
            connect(download, &QPushButton::clicked, this, [this, link] { m_urlOpener.openUrl(link); });
            box->setDefaultButton(download);
        }
        break;
    }
    }
    // Beside a second accepting button Qt finds no escape button of its own, and would then also
    // refuse the window's close control.
    box->setEscapeButton(QMessageBox::Ok);
    // The box's own text format covers only its main text. Qt makes this second label when the
    // informative text is first set, so the lookup has to follow the switch.
    if (auto* informative = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
        informative->setTextFormat(Qt::PlainText);
    box->show();
    box->raise();
    box->activateWindow();
}

} // namespace voxlet
