// A directory of its own for one test, made with mkdtemp under $TMPDIR (or
// /tmp) and removed with everything in it when the test ends.
#ifndef QEL_TESTS_SUPPORT_SCRATCH_DIR_H
#define QEL_TESTS_SUPPORT_SCRATCH_DIR_H

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

class ScratchDir {
public:
    ScratchDir() {
        const char* base = std::getenv("TMPDIR");
        std::string tmpl = std::string(base && *base ? base : "/tmp") + "/qelfiles.XXXXXX";
        if (::mkdtemp(tmpl.data())) path_ = tmpl;
    }
    ~ScratchDir() {
        std::error_code ec;
        if (!path_.empty()) {
            // Give back write permission that a test may have taken away.
            std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
            std::filesystem::remove_all(path_, ec);
        }
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

    // Writes a file with the given bytes; returns its full name.
    std::string put(const std::string& name, const std::string& bytes) const {
        std::string full = file(name);
        std::ofstream out(full, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return full;
    }
    static std::string contents(const std::string& full) {
        std::ifstream in(full, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    static bool present(const std::string& full) {
        struct stat st;
        return ::lstat(full.c_str(), &st) == 0;
    }

private:
    std::string path_;
};

#endif
