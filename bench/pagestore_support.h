// A page store of its own for a benchmark: a file in a new temporary
// directory, the size classes the library's stores use, removed with the
// directory at the end.
#ifndef QEL_BENCH_PAGESTORE_SUPPORT_H
#define QEL_BENCH_PAGESTORE_SUPPORT_H

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "storage/pagemanager.h"

namespace qelbench {

class PageStore {
public:
    PageStore() : dir_(tempDir()), name_(dir_ + "/bench.pag") {
        static const uint32_t kClasses[15] = {16,    32,    64,    128,    256,     512,     1024,   2048,
                                              4096,  8192,  16384, 32768,  524288,  1048576, 8388608};
        pm_ = new QelPageManager(name_.c_str(), kClasses, 15, 20, 0, 512, 5, 0);
    }
    ~PageStore() {
        delete pm_;
        std::error_code ec;
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
    }
    PageStore(const PageStore&) = delete;
    PageStore& operator=(const PageStore&) = delete;
    QelPageManager& pm() { return *pm_; }
    const std::string& name() const { return name_; }
    bool ok() const { return !dir_.empty() && pm_->ctError() == nullptr; }

private:
    static std::string tempDir() {
        std::string t = (std::filesystem::temp_directory_path() / "qelbench-XXXXXX").string();
        return ::mkdtemp(t.data()) ? t : std::string();
    }
    std::string dir_, name_;
    QelPageManager* pm_;
};

}  // namespace qelbench

#endif
