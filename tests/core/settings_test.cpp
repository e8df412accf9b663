// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/settings.h"
#include "tests/support/memory_defaults.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace voxlet;

namespace {

// Plants values of right and wrong types in an in-memory store and checks what the `Settings`
// getters make of them, then what the setters leave behind. The table-driven tests clear the
// store, put one row's value under the key and compare the getter's answer with the row, whose
// name labels a failure. One `Settings` object reads all rows of a test, so a getter that kept its
// first answer would fail. Tests edit the store's map directly, since the setters could not write
// a value of the wrong type.
struct StoredValue
{
    const char* name;
    std::optional<QVariant> stored; // nothing stored when absent
};

// A single valid entry; the handled-requests test uses it as it is and, with a number added, as
// the mixed map.
QVariant dictionaryOfDates()
{
    return QVariantMap {{"rec-1", QDateTime(QDate(2025, 3, 1), QTime(9, 0), Qt::UTC)}};
}

class SettingsTest : public ::testing::Test
{
protected:
    // An absent value leaves the map untouched, so callers clear it first; otherwise the "absent"
    // row would read whatever was there before.
    void store(const QString& key, const std::optional<QVariant>& value)
    {
        if (value)
            defaults.values.insert(key, *value);
    }

    // Declared before `settings`, which is built from it: members are constructed in this order.
    test::MemoryDefaults defaults;
    Settings settings {defaults};
};

} // namespace

TEST_F(SettingsTest, AutoPasteIsOnUnlessAStoredBoolSaysOff)
{
    // The type decides, not the converted value: `QVariant` would turn both the string "false" and
    // the integer 0 into false, yet both rows expect the default, true.
    const struct
    {
        StoredValue value;
        bool expected;
    } cases[] = {
        {{"absent", std::nullopt}, true},         {{"true", QVariant(true)}, true},
        {{"false", QVariant(false)}, false},      {{"string", QVariant(QStringLiteral("false"))}, true},
        {{"integer", QVariant(qint64(0))}, true},
    };
    for (const auto& row : cases) {
        defaults.values.clear();
        store(settingsKey::autoPasteEnabled, row.value.stored);
        EXPECT_EQ(settings.autoPasteEnabled(), row.expected) << row.value.name;
    }
    settings.setAutoPasteEnabled(false);
    // A value stored as anything but a bool would be ignored on the next read, and the setting
    // would come back on.
    EXPECT_EQ(defaults.values.value(settingsKey::autoPasteEnabled).metaType().id(), QMetaType::Bool);
    EXPECT_FALSE(settings.autoPasteEnabled());
}

TEST_F(SettingsTest, SetupDoneIsFalseUnlessAStoredBoolSaysDone)
{
    // Here the default is false, so the string "true" must not count, although `QVariant::toBool`
    // would accept it.
    const struct
    {
        StoredValue value;
        bool expected;
    } cases[] = {
        {{"absent", std::nullopt}, false},
        {{"true", QVariant(true)}, true},
        {{"string", QVariant(QStringLiteral("true"))}, false},
    };
    for (const auto& row : cases) {
        defaults.values.clear();
        store(settingsKey::setupDone, row.value.stored);
        EXPECT_EQ(settings.setupDone(), row.expected) << row.value.name;
    }
}

TEST_F(SettingsTest, ZoneChangeTokenIsReadOnlyAsData)
{
    // A string converts to a `QByteArray` without trouble, so the last row passes only if the
    // getter looks at the stored type.
    const struct
    {
        StoredValue value;
        std::optional<QByteArray> expected;
    } cases[] = {
        {{"absent", std::nullopt}, std::nullopt},
        {{"data", QVariant(QByteArray("\x01\x02", 2))}, QByteArray("\x01\x02", 2)},
        {{"string", QVariant(QStringLiteral("token"))}, std::nullopt},
    };
    for (const auto& row : cases) {
        defaults.values.clear();
        store(settingsKey::zoneChangeToken, row.value.stored);
        EXPECT_EQ(settings.zoneChangeToken(), row.expected) << row.value.name;
    }
    settings.setZoneChangeToken(QByteArray("abc"));
    EXPECT_EQ(settings.zoneChangeToken(), QByteArray("abc"));
    // Setting nothing removes the key; an empty value left in its place would fail the check
    // below.
    settings.setZoneChangeToken(std::nullopt);
    EXPECT_FALSE(defaults.values.contains(settingsKey::zoneChangeToken));
}

TEST_F(SettingsTest, HandledPasteRequestsAreReadOnlyWhenEveryValueIsADate)
{
    // One date and one number: the bad value discards the whole map, so the count is 0, not 1.
    QVariantMap oneNumber = dictionaryOfDates().toMap();
    oneNumber.insert("rec-2", qint64(5));
    const struct
    {
        StoredValue value;
        int expectedCount;
    } cases[] = {
        {{"absent", std::nullopt}, 0},
        {{"dates", dictionaryOfDates()}, 1},
        {{"one value a number", QVariant(oneNumber)}, 0},
        {{"not a dictionary", QVariant(QStringLiteral("x"))}, 0},
    };
    for (const auto& row : cases) {
        defaults.values.clear();
        store(settingsKey::handledPasteRequests, row.value.stored);
        EXPECT_EQ(settings.handledPasteRequests().size(), row.expectedCount) << row.value.name;
    }

    // The next write replaces the unreadable store with just the entries written.
    defaults.values.insert(settingsKey::handledPasteRequests, oneNumber);
    const QDateTime served(QDate(2025, 3, 2), QTime(8, 0), Qt::UTC);
    settings.setHandledPasteRequests({{"rec-3", served}});
    const auto read = settings.handledPasteRequests();
    // A size of 1 shows that neither "rec-1" nor "rec-2" from the planted map survived the write.
    EXPECT_EQ(read.size(), 1);
    EXPECT_EQ(read.value("rec-3"), served);
}

TEST_F(SettingsTest, MacIDIsMadeOnceAndKept)
{
    const QString first = settings.macID();
    EXPECT_TRUE(
        QRegularExpression("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$").match(first).hasMatch())
        << first.toStdString();
    // The getter also writes: the first read makes the ID and stores it under its key.
    EXPECT_EQ(defaults.values.value(settingsKey::macID).toString(), first);

    // A second `Settings` over the same store plays the next start, so a match means the ID was
    // read back, not made again.
    Settings nextLaunch(defaults);
    EXPECT_EQ(nextLaunch.macID(), first);
}

TEST_F(SettingsTest, ACloudBackendTextThatNamesNoBackendIsSaid)
{
    // Names match exactly: a capital letter or a trailing space is enough for a notice. An empty
    // string and a value that is not a string pass without one.
    const struct
    {
        StoredValue value;
        bool said;
    } cases[] = {
        {{"absent", std::nullopt}, false},
        {{"embedded", QVariant(QStringLiteral("embedded"))}, false},
        {{"web", QVariant(QStringLiteral("web"))}, false},
        {{"empty", QVariant(QString())}, false},
        {{"capital", QVariant(QStringLiteral("Web"))}, true},
        {{"spaced", QVariant(QStringLiteral("web "))}, true},
        {{"not a string", QVariant(true)}, false},
    };
    for (const auto& row : cases) {
        defaults.values.clear();
        store(settingsKey::cloudBackend, row.value.stored);
        const auto notice = settings.unknownCloudBackendNotice();
        EXPECT_EQ(notice.has_value(), row.said) << row.value.name;
    }
    // The last row left a bool under this key; the insert replaces it, so no clear is needed.
    store(settingsKey::cloudBackend, QVariant(QStringLiteral("Web")));
    EXPECT_EQ(settings.unknownCloudBackendNotice().value_or(QString()),
              "The cloudBackend setting \"Web\" is neither \"embedded\" nor \"web\": using the cloud store on this "
              "computer.");
}
