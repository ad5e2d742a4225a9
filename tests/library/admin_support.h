// Shared set-up of the administration tests: databases of tagged-text
// records with a title and a body field made through the C calls, the lines
// a report sends to the information callback, golden texts under
// tests/library/data/admin, and damaged copies of a database's files.
#ifndef QEL_TESTS_LIBRARY_ADMIN_SUPPORT_H
#define QEL_TESTS_LIBRARY_ADMIN_SUPPORT_H

#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/invertedfile.h"
#include "library/database.h"
#include "library/dbread.h"
#include "qel/system_strings.h"
#include "qel25m.h"
#include "search_support.h"

namespace admintest {

using searchtest::Sent;

// A tagged-text record.
inline std::string rec(const std::string& title, const std::string& body) {
    return "-TITLE- " + title + "\n-BODY-\n" + body + "\n-END-\n";
}

// The three documents most tests look at.
inline std::string threeRecords() {
    return rec("The cat sat", "A dog, a cat.\nThe end.") + rec("Dog 42", "eel\n\nAn eel, 7 eels.") +
           rec("cat", "word cat word");
}

// n words "word", seven to a line.
inline std::string manyWords(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += std::string("word") + (i % 7 == 6 || i + 1 == n ? "\n" : " ");
    return s;
}

// Every file of the folder whose name starts with the stem, by name.
inline std::map<std::string, std::string> filesOf(const std::string& folder, const std::string& stem) {
    std::map<std::string, std::string> out;
    if (DIR* d = ::opendir(folder.c_str())) {
        while (dirent* e = ::readdir(d)) {
            const std::string n = e->d_name;
            if (n.rfind(stem, 0) == 0) out[n] = ScratchDir::contents(folder + "/" + n);
        }
        ::closedir(d);
    }
    return out;
}

// Replaces every occurrence of from in the file's bytes by to (of the same
// length): the number of places changed.
inline int patchFile(const std::string& file, const std::string& from, const std::string& to) {
    std::string bytes = ScratchDir::contents(file);
    int n = 0;
    for (size_t at = bytes.find(from); at != std::string::npos; at = bytes.find(from, at + 1)) {
        bytes.replace(at, to.size(), to);
        ++n;
    }
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return n;
}

class AdminTest : public searchtest::SearchTest {
protected:
    static constexpr const char* kFields = "TITLE [TDS]\nBODY [DS]\n";

    std::string path(const std::string& name) const { return dir.path() + "/" + name; }
    // The main store of a database.
    std::string mainStore(const std::string& name) const { return path(name) + vkstring(25); }

    // A new database with the title and body fields (open for update, no
    // transaction), or null.
    iDB* createTagged(const std::string& name, const sDBSTATUStag* like = nullptr) {
        dir.put(name + ".def", kFields);
        sDBSTATUStag st;
        if (like)
            st = *like;
        else
            std::memset(&st, 0, sizeof st);
        std::snprintf(st.name, sizeof st.name, "%s", name.c_str());
        std::snprintf(st.path, sizeof st.path, "%s", path(name).c_str());
        if (sCreateDB(env, nullptr, &st) != 1) return nullptr;
        return st.db;
    }
    // Adds a file of records (written into the folder) in one update
    // transaction: 1 when committed.
    int addFile(iDB* db, const std::string& file, const std::string& records) {
        dir.put(file, records);
        long code = 0;
        sTRANSACTIONtag* t = sStartTransDB(db, 1, &code);
        if (!t) return 0;
        if (sAddFileDB(t, file.c_str()) != 1 || sReadyCommitTransDB(t) < 1 || sCommitTransDB(t, nullptr) < 1) {
            sAbortTransDB(t);
            return 0;
        }
        return 1;
    }
    iDB* tagged(const std::string& name, const std::string& records) {
        iDB* db = createTagged(name);
        EXPECT_NE(db, nullptr);
        if (db) {
            EXPECT_EQ(addFile(db, name + ".txt", records), 1);
        }
        return db;
    }
    // Opens a listed database for reading.
    iDB* openListed(const std::string& name) {
        sDBSTATUStag st;
        if (sOpenDB(env, name.c_str(), nullptr, 0, &st) != 1) return nullptr;
        return st.db;
    }

    // The lines a call sends to the information callback.
    std::vector<std::string> lines(const std::function<void()>& call) {
        Sent::now().clear();
        call();
        return Sent::now().info;
    }
    static std::string joined(const std::vector<std::string>& v) {
        std::string s;
        for (const std::string& l : v) s += l;
        return s;
    }

    // Compares the text with the golden text of the name; QEL_WRITE_GOLDEN
    // set writes the text instead.
    static void expectGolden(const std::string& name, const std::string& text) {
        const std::string file = std::string(QEL_TEST_SOURCE_DIR) + "/tests/library/data/admin/" + name;
        if (std::getenv("QEL_WRITE_GOLDEN")) {
            std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
            return;
        }
        ASSERT_TRUE(ScratchDir::present(file)) << file;
        EXPECT_EQ(text, ScratchDir::contents(file)) << name;
    }

    // The stored key and entry of a term, read from the open database.
    std::pair<std::string, std::string> entryOf(iDB* db, const std::string& term) {
        QelDbRead reading(db);
        QelInvertedFile* inv = db->invertedFile();
        QelTextBuffer text(reinterpret_cast<const unsigned char*>(term.data()), static_cast<long>(term.size()),
                           static_cast<long>(term.size()) + 1);
        int32_t hits = 0;
        EXPECT_EQ(inv->findTerm(text, &hits), nullptr) << term;
        return {std::string(reinterpret_cast<const char*>(inv->currentKeyBytes()), inv->currentKeyLength()),
                std::string(reinterpret_cast<const char*>(inv->currentData()), inv->currentDataLength())};
    }

    // A copy of a closed database's files under another name, listed.
    void copyDatabase(const std::string& from, const std::string& to) {
        for (const auto& [name, bytes] : filesOf(dir.path(), from)) {
            if (name.find(".txt") != std::string::npos) continue;
            dir.put(to + name.substr(from.size()), bytes);
        }
        ASSERT_EQ(sAddDBL(env, to.c_str(), path(to).c_str(), nullptr), 1);
    }
};

}  // namespace admintest

#endif
