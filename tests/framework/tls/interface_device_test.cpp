// The HTTPS interface end to end: the application serving a TLS interface made
// by the TLS device maker, beside its plain one.
#include "framework/tls/interface_device.h"

#include <arpa/inet.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "core/exception.h"
#include "tests/framework/server/loopback_client.h"
#include "tests/framework/server/server_fixture.h"

namespace {

using namespace std::chrono_literals;
using zorbel::test::HttpAnswer;
using zorbel::test::LoopbackClient;
using zorbel::test::NamedKontext;

// A self-signed certificate for localhost and its key (EC P-256, or RSA 2048 as
// the README's openssl command makes), made with the OpenSSL API.
bool MakeCertificate(const std::string& certificatePath, const std::string& keyPath,
                     bool rsa = false) {
    // Either allocation can fail; ok then stays false, the signing and writing steps are skipped,
    // and the frees at the end still run, which OpenSSL accepts on null pointers.
    EVP_PKEY* key = rsa ? EVP_RSA_gen(2048) : EVP_EC_gen("P-256");
    X509* certificate = X509_new();
    bool ok = key && certificate;
    if (ok) {
        // Version value 2 encodes an X.509 v3 certificate, and the validity runs from now to 3600
        // seconds later.
        X509_set_version(certificate, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
        X509_gmtime_adj(X509_getm_notBefore(certificate), 0);
        X509_gmtime_adj(X509_getm_notAfter(certificate), 3600);
        X509_set_pubkey(certificate, key);
        X509_NAME* name = X509_get_subject_name(certificate);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
        // Issuer and subject are the same name and the certificate is signed with its own key,
        // which makes it self-signed; X509_sign returns the signature size, so any value above
        // zero is success.
        X509_set_issuer_name(certificate, name);
        ok = X509_sign(certificate, key, EVP_sha256()) > 0;
    }
    if (ok) {
        // Both files are opened with "w", so an earlier pair in the same folder is replaced; ok
        // turns false if either open or write fails.
        FILE* out = std::fopen(certificatePath.c_str(), "w");
        ok = out && PEM_write_X509(out, certificate) == 1;
        if (out) std::fclose(out);
        out = std::fopen(keyPath.c_str(), "w");
        // With no cipher and no passphrase, the private key is written unencrypted and loads
        // without a password.
        ok =
            ok && out && PEM_write_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
        if (out) std::fclose(out);
    }
    X509_free(certificate);
    EVP_PKEY_free(key);
    return ok;
}

// A blocking TLS client on 127.0.0.1 that trusts any certificate. With a
// maximum version it offers that version (and older ones) and, when given, only
// the TLS 1.2 suites named.
class TlsClient {
  public:
    // With maxVersion 0 the library's default version range is kept; tls12Ciphers sets only the
    // suite list for TLS 1.2 and older, since OpenSSL configures TLS 1.3 suites separately.
    TlsClient(std::int32_t port, int maxVersion = 0, const char* tls12Ciphers = nullptr) {
        context = SSL_CTX_new(TLS_client_method());
        if (maxVersion != 0) {
            // Let the client really offer the old protocol, so the server refuses it.
            SSL_CTX_set_security_level(context, 0);
            // The range runs from TLS 1.0 up to maxVersion; for example TLS1_1_VERSION makes the
            // client offer only 1.0 and 1.1.
            SSL_CTX_set_min_proto_version(context, TLS1_VERSION);
            SSL_CTX_set_max_proto_version(context, maxVersion);
        }
        if (tls12Ciphers) SSL_CTX_set_cipher_list(context, tls12Ciphers);
        handle = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Ten-second send and receive limits make a silent server end the blocking calls with an
        // error instead of hanging the test.
        timeval limit{10, 0};
        setsockopt(handle, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        setsockopt(handle, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // When the TCP connect fails, ssl stays null and connected stays false, so Cipher answers
        // "".
        if (::connect(handle, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return;
        ssl = SSL_new(context);
        SSL_set_fd(ssl, handle);
        // SSL_connect returns 1 only for a finished handshake, so a server refusing the offered
        // version or every offered suite leaves connected false.
        connected = Retried([this] { return SSL_connect(ssl); }) == 1;
    }
    // The suite agreed on, or "" without a connection.
    std::string Cipher() const { return ssl && connected ? SSL_get_cipher_name(ssl) : ""; }
    // The SSL object goes first, then the socket it was bound to, and the context it was made from
    // goes last.
    ~TlsClient() {
        if (ssl) SSL_free(ssl);
        if (handle >= 0) ::close(handle);
        SSL_CTX_free(context);
    }
    bool Connected() const { return connected; }

    // Sends the whole request, advancing by the byte count each SSL_write reports, then reads
    // until a full answer has arrived; a failed write or read returns the answer with only what
    // was filled so far.
    HttpAnswer Exchange(const std::string& request) {
        HttpAnswer answer;
        std::size_t offset = 0;
        while (offset < request.size()) {
            int n = Retried([&] {
                return SSL_write(ssl, request.data() + offset,
                                 static_cast<int>(request.size() - offset));
            });
            if (n <= 0) return answer;
            offset += static_cast<std::size_t>(n);
        }
        std::string received;
        char buffer[16384];
        for (int i = 0; i < 10000; ++i) {
            std::size_t end = received.find("\r\n\r\n");
            if (end != std::string::npos) {
                // The head keeps the CRLF ending its last field but not the blank line; the body
                // is complete once Content-Length bytes follow the four-byte separator, e.g.
                // separator at 40 and length 14 needs 58 received bytes.
                answer.head = received.substr(0, end + 2);
                std::size_t length =
                    std::strtoull(answer.Field("Content-Length").c_str(), nullptr, 10);
                if (received.size() >= end + 4 + length) {
                    // The status is read from offset 9, just past "HTTP/1.1 ", so "HTTP/1.1 200
                    // OK" gives 200.
                    answer.status = std::atoi(answer.head.c_str() + 9);
                    answer.body = received.substr(end + 4, length);
                    return answer;
                }
            }
            int n = Retried([&] { return SSL_read(ssl, buffer, sizeof buffer); });
            if (n <= 0) return answer;
            received.append(buffer, static_cast<std::size_t>(n));
        }
        return answer;
    }

  private:
    // A blocking call that a signal cut short (EINTR) is made again.
    template <typename Call>
    int Retried(Call call) {
        // A positive result returns at once; a call is repeated only when OpenSSL wants more I/O
        // and errno shows an interrupted system call, any other outcome is returned as is, and 100
        // interrupted tries give -1.
        for (int i = 0; i < 100; ++i) {
            const int result = call();
            if (result > 0) return result;
            const int error = SSL_get_error(ssl, result);
            if ((error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) || errno != EINTR)
                return result;
        }
        return -1;
    }

    SSL_CTX* context = nullptr;
    SSL* ssl = nullptr;
    int handle = -1;
    bool connected = false;
};

class TlsServer : public zorbel::test::ServerFixture {
  protected:
    // The HTTPS entry of the fixture's device makers is set here, before any test body calls
    // StartServer.
    TlsServer() { deviceMakers[RZ_PROTOCOL_HTTPS] = zorbel::MakeHttpsDevice; }
};

// The server gets the generated pair under the "cacertificate" and "privatekey" settings; tlsPort
// is its TLS interface and port its plain one.
TEST_F(TlsServer, HttpsServesGetAndLargePostAndRefusesOldProtocols) {
    const std::string certificate = (folder / "cert.pem").string();
    const std::string key = (folder / "key.pem").string();
    ASSERT_TRUE(MakeCertificate(certificate, key));
    ASSERT_TRUE(StartServer(true, {{"cacertificate", certificate}, {"privatekey", key}}));
    auto named = std::make_shared<NamedKontext>(application.get(), "secure");
    application->RegisterContext({{"secureid", 0}}, named);
    {
        TlsClient client(tlsPort);
        ASSERT_TRUE(client.Connected());
        EXPECT_EQ(client.Exchange(Get("/?lyraxid=secureid")).body, "context secure");
        // A body of over 100 KiB needs several TLS records, each carrying at most 16 KiB of data,
        // so the server must gather the POST across many reads.
        const std::string body = "lyraxid=secureid&text=" + std::string(100 * 1024, 'x');
        HttpAnswer posted = client.Exchange(
            "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\n"
            "Content-Type: application/x-www-form-urlencoded\r\n"
            "Content-Length: " +
            std::to_string(body.size()) + "\r\n\r\n" + body);
        EXPECT_EQ(posted.body, "posted " + std::to_string(body.size() + 1));
    }
    // A client capped at TLS 1.1 must fail its handshake, while the plain interface keeps serving
    // beside the TLS one.
    TlsClient old(tlsPort, TLS1_1_VERSION);
    EXPECT_FALSE(old.Connected());
    LoopbackClient plain(port);
    ASSERT_TRUE(plain.Send(Get("/page.html")));
    EXPECT_EQ(plain.Read().status, 200);
}

// On TLS 1.2 only ECDHE key exchange with GCM or ChaCha20-Poly1305 is agreed; CBC suites, static
// RSA key exchange and DHE are refused, and a list mixing a refused and an accepted suite settles
// on the accepted one.
TEST_F(TlsServer, Tls12ServesOnlyForwardSecretAeadSuites) {
    const struct {
        bool rsa;             // the server's key
        const char* offered;  // the client's only TLS 1.2 suites; null: TLS 1.3 as it comes
        const char* agreed;   // "" when the handshake must fail
    } cases[] = {
        {true, "AES128-SHA", ""},
        {true, "AES256-SHA256", ""},
        {true, "AES128-GCM-SHA256", ""},
        {true, "DHE-RSA-AES128-GCM-SHA256", ""},
        {true, "ECDHE-RSA-AES128-SHA", ""},
        {true, "ECDHE-RSA-AES256-SHA384", ""},
        {true, "ECDHE-RSA-AES128-GCM-SHA256", "ECDHE-RSA-AES128-GCM-SHA256"},
        {true, "ECDHE-RSA-AES256-GCM-SHA384", "ECDHE-RSA-AES256-GCM-SHA384"},
        {true, "ECDHE-RSA-CHACHA20-POLY1305", "ECDHE-RSA-CHACHA20-POLY1305"},
        {true, "AES128-SHA:ECDHE-RSA-AES128-GCM-SHA256", "ECDHE-RSA-AES128-GCM-SHA256"},
        {true, nullptr, "TLS_AES_256_GCM_SHA384"},
        {false, "ECDHE-ECDSA-AES128-SHA", ""},
        {false, "ECDHE-ECDSA-AES128-GCM-SHA256", "ECDHE-ECDSA-AES128-GCM-SHA256"},
        {false, "ECDHE-ECDSA-CHACHA20-POLY1305", "ECDHE-ECDSA-CHACHA20-POLY1305"},
    };
    // serving holds the key type of the running server and starts empty, so the first row always
    // starts one; the rows are grouped by key type, so the pair and server are remade only once
    // more, at the switch from RSA to EC.
    std::optional<bool> serving;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.rsa ? "RSA " : "EC ") + (c.offered ? c.offered : "TLS 1.3"));
        if (serving != c.rsa) {
            const std::string certificate = (folder / "cert.pem").string();
            const std::string key = (folder / "key.pem").string();
            ASSERT_TRUE(MakeCertificate(certificate, key, c.rsa));
            ASSERT_TRUE(StartServer(true, {{"cacertificate", certificate}, {"privatekey", key}}));
            serving = c.rsa;
        }
        // A row with suites caps the client at TLS 1.2 so that list alone decides; a null row
        // keeps the defaults and negotiates TLS 1.3.
        TlsClient client(tlsPort, c.offered ? TLS1_2_VERSION : 0, c.offered);
        // Cipher gives "" when the handshake failed, which is how a refused row is checked.
        EXPECT_EQ(client.Cipher(), c.agreed);
        if (client.Connected()) {
            EXPECT_EQ(client.Exchange(Get("/page.html")).status, 200);
        }
    }
}

// Every accepted socket sends each answer at once (TCP_NODELAY): a kept-alive
// client does not wait for its own delayed acknowledgement before the next.
TEST_F(TlsServer, AcceptedSocketsSendWithoutDelay) {
    const std::string certificate = (folder / "cert.pem").string();
    const std::string key = (folder / "key.pem").string();
    ASSERT_TRUE(MakeCertificate(certificate, key));
    const struct {
        const char* name;
        bool tls;
    } cases[] = {{"http", false}, {"https", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both devices bind to port 0, so the system picks a free port, read back through
        // BoundPort; the HTTPS device is held through the HTTP device type and accepted through
        // the same call.
        std::unique_ptr<RZLyraxInterfaceDeviceHTTP> device;
        if (c.tls)
            device = std::make_unique<RZLyraxInterfaceDeviceHTTPS2>(
                "127.0.0.1", 0,
                std::map<std::string, std::string>{{"cacertificate", certificate},
                                                   {"privatekey", key}},
                nullptr);
        else
            device = std::make_unique<RZLyraxInterfaceDeviceHTTP>("127.0.0.1", 0, nullptr);
        device->Bind();
        ASSERT_EQ(device->IsBound(), 1);
        LoopbackClient client(static_cast<std::uint32_t>(device->BoundPort()));
        ASSERT_TRUE(client.Connected());
        // A worker is expected because the client has already connected; its "protocol" peer entry
        // tells which device accepted it.
        std::shared_ptr<RZStandardWorkerObjectHTTP> worker = device->AcceptConnection(5000);
        ASSERT_TRUE(worker);
        EXPECT_EQ(worker->Peer().at("protocol"), c.name);
        const int handle = worker->Buffer().TakeSocket();
        ASSERT_GE(handle, 0);
        int noDelay = 0;
        socklen_t length = sizeof noDelay;
        // getsockopt stores a nonzero value when TCP_NODELAY is on; the test then closes the
        // descriptor itself.
        EXPECT_EQ(::getsockopt(handle, IPPROTO_TCP, TCP_NODELAY, &noDelay, &length), 0);
        EXPECT_NE(noDelay, 0);
        ::close(handle);
    }
}

// The certificate is paired with the key of a second, unrelated pair, so construction must throw
// RZException_SSL.
TEST_F(TlsServer, MismatchedKeyPairLeavesOnlyHttp) {
    const std::string certificate = (folder / "cert.pem").string();
    const std::string key = (folder / "key.pem").string();
    const std::string otherKey = (folder / "other.pem").string();
    ASSERT_TRUE(MakeCertificate(certificate, key));
    ASSERT_TRUE(MakeCertificate((folder / "other_cert.pem").string(), otherKey));
    EXPECT_THROW(
        RZLyraxInterfaceDeviceHTTPS2(
            "127.0.0.1", 0, {{"cacertificate", certificate}, {"privatekey", otherKey}}, nullptr),
        RZException_SSL);
    // A setting map without privatekey must also throw, with this exact message; ADD_FAILURE is
    // reached only if construction succeeds.
    try {
        RZLyraxInterfaceDeviceHTTPS2 device("127.0.0.1", 0, {{"cacertificate", certificate}},
                                            nullptr);
        ADD_FAILURE();
    } catch (const RZException_SSL& e) {
        EXPECT_EQ(std::string(e.what()), "(SSL) can't find ca certificate and/or private key");
    }
}

TEST_F(TlsServer, ShutdownEndsInTimeWhateverClientsDo) {
    const std::string certificate = (folder / "cert.pem").string();
    const std::string key = (folder / "key.pem").string();
    ASSERT_TRUE(MakeCertificate(certificate, key));
    ASSERT_TRUE(StartServer(true, {{"cacertificate", certificate}, {"privatekey", key}}));
    // Three clients that never finish: one kept alive after a complete answer, one stopped inside
    // a request head, and one on the TLS port that sent a few bytes and then nothing.
    LoopbackClient idle(port);
    ASSERT_TRUE(idle.Send(Get("/page.html")));
    EXPECT_EQ(idle.Read().status, 200);
    LoopbackClient halfHead(port);
    ASSERT_TRUE(halfHead.Send("GET /page.html HTTP/1.1\r\nHost: 12"));
    LoopbackClient stuckInHandshake(tlsPort);
    ASSERT_TRUE(stuckInHandshake.Send("\x16\x03\x01"));
    // The pause lets the server take up each connection before StopServer, whose returned duration
    // must stay under ten seconds.
    std::this_thread::sleep_for(200ms);
    EXPECT_LT(StopServer(), 10s);
}

}  // namespace
