/*
 * Swaps the console processor's three streams for temporary files while an object lives, and reads
 * back the output and error text on request.
 */
#include "support/console_capture.h"

#include "qel/vekerror.h"

namespace {
std::string readAll(FILE* f) {
    std::fflush(f);
    // The write position doubles as the text length; restoring it afterwards lets later output
    // append.
    long pos = std::ftell(f);
    std::rewind(f);
    std::string s(static_cast<std::size_t>(pos), '\0');
    std::size_t got = std::fread(s.data(), 1, s.size(), f);
    s.resize(got);
    std::fseek(f, pos, SEEK_SET);
    return s;
}
}  // namespace

ConsoleCapture::ConsoleCapture(const std::string& input)
    : in_(std::tmpfile()), out_(std::tmpfile()), err_(std::tmpfile()) {
    std::fwrite(input.data(), 1, input.size(), in_);
    std::rewind(in_);
    vkSetConsoleStreams(in_, out_, err_);
}

ConsoleCapture::~ConsoleCapture() {
    // Detaching comes first, since the files are closed next.
    vkSetConsoleStreams(nullptr, nullptr, nullptr);
    std::fclose(in_);
    std::fclose(out_);
    std::fclose(err_);
}

std::string ConsoleCapture::out() const { return readAll(out_); }
std::string ConsoleCapture::err() const { return readAll(err_); }
