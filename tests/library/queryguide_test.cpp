// Every example of the query-language guide (docs/query-language.md) runs on
// the bundled sample and finds the number of documents the guide says.
//
// The guide's examples are the rows of its tables headed "| Query | Hits":
// the query between backquotes, then the hits (-1: the search fails). A
// table's rows run in order in a new session (its history starts empty, so
// "#1" is the table's first search). An HTML comment "<!-- definition: X -->"
// makes the tables after it, up to the next heading, run on a database made
// with the language definition X; the others run on one made with the
// default definition, as the example client makes it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "qel25m.h"
#include "support/scratch_dir.h"

namespace {

struct Example {
    std::string query;
    long hits = 0;
    int line = 0;
};

struct Table {
    std::string definition;  // "" for the default
    std::vector<Example> examples;
};

std::string trim(const std::string& s) {
    const size_t a = s.find_first_not_of(" \t");
    const size_t b = s.find_last_not_of(" \t");
    return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

// The cells of a table row "| a | b | c |".
std::vector<std::string> cells(const std::string& line) {
    std::vector<std::string> out;
    size_t at = 1;
    for (size_t bar; (bar = line.find('|', at)) != std::string::npos; at = bar + 1)
        out.push_back(trim(line.substr(at, bar - at)));
    return out;
}

std::vector<Table> readGuide(const std::string& path) {
    std::ifstream in(path);
    std::vector<Table> tables;
    std::string definition, line;
    bool inTable = false, examples = false;
    for (int n = 1; std::getline(in, line); ++n) {
        if (line.rfind("## ", 0) == 0) definition.clear();
        const std::string marker = "<!-- definition:";
        if (line.rfind(marker, 0) == 0) definition = trim(line.substr(marker.size(), line.find("-->") - marker.size()));
        if (line.empty() || line[0] != '|') {
            inTable = false;
            continue;
        }
        const std::vector<std::string> c = cells(line);
        if (!inTable) {  // the header
            inTable = true;
            examples = c.size() >= 2 && c[0] == "Query" && c[1] == "Hits";
            if (examples) tables.push_back({definition, {}});
            continue;
        }
        if (!examples || c.empty() || c[0].rfind("---", 0) == 0) continue;
        EXPECT_TRUE(c.size() >= 2 && c[0].size() > 2 && c[0].front() == '`' && c[0].back() == '`')
            << "line " << n << ": " << line;
        if (c.size() < 2 || c[0].size() <= 2) continue;
        tables.back().examples.push_back({c[0].substr(1, c[0].size() - 2), std::stol(c[1]), n});
    }
    return tables;
}

void onMessage(char*) {}

class QueryGuide : public ::testing::Test {
protected:
    void SetUp() override {
        sENVtag r{};
        r.version = QEL_INTERFACE_VERSION;
        r.internalMsg = onMessage;
        r.warnMsg = onMessage;
        env = sInit(QEL_TEST_LIBDIR, nullptr, dir.path().c_str(), &r);
        ASSERT_NE(env, nullptr);
    }
    void TearDown() override {
        for (auto& [name, db] : databases) EXPECT_EQ(sCloseDB(db), 1) << name;
        if (env) sQuit(env);
    }
    // The sample indexed as the example client indexes it: every file of
    // the folder in name order, in one update.
    iDB* sample(const std::string& definition) {
        iDB*& db = databases[definition];
        if (db) return db;
        sDBSTATUStag st;
        std::memset(&st, 0, sizeof st);
        const std::string name = "sample" + definition;
        std::snprintf(st.name, sizeof st.name, "%s", name.c_str());
        std::snprintf(st.path, sizeof st.path, "%s", dir.file(name).c_str());
        if (!definition.empty()) {
            std::snprintf(st.locale1, sizeof st.locale1, "general");
            std::snprintf(st.locale2, sizeof st.locale2, "%s", definition.c_str());
            std::snprintf(st.locale3, sizeof st.locale3, "utf8");
        }
        EXPECT_EQ(sCreateDB(env, nullptr, &st), 1) << definition;
        if (!st.db) return nullptr;
        db = st.db;
        std::vector<std::string> files;
        for (const auto& e : std::filesystem::directory_iterator(QEL_TEST_SOURCE_DIR "/examples/sample"))
            if (e.is_regular_file()) files.push_back(e.path().string());
        std::sort(files.begin(), files.end());
        long code = 0;
        sTRANSACTIONtag* t = sStartTransDB(db, 1, &code);
        EXPECT_NE(t, nullptr);
        if (!t) return db;
        for (const std::string& f : files) EXPECT_EQ(sAddFileDB(t, f.c_str()), 1) << f;
        sTRANSSTATtag stats;
        EXPECT_EQ(sProcessTransDB(t), 1);
        EXPECT_EQ(sReadyCommitTransDB(t), 1);
        EXPECT_EQ(sCommitTransDB(t, &stats), 1);
        EXPECT_EQ(stats.recordsAdded, static_cast<int32_t>(files.size()));
        return db;
    }

    ScratchDir dir;
    QelEnvironment* env = nullptr;
    std::map<std::string, iDB*> databases;
};

TEST_F(QueryGuide, EveryExampleFindsTheHitsTheGuideGives) {
    const std::vector<Table> tables = readGuide(QEL_TEST_SOURCE_DIR "/docs/query-language.md");
    size_t count = 0;
    for (const Table& table : tables) {
        iDB* db = sample(table.definition);
        ASSERT_NE(db, nullptr) << table.definition;
        ASSERT_EQ(sClearHistory(env), 1);
        for (const Example& e : table.examples) {
            EXPECT_EQ(sSearchDB(db, e.query.c_str(), 1), e.hits)
                << "docs/query-language.md:" << e.line << ": " << e.query
                << (table.definition.empty() ? "" : " (" + table.definition + ")");
            ++count;
        }
    }
    // The guide's tables were read (a change of their layout would leave
    // this test checking nothing).
    EXPECT_GE(tables.size(), 15u);
    EXPECT_GE(count, 60u);
    EXPECT_EQ(databases.count("english"), 1u);
}

}  // namespace
