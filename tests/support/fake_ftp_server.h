// FakeFtpServer: a small FTP server on 127.0.0.1 for the FTP file tests.
// It keeps files in memory, logs every command line it receives, opens a
// passive data listener on an ephemeral port for each PASV, and answers
// as its settings say (so a test can make an upload fail at the end).
#ifndef QEL_TESTS_SUPPORT_FAKE_FTP_SERVER_H
#define QEL_TESTS_SUPPORT_FAKE_FTP_SERVER_H

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "support/loopback_server.h"

class FakeFtpServer {
public:
    struct Settings {
        std::string greeting = "220 fake ftp ready\r\n";
        // The address the 227 reply names; the client must ignore it.
        std::string pasvAddress = "127,0,0,1";
        std::string storFinal = "226 Transfer complete\r\n";
        std::string retrFinal = "226 Transfer complete\r\n";
        std::string alloReply = "200 ALLO ok\r\n";
        // Whether the reply after a transfer is sent together with the 150
        // before any data (as one piece), to test reply framing.
        bool finalWith150 = false;
    };

    explicit FakeFtpServer(Settings settings);
    FakeFtpServer() : FakeFtpServer(Settings()) {}

    uint16_t port() const { return server_.port(); }
    std::string portText() const { return server_.portText(); }
    int sessions() const { return server_.connections(); }

    void putFile(const std::string& path, const std::string& content);
    bool hasFile(const std::string& path);
    std::string file(const std::string& path);
    // Every command line received, without its line end, in order.
    std::vector<std::string> commands();
    bool received(const std::string& line);

private:
    void session(LoopbackConnection& c);

    Settings settings_;
    std::mutex mutex_;
    std::map<std::string, std::string> files_;
    std::vector<std::string> commands_;
    LoopbackServer server_;
};

#endif
