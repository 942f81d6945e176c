#include "http/UrlInfo.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

using zav::UrlInfo;

struct Row {
    std::string url, scheme, host;
    unsigned port;
    std::string path, fileName, query, userInfo, origin, text;
};

void PrintTo(const Row& row, std::ostream* stream) { *stream << row.url; }

class SplitUrl : public testing::TestWithParam<Row> {};

TEST_P(SplitUrl, GivesItsParts) {
    const Row& row = GetParam();
    const UrlInfo url(row.url);
    EXPECT_EQ(url.scheme(), row.scheme);
    EXPECT_EQ(url.host(), row.host);
    EXPECT_EQ(url.port(), row.port);
    EXPECT_EQ(url.path(), row.path);
    EXPECT_EQ(url.fileName(), row.fileName);
    EXPECT_EQ(url.query(), row.query);
    EXPECT_EQ(url.userInfo(), row.userInfo);
    EXPECT_EQ(url.origin(), row.origin);
    EXPECT_EQ(url.text(), row.text);
}

INSTANTIATE_TEST_SUITE_P(
    UrlInfo, SplitUrl,
    testing::Values(
        Row{"127.0.0.1", "http", "127.0.0.1", 0, "/", "", "", "", "http://127.0.0.1", "http://127.0.0.1/"},
        Row{"host", "http", "host", 0, "/", "", "", "", "http://host", "http://host/"},
        Row{"host:8080", "http", "host", 8080, "/", "", "", "", "http://host:8080", "http://host:8080/"},
        Row{"host/dir/file.xml?x=1", "http", "host", 0, "/dir/", "file.xml", "x=1", "", "http://host",
            "http://host/dir/file.xml?x=1"},
        Row{"https://host/a/b/", "https", "host", 0, "/a/b/", "", "", "", "https://host", "https://host/a/b/"},
        Row{"HTTPS://Host:443/F.XML", "https", "Host", 443, "/", "F.XML", "", "", "https://Host:443",
            "https://Host:443/F.XML"},
        Row{"http://host?q", "http", "host", 0, "/", "", "q", "", "http://host", "http://host/?q"},
        Row{"http://host/a?u=http://b/c", "http", "host", 0, "/", "a", "u=http://b/c", "", "http://host",
            "http://host/a?u=http://b/c"},
        Row{"host/a?u=ftp://b/c", "http", "host", 0, "/", "a", "u=ftp://b/c", "", "http://host",
            "http://host/a?u=ftp://b/c"},
        Row{"http://host/a#part", "http", "host", 0, "/", "a", "", "", "http://host", "http://host/a"},
        Row{"http://host#part", "http", "host", 0, "/", "", "", "", "http://host", "http://host/"},
        Row{"http://user:pass@host:81/a", "http", "host", 81, "/", "a", "", "user:pass", "http://host:81",
            "http://host:81/a"},
        Row{"user@host/a", "http", "host", 0, "/", "a", "", "user", "http://host", "http://host/a"},
        Row{"u:p%40ss@host/", "http", "host", 0, "/", "", "", "u:p%40ss", "http://host", "http://host/"},
        Row{"http://[2001:db8::1]/a", "http", "2001:db8::1", 0, "/", "a", "", "", "http://[2001:db8::1]",
            "http://[2001:db8::1]/a"},
        Row{"[::1]:8080", "http", "::1", 8080, "/", "", "", "", "http://[::1]:8080", "http://[::1]:8080/"},
        Row{"http://u:p@[::1]/", "http", "::1", 0, "/", "", "", "u:p", "http://[::1]", "http://[::1]/"},
        Row{"http://[fe80::1%25eth0]/a", "http", "fe80::1%25eth0", 0, "/", "a", "", "", "http://[fe80::1%25eth0]",
            "http://[fe80::1%25eth0]/a"},
        Row{"ftp://host/a", "ftp", "host", 0, "/", "a", "", "", "ftp://host", "ftp://host/a"},
        Row{"ftp.host.example/a", "http", "ftp.host.example", 0, "/", "a", "", "", "http://ftp.host.example",
            "http://ftp.host.example/a"},
        Row{"gopher://host:70/1", "gopher", "host", 70, "/", "1", "", "", "gopher://host:70", "gopher://host:70/1"},
        Row{"host/a%2Fb..%20c", "http", "host", 0, "/", "a%2Fb..%20c", "", "", "http://host",
            "http://host/a%2Fb..%20c"},
        Row{"host/..a/b..", "http", "host", 0, "/..a/", "b..", "", "", "http://host", "http://host/..a/b.."},
        Row{"host/a;touch$(x)", "http", "host", 0, "/", "a;touch$(x)", "", "", "http://host",
            "http://host/a;touch$(x)"},
        Row{"host:1/", "http", "host", 1, "/", "", "", "", "http://host:1", "http://host:1/"},
        Row{"host:65535/", "http", "host", 65535, "/", "", "", "", "http://host:65535", "http://host:65535/"},
        Row{"%MACC.example/%MACD/%DVID.xml", "http", "%MACC.example", 0, "/%MACD/", "%DVID.xml", "", "",
            "http://%MACC.example", "http://%MACC.example/%MACD/%DVID.xml"}));

class RefusedUrl : public testing::TestWithParam<std::string> {};

TEST_P(RefusedUrl, Throws) { EXPECT_THROW(UrlInfo{GetParam()}, zav::UrlException); }

INSTANTIATE_TEST_SUITE_P(UrlInfo, RefusedUrl,
                         testing::Values("", "http://", "https:///a", "/a", "://host", "http:/host/a", "?x", "#x", "u@",
                                         "http://u:p@/a", "host:", "host:/a", "u:p@host:", "host:0", "host:00",
                                         "host:99999", "host:65536", "host:8a", "host:-1", "host:+80", "host: 80",
                                         "[::1]:", "[::1]:0", "[::1", "[]", "::1", "http://a b/", "http://host/a b",
                                         " host", "host ", "\thost", "host\n", "host/\x01", "host/\x7f", "host/.",
                                         "host/..", "host/./a", "host/../a", "host/a/..", "host/a/../b", "host/%2e",
                                         "host/%2E%2e/a", "host/a/.%2e", "host/%2e./b", "host/a/%2e%2e?x", "host/..#x",
                                         "host\\a/b", "file:///etc/passwd", std::string("host\0/a", 7),
                                         std::string(2049, 'a'), "h/" + std::string(2047, 'a')));

TEST(UrlInfo, ReadsUpTo2048Bytes) {
    EXPECT_EQ(UrlInfo("h/" + std::string(2046, 'a')).fileName(), std::string(2046, 'a'));
}

TEST(UrlInfo, SaysTheSameForEveryBadText) {
    try {
        const UrlInfo url("");
        FAIL() << url.text();
    } catch (const zav::UrlException& exception) {
        EXPECT_STREQ(exception.what(), "Url is incorrect, please verify");
    }
}

TEST(UrlInfo, TakesAnotherFileName) {
    UrlInfo url("http://u:p@host/dir/?x=1");
    url.setFileName("provisioning.xml");
    EXPECT_EQ(url.text(), "http://host/dir/provisioning.xml?x=1");
    EXPECT_EQ(url.localName(), "provisioning.xml");
}

struct NameRow {
    std::string name, local;
};

void PrintTo(const NameRow& row, std::ostream* stream) { *stream << testing::PrintToString(row.name); }

class LocalFileName : public testing::TestWithParam<NameRow> {};

TEST_P(LocalFileName, IsHarmless) { EXPECT_EQ(zav::localFileName(GetParam().name), GetParam().local); }

INSTANTIATE_TEST_SUITE_P(UrlInfo, LocalFileName,
                         testing::Values(NameRow{"", ""}, NameRow{"file.xml", "file.xml"},
                                         NameRow{"aZ09._%+=,@~-", "aZ09._%+=,@~-"},
                                         NameRow{"a;touch PWNED;.xml", "a_touch_PWNED_.xml"}, NameRow{"$(id)", "__id_"},
                                         NameRow{"`id`", "_id_"}, NameRow{".", "_"}, NameRow{"..", "__"},
                                         NameRow{"...", "..."}, NameRow{"-rf", "_rf"}, NameRow{"--", "_-"},
                                         NameRow{"a\nb\r", "a_b_"}, NameRow{"a/b\\c", "a_b_c"},
                                         NameRow{"..%2f..%2fetc", "..%2f..%2fetc"}, NameRow{"%2e%2e", "%2e%2e"},
                                         NameRow{"'\"|&<>*?![]{}#", "______________"}, NameRow{"\xc3\xa4", "__"},
                                         NameRow{std::string("a\0b", 3), "a_b"}, NameRow{"%MACD.xml", "%MACD.xml"},
                                         NameRow{std::string(200, 'a'), std::string(200, 'a')},
                                         NameRow{std::string(300, 'a'), std::string(200, 'a')}));

}  // namespace
