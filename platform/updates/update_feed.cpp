// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/updates/update_feed.h"

#include "platform/network/transport_policy.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QXmlStreamReader>
#include <algorithm>

namespace voxlet {

namespace {

// Turns a feed's bytes into releases and ranks them by version. parseUpdateFeed tries JSON first
// and falls back to Atom; both readers pass titles or version fields through findVersion and
// addresses through downloadLink, so a parsed release has a version, and its link is either empty
// or accepted by isTlsOrLoopback. compareVersions splits versions into numbers, and newestRelease
// uses it as its ordering.
const QRegularExpression versionPattern(QStringLiteral("v?(\\d+(?:\\.\\d+)*(?:-[0-9A-Za-z.]+)?)"));

// The pattern is not anchored, so the first number in the text counts: "Voxlet v1.4.0" gives
// "1.4.0", without the "v". An empty result means no version, and both readers drop such an entry.
QString findVersion(const QString& text)
{
    const auto match = versionPattern.match(text.trimmed());
    return match.hasMatch() ? match.captured(1) : QString();
}

// A download link the user can follow safely; anything else is dropped.
QUrl downloadLink(const QString& text)
{
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    return url.isValid() && isTlsOrLoopback(url) ? url : QUrl();
}

// Works in one pass and does not scan its own output again, so "&amp;lt;" becomes "&lt;" and not
// "<". References it does not know stay as they were written.
QString decodeEntities(const QString& text)
{
    static const QRegularExpression entity(QStringLiteral("&(#[xX][0-9a-fA-F]{1,6}|#[0-9]{1,7}|[a-zA-Z]+);"));
    static const QHash<QString, QString> named
        = {{"amp", "&"}, {"lt", "<"}, {"gt", ">"}, {"quot", "\""}, {"apos", "'"}, {"nbsp", QString(QChar(0xA0))}};
    QString decoded;
    qsizetype copied = 0;
    for (auto it = entity.globalMatch(text); it.hasNext();) {
        const auto match = it.next();
        const QString name = match.captured(1);
        QString replacement = match.captured(0);
        if (name.startsWith(u'#')) {
            bool ok = false;
            const bool hex = name.size() > 1 && (name[1] == u'x' || name[1] == u'X');
            // The prefix is cut off before the conversion: "#x41" is read as 41 in base 16 and
            // "#65" as 65 in base 10, and both give "A".
            const uint code = name.mid(hex ? 2 : 1).toUInt(&ok, hex ? 16 : 10);
            const char32_t character = code;
            // The pattern lets through numbers that are no characters: zero, surrogate halves, and
            // values above 0x10FFFF such as 9999999. Those keep their original text.
            if (ok && code > 0 && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF))
                replacement = QString::fromUcs4(&character, 1);
        } else if (named.contains(name)) {
            replacement = named.value(name);
        }
        // `copied` is the end of the last reference handled. For "a &lt; b" this adds "a ", the
        // next line adds "<", and the tail " b" follows after the loop.
        decoded.append(QStringView(text).mid(copied, match.capturedStart() - copied));
        decoded.append(replacement);
        copied = match.capturedEnd();
    }
    decoded.append(QStringView(text).mid(copied));
    return decoded;
}

// Notes are shown as plain text. An Atom feed's "html" content is markup (a release page's
// feed sends its notes so): line-ending elements become line breaks, list items bullets, and
// every other tag goes.
QString textOfHtml(const QString& html)
{
    static const QRegularExpression lineEnds(QStringLiteral("<\\s*(br|/p|/div|/li|/h[1-6]|/ul|/ol|/pre|/tr)\\b[^>]*>"),
                                             QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression listItems(QStringLiteral("<\\s*li\\b[^>]*>"),
                                              QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression tags(QStringLiteral("<[^>]*>"));
    static const QRegularExpression spaceAroundBreak(QStringLiteral("[ \\t]*\\n[ \\t]*"));
    static const QRegularExpression blankLines(QStringLiteral("\\n\\s*\\n\\s*(\\n\\s*)+"));
    QString text = html;
    // A line break in the source is only a space in HTML. It has to go before the next step puts
    // in the real breaks, or the two could not be told apart.
    text.replace(u'\n', u' ');
    text.replace(lineEnds, QStringLiteral("\n"));
    text.replace(listItems, QStringLiteral("• "));
    text.remove(tags);
    // Only after the tags are gone: decoded earlier, an escaped "&lt;b&gt;" would turn into "<b>"
    // and be removed as markup.
    text = decodeEntities(text);
    text.replace(spaceAroundBreak, QStringLiteral("\n"));
    // Closing tags often come in a row: "</li></ul></div>" leaves three breaks, which shrink to
    // one blank line here. Two breaks stay as they are.
    text.replace(blankLines, QStringLiteral("\n\n"));
    return text.trimmed();
}

// Any other JSON (an error body, another service's release list) is no feed: read as one
// without releases, it would tell the user they are up to date.
std::optional<QList<Release>> parseJson(const QJsonDocument& document)
{
    const QJsonValue list
        = document.isArray() ? QJsonValue(document.array()) : document.object().value(QStringLiteral("releases"));
    // A missing "releases" key gives an undefined value, which fails this test just as a value of
    // the wrong type does.
    if (!list.isArray())
        return std::nullopt;
    const QJsonArray items = list.toArray();
    QList<Release> releases;
    for (const QJsonValue& item : items) {
        // An item that is not an object becomes an empty one, gets no version and is left out
        // below.
        const QJsonObject object = item.toObject();
        Release release {findVersion(object.value(QStringLiteral("version")).toString()),
                         QDateTime::fromString(object.value(QStringLiteral("date")).toString(), Qt::ISODate),
                         object.value(QStringLiteral("notes")).toString(),
                         downloadLink(object.value(QStringLiteral("url")).toString())};
        if (!release.version.isEmpty())
            releases.append(release);
    }
    // An empty array is a real feed with nothing released yet, while a filled one without a single
    // version is some other format: [] gives an empty list, [{"name": "x"}] gives nothing.
    if (releases.isEmpty() && !items.isEmpty())
        return std::nullopt;
    return releases;
}

// Expects the reader on the entry's start tag. Each branch must read its child to the end, because
// readNextStartElement returns false at an end tag and a half-read child would end the loop early.
Release readAtomEntry(QXmlStreamReader& xml)
{
    Release release;
    while (xml.readNextStartElement()) {
        const auto name = xml.name();
        if (name == QLatin1String("title")) {
            release.version = findVersion(xml.readElementText(QXmlStreamReader::IncludeChildElements));
        } else if (name == QLatin1String("updated") || name == QLatin1String("published")) {
            const QDateTime date = QDateTime::fromString(xml.readElementText(), Qt::ISODate);
            // "updated" replaces what is there, while "published" counts only until a valid date
            // is set. With both present and readable, "updated" wins in either order.
            if (!release.date.isValid() || name == QLatin1String("updated"))
                release.date = date;
        } else if (name == QLatin1String("content") || name == QLatin1String("summary")) {
            // Read before the text, since readElementText moves the reader off the start tag and
            // its attributes.
            const bool html = xml.attributes().value(QStringLiteral("type")) == QLatin1String("html");
            const QString content = xml.readElementText(QXmlStreamReader::IncludeChildElements);
            const QString text = html ? textOfHtml(content) : content.trimmed();
            // The full content wins over a summary whichever comes first; a summary only fills
            // empty notes.
            if (release.notes.isEmpty() || name == QLatin1String("content"))
                release.notes = text;
        } else if (name == QLatin1String("link")) {
            const QString rel = xml.attributes().value(QStringLiteral("rel")).toString();
            // In Atom, a link without "rel" is an alternate one. When several links match, the
            // last one read stays.
            if (rel.isEmpty() || rel == QLatin1String("alternate") || rel == QLatin1String("enclosure"))
                release.link = downloadLink(xml.attributes().value(QStringLiteral("href")).toString());
            xml.skipCurrentElement();
        } else {
            xml.skipCurrentElement();
        }
    }
    return release;
}

std::optional<QList<Release>> parseAtom(const QByteArray& body)
{
    QXmlStreamReader xml(body);
    if (!xml.readNextStartElement() || xml.name() != QLatin1String("feed"))
        return std::nullopt;
    QList<Release> releases;
    while (xml.readNextStartElement()) {
        if (xml.name() != QLatin1String("entry")) {
            xml.skipCurrentElement();
            continue;
        }
        Release release = readAtomEntry(xml);
        if (!release.version.isEmpty())
            releases.append(release);
    }
    // The loop ends the same way at the feed's end and at a syntax error. This check makes a feed
    // that was cut off give nothing instead of a partial list.
    if (xml.hasError())
        return std::nullopt;
    return releases;
}

// The numbers hold no trailing zeros, and the suffix survives only as a flag, so "1.2-alpha" and
// "1.2-beta" compare as equal.
struct VersionParts
{
    QList<qint64> numbers;
    bool preRelease = false;
};

VersionParts splitVersion(const QString& text)
{
    // Lets callers pass raw text such as "v1.2". Text without a digit gives no numbers and so
    // compares like version 0.
    const QString version = findVersion(text);
    const qsizetype dash = version.indexOf(u'-');
    VersionParts parts;
    parts.preRelease = dash >= 0;
    // Without a dash the index is -1, and left(-1) returns the whole text. With one, "1.2-beta.3"
    // is cut to "1.2", so the 3 does not count as a version number.
    for (const QString& number : version.left(dash).split(u'.', Qt::SkipEmptyParts))
        parts.numbers.append(number.toLongLong());
    while (!parts.numbers.isEmpty() && parts.numbers.last() == 0)
        parts.numbers.removeLast();
    return parts;
}

} // namespace

// Text that parses as JSON is judged by parseJson alone; Atom is tried only when the JSON parser
// fails, as it does on XML.
std::optional<QList<Release>> parseUpdateFeed(const QByteArray& body)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error == QJsonParseError::NoError)
        return parseJson(document);
    return parseAtom(body);
}

int compareVersions(const QString& a, const QString& b)
{
    const VersionParts left = splitVersion(a);
    const VersionParts right = splitVersion(b);
    const qsizetype count = std::max(left.numbers.size(), right.numbers.size());
    for (qsizetype i = 0; i < count; ++i) {
        // A position past the end counts as 0, so "1.2" against "1.2.1" compares 0 with 1 and
        // comes first.
        const qint64 x = left.numbers.value(i, 0);
        const qint64 y = right.numbers.value(i, 0);
        if (x != y)
            return x < y ? -1 : 1;
    }
    // Reached only with equal numbers, so "1.3-beta" still ranks above "1.2".
    if (left.preRelease != right.preRelease)
        return left.preRelease ? -1 : 1;
    return 0;
}

std::optional<Release> newestRelease(const QList<Release>& releases)
{
    // Of several equal versions, max_element returns the first listed. On an empty list it returns
    // end(), which must not be dereferenced.
    const auto newest = std::max_element(releases.begin(), releases.end(), [](const Release& a, const Release& b) {
        return compareVersions(a.version, b.version) < 0;
    });
    if (newest == releases.end())
        return std::nullopt;
    return *newest;
}

} // namespace voxlet
