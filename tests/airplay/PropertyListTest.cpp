// Property lists from the network: what is read, and what is refused before it can cost a
// crash or gigabytes.
#include "airplay/PropertyList.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>
#include <plist/plist.h>

#include <functional>

namespace {

// A binary property list made by hand, object by object, so that it can be as hostile as a
// test needs: `objects` are encoded objects (references of `refSize` bytes), the top is object
// 0.
QByteArray binaryList(const QList<QByteArray>& objects, int refSize, int offsetSize = 4)
{
    QByteArray bytes = "bplist00";
    QList<quint64> offsets;
    for (const QByteArray& object : objects) {
        offsets << static_cast<quint64>(bytes.size());
        bytes += object;
    }
    const auto tableOffset = static_cast<quint64>(bytes.size());
    const auto bigEndian = [](quint64 value, int size) {
        QByteArray out(size, '\0');
        for (int i = size - 1; i >= 0; --i, value >>= 8) {
            out[i] = static_cast<char>(value & 0xff);
        }
        return out;
    };
    for (quint64 offset : offsets) {
        bytes += bigEndian(offset, offsetSize);
    }
    bytes += QByteArray(6, '\0');
    bytes += static_cast<char>(offsetSize);
    bytes += static_cast<char>(refSize);
    bytes += bigEndian(static_cast<quint64>(objects.size()), 8);
    bytes += bigEndian(0, 8);
    bytes += bigEndian(tableOffset, 8);
    return bytes;
}

// An array of one-byte references (fewer than 15 of them).
QByteArray array(const QList<int>& references)
{
    QByteArray object(1, static_cast<char>(0xa0 | references.size()));
    for (int reference : references) {
        object += static_cast<char>(reference);
    }
    return object;
}

QByteArray written(const std::function<void(plist_t)>& fill)
{
    plist_t dict = plist_new_dict();
    fill(dict);
    char* bytes = nullptr;
    uint32_t length = 0;
    plist_to_bin(dict, &bytes, &length);
    QByteArray result(bytes, static_cast<qsizetype>(length));
    plist_to_bin_free(bytes);
    plist_free(dict);
    return result;
}

TEST(PropertyList, ReadsTheValuesOfAnAnswer)
{
    const QByteArray bytes = written([](plist_t dict) {
        plist_dict_set_item(dict, "pk", plist_new_data("\x01\x02\x03", 3));
        plist_dict_set_item(dict, "name", plist_new_string("Living room \xc3\xa9"));
        plist_dict_set_item(dict, "duration", plist_new_real(183.5));
        plist_dict_set_item(dict, "rate", plist_new_uint(1));
        plist_dict_set_item(dict, "readyToPlay", plist_new_bool(1));
        plist_t ranges = plist_new_array();
        plist_t range = plist_new_dict();
        plist_dict_set_item(range, "start", plist_new_real(0));
        plist_array_append_item(ranges, range);
        plist_dict_set_item(dict, "loadedTimeRanges", ranges);
    });
    QString why;
    const auto read = PropertyList::readDictionary(bytes, {}, &why);
    ASSERT_TRUE(read) << why.toStdString();
    EXPECT_EQ(PropertyList::data(*read, "pk"), QByteArray("\x01\x02\x03"));
    EXPECT_EQ(read->value("name").toString(), QString::fromUtf8("Living room \xc3\xa9"));
    EXPECT_DOUBLE_EQ(read->value("duration").toDouble(), 183.5);
    EXPECT_EQ(read->value("rate").toLongLong(), 1);
    EXPECT_TRUE(read->value("readyToPlay").toBool());
    EXPECT_EQ(read->value("loadedTimeRanges").toList().size(), 1);
    EXPECT_FALSE(PropertyList::data(*read, "name")) << "a text is no data value";
    EXPECT_EQ(PropertyList::describe(*read).contains("pk (3 bytes)"), true);
    EXPECT_FALSE(PropertyList::describe(*read).contains("Living")) << "values never reach the log";
}

struct Refusal
{
    const char* name;
    QByteArray bytes;
    PropertyList::Limits limits;
    const char* because;
};

void PrintTo(const Refusal& c, std::ostream* out)
{
    *out << c.name;
}

class Refused : public testing::TestWithParam<Refusal>
{};

TEST_P(Refused, WithItsReason)
{
    QString why;
    EXPECT_FALSE(PropertyList::readDictionary(GetParam().bytes, GetParam().limits, &why));
    EXPECT_TRUE(why.contains(QLatin1String(GetParam().because))) << why.toStdString();
}

// Arrays nested `depth` deep: each refers to the next, the last is empty.
QByteArray nested(int depth)
{
    QList<QByteArray> objects;
    for (int i = 0; i < depth - 1; ++i) {
        objects << array({i + 1});
    }
    objects << array({});
    return binaryList(objects, 1);
}

// Thirty arrays, each referring twice to the next: a few hundred bytes that stand for 2^30.
QByteArray selfReferring()
{
    QList<QByteArray> objects;
    for (int i = 0; i < 29; ++i) {
        objects << array({i + 1, i + 1});
    }
    objects << QByteArray("\x41z", 2);
    return binaryList(objects, 1);
}

QByteArray hugeNesting()
{
    // 100,000 arrays of one four-byte reference each: about 900 KB.
    QList<QByteArray> objects;
    for (int i = 0; i < 100000; ++i) {
        QByteArray object("\xa1", 1);
        const int next = i + 1 < 100000 ? i + 1 : i;
        object += QByteArray::fromHex(QByteArray::number(next, 16).rightJustified(8, '0'));
        objects << object;
    }
    return binaryList(objects, 4);
}

const PropertyList::Limits generous{8 * 1024 * 1024, 1000000, 1000000};

INSTANTIATE_TEST_SUITE_P(
    HostileLists, Refused,
    testing::Values(
        Refusal{"nested_beyond_the_depth", nested(20), {}, "nests deeper"},
        Refusal{"huge_nesting_by_size", hugeNesting(), {}, "bytes long"},
        Refusal{"huge_nesting_by_depth_within_generous_sizes",
                hugeNesting(),
                {8 * 1024 * 1024, 1000000, 64},
                "nests deeper"},
        Refusal{"containers_referenced_twice", selfReferring(), generous, "referenced more than once"},
        Refusal{"a_container_referring_to_itself", binaryList({array({0})}, 1), generous,
                "referenced more than once"},
        Refusal{"too_many_objects", binaryList(QList<QByteArray>(300, array({})), 2), {}, "objects"},
        Refusal{"a_reference_to_no_object", binaryList({array({7})}, 1), {}, "points to no object"},
        Refusal{"an_offset_outside_the_list",
                QByteArray("bplist00\xa0", 9) + QByteArray::fromHex("0000ff00") + QByteArray(6, '\0') +
                    "\x04\x01" +
                    QByteArray::fromHex("0000000000000001"
                                        "0000000000000000"
                                        "0000000000000009"),
                {},
                "outside"},
        Refusal{"a_data_length_beyond_the_end",
                binaryList({QByteArray("\x4f\x13\x7f\xff", 4)}, 1),
                {},
                "does not fit"},
        Refusal{"a_top_that_is_no_dictionary", binaryList({array({})}, 1), {}, "not a dictionary"},
        Refusal{"truncated", QByteArray("bplist00\xd0", 9), {}, "too short"},
        Refusal{"xml_with_entities",
                "<?xml version=\"1.0\"?><!DOCTYPE plist [<!ENTITY a \"aaaa\">]><plist><dict><key>k</key>"
                "<string>&a;&a;</string></dict></plist>",
                {},
                "entities"},
        Refusal{"no_list_at_all", "HTTP/1.1 200 OK", {}, "no property list"}),
    [](const testing::TestParamInfo<Refusal>& test) { return std::string(test.param.name); });

TEST(PropertyList, XmlWithoutEntitiesIsRead)
{
    const auto read =
        PropertyList::readDictionary("<?xml version=\"1.0\"?><plist "
                                     "version=\"1.0\"><dict><key>proof</key><data>AQI=</data></dict></plist>",
                                     {}, nullptr);
    ASSERT_TRUE(read);
    EXPECT_EQ(PropertyList::data(*read, "proof"), QByteArray("\x01\x02"));
}

} // namespace
