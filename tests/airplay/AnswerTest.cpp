// How an answer of the Apple TV is read: the one classifier, case by case.
#include "airplay/Answer.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

namespace {

QByteArray withLength(const QByteArray& statusLine, QList<QByteArray> headers, const QByteArray& body)
{
    headers << "Content-Length: " + QByteArray::number(body.size());
    QByteArray bytes = statusLine + "\r\n";
    for (const QByteArray& header : headers) {
        bytes += header + "\r\n";
    }
    return bytes + "\r\n" + body;
}

struct Case
{
    const char* name;
    QByteArray block;
    Answer::Kind kind;
    int status;
    QString nonce;
    QString duration; // null: no position report
    QString position;
};

void PrintTo(const Case& c, std::ostream* out)
{
    *out << c.name;
}

class Classification : public testing::TestWithParam<Case>
{};

TEST_P(Classification, ReadsKindStatusNonceAndReport)
{
    const Case& c = GetParam();
    const Answer answer = classifyAnswer(c.block);
    EXPECT_EQ(answer.kind, c.kind);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.nonce, c.nonce);
    ASSERT_EQ(answer.report.has_value(), !c.duration.isNull());
    if (answer.report) {
        EXPECT_EQ(answer.report->duration, c.duration);
        EXPECT_EQ(answer.report->position, c.position);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, Classification,
    testing::Values(
        Case{"success", withLength("HTTP/1.1 200 OK", {}, ""), Answer::Kind::Success, 200, {}, {}, {}},
        Case{"status_line_ending_in_lf_alone",
             "HTTP/1.1 200 OK\nContent-Length: 0\r\n\r\n",
             Answer::Kind::Success,
             200,
             {},
             {},
             {}},
        Case{"success_of_another_version_is_refused",
             withLength("HTTP/1.0 200 OK", {}, ""),
             Answer::Kind::Refused,
             200,
             {},
             {},
             {}},
        Case{"forbidden",
             withLength("HTTP/1.1 403 Forbidden", {}, ""),
             Answer::Kind::Forbidden,
             403,
             {},
             {},
             {}},
        Case{"wrong_pin",
             withLength("HTTP/1.1 470 Connection Authorization Required", {}, ""),
             Answer::Kind::Refused,
             470,
             {},
             {},
             {}},
        Case{"challenge_with_quoted_nonce",
             withLength("HTTP/1.1 401 Unauthorized",
                        {R"(WWW-Authenticate: Digest realm="AirPlay", nonce="MTIzNDU2Nzg5MDEyMzQ1Ng==")"},
                        ""),
             Answer::Kind::Challenge,
             401,
             "MTIzNDU2Nzg5MDEyMzQ1Ng==",
             {},
             {}},
        Case{"challenge_nonce_before_other_parameters",
             withLength("HTTP/1.1 401 Unauthorized",
                        {R"(WWW-Authenticate: Digest nonce="a=b\"c", realm="AirPlay")", "Server: AirTunes"},
                        ""),
             Answer::Kind::Challenge,
             401,
             R"(a=b"c)",
             {},
             {}},
        Case{"challenge_without_header_takes_what_follows_the_last_equals",
             "HTTP/1.1 401 Unauthorized\r\nX: nonce=\"abc\"\r\n\r\n",
             Answer::Kind::Challenge,
             401,
             "abc",
             {},
             {}},
        Case{"not_found",
             withLength("HTTP/1.1 404 Not Found", {}, ""),
             Answer::Kind::Refused,
             404,
             {},
             {},
             {}},
        Case{"no_status_line", "\x01\x02garbage", Answer::Kind::Unreadable, 0, {}, {}, {}},
        Case{"position_lines_end_in_lf",
             withLength("HTTP/1.1 200 OK", {}, "duration: 183.000000\nposition: 12.500000"),
             Answer::Kind::Success,
             200,
             {},
             "183.000000",
             "12.500000"},
        Case{"position_lines_end_in_cr_lf_and_come_in_any_order",
             withLength("HTTP/1.1 200 OK", {"Content-Type: text/parameters"},
                        "position: 12.530000\r\nduration: 20.000000\r\n"),
             Answer::Kind::Success,
             200,
             {},
             "20.000000",
             "12.530000"},
        Case{"other_keys_are_ignored",
             withLength("HTTP/1.1 200 OK", {}, "rate: 1\nduration: 5\nposition: 2\nreadyToPlay: 1\n"),
             Answer::Kind::Success,
             200,
             {},
             "5",
             "2"},
        Case{"a_position_without_a_duration_is_no_report",
             withLength("HTTP/1.1 200 OK", {}, "position: 2\n"),
             Answer::Kind::Success,
             200,
             {},
             {},
             {}},
        Case{"a_body_shorter_than_declared_is_no_report",
             "HTTP/1.1 200 OK\r\nContent-Length: 99\r\n\r\nduration: 5\nposition: 2",
             Answer::Kind::Success,
             200,
             {},
             {},
             {}}),
    [](const testing::TestParamInfo<Case>& test) { return std::string(test.param.name); });

TEST(Answer, BodyIsCutToItsDeclaredLengthAndTheStatusLineIsBounded)
{
    const Answer answer =
        classifyAnswer("HTTP/1.1 200 OK\r\nContent-Length: 3\r\nContent-Type: x/y\r\n\r\nabcdef");
    EXPECT_EQ(answer.body, "abc");
    EXPECT_EQ(answer.contentType, "x/y");
    EXPECT_EQ(answer.describe(), "200 OK");

    const Answer longLine = classifyAnswer("HTTP/1.1 500 " + QByteArray(100000, 'x') + "\r\n\r\n");
    EXPECT_EQ(longLine.kind, Answer::Kind::Refused);
    EXPECT_LE(longLine.statusLine.size(), 256);
    EXPECT_EQ(Answer::closed().kind, Answer::Kind::Closed);
}

} // namespace
