#include "framework/server/application.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/exception.h"
#include "framework/server/interface_device.h"
#include "framework/server/start_kontext.h"
#include "tests/framework/server/loopback_client.h"

namespace {

using namespace std::chrono_literals;
using zorbel::test::HttpAnswer;
using zorbel::test::LoopbackClient;
namespace fs = std::filesystem;

// Answers every GET with its own name.
class NamedKontext : public RZHTMLStartKontext {
  public:
    NamedKontext(RZLyraxApplication* server, std::string name_)
        : RZHTMLStartKontext(server->GetScheduler(), 7), label(std::move(name_)) {}
    void _HTMLGetIN(RZHTMLinHeader&, RZHTMLoutHeader& response) override {
        zorbel::HandlerFrame frame(response);
        response.SetBodyAndFinish("context " + label);
    }
    void _HTMLPostIN(RZHTMLinHeader& request, RZHTMLoutHeader& response) override {
        zorbel::HandlerFrame frame(response);
        response.SetBodyAndFinish("posted " + std::to_string(request.GetBody(0).Size()));
    }
    std::string label;
};

// The default context: a start context serving the files under "startpath".
std::shared_ptr<RZHTMLStartKontext> ServeStartPath(RZLyraxApplication* server,
                                                   std::map<std::string, std::string>* settings,
                                                   RZKontextFactory) {
    auto context = std::make_shared<RZHTMLStartKontext>(server->GetScheduler(), 0);
    context->SetStartPath(settings->at("startpath"));
    return context;
}

// A self-signed certificate for localhost and its key, made with the OpenSSL API.
bool MakeCertificate(const std::string& certificatePath, const std::string& keyPath) {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* certificate = X509_new();
    bool ok = key && certificate;
    if (ok) {
        X509_set_version(certificate, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
        X509_gmtime_adj(X509_getm_notBefore(certificate), 0);
        X509_gmtime_adj(X509_getm_notAfter(certificate), 3600);
        X509_set_pubkey(certificate, key);
        X509_NAME* name = X509_get_subject_name(certificate);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
        X509_set_issuer_name(certificate, name);
        ok = X509_sign(certificate, key, EVP_sha256()) > 0;
    }
    if (ok) {
        FILE* out = std::fopen(certificatePath.c_str(), "w");
        ok = out && PEM_write_X509(out, certificate) == 1;
        if (out) std::fclose(out);
        out = std::fopen(keyPath.c_str(), "w");
        ok =
            ok && out && PEM_write_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
        if (out) std::fclose(out);
    }
    X509_free(certificate);
    EVP_PKEY_free(key);
    return ok;
}

// A blocking TLS client on 127.0.0.1 that trusts any certificate.
class TlsClient {
  public:
    TlsClient(std::int32_t port, int maxVersion = 0) {
        context = SSL_CTX_new(TLS_client_method());
        if (maxVersion != 0) {
            // Let the client really offer the old protocol, so the server refuses it.
            SSL_CTX_set_security_level(context, 0);
            SSL_CTX_set_min_proto_version(context, TLS1_VERSION);
            SSL_CTX_set_max_proto_version(context, maxVersion);
        }
        handle = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        timeval limit{10, 0};
        setsockopt(handle, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        setsockopt(handle, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(handle, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return;
        ssl = SSL_new(context);
        SSL_set_fd(ssl, handle);
        connected = SSL_connect(ssl) == 1;
    }
    ~TlsClient() {
        if (ssl) SSL_free(ssl);
        if (handle >= 0) ::close(handle);
        SSL_CTX_free(context);
    }
    bool Connected() const { return connected; }

    HttpAnswer Exchange(const std::string& request) {
        HttpAnswer answer;
        std::size_t offset = 0;
        while (offset < request.size()) {
            int n =
                SSL_write(ssl, request.data() + offset, static_cast<int>(request.size() - offset));
            if (n <= 0) return answer;
            offset += static_cast<std::size_t>(n);
        }
        std::string received;
        char buffer[16384];
        for (int i = 0; i < 10000; ++i) {
            std::size_t end = received.find("\r\n\r\n");
            if (end != std::string::npos) {
                answer.head = received.substr(0, end + 2);
                std::size_t length =
                    std::strtoull(answer.Field("Content-Length").c_str(), nullptr, 10);
                if (received.size() >= end + 4 + length) {
                    answer.status = std::atoi(answer.head.c_str() + 9);
                    answer.body = received.substr(end + 4, length);
                    return answer;
                }
            }
            int n = SSL_read(ssl, buffer, sizeof buffer);
            if (n <= 0) return answer;
            received.append(buffer, static_cast<std::size_t>(n));
        }
        return answer;
    }

  private:
    SSL_CTX* context = nullptr;
    SSL* ssl = nullptr;
    int handle = -1;
    bool connected = false;
};

class ServerFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        folder = fs::temp_directory_path() /
                 ("zorbel_app_" + std::to_string(::getpid()) + "_" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(folder / "bin");
        fs::create_directories(folder / "root");
        // The browser is never opened: a stand-in xdg-open comes first on PATH.
        {
            std::ofstream stub(folder / "bin" / "xdg-open");
            stub << "#!/bin/sh\nexit 0\n";
        }
        fs::permissions(folder / "bin" / "xdg-open", fs::perms::owner_all);
        savedPath = std::getenv("PATH") ? std::getenv("PATH") : "";
        ::setenv("PATH", ((folder / "bin").string() + ":" + savedPath).c_str(), 1);
        std::ofstream(folder / "root" / "page.html") << "<p>static page</p>";
    }
    void TearDown() override {
        StopServer();
        ::setenv("PATH", savedPath.c_str(), 1);
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }

    // Starts the application with a plain interface (and a TLS one when asked) on
    // ports the system chooses; false when an interface did not bind in time.
    bool StartServer(bool tls = false, std::map<std::string, std::string> tlsOptions = {}) {
        std::vector<RZLyraxInterfaceDescriptor> interfaces;
        interfaces.emplace_back("127.0.0.1", 0, RZ_PROTOCOL_HTTP);
        if (tls) interfaces.emplace_back("127.0.0.1", 0, RZ_PROTOCOL_HTTPS, tlsOptions);
        application = std::make_unique<RZLyraxApplication>(
            nullptr, std::move(interfaces), nullptr,
            std::map<std::string, std::string>{{"startpath", (folder / "root").string()}},
            ServeStartPath);
        application->StartInterfaces();
        for (int i = 0; i < 500; ++i) {
            port = application->BoundPort(0);
            tlsPort = application->BoundPort(1);
            if (port != 0 && (!tls || tlsPort != 0)) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
    // Destroys the application; returns how long that took.
    std::chrono::steady_clock::duration StopServer() {
        const auto started = std::chrono::steady_clock::now();
        application.reset();
        return std::chrono::steady_clock::now() - started;
    }
    std::string Get(const std::string& target, const std::string& host = "127.0.0.1") {
        return "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n";
    }

    fs::path folder;
    std::string savedPath;
    std::unique_ptr<RZLyraxApplication> application;
    std::int32_t port = 0;
    std::int32_t tlsPort = 0;
};

TEST_F(ServerFixture, RoutesByContextIdAndToTheDefaultContext) {
    ASSERT_TRUE(StartServer());
    auto named = std::make_shared<NamedKontext>(application.get(), "alpha");
    application->RegisterContext({{"lyraxidalpha", 0}}, named);
    LoopbackClient client(port);
    ASSERT_TRUE(client.Send(Get("/page?lyraxid=lyraxidalpha")));
    EXPECT_EQ(client.Read().body, "context alpha");
    ASSERT_TRUE(client.Send(Get("/page.html?lyraxid=unknownid")));
    HttpAnswer fallback = client.Read();
    EXPECT_EQ(fallback.status, 200);
    EXPECT_EQ(fallback.body, "<p>static page</p>");
    EXPECT_NE(application->FindContext(RZ_DEFAULT_CONTEXT_NAME), nullptr);
}

TEST_F(ServerFixture, OnlyLoopbackHostsAreServed) {
    ASSERT_TRUE(StartServer());
    const std::string p = std::to_string(port);
    struct {
        std::string host;
        int status;
    } cases[] = {
        {"127.0.0.1", 200},         {"127.0.0.1:" + p, 200}, {"localhost:" + p, 200},
        {"LOCALHOST", 200},         {"[::1]:" + p, 200},     {"evil.example", 403},
        {"evil.example:" + p, 403}, {"127.0.0.1:1", 403},    {"127.0.0.1.evil", 403},
    };
    LoopbackClient client(port);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        ASSERT_TRUE(client.Send(Get("/page.html", c.host)));
        EXPECT_EQ(client.Read().status, c.status);
    }
    ASSERT_TRUE(client.Send("GET /page.html HTTP/1.1\r\n\r\n"));
    EXPECT_EQ(client.Read().status, 200);
}

TEST_F(ServerFixture, ConnectionsBeyondTheCapAreClosed) {
    ASSERT_TRUE(StartServer());
    std::vector<std::unique_ptr<LoopbackClient>> clients;
    for (int i = 0; i < kRZMaxConnections + 88; ++i) {
        clients.push_back(std::make_unique<LoopbackClient>(port));
        ASSERT_TRUE(clients.back()->Connected());
        // The listen queue is short (16): a connect beyond it waits a second for
        // the kernel to try again, so keep the server's accepting in step.
        for (int wait = 0;
             wait < 400 && application->OpenConnections() < std::min(i, kRZMaxConnections) - 8;
             ++wait)
            std::this_thread::sleep_for(5ms);
    }
    int served = 0;
    int closed = 0;
    for (auto& client : clients) {
        if (client->Send(Get("/page.html")) && client->Read(5000).status == 200)
            ++served;
        else
            ++closed;
    }
    EXPECT_EQ(served, kRZMaxConnections);
    EXPECT_EQ(closed, 88);
    clients.clear();
    for (int i = 0; i < 500 && application->OpenConnections() > 0; ++i)
        std::this_thread::sleep_for(10ms);
    LoopbackClient later(port);
    ASSERT_TRUE(later.Send(Get("/page.html")));
    EXPECT_EQ(later.Read().status, 200);
}

TEST_F(ServerFixture, HttpsServesGetAndLargePostAndRefusesOldProtocols) {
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
        const std::string body = "lyraxid=secureid&text=" + std::string(100 * 1024, 'x');
        HttpAnswer posted = client.Exchange(
            "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\n"
            "Content-Type: application/x-www-form-urlencoded\r\n"
            "Content-Length: " +
            std::to_string(body.size()) + "\r\n\r\n" + body);
        EXPECT_EQ(posted.body, "posted " + std::to_string(body.size() + 1));
    }
    TlsClient old(tlsPort, TLS1_1_VERSION);
    EXPECT_FALSE(old.Connected());
    LoopbackClient plain(port);
    ASSERT_TRUE(plain.Send(Get("/page.html")));
    EXPECT_EQ(plain.Read().status, 200);
}

TEST_F(ServerFixture, MismatchedKeyPairLeavesOnlyHttp) {
    const std::string certificate = (folder / "cert.pem").string();
    const std::string key = (folder / "key.pem").string();
    const std::string otherKey = (folder / "other.pem").string();
    ASSERT_TRUE(MakeCertificate(certificate, key));
    ASSERT_TRUE(MakeCertificate((folder / "other_cert.pem").string(), otherKey));
    EXPECT_THROW(
        RZLyraxInterfaceDeviceHTTPS2(
            "127.0.0.1", 0, {{"cacertificate", certificate}, {"privatekey", otherKey}}, nullptr),
        RZException_SSL);
    try {
        RZLyraxInterfaceDeviceHTTPS2 device("127.0.0.1", 0, {{"cacertificate", certificate}},
                                            nullptr);
        ADD_FAILURE();
    } catch (const RZException_SSL& e) {
        EXPECT_EQ(std::string(e.what()), "(SSL) can't find ca certificate and/or private key");
    }
}

TEST_F(ServerFixture, ShutdownEndsInTimeWhateverClientsDo) {
    const std::string certificate = (folder / "cert.pem").string();
    const std::string key = (folder / "key.pem").string();
    ASSERT_TRUE(MakeCertificate(certificate, key));
    ASSERT_TRUE(StartServer(true, {{"cacertificate", certificate}, {"privatekey", key}}));
    LoopbackClient idle(port);
    ASSERT_TRUE(idle.Send(Get("/page.html")));
    EXPECT_EQ(idle.Read().status, 200);
    LoopbackClient halfHead(port);
    ASSERT_TRUE(halfHead.Send("GET /page.html HTTP/1.1\r\nHost: 12"));
    LoopbackClient stuckInHandshake(tlsPort);
    ASSERT_TRUE(stuckInHandshake.Send("\x16\x03\x01"));
    std::this_thread::sleep_for(200ms);
    EXPECT_LT(StopServer(), 10s);
}

}  // namespace
