// Points the console processor at temporary files for one test: answers fed
// as standard input, standard output and standard error captured as text.
#ifndef QEL_TESTS_SUPPORT_CONSOLE_CAPTURE_H
#define QEL_TESTS_SUPPORT_CONSOLE_CAPTURE_H

#include <cstdio>
#include <string>

class ConsoleCapture {
public:
    explicit ConsoleCapture(const std::string& input = "");
    ~ConsoleCapture();
    ConsoleCapture(const ConsoleCapture&) = delete;
    ConsoleCapture& operator=(const ConsoleCapture&) = delete;

    std::string out() const;  // what was written to standard output
    std::string err() const;  // what was written to standard error

private:
    FILE* in_;
    FILE* out_;
    FILE* err_;
};

#endif
