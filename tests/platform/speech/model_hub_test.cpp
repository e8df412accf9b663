// SPDX-License-Identifier: GPL-3.0-or-later
// The model hub client against a loopback hub serving a small model.
#include "engine/model/model.h"
#include "engine/model/variant_lookup.h"
#include "platform/speech/model_hub_client.h"
#include "tests/platform/speech/model_hub_server.h"
#include "tests/platform/speech/task_outcome.h"
#include "tests/support/engine/engine_fixtures.h"

#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QTcpServer>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace voxlet {
namespace {

const QString repository = QStringLiteral("voxlet/test-models");
const QByteArray tinyPath = "/voxlet/test-models/resolve/main/ggml-tiny.bin";

QByteArray fixture(const std::string& name)
{
    const std::vector<std::byte> bytes = engine::testing::readFixture(name);
    return {reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())};
}

class ModelHubTest : public ::testing::Test
{
protected:
    void SetUp() override { server.serve(tinyPath, model); }

    test::TaskOutcome<QString> download(const QString& variant = QStringLiteral("tiny"), const QUrl& hub = {},
                                        const QString& repo = repository)
    {
        ModelHubClient client(network, hub.isEmpty() ? server.url() : hub, repo, models.path());
        return test::finish(client.downloadVariant(variant, [this](double f) { progress.append(f); }));
    }

    QString repositoryFolder() const { return models.filePath(QStringLiteral("models/") + repository); }
    QString partialFile() const { return repositoryFolder() + QStringLiteral("/ggml-tiny.bin.partial"); }
    bool anyCompleteVariant() const
    {
        return engine::findCompleteVariant(repositoryFolder().toStdString()).has_value();
    }

    const QByteArray model = fixture("micro-f16.bin.gz");
    QTemporaryDir models;
    QNetworkAccessManager network;
    test::ModelHubServer server;
    QList<double> progress;
};

void expectRisingTo1(const QList<double>& progress)
{
    ASSERT_FALSE(progress.isEmpty());
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_GE(progress.first(), 0.0);
    EXPECT_EQ(progress.last(), 1.0);
}

TEST_F(ModelHubTest, DownloadsVerifiesAndInstallsAVariantWithProgressTo1)
{
    const auto outcome = download();

    ASSERT_TRUE(outcome.value) << outcome.error->localizedDescription().toStdString();
    EXPECT_EQ(*outcome.value, repositoryFolder() + QStringLiteral("/tiny"));
    EXPECT_EQ(engine::findCompleteVariant(repositoryFolder().toStdString()), outcome.value->toStdString());
    EXPECT_NO_THROW(engine::Model::load(outcome.value->toStdString()));
    expectRisingTo1(progress);
    EXPECT_FALSE(QFile::exists(partialFile())) << "the downloaded file is not kept once converted";
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_EQ(server.requests()[0].path, tinyPath);
    EXPECT_TRUE(server.requests()[0].range.isEmpty());
}

TEST_F(ModelHubTest, ADownloadCutInTheMiddleResumesWhereItStopped)
{
    const qint64 half = model.size() / 2;
    server.breakOffNextAfter(half);

    const auto cut = download();

    ASSERT_TRUE(cut.error);
    EXPECT_EQ(cut.error->kind(), SpeechErrorKind::urlLoading);
    EXPECT_EQ(cut.error->domain(), urlLoadingErrorDomain);
    EXPECT_EQ(QFileInfo(partialFile()).size(), half);
    EXPECT_FALSE(anyCompleteVariant());

    progress.clear();
    const auto resumed = download();

    ASSERT_TRUE(resumed.value) << resumed.error->localizedDescription().toStdString();
    ASSERT_EQ(server.requests().size(), 2);
    EXPECT_EQ(server.requests()[1].range, "bytes=" + QByteArray::number(half) + "-");
    expectRisingTo1(progress);
    EXPECT_GE(progress.first(), 0.5) << "the resumed download counts the bytes it already had";
    EXPECT_NO_THROW(engine::Model::load(resumed.value->toStdString()));
}

TEST_F(ModelHubTest, AHubThatIgnoresTheRangeStartsTheFileAgain)
{
    server.breakOffNextAfter(model.size() / 3);
    ASSERT_TRUE(download().error);
    server.setHonoursRanges(false);

    const auto outcome = download();

    ASSERT_TRUE(outcome.value) << outcome.error->localizedDescription().toStdString();
    EXPECT_NO_THROW(engine::Model::load(outcome.value->toStdString()));
}

TEST_F(ModelHubTest, AFileCompleteFromAnEarlierRunIsInstalledWithoutDownloadingAgain)
{
    ASSERT_TRUE(QDir().mkpath(repositoryFolder()));
    QFile partial(partialFile());
    ASSERT_TRUE(partial.open(QIODevice::WriteOnly));
    partial.write(model);
    partial.close();

    const auto outcome = download();

    ASSERT_TRUE(outcome.value) << outcome.error->localizedDescription().toStdString();
    EXPECT_EQ(progress, QList<double> {1.0});
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_EQ(server.requests()[0].range, "bytes=" + QByteArray::number(model.size()) + "-");
}

TEST_F(ModelHubTest, ADamagedDownloadIsRefusedAndLeavesNoCompleteLookingVariant)
{
    QByteArray flipped = model;
    flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 0x40);
    const QByteArray truncatedModel = model.left(model.size() - 100);
    const struct
    {
        const char* name;
        QByteArray body;
        std::optional<QByteArray> checksum;
    } cases[] = {
        {"a flipped byte against the hub's checksum", flipped,
         QCryptographicHash::hash(model, QCryptographicHash::Sha256).toHex()},
        {"a file that is no complete model, without a checksum", truncatedModel, QByteArray()},
        {"a checksum of another length", model, QByteArray("abc")},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        server.serve(tinyPath, row.body, row.checksum);

        const auto outcome = download();

        ASSERT_TRUE(outcome.error);
        EXPECT_EQ(outcome.error->kind(), SpeechErrorKind::damagedDownload);
        EXPECT_EQ(outcome.error->domain(), speechErrorDomain);
        EXPECT_FALSE(anyCompleteVariant());
        EXPECT_FALSE(QFile::exists(partialFile())) << "a damaged file is not resumed";
        EXPECT_TRUE(QDir(repositoryFolder()).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
    }
    server.serve(tinyPath, model);
    EXPECT_TRUE(download().value) << "the next download starts afresh";
}

TEST_F(ModelHubTest, ARefusedConnectionIsAURLLoadingError)
{
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const QUrl nobodyListens(QStringLiteral("http://127.0.0.1:%1").arg(closed.serverPort()));
    closed.close();

    const auto outcome = download(QStringLiteral("tiny"), nobodyListens);

    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->kind(), SpeechErrorKind::urlLoading);
    EXPECT_EQ(outcome.error->domain(), urlLoadingErrorDomain);
    EXPECT_FALSE(outcome.error->localizedDescription().isEmpty());
    EXPECT_FALSE(anyCompleteVariant());
}

TEST_F(ModelHubTest, HubRefusalsAndUnsafeSettingsAreClearErrorsOfTheirOwn)
{
    const struct
    {
        const char* name;
        QString variant;
        QUrl hub;
        QString repository;
        SpeechErrorKind kind;
        qsizetype requests;
    } cases[] = {
        {"a variant the hub does not have", QStringLiteral("huge"), {}, repository, SpeechErrorKind::hubRefused, 1},
        {"plain http to another host", QStringLiteral("tiny"), QUrl(QStringLiteral("http://example.org")), repository,
         SpeechErrorKind::invalidArgument, 0},
        {"a variant name that is a path",
         QStringLiteral("../../x"),
         {},
         repository,
         SpeechErrorKind::invalidArgument,
         0},
        {"a repository that is no owner/name",
         QStringLiteral("tiny"),
         {},
         QStringLiteral("a/b/c"),
         SpeechErrorKind::invalidArgument,
         0},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        const qsizetype before = server.requests().size();
        const auto outcome = download(row.variant, row.hub, row.repository);
        ASSERT_TRUE(outcome.error);
        EXPECT_EQ(outcome.error->kind(), row.kind);
        EXPECT_EQ(outcome.error->domain(), speechErrorDomain);
        EXPECT_FALSE(outcome.error->localizedDescription().isEmpty());
        EXPECT_EQ(server.requests().size() - before, row.requests);
    }
}

// Hubs keep their files on another host and redirect there; only to a safe address.
TEST_F(ModelHubTest, RedirectsAreFollowedOnlyToSafeAddresses)
{
    const QByteArray storedPath = "/files/ggml-tiny.bin";
    server.serve(storedPath, model);
    server.redirect(tinyPath, server.url().toEncoded() + storedPath);

    const auto followed = download();

    ASSERT_TRUE(followed.value) << followed.error->localizedDescription().toStdString();
    EXPECT_NO_THROW(engine::Model::load(followed.value->toStdString()));
    ASSERT_EQ(server.requests().size(), 2);
    EXPECT_EQ(server.requests()[1].path, storedPath);

    QDir(*followed.value).removeRecursively();
    server.redirect(tinyPath, "http://example.org" + storedPath);

    const auto refused = download();

    ASSERT_TRUE(refused.error);
    EXPECT_EQ(refused.error->kind(), SpeechErrorKind::hubRefused);
    EXPECT_FALSE(refused.error->localizedDescription().isEmpty());
    EXPECT_EQ(server.requests().size(), 3) << "nothing is asked of the insecure address";
    EXPECT_FALSE(anyCompleteVariant());
}

TEST_F(ModelHubTest, AnIncompleteFolderOfTheVariantIsReplaced)
{
    const QString variant = repositoryFolder() + QStringLiteral("/tiny");
    ASSERT_TRUE(QDir().mkpath(variant + QStringLiteral("/AudioEncoder.mlmodelc")));
    ASSERT_TRUE(QDir().mkpath(variant + QStringLiteral("/TextDecoder.mlmodelc")));

    const auto outcome = download();

    ASSERT_TRUE(outcome.value) << outcome.error->localizedDescription().toStdString();
    EXPECT_NO_THROW(engine::Model::load(variant.toStdString()));
}

} // namespace
} // namespace voxlet
