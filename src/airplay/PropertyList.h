#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <optional>

// A property list that came from the network, read only where a step awaits one and only
// within bounds. A binary list ("bplist00") is checked before anything is built from it: its
// trailer, its offset table (every offset inside the object area), every reference (to an
// object that exists), the number of objects, the nesting depth, and that no dictionary or
// array is referenced twice (so a few kilobytes cannot stand for gigabytes). An XML list is
// read only when it declares no entities. Values come out as QVariant: dictionaries as
// QVariantMap, arrays as QVariantList, data as QByteArray, strings as QString, integers as
// qint64, reals as double, booleans as bool.
class PropertyList
{
public:
    struct Limits
    {
        qsizetype maxBytes = 8 * 1024;
        int maxObjects = 256;
        int maxDepth = 8;
    };

    // The dictionary at the top of the list; none, with the reason in `why`, when the bytes
    // break a limit or are no property list with a dictionary at its top.
    static std::optional<QVariantMap> readDictionary(const QByteArray& bytes, const Limits& limits,
                                                     QString* why);

    // For the log: the keys of a dictionary with the kind and size of each value, never the
    // values themselves.
    static QString describe(const QVariantMap& dictionary);

    // A data value of the dictionary, if it holds one under this key.
    static std::optional<QByteArray> data(const QVariantMap& dictionary, const QString& key);
};
