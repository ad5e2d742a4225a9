// vkxc: makes the library directory from its readable source.
//
//   vkxc [--out DIR] [--table FILE.md] [--check-table FILE.md] SOURCE
//
// --out writes DIR/qel.vkx, DIR/err_msgs.qel and DIR/defaults.qel;
// --table writes the Markdown documentation of every text, and refuses an
// entry without a meaning line; --check-table fails when FILE.md differs
// from what --table would write (or when --table would refuse). Nothing is
// written when the source has an error; the error names its line, and the
// exit status is 1 (2 for a bad command line).
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "library_outputs.h"
#include "library_source.h"

namespace {

int usage() {
    std::cerr << "usage: vkxc [--out DIR] [--table FILE.md] [--check-table FILE.md] SOURCE\n";
    return 2;
}

bool readFile(const std::string& path, std::string* content) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream s;
    s << in.rdbuf();
    *content = s.str();
    return !in.bad();
}

// Through a temporary name, so that a failed write leaves no half file.
bool writeFile(const std::string& path, const std::string& content) {
    const std::string tmp = path + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out) return false;
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
        out.close();
        if (!out) {
            std::remove(tmp.c_str());
            return false;
        }
    }
    if (std::rename(tmp.c_str(), path.c_str()) != 0) {
        std::remove(tmp.c_str());
        return false;
    }
    return true;
}

std::string baseName(const std::string& path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

int main(int argc, char** argv) {
    std::string outDir, table, checkTable, sourcePath;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if ((a == "--out" || a == "--table" || a == "--check-table") && i + 1 < argc) {
            std::string& target = a == "--out" ? outDir : a == "--table" ? table : checkTable;
            target = argv[++i];
        } else if (!a.empty() && a[0] != '-' && sourcePath.empty()) {
            sourcePath = a;
        } else {
            return usage();
        }
    }
    if (sourcePath.empty() || (outDir.empty() && table.empty() && checkTable.empty())) return usage();

    std::string content;
    if (!readFile(sourcePath, &content)) {
        std::cerr << "vkxc: cannot read " << sourcePath << "\n";
        return 1;
    }
    vkxc::LibrarySource source;
    vkxc::SourceError error;
    std::string vkx;
    if (!vkxc::parseLibrarySource(content, &source, &error) ||
        !vkxc::buildVkx(source.sections[vkxc::kVkx], &vkx, &error) ||
        ((!table.empty() || !checkTable.empty()) && !vkxc::checkMeanings(source, &error))) {
        std::cerr << sourcePath << ":" << error.line << ": " << error.message << "\n";
        return 1;
    }
    const std::string markdown = vkxc::buildTable(source, baseName(sourcePath));

    if (!checkTable.empty()) {
        std::string committed;
        if (!readFile(checkTable, &committed) || committed != markdown) {
            std::cerr << checkTable << " is out of date with " << sourcePath
                      << "; regenerate it with: vkxc --table " << checkTable << " " << sourcePath << "\n";
            return 1;
        }
    }
    if (!outDir.empty()) {
        const std::pair<const char*, std::string> files[] = {
            {vkxc::sectionFileName(vkxc::kVkx), vkx},
            {vkxc::sectionFileName(vkxc::kErrMsgs), vkxc::buildErrMsgs(source.sections[vkxc::kErrMsgs])},
            {vkxc::sectionFileName(vkxc::kDefaults), vkxc::buildDefaults(source.sections[vkxc::kDefaults])},
        };
        for (const auto& [name, bytes] : files) {
            const std::string path = outDir + "/" + name;
            if (!writeFile(path, bytes)) {
                std::cerr << "vkxc: cannot write " << path << "\n";
                return 1;
            }
        }
    }
    if (!table.empty() && !writeFile(table, markdown)) {
        std::cerr << "vkxc: cannot write " << table << "\n";
        return 1;
    }
    return 0;
}
