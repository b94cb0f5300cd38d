#include "TestHome.h"

#include "server/PublishedFiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sys/stat.h>

namespace {

TEST(PublishedFiles, UrlPathIsRelativeToHomeOnlyInsideIt)
{
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"/home/ann", "/home/ann/Music/a b.mp3", "/Music/a b.mp3"},
        {"/home/ann/", "/home/ann/Music/a.mp3", "/Music/a.mp3"},
        {"/home/ann", "/home/ann/x/home/ann/y.mp3", "/x/home/ann/y.mp3"},
        {"/home/ann", "/home/anna/a.mp3", "/home/anna/a.mp3"},
        {"/home/ann", "/srv/media/x.mp4", "/srv/media/x.mp4"},
        {"/home/ann", "/mnt/home/ann/x.mp4", "/mnt/home/ann/x.mp4"},
        {"/", "/srv/x.mp4", "/srv/x.mp4"},
        {"", "/srv/x.mp4", "/srv/x.mp4"},
    };
    for (const auto& [home, file, urlPath] : cases) {
        EXPECT_EQ(PublishedFiles::urlPathFor(home, file), urlPath) << home << " " << file;
    }
}

TEST(PublishedFiles, TheTokenIsLongRandomAndUrlSafe)
{
    std::set<std::string> tokens;
    for (int i = 0; i < 20; ++i) {
        const std::string token = PublishedFiles().token();
        EXPECT_EQ(token.size(), 32U);
        EXPECT_EQ(token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
                  std::string::npos)
            << token;
        tokens.insert(token);
    }
    EXPECT_EQ(tokens.size(), 20U) << "every set draws a token of its own";
}

TEST(PublishedFiles, UrlPathsStartWithTheTokenAndEscapeAllButUnreservedBytes)
{
    const PublishedFiles published;
    const std::string t = "/" + published.token();
    const std::pair<std::string, std::string> cases[] = {
        {"/Music/a b.mp3", t + "/Music/a%20b.mp3"},
        {"/A-Z_a.z~09/x", t + "/A-Z_a.z~09/x"},
        {"/100%?#&+=;:@!$'()*,[].mp3", t + "/100%25%3F%23%26%2B%3D%3B%3A%40%21%24%27%28%29%2A%2C%5B%5D.mp3"},
        {"/\xc3\xa9t\xc3\xa9/\x01\x7f.mp3", t + "/%C3%A9t%C3%A9/%01%7F.mp3"},
        {"/srv/media/x.mp4", t + "/srv/media/x.mp4"},
    };
    for (const auto& [decoded, url] : cases) {
        EXPECT_EQ(published.urlPath(decoded), url) << decoded;
    }
}

TEST(PublishedFiles, ServesExactlyTheLastSetGivenUnderTheToken)
{
    TestHome home;
    const std::string song = home.write(home.home() + "/Music/a b.mp3", "a");
    const std::string outside = home.write(home.outside() + "/x.mp4", "x");
    home.write(home.home() + "/Music/other.mp3", "o");
    PublishedFiles published;
    const std::string t = "/" + published.token();
    published.replace(home.home(),
                      {song, outside, "relative/y.mp3", home.home() + "/missing.mp3", home.home()});

    const auto file = [&](const std::string& path) -> std::optional<std::string> {
        const auto resource = published.resourceFor(path);
        if (!resource || !std::holds_alternative<PublishedFile>(*resource)) {
            return std::nullopt;
        }
        return std::get<PublishedFile>(*resource).path;
    };
    EXPECT_EQ(file(t + "/Music/a b.mp3"), std::filesystem::canonical(song).string());
    EXPECT_EQ(file(t + outside), std::filesystem::canonical(outside).string());
    for (const std::string& unpublished :
         {std::string("/Music/a b.mp3"), t + "/Music/other.mp3", t + home.home() + "/Music/a b.mp3",
          t + "/Music", t + "/Music/", t + "/", t, t + "/relative/y.mp3", t + "/missing.mp3", t + "/x.mp4",
          "/" + t}) {
        EXPECT_FALSE(file(unpublished)) << unpublished;
    }
    EXPECT_EQ(published.urlPathOfFile(song), t + "/Music/a%20b.mp3");
    EXPECT_EQ(published.urlPathOfFile(outside), t + outside);
    EXPECT_FALSE(published.urlPathOfFile(home.home() + "/Music/other.mp3"));
    EXPECT_FALSE(published.urlPathOfFile(home.home() + "/missing.mp3"));

    published.replace(home.home(), {home.home() + "/Music/other.mp3"});
    EXPECT_FALSE(file(t + "/Music/a b.mp3"));
    EXPECT_FALSE(published.urlPathOfFile(song));
    EXPECT_TRUE(file(t + "/Music/other.mp3"));
}

TEST(PublishedFiles, RecordsWhatAPathResolvesToWhenPublished)
{
    TestHome home;
    const std::string target = home.write(home.outside() + "/real.mp3", "real");
    std::filesystem::create_symlink(home.outside(), home.home() + "/Linked");
    std::filesystem::create_symlink(target, home.home() + "/song.mp3");
    ASSERT_EQ(::mkfifo((home.home() + "/fifo.mp3").c_str(), 0600), 0);
    PublishedFiles published;
    const std::string t = "/" + published.token();
    published.replace(home.home(), {home.home() + "/Linked/real.mp3", home.home() + "/song.mp3",
                                    home.home() + "/fifo.mp3"});

    struct stat status = {};
    ASSERT_EQ(::stat(target.c_str(), &status), 0);
    for (const std::string urlPath : {"/Linked/real.mp3", "/song.mp3"}) {
        const auto resource = published.resourceFor(t + urlPath);
        ASSERT_TRUE(resource && std::holds_alternative<PublishedFile>(*resource)) << urlPath;
        const auto& file = std::get<PublishedFile>(*resource);
        EXPECT_EQ(file.path, std::filesystem::canonical(target).string()) << urlPath;
        EXPECT_EQ(file.device, status.st_dev) << urlPath;
        EXPECT_EQ(file.inode, status.st_ino) << urlPath;
    }
    EXPECT_FALSE(published.resourceFor(t + "/fifo.mp3")) << "only regular files are published";
    EXPECT_EQ(published.urlPathOfFile(home.home() + "/song.mp3"), t + "/song.mp3");
}

TEST(PublishedFiles, GeneratedPrefixesTakeTheRestOfThePath)
{
    TestHome home;
    const std::string file = home.write(home.home() + "/hls/1/file.ts", "f");
    PublishedFiles published;
    const std::string t = "/" + published.token();
    const auto provider = [](const std::string&) { return std::optional<GeneratedBody>(); };
    ASSERT_TRUE(published.publishGenerated("/hls/1", provider));
    ASSERT_TRUE(published.publishGenerated("/hls/1/deep", provider));
    for (const char* bad : {"", "/", "hls/1", "/hls/", "/hls//1", "/hls/./1", "/hls/..", "/hls/1/"}) {
        EXPECT_FALSE(published.publishGenerated(bad, provider)) << bad;
    }
    EXPECT_FALSE(published.publishGenerated("/hls/2", nullptr));
    published.replace(home.home(), {file});

    const auto rest = [&](const std::string& path) -> std::optional<std::string> {
        const auto resource = published.resourceFor(path);
        if (!resource || !std::holds_alternative<GeneratedRequest>(*resource)) {
            return std::nullopt;
        }
        return std::get<GeneratedRequest>(*resource).rest;
    };
    EXPECT_EQ(rest(t + "/hls/1/index.m3u8"), "index.m3u8");
    EXPECT_EQ(rest(t + "/hls/1/a/b.ts"), "a/b.ts");
    EXPECT_EQ(rest(t + "/hls/1/deep/x.ts"), "x.ts") << "the longest prefix";
    EXPECT_EQ(rest(t + "/hls/1"), "");
    EXPECT_EQ(rest(t + "/hls/1/"), "");
    EXPECT_FALSE(rest(t + "/hls/10/index.m3u8"));
    EXPECT_FALSE(rest(t + "/hls/index.m3u8"));
    EXPECT_FALSE(rest("/hls/1/index.m3u8"));
    EXPECT_FALSE(rest(t + "/hls/1/file.ts")) << "a published file comes first";
    EXPECT_TRUE(published.resourceFor(t + "/hls/1/file.ts"));

    published.withdrawGenerated("/hls/1");
    EXPECT_FALSE(rest(t + "/hls/1/index.m3u8"));
    EXPECT_EQ(rest(t + "/hls/1/deep/x.ts"), "x.ts");
}

} // namespace
