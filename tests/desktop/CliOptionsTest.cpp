// How orvanta-cli reads its command line and prints an Apple TV.
#include "cli/CliOptions.h"
#include "cli/DevicesCommand.h"

#include <gtest/gtest.h>

namespace {

TEST(CliOptions, PositionsAreSecondsOrMinutesAndSeconds)
{
    const std::pair<const char*, std::optional<double>> cases[] = {
        {"95", 95.0},           {"95.5", 95.5},          {"0", 0.0},
        {"1:35", 95.0},         {"10:00", 600.0},        {"1:75", std::nullopt},
        {"-3", std::nullopt},   {"1:2:3", std::nullopt}, {"", std::nullopt},
        {"ten", std::nullopt},  {"inf", std::nullopt},   {"nan", std::nullopt},
        {"x:10", std::nullopt},
    };
    for (const auto& [text, seconds] : cases) {
        EXPECT_EQ(CliOptions::parsePosition(QString::fromLatin1(text)), seconds) << text;
    }
}

TEST(CliOptions, CommandsTakeTheirArgumentsAndNoOthers)
{
    const auto parse = [](QStringList arguments) {
        arguments.prepend(QStringLiteral("orvanta-cli"));
        return CliOptions::parse(arguments);
    };
    const CliOptions play = parse({QStringLiteral("play"), QStringLiteral("a.mp4"), QStringLiteral("b c.mp3"),
                                   QStringLiteral("--device"), QStringLiteral("Living Room")});
    EXPECT_TRUE(play.error.isEmpty()) << play.error.toStdString();
    EXPECT_EQ(play.command, "play");
    EXPECT_EQ(play.files, (QStringList{QStringLiteral("a.mp4"), QStringLiteral("b c.mp3")}));
    EXPECT_EQ(play.device, "Living Room");

    const CliOptions seek = parse({QStringLiteral("seek"), QStringLiteral("2:05")});
    EXPECT_EQ(seek.seconds, 125.0);
    const CliOptions devices = parse(
        {QStringLiteral("--verbose"), QStringLiteral("devices"), QStringLiteral("-w"), QStringLiteral("7")});
    EXPECT_TRUE(devices.error.isEmpty());
    EXPECT_TRUE(devices.verbose);
    EXPECT_EQ(devices.waitSeconds, 7);

    for (const QStringList& wrong :
         {QStringList{QStringLiteral("play"), QStringLiteral("--device"), QString()},
          QStringList{QStringLiteral("pause"), QStringLiteral("now")},
          QStringList{QStringLiteral("devices"), QStringLiteral("--wait"), QStringLiteral("61")},
          QStringList{QStringLiteral("seek"), QStringLiteral("1"), QStringLiteral("2")},
          QStringList{QStringLiteral("--bogus"), QStringLiteral("status")}}) {
        EXPECT_FALSE(parse(wrong).error.isEmpty()) << wrong.join(QLatin1Char(' ')).toStdString();
    }
}

TEST(DevicesCommand, ALineShowsModelAndVersionWhereTheAppleTvSaysThem)
{
    DevicesCommand::Device bare{QStringLiteral("Living Room"), QStringLiteral("10.0.0.5"), 7000, {}, {}};
    EXPECT_EQ(DevicesCommand::line(bare), "Living Room\t10.0.0.5:7000\t-\t-");
    DevicesCommand::Device full{QStringLiteral("Living Room"), QStringLiteral("fe80::1%eth0"), 7000,
                                QStringLiteral("AppleTV3,2"), QStringLiteral("8.4.4")};
    EXPECT_EQ(DevicesCommand::line(full), "Living Room\t[fe80::1%eth0]:7000\tAppleTV3,2\t8.4.4");
    DevicesCommand::Device hostile = bare;
    hostile.name = QStringLiteral("Tab\there\nnewline");
    EXPECT_EQ(DevicesCommand::line(hostile), "Tab here newline\t10.0.0.5:7000\t-\t-");
}

} // namespace
