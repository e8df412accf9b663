// SPDX-License-Identifier: GPL-3.0-or-later
// The model hub client against a loopback hub serving a small model.
#include "engine/model/model.h"
#include "engine/model/variant_lookup.h"
#include "platform/speech/model_hub_client.h"
#include "platform/speech/model_recommendation.h"
#include "tests/platform/speech/model_hub_server.h"
#include "tests/platform/speech/task_outcome.h"
#include "tests/support/engine/engine_fixtures.h"
#include "tests/support/test_files.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>

namespace voxlet {
namespace {

// Runs a model download client against an HTTP server on the loopback interface and checks what
// ends up on disk, which error comes back and which requests were made. Each download builds a
// fresh client over the same temporary models folder, so a later attempt can only continue from
// the partial file an earlier one left there. Tests first set up what the server sends, and the
// pinned checksums where they matter, then download, then inspect the outcome, the folder and the
// recorded requests. A second fixture adds another server, so that the hub redirects and the
// storage host sends the bytes. The last test leaves the servers out and checks the table of
// published files against the recommended variants.
const QString repository = QStringLiteral("voxlet/test-models");
const QByteArray tinyPath = "/voxlet/test-models/resolve/main/ggml-tiny.bin";

// The bytes are copied into the returned array, so the result does not depend on the vector that
// dies here.
QByteArray fixture(const std::string& name)
{
    const std::vector<std::byte> bytes = engine::testing::readFixture(name);
    return {reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())};
}

// Request lists and progress values add up over all downloads of one test, so a test that
// downloads twice has to clear the progress or count requests from a known start.
class ModelHubTest : public ::testing::Test
{
protected:
    // No checksum is passed, so the server sends the file's true SHA-256; tests that need another
    // answer serve the same path again.
    void SetUp() override { server.serve(tinyPath, model); }

    // An empty hub address stands for the loopback server. The pinned files are handed over when
    // the client is built, so a test must set them before it calls this.
    test::TaskOutcome<QString> download(const QString& variant = QStringLiteral("tiny"), const QUrl& hub = {},
                                        const QString& repo = repository)
    {
        ModelHubClient client(network, hub.isEmpty() ? server.url() : hub, repo, models.path(), pinned);
        return test::finish(client.downloadVariant(variant, [this](double f) { progress.append(f); }));
    }

    // This is the folder of the default repository, even when a download was asked for another
    // one: models/voxlet/test-models inside the temporary folder.
    QString repositoryFolder() const { return models.filePath(QStringLiteral("models/") + repository); }
    QString partialFile() const { return repositoryFolder() + QStringLiteral("/ggml-tiny.bin.partial"); }
    // Looks for a finished variant of any name, so a failed download that installed something
    // under an unexpected name is noticed too.
    bool anyCompleteVariant() const
    {
        return engine::findCompleteVariant(repositoryFolder().toStdString()).has_value();
    }

    const QByteArray model = fixture("micro-f16.bin.gz");
    QTemporaryDir models;
    QNetworkAccessManager network;
    test::ModelHubServer server;
    PinnedFiles pinned;
    QList<double> progress;
};

// Equal neighbours pass, as in 0.5, 0.5, 1.0; only a step backwards fails. The first check returns
// before first() and last() could touch an empty list, but it leaves only this helper, not the
// calling test.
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

    // The message after the assertion is evaluated only when it fails, which is when there is no
    // value and the error can be read.
    ASSERT_TRUE(outcome.value) << outcome.error->localizedDescription().toStdString();
    EXPECT_EQ(*outcome.value, repositoryFolder() + QStringLiteral("/tiny"));
    // The left side is an optional, so finding no variant fails the comparison instead of reading
    // a missing value.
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
    // The same number serves three times: where the server stops, how long the partial file must
    // be, and where the second request must start. For a file of 1000 bytes that is 500 and
    // "bytes=500-".
    const qint64 half = model.size() / 2;
    server.breakOffNextAfter(half);

    const auto cut = download();

    ASSERT_TRUE(cut.error);
    EXPECT_EQ(cut.error->kind(), SpeechErrorKind::urlLoading);
    EXPECT_EQ(cut.error->domain(), urlLoadingErrorDomain);
    EXPECT_EQ(QFileInfo(partialFile()).size(), half);
    EXPECT_FALSE(anyCompleteVariant());

    // Without this the list would still begin with the values of the attempt that was cut, and the
    // checks on the first value and on the order would look at both attempts together.
    progress.clear();
    const auto resumed = download();

    ASSERT_TRUE(resumed.value) << resumed.error->localizedDescription().toStdString();
    ASSERT_EQ(server.requests().size(), 2);
    EXPECT_EQ(server.requests()[1].range, "bytes=" + QByteArray::number(half) + "-");
    expectRisingTo1(progress);
    EXPECT_GE(progress.first(), 0.5) << "the resumed download counts the bytes it already had";
    EXPECT_NO_THROW(engine::Model::load(resumed.value->toStdString()));
}

// A disk that fills up mid-download says so, keeps what was written for the next attempt, and
// that attempt resumes from there once there is room. The disk fills within a large write of the
// body, or within the few last bytes of a resumed download, which wait in the file's buffer until
// it is closed.
TEST_F(ModelHubTest, ADiskThatFillsUpSaysSoAndTheDownloadResumesOnceThereIsRoom)
{
    // In the second row 100 bytes are missing and only 50 of them fit. With a model of 10000
    // bytes, the first attempt stops at 9900, the full disk at 9950, and the last attempt asks for
    // "bytes=9950-".
    const struct
    {
        const char* name;
        qint64 cutAt; // a first attempt breaks off there; 0: none
        qint64 room;
    } rows[] = {
        {"within a write", 0, model.size() / 2},
        {"within the buffered end", model.size() - 100, model.size() - 50},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A partial file left here would turn the first row's download from the beginning into a
        // resumed one.
        QFile::remove(partialFile());
        if (row.cutAt > 0) {
            server.breakOffNextAfter(row.cutAt);
            ASSERT_TRUE(download().error);
        }
        {
            // A limit on the file size plays the full disk, which is why the expected message is
            // the one for EFBIG. The inner block ends the object's life before the next attempt,
            // which has to write past that size.
            const test::FileSizeLimit fullDisk(static_cast<rlim_t>(row.room));
            const auto full = download();
            ASSERT_TRUE(full.error);
            EXPECT_EQ(full.error->kind(), SpeechErrorKind::storage);
            EXPECT_TRUE(full.error->localizedDescription().contains(QString::fromLocal8Bit(std::strerror(EFBIG))))
                << full.error->localizedDescription().toStdString();
        }
        // The file must reach exactly the limit: the bytes that still fitted are kept, and the
        // next request continues right after them.
        EXPECT_EQ(QFileInfo(partialFile()).size(), row.room);
        EXPECT_FALSE(anyCompleteVariant());

        const auto resumed = download();
        ASSERT_TRUE(resumed.value) << resumed.error->localizedDescription().toStdString();
        EXPECT_EQ(server.requests().last().range, "bytes=" + QByteArray::number(row.room) + "-");
        EXPECT_NO_THROW(engine::Model::load(resumed.value->toStdString()));
        // An installed variant left in place would make the next row's check for no complete
        // variant fail.
        QDir(*resumed.value).removeRecursively();
    }
}

TEST_F(ModelHubTest, AHubThatIgnoresTheRangeStartsTheFileAgain)
{
    // A third of the file is on disk when the hub begins to answer with the whole file. Appending
    // that answer would give a file a third too long, so loading the result shows that the old
    // bytes were dropped.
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
    // Closing writes out what QFile still buffers; the client opens the file by its path and must
    // find all of it.
    partial.close();

    const auto outcome = download();

    ASSERT_TRUE(outcome.value) << outcome.error->localizedDescription().toStdString();
    // Nothing is left to transfer, so a single report of 1.0 is expected. The one request starts
    // at the file's own length, which is past the end, and the server answers that with 416 and no
    // file content.
    EXPECT_EQ(progress, QList<double> {1.0});
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_EQ(server.requests()[0].range, "bytes=" + QByteArray::number(model.size()) + "-");
}

TEST_F(ModelHubTest, ADamagedDownloadIsRefusedAndLeavesNoCompleteLookingVariant)
{
    QByteArray flipped = model;
    // Flipping one bit keeps the length, so only the checksum can tell this file from the good
    // one. The write detaches the copy and leaves the model itself unchanged.
    flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 0x40);
    const QByteArray truncatedModel = model.left(model.size() - 100);
    // The second row passes an empty checksum, which makes the server send none; leaving it out
    // would send the true hash of the shortened file. That file arrives in full as far as HTTP can
    // tell, so it has to be refused for its content. In the third row the file is good and the
    // checksum has 3 characters where SHA-256 in hexadecimal has 64.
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
        // Hidden folders are listed as well, so a working folder left behind by a failed
        // installation is caught even if it does not look like a variant.
        EXPECT_TRUE(QDir(repositoryFolder()).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
    }
    server.serve(tinyPath, model);
    EXPECT_TRUE(download().value) << "the next download starts afresh";
}

TEST_F(ModelHubTest, ARefusedConnectionIsAURLLoadingError)
{
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    // The system picked this port as a free one. It is read before close(), because a server that
    // no longer listens reports port 0; afterwards a connection to it is refused.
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
    // The last column counts requests at the loopback server: the unknown variant is asked for
    // once and gets 404, while bad arguments must be turned down before anything is sent. An empty
    // address again means the loopback server.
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
        // The server's list grows over the rows, so only the difference belongs to this one: the
        // first row goes from 0 to 1, the second stays at 1.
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
    // The target is a full address on the same server, so both steps show up in one request list:
    // first the model's path, then the stored one.
    server.redirect(tinyPath, server.url().toEncoded() + storedPath);

    const auto followed = download();

    ASSERT_TRUE(followed.value) << followed.error->localizedDescription().toStdString();
    EXPECT_NO_THROW(engine::Model::load(followed.value->toStdString()));
    ASSERT_EQ(server.requests().size(), 2);
    EXPECT_EQ(server.requests()[1].path, storedPath);

    // The final check expects no complete variant, which would fail on the one just installed.
    QDir(*followed.value).removeRecursively();
    // Inserting under the same path replaces the earlier redirect. The third request is the hub's
    // own answer being fetched; the refusal comes after it.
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
    // Both folders exist but are empty, so a client that judged the variant by their presence
    // would skip the download and return something that cannot be loaded.
    ASSERT_TRUE(QDir().mkpath(variant + QStringLiteral("/AudioEncoder.mlmodelc")));
    ASSERT_TRUE(QDir().mkpath(variant + QStringLiteral("/TextDecoder.mlmodelc")));

    const auto outcome = download();

    ASSERT_TRUE(outcome.value) << outcome.error->localizedDescription().toStdString();
    EXPECT_NO_THROW(engine::Model::load(variant.toStdString()));
}

// toHex() gives lower-case digits, 64 of them for SHA-256.
QByteArray sha256Of(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

// The result has 40 digits, which is the length the pinned files use and also what makes it no
// SHA-256 when sent as a tag.
QByteArray sha1Of(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex();
}

// The redirect's headers by which the public hub vouches for the file on its storage host.
QByteArray linked(qint64 size, const QByteArray& etag)
{
    QByteArray headers = "X-Linked-Size: " + QByteArray::number(size) + "\r\n";
    // An empty tag leaves the header out altogether instead of sending one without a value. Each
    // line carries its own line ending, as the server's redirect expects.
    if (!etag.isEmpty())
        headers += "X-Linked-Etag: " + etag + "\r\n";
    return headers;
}

// An entity tag stands in double quotes, and the mark of a weak one goes in front of them, so
// callers put W/ before the result.
QByteArray quoted(const QByteArray& text)
{
    return '"' + text + '"';
}

// As the public hub: a redirect to a storage host on a second port that sends the bytes, with
// ranges, but no checksum of its own.
class StorageRedirectTest : public ModelHubTest
{
protected:
    void storeAndRedirect(const QByteArray& body, const QByteArray& linkedHeaders,
                          const QByteArray& storageChecksum = {})
    {
        // The checksum is always passed on, even when empty, because an empty one means that none
        // is sent. Left out, the storage server would send the true SHA-256 and the tests could
        // not tell whose checksum was used.
        storage.serve(storedPath, body, storageChecksum);
        server.redirect(tinyPath, storage.url().toEncoded() + storedPath, linkedHeaders);
    }

    void writePartial(const QByteArray& bytes) const
    {
        ASSERT_TRUE(QDir().mkpath(repositoryFolder()));
        QFile partial(partialFile());
        ASSERT_TRUE(partial.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // The file object closes at the end of this function, so the bytes are on disk before a
        // download starts.
        ASSERT_EQ(partial.write(bytes), bytes.size());
    }

    const QByteArray storedPath = "/xet/0123abcd";
    test::ModelHubServer storage;
};

TEST_F(StorageRedirectTest, ADownloadThroughTheRedirectResumesAfterACutAndInstalls)
{
    storeAndRedirect(model, linked(model.size(), "W/" + quoted(sha256Of(model))));
    const qint64 half = model.size() / 2;
    storage.breakOffNextAfter(half);

    const auto cut = download();

    ASSERT_TRUE(cut.error);
    EXPECT_EQ(cut.error->kind(), SpeechErrorKind::urlLoading);
    EXPECT_EQ(QFileInfo(partialFile()).size(), half);

    const auto resumed = download();

    ASSERT_TRUE(resumed.value) << resumed.error->localizedDescription().toStdString();
    EXPECT_NO_THROW(engine::Model::load(resumed.value->toStdString()));
    EXPECT_FALSE(QFile::exists(partialFile()));
    ASSERT_EQ(storage.requests().size(), 2);
    // The range has to survive the redirect: it is the storage host, not the hub, that continues
    // from the middle of the file.
    EXPECT_EQ(storage.requests()[1].range, "bytes=" + QByteArray::number(half) + "-");
    EXPECT_EQ(server.requests().size(), 2) << "every attempt asks the hub first";
}

TEST_F(StorageRedirectTest, WhatTheRedirectSaysOfTheFileIsReadAsTheHubWritesIt)
{
    // The file is good in every row, so a refusal would mean that a header was misread. In the
    // third row the tag has 40 digits instead of 64; taken as a checksum it could not match, so it
    // must be passed over.
    const struct
    {
        const char* name;
        QByteArray linkedHeaders;
        QByteArray storageChecksum = {};
    } cases[] = {
        {"a quoted checksum", linked(model.size(), quoted(sha256Of(model)))},
        {"a weak tag in capitals", linked(model.size(), "W/" + quoted(sha256Of(model).toUpper()))},
        {"a tag that is no SHA-256 is no checksum", linked(model.size(), quoted(sha1Of(model)))},
        {"a mirror that sends its own checksum instead", {}, sha256Of(model)},
        {"both, agreeing", linked(model.size(), quoted(sha256Of(model))), sha256Of(model)},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        storeAndRedirect(model, row.linkedHeaders, row.storageChecksum);

        const auto outcome = download();

        ASSERT_TRUE(outcome.value) << outcome.error->localizedDescription().toStdString();
        EXPECT_NO_THROW(engine::Model::load(outcome.value->toStdString()));
        QDir(*outcome.value).removeRecursively();
    }
}

TEST_F(StorageRedirectTest, AFileMatchingNeitherChecksumIsRefusedAndDeleted)
{
    QByteArray flipped = model;
    flipped[flipped.size() / 3] = static_cast<char>(flipped[flipped.size() / 3] ^ 0x01);
    // The flipped file keeps its length, so the size in the redirect agrees and only the checksums
    // can give it away.
    storeAndRedirect(flipped, linked(model.size(), quoted(sha256Of(model))));
    // The pin is that of the good model, so it does not match the received bytes either; one
    // matching checksum would be enough to install the file.
    pinned = {{QStringLiteral("ggml-tiny.bin"), {sha1Of(model), model.size()}}};

    const auto outcome = download();

    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->kind(), SpeechErrorKind::damagedDownload);
    EXPECT_TRUE(outcome.error->localizedDescription().contains(QStringLiteral("ggml-tiny.bin")));
    EXPECT_FALSE(QFile::exists(partialFile())) << "the next attempt starts afresh";
    EXPECT_FALSE(anyCompleteVariant());
}

TEST_F(StorageRedirectTest, AStorageAnswerThatContradictsTheRedirectIsRefused)
{
    const QByteArray other = model.left(model.size() - 1);
    // The three size rows cover the three ways an answer can start: the whole file, the rest after
    // a partial one, and nothing left to send. In the last row the bytes are good and only the two
    // hosts' checksums differ, so the error blames the hub and not the download.
    const struct
    {
        const char* name;
        QByteArray partial; // already downloaded
        QByteArray linkedHeaders;
        QByteArray storageChecksum = {};
    } cases[] = {
        {"another size on the whole file", {}, linked(model.size() + 1, {})},
        {"another size on a resumed part", model.left(model.size() / 2), linked(model.size() - 1, {})},
        {"another size on a file already complete", model, linked(model.size() + 1, {})},
        {"another checksum", {}, linked(model.size(), quoted(sha256Of(other))), sha256Of(model)},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // The rows do not say what a refusal does with the partial file, so each one sets its own
        // starting point.
        QFile::remove(partialFile());
        if (!row.partial.isEmpty())
            writePartial(row.partial);
        storeAndRedirect(model, row.linkedHeaders, row.storageChecksum);

        const auto outcome = download();

        ASSERT_TRUE(outcome.error);
        EXPECT_EQ(outcome.error->kind(), SpeechErrorKind::hubRefused);
        EXPECT_FALSE(outcome.error->localizedDescription().isEmpty());
        EXPECT_FALSE(anyCompleteVariant());
    }
}

TEST_F(StorageRedirectTest, APinnedChecksumVouchesForTheFileAsTheHubsDoes)
{
    const QByteArray other = "another model";
    // Either checksum is enough: the file is refused only if no checksum at hand matches. The
    // sizes agree in all rows, so the checksums alone decide.
    const struct
    {
        const char* name;
        QByteArray pinnedSha1;
        QByteArray hubSha256; // empty: the hub gives none
        bool installed;
    } cases[] = {
        {"the pinned checksum matches", sha1Of(model), {}, true},
        {"the pinned checksum differs and the hub gives none", sha1Of(other), {}, false},
        {"the pinned checksum differs but the hub's matches: a file the hub replaced", sha1Of(other), sha256Of(model),
         true},
        {"the pinned checksum matches but the hub's differs", sha1Of(model), sha256Of(other), true},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        pinned = {{QStringLiteral("ggml-tiny.bin"), {row.pinnedSha1, model.size()}}};
        // Quoting an empty text would give a tag of two quote marks, which is not empty and would
        // be sent; the empty array keeps the header out.
        storeAndRedirect(model, linked(model.size(), row.hubSha256.isEmpty() ? QByteArray() : quoted(row.hubSha256)));

        const auto outcome = download();

        EXPECT_EQ(outcome.value.has_value(), row.installed);
        EXPECT_EQ(anyCompleteVariant(), row.installed);
        // The partial file goes in both cases: once converted it is no longer needed, and a
        // damaged one must not be resumed.
        EXPECT_FALSE(QFile::exists(partialFile()));
        if (!row.installed) {
            ASSERT_TRUE(outcome.error);
            EXPECT_EQ(outcome.error->kind(), SpeechErrorKind::damagedDownload);
        }
        // The path is put together here because a refused download has no value to take it from.
        // Removing a folder that does not exist does no harm.
        QDir(repositoryFolder() + QStringLiteral("/tiny")).removeRecursively();
    }
}

TEST(PublishedModelsTest, EveryVariantRecommendedFromThePublicRepositoryIsPinned)
{
    // The unsigned 64-bit factor keeps the products exact: 32 GiB is 34359738368, far beyond 32
    // bits.
    constexpr std::uint64_t gib = 1024ull * 1024 * 1024;
    const PinnedFiles published = publishedFilesOf(QStringLiteral("ggerganov/whisper.cpp"));
    QStringList named;
    for (const MachineResources machine : {MachineResources {2 * gib, 1}, MachineResources {6 * gib, 4},
                                           MachineResources {12 * gib, 4}, MachineResources {32 * gib, 8}}) {
        const ModelRecommendation recommendation = recommendModel(machine);
        // Disabled variants are collected too, so a variant needs a pin even where the machine is
        // advised against it.
        named << recommendation.defaultVariant << recommendation.supportedVariants << recommendation.disabledVariants;
    }
    named.removeDuplicates();
    for (const QString& variant : named) {
        SCOPED_TRACE(variant.toStdString());
        const auto file = published.constFind(QStringLiteral("ggml-%1.bin").arg(variant));
        // Has to come before the entry is read, since the end iterator points at nothing. It also
        // ends the test, so variants after a missing one are not looked at.
        ASSERT_NE(file, published.constEnd());
        EXPECT_TRUE(
            QRegularExpression(QStringLiteral("^[0-9a-f]{40}$")).match(QString::fromLatin1(file->sha1)).hasMatch())
            << "compared with lower-case hexadecimal";
        EXPECT_GT(file->size, 0);
    }
    EXPECT_TRUE(publishedFilesOf(QStringLiteral("voxlet/test-models")).isEmpty()) << "a mirror has no pins";
}

} // namespace
} // namespace voxlet
