/*
 * Runs an FTP control session for a connection: it reads a command line, logs it, acts on the
 * in-memory files and replies. PASV opens the data listener that RETR, NLST and STOR accept from,
 * so it has to come before them. An upload is received on a second thread while the control loop
 * goes on answering. Test code, sessions and upload threads share the file map and the command log
 * under mutex_, while a lock local to the session keeps the two threads' replies apart.
 */
#include "support/fake_ftp_server.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

// server_ is the last member, so it is built after the settings, lock and containers its callback
// uses, and destroyed before them.
FakeFtpServer::FakeFtpServer(Settings settings)
    : settings_(std::move(settings)), server_([this](LoopbackConnection& c) { session(c); }) {}

void FakeFtpServer::putFile(const std::string& path, const std::string& content) {
    std::lock_guard<std::mutex> lock(mutex_);
    files_[path] = content;
}

bool FakeFtpServer::hasFile(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    return files_.count(path) != 0;
}

std::string FakeFtpServer::file(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = files_.find(path);
    return it == files_.end() ? std::string() : it->second;
}

std::vector<std::string> FakeFtpServer::commands() {
    std::lock_guard<std::mutex> lock(mutex_);
    return commands_;
}

bool FakeFtpServer::received(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::find(commands_.begin(), commands_.end(), line) != commands_.end();
}

void FakeFtpServer::session(LoopbackConnection& c) {
    int dataListener = -1;
    std::string renameFrom;
    std::mutex sendMutex;
    auto send = [&c, &sendMutex](const std::string& text) {
        std::lock_guard<std::mutex> lock(sendMutex);
        c.send(text);
    };
    std::thread upload;
    c.send(settings_.greeting);
    for (;;) {
        std::string line = c.readLine();
        // Tested before the line end is stripped, so a bare line end isn't taken for the end of
        // the session.
        if (line.empty()) break;
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        {
            // Logged before the reply goes out, so a test that has its answer can already find the
            // line through received().
            std::lock_guard<std::mutex> lock(mutex_);
            commands_.push_back(line);
        }
        std::string verb = line.substr(0, line.find(' '));
        std::string arg = line.find(' ') == std::string::npos ? "" : line.substr(line.find(' ') + 1);

        if (verb == "USER") {
            send("331 password please\r\n");
        } else if (verb == "PASS") {
            send("230 logged in\r\n");
        } else if (verb == "PASV") {
            if (dataListener >= 0) close(dataListener);
            uint16_t port = 0;
            dataListener = listenOnLoopback(port);
            // The port travels as two decimal bytes: 50000 becomes 195,80, since 195 * 256 + 80 =
            // 50000.
            send("227 Entering Passive Mode (" + settings_.pasvAddress + "," +
                   std::to_string(port / 256) + "," + std::to_string(port % 256) + ").\r\n");
        } else if (verb == "TYPE") {
            send("200 type set\r\n");
        } else if (verb == "RETR" || verb == "NLST") {
            std::string content;
            bool found = true;
            if (verb == "RETR") {
                std::lock_guard<std::mutex> lock(mutex_);
                auto it = files_.find(arg);
                found = it != files_.end();
                if (found) content = it->second;
            } else {
                std::lock_guard<std::mutex> lock(mutex_);
                for (auto& [name, body] : files_) {
                    // The slash keeps the match to whole directory names: with arg "dir", "dir/a"
                    // is listed and "dirt/a" is not.
                    if (arg.empty() || name.compare(0, arg.size() + 1, arg + "/") == 0) content += name + "\r\n";
                }
            }
            // Accept even when the file is missing, as the client may have connected already.
            int data = acceptWithin(dataListener, 5000);
            if (!found) {
                send("550 " + arg + ": not found\r\n");
            } else {
                std::string opening = "150 opening data connection\r\n";
                // Here both replies go out in one send ahead of the content; otherwise the final
                // reply follows the data.
                if (settings_.finalWith150) opening += settings_.retrFinal;
                send(opening);
                if (data >= 0) {
                    LoopbackConnection d(data);
                    d.send(content);
                }
                if (!settings_.finalWith150) {
                    if (data >= 0) close(data);
                    data = -1;
                    send(settings_.retrFinal);
                }
            }
            if (data >= 0) close(data);
        } else if (verb == "STOR") {
            // The upload runs beside the control connection, which goes on
            // answering (an ALLO during the transfer, say).
            int data = acceptWithin(dataListener, 5000);
            send("150 ready for data\r\n");
            // Assigning to a thread that is still joinable would terminate the program, so an
            // earlier upload is finished first.
            if (upload.joinable()) upload.join();
            upload = std::thread([this, data, arg, &send] {
                std::string content;
                if (data >= 0) {
                    LoopbackConnection d(data);
                    content = d.readAll();
                    close(data);
                }
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    files_[arg] = content;
                }
                // Sent after the content is stored, so a client that has this reply finds the
                // file; a failure text in storFinal doesn't undo the store.
                send(settings_.storFinal);
            });
        } else if (verb == "ALLO") {
            send(settings_.alloReply);
        } else if (verb == "DELE") {
            std::lock_guard<std::mutex> lock(mutex_);
            if (files_.erase(arg)) {
                send("250 deleted\r\n");
            } else {
                send("550 " + arg + ": not found\r\n");
            }
        } else if (verb == "RNFR") {
            renameFrom = arg;
            // hasFile locks mutex_ itself, so it must not be held here.
            send(hasFile(arg) ? "350 ready for RNTO\r\n" : "550 " + arg + ": not found\r\n");
        } else if (verb == "RNTO") {
            std::lock_guard<std::mutex> lock(mutex_);
            auto it = files_.find(renameFrom);
            // Also reached when RNFR named a missing file, since the name is remembered either
            // way.
            if (it == files_.end()) {
                send("503 RNFR first\r\n");
            } else {
                files_[arg] = it->second;
                files_.erase(renameFrom);
                send("250 renamed\r\n");
            }
        } else if (verb == "STAT") {
            if (hasFile(arg)) {
                send("211-status of " + arg + ":\r\n " + arg + "\r\n211 End of status\r\n");
            } else {
                send("550 " + arg + ": not found\r\n");
            }
        } else if (verb == "QUIT") {
            send("221 bye\r\n");
            break;
        } else {
            send("502 not implemented\r\n");
        }
    }
    // The upload thread uses send, sendMutex and c by reference, so it has to end before they go.
    if (upload.joinable()) upload.join();
    if (dataListener >= 0) close(dataListener);
}
