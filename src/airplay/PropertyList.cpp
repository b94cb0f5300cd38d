#include "airplay/PropertyList.h"

#include <QStringList>

#include <plist/plist.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr qsizetype headerSize = 8;
constexpr qsizetype trailerSize = 32;

// Reads a bplist00 within its limits; every failure says why.
class BinaryReader
{
public:
    BinaryReader(const QByteArray& bytes, const PropertyList::Limits& limits)
        : m_bytes(bytes), m_limits(limits)
    {
    }

    std::optional<QVariant> read(QString* why)
    {
        const auto* trailer =
            reinterpret_cast<const uint8_t*>(m_bytes.constData() + m_bytes.size() - trailerSize);
        m_offsetSize = trailer[6];
        m_refSize = trailer[7];
        const uint64_t objects = bigEndian(trailer + 8, 8);
        const uint64_t top = bigEndian(trailer + 16, 8);
        const uint64_t tableOffset = bigEndian(trailer + 24, 8);
        const auto objectAreaEnd = static_cast<uint64_t>(m_bytes.size() - trailerSize);
        if (m_offsetSize < 1 || m_offsetSize > 8 || m_refSize < 1 || m_refSize > 8) {
            return fail(why, QStringLiteral("its trailer gives entry sizes of %1 and %2 bytes")
                                 .arg(m_offsetSize)
                                 .arg(m_refSize));
        }
        if (objects == 0 || objects > static_cast<uint64_t>(m_limits.maxObjects)) {
            return fail(why, QStringLiteral("it holds %1 objects (at most %2 are read)")
                                 .arg(objects)
                                 .arg(m_limits.maxObjects));
        }
        if (tableOffset < headerSize || tableOffset > objectAreaEnd ||
            (objectAreaEnd - tableOffset) / m_offsetSize < objects) {
            return fail(why, QStringLiteral("its offset table lies outside the list"));
        }
        m_objectAreaEnd = tableOffset;
        m_offsets.reserve(objects);
        for (uint64_t i = 0; i < objects; ++i) {
            const uint64_t offset = bigEndian(at(tableOffset + i * m_offsetSize), m_offsetSize);
            if (offset < headerSize || offset >= m_objectAreaEnd) {
                return fail(why, QStringLiteral("object %1 lies outside the list").arg(i));
            }
            m_offsets.push_back(offset);
        }
        m_containerSeen.assign(objects, false);
        if (top >= objects) {
            return fail(why, QStringLiteral("its top object does not exist"));
        }
        std::optional<QVariant> value = object(top, 0);
        if (!value) {
            return fail(why, m_problem);
        }
        return value;
    }

private:
    std::optional<QVariant> fail(QString* why, const QString& problem)
    {
        if (why) {
            *why = problem;
        }
        return std::nullopt;
    }

    std::optional<QVariant> problem(const QString& text)
    {
        m_problem = text;
        return std::nullopt;
    }

    const uint8_t* at(uint64_t offset) const
    {
        return reinterpret_cast<const uint8_t*>(m_bytes.constData()) + offset;
    }

    static uint64_t bigEndian(const uint8_t* bytes, int size)
    {
        uint64_t value = 0;
        for (int i = 0; i < size; ++i) {
            value = value << 8 | bytes[i];
        }
        return value;
    }

    // The bytes from `offset` on, `count` of them, when they lie inside the object area.
    bool fits(uint64_t offset, uint64_t count) const
    {
        return offset <= m_objectAreaEnd && count <= m_objectAreaEnd - offset;
    }

    // The length of a data, string or container object whose marker is at `offset`: from the
    // marker's low nibble, or from the integer that follows it. `offset` moves past both.
    std::optional<uint64_t> length(uint64_t& offset, uint8_t info)
    {
        ++offset;
        if (info != 0x0f) {
            return info;
        }
        if (!fits(offset, 1) || (*at(offset) & 0xf0) != 0x10) {
            return std::nullopt;
        }
        const int size = 1 << (*at(offset) & 0x0f);
        if (size > 8 || !fits(offset + 1, static_cast<uint64_t>(size))) {
            return std::nullopt;
        }
        const uint64_t value = bigEndian(at(offset + 1), size);
        offset += 1 + static_cast<uint64_t>(size);
        return value;
    }

    std::optional<QVariant> object(uint64_t index, int depth)
    {
        if (depth > m_limits.maxDepth) {
            return problem(QStringLiteral("it nests deeper than %1 levels").arg(m_limits.maxDepth));
        }
        uint64_t offset = m_offsets[index];
        const uint8_t marker = *at(offset);
        const uint8_t type = marker >> 4;
        const uint8_t info = marker & 0x0f;
        switch (type) {
        case 0x0:
            if (info == 0x8 || info == 0x9) {
                return QVariant(info == 0x9);
            }
            return QVariant();
        case 0x1: {
            const int size = 1 << info;
            if (size > 8 || !fits(offset + 1, static_cast<uint64_t>(size))) {
                return problem(QStringLiteral("an integer does not fit"));
            }
            return QVariant(static_cast<qint64>(bigEndian(at(offset + 1), size)));
        }
        case 0x2:
        case 0x3: {
            const int size = type == 0x3 ? 8 : 1 << info;
            if ((size != 4 && size != 8) || !fits(offset + 1, static_cast<uint64_t>(size))) {
                return problem(QStringLiteral("a real number does not fit"));
            }
            const uint64_t raw = bigEndian(at(offset + 1), size);
            if (size == 4) {
                float value = 0;
                const auto narrow = static_cast<uint32_t>(raw);
                std::memcpy(&value, &narrow, sizeof value);
                return QVariant(static_cast<double>(value));
            }
            double value = 0;
            std::memcpy(&value, &raw, sizeof value);
            return QVariant(value);
        }
        case 0x4:
        case 0x5:
        case 0x6: {
            const auto count = length(offset, info);
            const uint64_t unit = type == 0x6 ? 2 : 1;
            if (!count || *count > m_objectAreaEnd || !fits(offset, *count * unit)) {
                return problem(QStringLiteral("a data or text object does not fit"));
            }
            const auto* start = reinterpret_cast<const char*>(at(offset));
            const auto size = static_cast<qsizetype>(*count * unit);
            if (type == 0x4) {
                return QVariant(QByteArray(start, size));
            }
            if (type == 0x5) {
                return QVariant(QString::fromLatin1(start, size));
            }
            QString text(static_cast<qsizetype>(*count), Qt::Uninitialized);
            for (qsizetype i = 0; i < text.size(); ++i) {
                text[i] = QChar(static_cast<char16_t>(static_cast<uint8_t>(start[2 * i]) << 8 |
                                                      static_cast<uint8_t>(start[2 * i + 1])));
            }
            return QVariant(text);
        }
        case 0xa:
        case 0xd:
            return container(index, offset, type == 0xd, info, depth);
        default:
            return problem(
                QStringLiteral("it holds an object of kind 0x%1").arg(marker, 2, 16, QLatin1Char('0')));
        }
    }

    std::optional<QVariant> container(uint64_t index, uint64_t offset, bool dictionary, uint8_t info,
                                      int depth)
    {
        if (m_containerSeen[index]) {
            return problem(QStringLiteral("a dictionary or array is referenced more than once"));
        }
        m_containerSeen[index] = true;
        const auto count = length(offset, info);
        const uint64_t references = dictionary ? 2 : 1;
        if (!count || *count > m_offsets.size() || !fits(offset, *count * references * m_refSize)) {
            return problem(QStringLiteral("a dictionary or array does not fit"));
        }
        const auto reference = [&](uint64_t i) { return bigEndian(at(offset + i * m_refSize), m_refSize); };
        QVariantMap map;
        QVariantList list;
        for (uint64_t i = 0; i < *count; ++i) {
            const uint64_t valueRef = reference(dictionary ? *count + i : i);
            if (valueRef >= m_offsets.size()) {
                return problem(QStringLiteral("a reference points to no object"));
            }
            auto value = object(valueRef, depth + 1);
            if (!value) {
                return std::nullopt;
            }
            if (!dictionary) {
                list.append(*value);
                continue;
            }
            const uint64_t keyRef = reference(i);
            if (keyRef >= m_offsets.size()) {
                return problem(QStringLiteral("a reference points to no object"));
            }
            const auto key = object(keyRef, depth + 1);
            if (!key) {
                return std::nullopt;
            }
            if (key->typeId() != QMetaType::QString) {
                return problem(QStringLiteral("a dictionary key is not text"));
            }
            map.insert(key->toString(), *value);
        }
        return dictionary ? QVariant(map) : QVariant(list);
    }

    const QByteArray& m_bytes;
    const PropertyList::Limits& m_limits;
    int m_offsetSize = 0;
    int m_refSize = 0;
    uint64_t m_objectAreaEnd = 0;
    std::vector<uint64_t> m_offsets;
    std::vector<bool> m_containerSeen;
    QString m_problem;
};

struct PlistFree
{
    void operator()(plist_t node) const { plist_free(node); }
};
using Plist = std::unique_ptr<void, PlistFree>;

QVariant fromPlist(plist_t node)
{
    switch (plist_get_node_type(node)) {
    case PLIST_DICT: {
        QVariantMap map;
        plist_dict_iter iterator = nullptr;
        plist_dict_new_iter(node, &iterator);
        for (;;) {
            char* key = nullptr;
            plist_t value = nullptr;
            plist_dict_next_item(node, iterator, &key, &value);
            if (!key) {
                break;
            }
            map.insert(QString::fromUtf8(key), fromPlist(value));
            free(key);
        }
        free(iterator);
        return map;
    }
    case PLIST_ARRAY: {
        QVariantList list;
        for (uint32_t i = 0; i < plist_array_get_size(node); ++i) {
            list.append(fromPlist(plist_array_get_item(node, i)));
        }
        return list;
    }
    case PLIST_DATA: {
        uint64_t length = 0;
        const char* bytes = plist_get_data_ptr(node, &length);
        return QByteArray(bytes, static_cast<qsizetype>(length));
    }
    case PLIST_STRING: {
        uint64_t length = 0;
        const char* text = plist_get_string_ptr(node, &length);
        return QString::fromUtf8(text, static_cast<qsizetype>(length));
    }
    case PLIST_BOOLEAN: {
        uint8_t value = 0;
        plist_get_bool_val(node, &value);
        return value != 0;
    }
    case PLIST_UINT: {
        uint64_t value = 0;
        plist_get_uint_val(node, &value);
        return static_cast<qint64>(value);
    }
    case PLIST_REAL: {
        double value = 0;
        plist_get_real_val(node, &value);
        return value;
    }
    default:
        return {};
    }
}

QString kindOf(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::QByteArray:
        return QStringLiteral("%1 bytes").arg(value.toByteArray().size());
    case QMetaType::QString:
        return QStringLiteral("text of %1").arg(value.toString().size());
    case QMetaType::QVariantMap:
        return QStringLiteral("dictionary of %1").arg(value.toMap().size());
    case QMetaType::QVariantList:
        return QStringLiteral("array of %1").arg(value.toList().size());
    default:
        return QString::fromLatin1(value.typeName() ? value.typeName() : "null");
    }
}

} // namespace

std::optional<QVariantMap> PropertyList::readDictionary(const QByteArray& bytes, const Limits& limits,
                                                        QString* why)
{
    const auto refuse = [why](const QString& problem) -> std::optional<QVariantMap> {
        if (why) {
            *why = problem;
        }
        return std::nullopt;
    };
    if (bytes.size() > limits.maxBytes) {
        return refuse(QStringLiteral("it is %1 bytes long (at most %2 are read)")
                          .arg(bytes.size())
                          .arg(limits.maxBytes));
    }
    QVariant top;
    if (bytes.startsWith("bplist00")) {
        if (bytes.size() < headerSize + trailerSize + 1) {
            return refuse(QStringLiteral("it is too short for a binary property list"));
        }
        BinaryReader reader(bytes, limits);
        auto value = reader.read(why);
        if (!value) {
            return std::nullopt;
        }
        top = *value;
    } else if (bytes.trimmed().startsWith("<?xml") || bytes.trimmed().startsWith("<plist")) {
        if (bytes.contains("<!ENTITY")) {
            return refuse(QStringLiteral("it declares XML entities"));
        }
        plist_t parsed = nullptr;
        plist_from_xml(bytes.constData(), static_cast<uint32_t>(bytes.size()), &parsed);
        const Plist root(parsed);
        if (!root) {
            return refuse(QStringLiteral("it is no XML property list"));
        }
        top = fromPlist(root.get());
    } else {
        return refuse(QStringLiteral("it is no property list"));
    }
    if (top.typeId() != QMetaType::QVariantMap) {
        return refuse(QStringLiteral("its top object is not a dictionary"));
    }
    return top.toMap();
}

QString PropertyList::describe(const QVariantMap& dictionary)
{
    QStringList entries;
    for (auto it = dictionary.begin(); it != dictionary.end(); ++it) {
        entries << QStringLiteral("%1 (%2)").arg(it.key(), kindOf(it.value()));
    }
    return QStringLiteral("{%1}").arg(entries.join(QStringLiteral(", ")));
}

std::optional<QByteArray> PropertyList::data(const QVariantMap& dictionary, const QString& key)
{
    const auto it = dictionary.find(key);
    if (it == dictionary.end() || it->typeId() != QMetaType::QByteArray) {
        return std::nullopt;
    }
    return it->toByteArray();
}
