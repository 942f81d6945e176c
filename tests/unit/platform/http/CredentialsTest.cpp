#include <openssl/evp.h>

#include <array>

#include "DownloadFixture.h"
#include "fakes/LogCapture.h"
#include "fakes/TestAuthority.h"

namespace {

using namespace download;
using fakes::HttpAnswer;
using fakes::HttpRequest;
using fakes::HttpServer;

const std::string serverKey = "System.Provision.ProvisioningServer";
const std::string basicFactory = "Basic ZmFjdG9yeTpzZWNyZXQ=";  // factory:secret

std::string md5(const std::string& text) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned length = 0;
    EVP_Digest(text.data(), text.size(), digest.data(), &length, EVP_md5(), nullptr);
    std::string hex;
    for (unsigned at = 0; at < length; ++at) {
        hex += "0123456789abcdef"[digest.at(at) >> 4U];
        hex += "0123456789abcdef"[digest.at(at) & 15U];
    }
    return hex;
}

// The value of `name` in an Authorization header, quoted or not.
std::string field(const std::string& header, const std::string& name) {
    auto at = header.find(" " + name + "=");
    if (at == std::string::npos) return "";
    at += name.size() + 2;
    if (header[at] == '"') return header.substr(at + 1, header.find('"', at + 1) - at - 1);
    return header.substr(at, header.find(',', at) - at);
}

HttpAnswer challenge(const std::string& how) {
    HttpAnswer answer = HttpAnswer::error(401);
    answer.headers = {{"WWW-Authenticate", how}};
    return answer;
}

void askForDigest(HttpServer& server, const std::string& path, const std::string& user, const std::string& password) {
    server.handle(path, [user, password](const HttpRequest& request) {
        const std::string sent = request.header("Authorization");
        const std::string expected = md5(md5(user + ":phones:" + password) + ":n0nce:" + field(sent, "nc") + ":" +
                                         field(sent, "cnonce") + ":auth:" + md5("GET:" + request.target));
        if (sent.rfind("Digest ", 0) == 0 && field(sent, "username") == user && field(sent, "response") == expected) {
            return HttpAnswer::ok("for you");
        }
        return challenge(R"(Digest realm="phones", nonce="n0nce", qop="auth", algorithm=MD5)");
    });
}

void askForBasic(HttpServer& server, const std::string& path, const std::string& expected) {
    server.handle(path, [expected](const HttpRequest& request) {
        return request.header("Authorization") == expected ? HttpAnswer::ok("for you")
                                                           : challenge(R"(Basic realm="phones")");
    });
}

std::vector<std::string> authorizations(const HttpServer& server) {
    std::vector<std::string> sent;
    for (const HttpRequest& request : server.requests()) {
        if (!request.header("Authorization").empty()) sent.push_back(request.header("Authorization"));
    }
    return sent;
}

class Credentials : public Fixture {
 protected:
    Credentials() { trust(authority.certificate()); }
    int fetchFrom(const HttpServer& from, const std::string& path) { return fetch(from.url(path), target); }

    fakes::TestAuthority authority;
    HttpServer secure{authority};
    HttpServer other;
};

TEST_F(Credentials, AreSentByDigestToTheConfiguredServer) {
    properties->put(serverKey, server.url("/provisioning.xml"));
    askForDigest(server, "/a", "factory", "secret");
    EXPECT_EQ(fetch("/a"), ok);
    EXPECT_EQ(curl->getHttpCode(), 200);
    EXPECT_EQ(contentOf(target), "for you");
    EXPECT_EQ(server.requests().at(0).header("Authorization"), "");
    for (const std::string& sent : authorizations(server)) EXPECT_EQ(sent.rfind("Digest ", 0), 0U) << sent;
}

TEST_F(Credentials, AreNotReadBeforeA401) {
    properties->put(serverKey, server.url("/"));
    server.on("/a", HttpAnswer::ok("for all"));
    EXPECT_EQ(fetch("/a"), ok);
    EXPECT_TRUE(properties->reads().empty());
}

TEST_F(Credentials, AreSentByBasicOverTls) {
    properties->put(serverKey, secure.url("/"));
    askForBasic(secure, "/a", basicFactory);
    EXPECT_EQ(fetchFrom(secure, "/a"), ok);
    EXPECT_EQ(contentOf(target), "for you");
}

TEST_F(Credentials, AreNotSentByBasicOverHttp) {
    properties->put(serverKey, server.url("/"));
    askForBasic(server, "/a", basicFactory);
    EXPECT_EQ(fetch("/a"), ok);
    EXPECT_EQ(curl->getHttpCode(), 401);
    EXPECT_TRUE(authorizations(server).empty());
    EXPECT_TRUE(namesIn(folder).empty());
}

TEST_F(Credentials, DigestIsPreferredToBasic) {
    properties->put(serverKey, secure.url("/"));
    HttpAnswer both = challenge(R"(Basic realm="phones")");
    both.headers.emplace_back("WWW-Authenticate", R"(Digest realm="phones", nonce="n0nce", qop="auth")");
    secure.on("/a", both);
    EXPECT_EQ(fetchFrom(secure, "/a"), ok);
    EXPECT_EQ(curl->getHttpCode(), 401);
    ASSERT_FALSE(authorizations(secure).empty());
    for (const std::string& sent : authorizations(secure)) EXPECT_EQ(sent.rfind("Digest ", 0), 0U) << sent;
}

TEST_F(Credentials, AreNotSentToOtherServers) {
    properties->put(serverKey, server.url("/"));
    askForDigest(other, "/a", "factory", "secret");
    EXPECT_EQ(fetchFrom(other, "/a"), ok);
    EXPECT_EQ(curl->getHttpCode(), 401);
    EXPECT_TRUE(authorizations(other).empty());
    EXPECT_EQ(other.requests().size(), 1U);
    // The same port with another host name is another server.
    askForDigest(server, "/a", "factory", "secret");
    EXPECT_EQ(fetch("http://localhost:" + std::to_string(server.port()) + "/a", target), ok);
    EXPECT_TRUE(authorizations(server).empty());
}

TEST_F(Credentials, AreNotSentWithoutAConfiguredServer) {
    askForDigest(server, "/a", "factory", "secret");
    for (const std::string none : {"", "not a url", "http://"}) {
        properties->put(serverKey, none);
        EXPECT_EQ(fetch("/a"), ok);
        EXPECT_EQ(curl->getHttpCode(), 401);
    }
    EXPECT_TRUE(authorizations(server).empty());
}

TEST_F(Credentials, AreNotSentOverHttpIfHttpsIsConfigured) {
    properties->put(serverKey, "https://127.0.0.1:" + std::to_string(server.port()) + "/");
    askForDigest(server, "/a", "factory", "secret");
    EXPECT_EQ(fetch("/a"), ok);
    EXPECT_EQ(curl->getHttpCode(), 401);
    EXPECT_TRUE(authorizations(server).empty());
}

TEST_F(Credentials, OfTheConfiguredUrlComeFirst) {
    properties->put(serverKey, "http://me:p%40ss%3Aword@127.0.0.1:" + std::to_string(server.port()) + "/x/");
    askForDigest(server, "/a", "me", "p@ss:word");
    EXPECT_EQ(fetch("/a"), ok);
    EXPECT_EQ(contentOf(target), "for you");
    for (const std::string& key : properties->reads()) EXPECT_EQ(key, serverKey);
}

TEST_F(Credentials, OfTheDownloadedUrlAreIgnored) {
    askForBasic(secure, "/a", "Basic bWU6cGFzcw==");  // me:pass
    EXPECT_EQ(fetch("https://me:pass@127.0.0.1:" + std::to_string(secure.port()) + "/a", target), ok);
    EXPECT_EQ(curl->getHttpCode(), 401);
    EXPECT_TRUE(authorizations(secure).empty());
}

TEST_F(Credentials, WrongOnesAreTriedOnce) {
    properties->put(serverKey, secure.url("/"));
    askForBasic(secure, "/a", "Basic c29tZXRoaW5n");
    EXPECT_EQ(fetchFrom(secure, "/a"), ok);
    EXPECT_EQ(curl->getHttpCode(), 401);
    EXPECT_EQ(authorizations(secure), std::vector<std::string>{basicFactory});
}

// libcurl reads the body of a 401 between its two requests, and passes none of it on.
class EndlessUnauthorizedBody : public Credentials {
 protected:
    void expectAbandoned(const std::string& body, const std::string& endlessly) {
        const std::string digest = R"(WWW-Authenticate: Digest realm="r", nonce="n", qop="auth")";
        const std::string refusal = "HTTP/1.1 401 Unauthorized\r\n" + digest + "\r\n";
        server.on("/a.xml", {challenge(digest.substr(digest.find(": ") + 2)),
                             HttpAnswer::bytes(refusal + body).followedBy(endlessly)});
        server.on("/good", HttpAnswer::ok("good"));
        properties->put(serverKey, server.url("/"));
        EXPECT_EQ(fetch("/a.xml"), ok);
        EXPECT_EQ(curl->getHttpCode(), 401);
        EXPECT_TRUE(namesIn(folder).empty());
        EXPECT_EQ(server.requestsFor("/a.xml").size(), 2U);
        EXPECT_EQ(fetch("/good"), ok);
        EXPECT_EQ(contentOf(target), "good");
    }
};

TEST_F(EndlessUnauthorizedBody, InChunksIsAbandoned) {
    expectAbandoned("Transfer-Encoding: chunked\r\n\r\n", "1000\r\n" + std::string(4096, 'x') + "\r\n");
}

TEST_F(EndlessUnauthorizedBody, WithAHugeLengthIsAbandoned) {
    expectAbandoned("Content-Length: 9000000000000\r\n\r\n", std::string(4096, 'x'));
}

TEST_F(Credentials, ThatCannotBeReadAreLoggedAndNotSent) {
    properties->put(serverKey, server.url("/"));
    askForDigest(server, "/a", "factory", "secret");
    properties->failKey("System.Provision.FactoryAuthPassword");
    testing::internal::CaptureStderr();
    EXPECT_EQ(fetch("/a"), ok);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Credentials cannot be read"), std::string::npos);
    EXPECT_EQ(curl->getHttpCode(), 401);
}

TEST_F(Credentials, AreSentAfterARedirectWithinTheServer) {
    properties->put(serverKey, server.url("/"));
    server.on("/moved", HttpAnswer::redirect("/a"));
    askForDigest(server, "/a", "factory", "secret");
    EXPECT_EQ(fetch("/moved"), ok);
    EXPECT_EQ(curl->getHttpCode(), 200);
}

TEST_F(Credentials, AreNotSentAfterARedirectElsewhere) {
    properties->put(serverKey, server.url("/"));
    server.on("/moved", HttpAnswer::redirect(other.url("/a")));
    askForDigest(other, "/a", "factory", "secret");
    EXPECT_EQ(fetch("/moved"), ok);
    EXPECT_EQ(curl->getHttpCode(), 401);
    EXPECT_TRUE(authorizations(other).empty());
}

// Answers 401 first, so that the redirected request has credentials.
void askThenRedirect(HttpServer& server, const std::string& path, const std::string& location) {
    server.handle(path, [location](const HttpRequest& request) {
        return request.header("Authorization").empty() ? challenge(R"(Basic realm="phones")")
                                                       : HttpAnswer::redirect(location);
    });
}

TEST_F(Credentials, AreNotSentAfterARedirectToHttp) {
    properties->put(serverKey, secure.url("/"));
    askThenRedirect(secure, "/moved", other.url("/a"));
    askForBasic(other, "/a", basicFactory);
    EXPECT_EQ(fetchFrom(secure, "/moved"), unsupportedProtocol);
    EXPECT_EQ(authorizations(secure), std::vector<std::string>{basicFactory});
    EXPECT_TRUE(other.requestsFor("/a").empty());
}

TEST_F(Credentials, AreNotSentToAnotherPort) {
    HttpServer otherSecure(authority);
    properties->put(serverKey, secure.url("/"));
    askThenRedirect(secure, "/moved", otherSecure.url("/a"));
    askForBasic(otherSecure, "/a", basicFactory);
    EXPECT_EQ(fetchFrom(secure, "/moved"), ok);
    EXPECT_EQ(curl->getHttpCode(), 401);
    EXPECT_TRUE(authorizations(otherSecure).empty());
}

TEST_F(Credentials, AreNotKeptForTheNextDownload) {
    properties->put(serverKey, secure.url("/"));
    askForBasic(secure, "/a", basicFactory);
    secure.on("/b", HttpAnswer::ok("for all"));
    other.on("/b", HttpAnswer::ok("for all"));
    EXPECT_EQ(fetchFrom(secure, "/a"), ok);
    EXPECT_EQ(fetchFrom(other, "/b"), ok);
    EXPECT_TRUE(authorizations(other).empty());
    EXPECT_EQ(fetchFrom(secure, "/b"), ok);
    EXPECT_EQ(secure.requestsFor("/b").at(0).header("Authorization"), "");
}

TEST_F(Credentials, InARedirectAreIgnored) {
    server.on("/a", HttpAnswer::redirect("http://them:selves@127.0.0.1:" + std::to_string(other.port()) + "/a"));
    other.on("/a", HttpAnswer::ok("content"));
    EXPECT_EQ(fetch("/a"), ok);
    EXPECT_TRUE(authorizations(other).empty());
}

TEST_F(Credentials, AreNotSentAfterARedirectBackToTheServer) {
    properties->put(serverKey, server.url("/"));
    server.on("/out", HttpAnswer::redirect(other.url("/back")));
    other.on("/back", HttpAnswer::redirect(server.url("/a")));
    askForDigest(server, "/a", "factory", "secret");
    EXPECT_EQ(fetch("/out"), ok);
    EXPECT_EQ(curl->getHttpCode(), 401);
    EXPECT_TRUE(authorizations(server).empty());
}

// The log line if a server asks for credentials and they are not sent.
class HeldBack : public Credentials {
 protected:
    // The reason in the log line; empty if there is no line. Two lines are a failure.
    std::string reasonFor(const std::string& url) {
        const fakes::LogCapture log;
        EXPECT_EQ(fetch(url, target), ok);
        EXPECT_EQ(curl->getHttpCode(), 401);
        EXPECT_EQ(log.text().find("secret"), std::string::npos) << log.text();
        std::string reason;
        for (const fakes::LogLine& line : log.lines()) {
            const auto found = line.text.find(marker);
            if (line.level != "warning" || found == std::string::npos) continue;
            EXPECT_EQ(reason, "") << log.text();
            reason = line.text.substr(found + marker.size());
        }
        return reason;
    }

    void configure(const std::string& url) { properties->put(serverKey, url); }

    const std::string marker = " asks for credentials, not sent: ";
    const std::string moved = "a redirect has left the server or the protocol where the download began";
    const std::string another = "it is not the configured provisioning server";
};

TEST_F(HeldBack, FromAnotherServer) {
    configure(server.url("/"));
    askForDigest(other, "/a", "factory", "secret");
    EXPECT_EQ(reasonFor(other.url("/a")), another);
    EXPECT_EQ(reasonFor("http://localhost:" + std::to_string(other.port()) + "/a"), another);
}

TEST_F(HeldBack, FromAnotherServerAfterARedirect) {
    configure(server.url("/"));
    server.on("/moved", HttpAnswer::redirect(other.url("/a")));
    askForDigest(other, "/a", "factory", "secret");
    EXPECT_EQ(reasonFor(server.url("/moved")), another);
}

TEST_F(HeldBack, AfterARedirectBackToTheServer) {
    configure(server.url("/"));
    server.on("/out", HttpAnswer::redirect(other.url("/back")));
    other.on("/back", HttpAnswer::redirect(server.url("/a")));
    askForDigest(server, "/a", "factory", "secret");
    EXPECT_EQ(reasonFor(server.url("/out")), moved);
}

TEST_F(HeldBack, AfterARedirectToHttps) {
    configure(secure.url("/"));
    server.on("/moved", HttpAnswer::redirect(secure.url("/a")));
    askForBasic(secure, "/a", basicFactory);
    EXPECT_EQ(reasonFor(server.url("/moved")), moved);
}

TEST_F(HeldBack, OverPlainHttpWhenHttpsIsConfigured) {
    configure("https://127.0.0.1:" + std::to_string(server.port()) + "/");
    askForDigest(server, "/a", "factory", "secret");
    EXPECT_EQ(reasonFor(server.url("/a")), "https is configured, but it was asked over http");
}

TEST_F(HeldBack, FromBasicOverPlainHttp) {
    configure(server.url("/"));
    askForBasic(server, "/a", basicFactory);
    EXPECT_EQ(reasonFor(server.url("/a")), "Basic over plain http would give them away");
}

TEST_F(HeldBack, FromUnknownSchemes) {
    configure(server.url("/"));
    server.on("/a", challenge("Bearer realm=\"phones\""));
    EXPECT_EQ(reasonFor(server.url("/a")), "it offers neither Digest nor NTLM, nor Basic over TLS");
}

TEST_F(HeldBack, IfTheyAreInTheUrlOfAFile) {
    askForDigest(server, "/a", "factory", "secret");
    EXPECT_EQ(reasonFor("http://me:secret@127.0.0.1:" + std::to_string(server.port()) + "/a"),
              "those in the URL of a file are never used");
}

TEST_F(HeldBack, WhenTheConfiguredServerIsNotAUrl) {
    configure("not a url");
    askForDigest(server, "/a", "factory", "secret");
    const fakes::LogCapture log;
    EXPECT_EQ(fetch("/a"), ok);
    EXPECT_TRUE(log.has(fakes::warning("platform/http/src/Credentials",
                                       "Credentials not sent: System.Provision.ProvisioningServer is not a URL")))
        << log.text();
}

TEST_F(HeldBack, IsNotLoggedIfNoneAreConfigured) {
    askForDigest(other, "/a", "factory", "secret");
    EXPECT_EQ(reasonFor(other.url("/a")), "");
    configure(server.url("/"));
    properties->put("System.Provision.FactoryAuthUsername", "");
    EXPECT_EQ(reasonFor(other.url("/a")), "");
}

}  // namespace
