#include "security/DeviceIdentity.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "fakes/FakeProperties.h"
#include "fakes/LogCapture.h"
#include "fakes/TestAuthority.h"
#include "security/Security.h"

namespace {

using fakes::TestAuthority;
using Hours = TestAuthority::Hours;
using std::filesystem::perms;

const std::string path = "/etc/zav.d/device.pem";

using Log = fakes::LogCapture::Lines;

Log warned(const std::string& text) { return {fakes::warning("platform/security/src/Security", text)}; }

std::string encryptedKey() {
    const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
    const std::unique_ptr<BIO, decltype(&BIO_free)> text(BIO_new(BIO_s_mem()), &BIO_free);
    const std::string phrase = "a pass phrase";
    PEM_write_bio_PKCS8PrivateKey(text.get(), key.get(), EVP_aes_128_cbc(), phrase.data(),
                                  static_cast<int>(phrase.size()), nullptr, nullptr);
    char* data = nullptr;
    const long length = BIO_get_mem_data(text.get(), &data);
    return {data, static_cast<std::size_t>(length)};
}

class DeviceIdentity : public testing::Test {
 protected:
    DeviceIdentity() { std::filesystem::remove_all(path); }
    ~DeviceIdentity() override { std::filesystem::remove_all(path); }

    static void install(const std::string& content, perms mode = perms(0600)) {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << content;
        std::filesystem::permissions(path, mode);
    }
    /// Reloads and returns the log.
    Log reload() {
        const fakes::LogCapture log;
        security.reloadDeviceIdentity();
        return log.lines();
    }
    /// Installs the file and expects that it is refused with one warning with this reason.
    void expectRefused(const std::string& content, const std::string& reason) {
        install(content);
        EXPECT_EQ(reload(), warned("Device certificate not used: " + reason));
        EXPECT_EQ(security.deviceIdentity(), nullptr);
        expectGoodFileWorks();
    }
    void expectGoodFileWorks() {
        install(phone.pem());
        EXPECT_EQ(reload(), Log());
        EXPECT_NE(security.deviceIdentity(), nullptr);
    }

    TestAuthority authority;
    const fakes::TestCertificate phone = authority.issue("phone-1");
    zav::Security security{std::make_shared<fakes::FakeProperties>()};
};

TEST_F(DeviceIdentity, NoneWithoutAFile) {
    EXPECT_EQ(reload(), Log());
    EXPECT_EQ(security.deviceIdentity(), nullptr);
}

TEST_F(DeviceIdentity, CertificateChainAndKeyInAnyOrder) {
    for (const std::string& pem : {phone.certificate + phone.key, phone.key + phone.certificate,
                                   "Phone 1\n" + phone.certificate + authority.certificate() + "\n" + phone.key}) {
        install(pem);
        EXPECT_EQ(reload(), Log()) << pem;
        EXPECT_NE(security.deviceIdentity(), nullptr) << pem;
    }
}

TEST_F(DeviceIdentity, PresentsTheWholeChain) {
    const zav::DeviceIdentity identity(phone.certificate + authority.certificate() + phone.key);
    const std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> tls(SSL_CTX_new(TLS_client_method()), &SSL_CTX_free);
    ASSERT_TRUE(identity.useIn(tls.get()));
    EXPECT_EQ(SSL_CTX_check_private_key(tls.get()), 1);
    STACK_OF(X509)* chain = nullptr;
    SSL_CTX_get0_chain_certs(tls.get(), &chain);
    EXPECT_EQ(sk_X509_num(chain), 1);
}

TEST_F(DeviceIdentity, KeepsTheObjectUntilTheContentChanges) {
    expectGoodFileWorks();
    const auto before = security.deviceIdentity();
    install("# the same\n" + phone.pem());
    EXPECT_EQ(reload(), Log());
    EXPECT_EQ(security.deviceIdentity(), before);
    install(authority.issue("phone-1").pem());
    EXPECT_EQ(reload(), Log());
    EXPECT_NE(security.deviceIdentity(), before);
}

TEST_F(DeviceIdentity, MissingPartsAreNamed) {
    expectRefused("", path + " has no certificate");
    expectRefused("not PEM", path + " has no certificate");
    expectRefused(phone.key, path + " has no certificate");
    expectRefused(phone.certificate, path + " has no private key");
}

TEST_F(DeviceIdentity, DamageIsNamed) {
    expectRefused(phone.pem() + "-----BEGIN CERTIFICATE-----\nbm90IG9uZQ==\n-----END CERTIFICATE-----\n",
                  path + " has a damaged certificate or key");
    expectRefused(phone.certificate.substr(0, phone.certificate.size() / 2),
                  path + " has a damaged certificate or key");
    expectRefused(phone.certificate + "-----BEGIN PRIVATE KEY-----\nbm90IG9uZQ==\n-----END PRIVATE KEY-----\n",
                  path + " has a damaged private key");
}

TEST_F(DeviceIdentity, EncryptedKeyIsNamed) {
    expectRefused(phone.certificate + encryptedKey(),
                  path + " has an encrypted private key, for which there is no pass phrase");
}

TEST_F(DeviceIdentity, KeyOfAnotherCertificateIsNamed) {
    const std::string reason = path + " has a private key that does not belong to its first certificate";
    expectRefused(phone.certificate + authority.issue("phone-2").key, reason);
    expectRefused(authority.certificate() + phone.pem(), reason);
}

TEST_F(DeviceIdentity, DatesAreNamed) {
    const auto refusal = [this](Hours begin, Hours end) {
        install(authority.issue("phone-1", begin, end).pem());
        const Log log = reload();
        return log.size() == 1 ? log.front().text : "";
    };
    const std::string refused = "Device certificate not used: " + path;
    EXPECT_EQ(refusal(Hours(-48), Hours(-24)).rfind(refused + " expired on 20", 0), 0U);
    EXPECT_EQ(security.deviceIdentity(), nullptr);
    EXPECT_EQ(refusal(Hours(24), Hours(48)).rfind(refused + " is not valid before 20", 0), 0U);
    EXPECT_EQ(security.deviceIdentity(), nullptr);
    expectGoodFileWorks();
}

TEST_F(DeviceIdentity, ExpiryBetweenTwoReloadsIsNoticed) {
    expectGoodFileWorks();
    install(authority.issue("phone-1", Hours(-48), Hours(-24)).pem());
    EXPECT_EQ(reload().size(), 1U);
    EXPECT_EQ(security.deviceIdentity(), nullptr) << "the earlier certificate must not be used";
}

TEST_F(DeviceIdentity, FileThatCannotBeReadIsNamed) {
    expectRefused(std::string((1U << 20U) + 1, 'x'), "Cannot read " + path + ": too long");
    std::filesystem::remove(path);
    std::filesystem::create_directory(path);
    EXPECT_EQ(reload(), warned("Device certificate not used: Cannot read " + path + ": not a regular file"));
    std::filesystem::remove(path);
    std::filesystem::create_symlink("/missing", path);
    EXPECT_EQ(reload(), Log());
    std::filesystem::remove(path);
    expectGoodFileWorks();
}

TEST_F(DeviceIdentity, FileOpenToEveryUserIsUsedWithAWarning) {
    for (const unsigned mode : {0644U, 0602U}) {
        install(phone.pem(), perms(mode));
        EXPECT_EQ(reload(), warned("Device certificate: every user can read or replace the private key in " + path));
        EXPECT_NE(security.deviceIdentity(), nullptr);
    }
    for (const unsigned mode : {0600U, 0640U, 0660U}) {
        install(phone.pem(), perms(mode));
        EXPECT_EQ(reload(), Log()) << std::oct << mode;
    }
}

}  // namespace
