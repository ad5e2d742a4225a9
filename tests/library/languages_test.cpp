// The shipped language definitions as a client picks them at sCreateDB
// (locale1 "general", locale2 the language, locale3 "utf8"), through the C
// calls only: a definition named for a language stems with that language's
// rules and drops its stop words; the general one does neither; stems of
// UTF-8 words keep their multi-byte characters whole.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "qel25m.h"
#include "support/scratch_dir.h"

namespace {

std::vector<std::string> gMessages;
void onMessage(char* t) { gMessages.push_back(t); }

class LanguagesTest : public ::testing::Test {
protected:
    void SetUp() override {
        gMessages.clear();
        sENVtag r{};
        r.version = QEL_INTERFACE_VERSION;
        r.internalMsg = onMessage;
        r.warnMsg = onMessage;
        env = sInit(QEL_TEST_LIBDIR, nullptr, dir.path().c_str(), &r);
        ASSERT_NE(env, nullptr);
        gMessages.clear();  // what the start says is not these tests' concern
    }
    void TearDown() override {
        for (iDB* db : open) EXPECT_EQ(sCloseDB(db), 1);
        if (env) sQuit(env);
    }
    // A new database of the language ("" for the general definition), its
    // index holding stems when stemIndex is set.
    iDB* create(const std::string& language, int stemIndex = 0) {
        sDBSTATUStag st;
        std::memset(&st, 0, sizeof st);
        const std::string name = "db" + std::to_string(open.size()) + language;
        std::snprintf(st.name, sizeof st.name, "%s", name.c_str());
        std::snprintf(st.path, sizeof st.path, "%s", dir.file(name).c_str());
        st.stemIndex = stemIndex;
        if (!language.empty()) {
            std::snprintf(st.locale1, sizeof st.locale1, "general");
            std::snprintf(st.locale2, sizeof st.locale2, "%s", language.c_str());
            std::snprintf(st.locale3, sizeof st.locale3, "utf8");
        }
        if (sCreateDB(env, nullptr, &st) != 1) return nullptr;
        open.push_back(st.db);
        return st.db;
    }
    // Adds each text as a file of its own in one update: 1 when committed.
    int add(iDB* db, const std::vector<std::string>& texts) {
        long code = 0;
        sTRANSACTIONtag* t = sStartTransDB(db, 1, &code);
        if (!t) return 0;
        for (const std::string& text : texts) {
            const std::string file = dir.put("text" + std::to_string(++files) + ".txt", text + "\n");
            if (sAddFileDB(t, file.c_str()) != 1) {
                (void)sAbortTransDB(t);
                return 0;
            }
        }
        sTRANSSTATtag stats;
        if (sProcessTransDB(t) < 1 || sReadyCommitTransDB(t) < 1 || sCommitTransDB(t, &stats) < 1) {
            (void)sAbortTransDB(t);
            return 0;
        }
        return 1;
    }
    // The index terms of a text, as sScanTermDB gives them.
    std::vector<std::string> terms(iDB* db, const std::string& text) {
        std::vector<std::string> out;
        long position = 0, length = 0;
        char word[256];
        while (sScanTermDB(db, text.data(), static_cast<long>(text.size()), &position, word, sizeof word, &length) == 1)
            out.emplace_back(word);
        return out;
    }

    ScratchDir dir;
    QelEnvironment* env = nullptr;
    std::vector<iDB*> open;
    int files = 0;
};

TEST_F(LanguagesTest, ADefinitionNamedForALanguageStemsWithItsRules) {
    struct {
        const char* language;
        const char* query;
        long hits;  // of the documents below
    } cases[] = {
        {"english", "running+", 1},  // "runs": both stem to run
        {"english", "running", 0},   // without the marker only the word itself
        {"english", "runs", 1},
        {"", "running+", 0},  // the general definition has no stemmer
        {"", "runs", 1},
        {"german", "hund+", 1},  // "Hundes"
        {"german", "hund", 0},
        {"italian", "informare+", 1},  // "informazione": both stem to inform
        {"italian", "informare", 0},
        {"english", "café+", 1},  // "cafés"
    };
    const std::vector<std::string> documents = {
        "Rain runs off the roof of the old shed.",
        "Der Knochen des Hundes liegt im Garten.",
        "Una informazione per tutti.",
        "Two cafés stand on the corner.",
    };
    std::map<std::string, iDB*> made;
    for (const auto& c : cases) {
        iDB*& db = made[c.language];
        if (!db) {
            db = create(c.language);
            ASSERT_NE(db, nullptr) << c.language;
            ASSERT_EQ(add(db, documents), 1) << c.language;
        }
        EXPECT_EQ(sSearchDB(db, c.query, 1), c.hits) << c.language << ": " << c.query;
    }
    EXPECT_TRUE(gMessages.empty()) << (gMessages.empty() ? "" : gMessages.front());
}

TEST_F(LanguagesTest, EachLanguageDropsItsOwnStopWordsOnly) {
    struct {
        const char* language;
        const char* word;
        int stop;
    } cases[] = {
        {"english", "the", 1}, {"english", "der", 0}, {"german", "der", 1},  {"german", "the", 0},
        {"italian", "della", 1}, {"italian", "the", 0}, {"", "the", 0},
    };
    std::map<std::string, iDB*> made;
    for (const auto& c : cases) {
        iDB*& db = made[c.language];
        if (!db) db = create(c.language);
        ASSERT_NE(db, nullptr) << c.language;
        EXPECT_EQ(sStopWordDB(db, c.word, static_cast<long>(std::strlen(c.word))), c.stop)
            << c.language << ": " << c.word;
    }
}

// A database whose index holds stems shows them through sScanTermDB: the
// rules strip ASCII endings and leave every multi-byte character whole
// (only A-Z are folded).
TEST_F(LanguagesTest, StemsOfUtf8WordsKeepTheirCharactersWhole) {
    struct {
        const char* language;
        const char* word;
        const char* stem;
    } cases[] = {
        {"english", "Cafés", "café"},        {"english", "naïvely", "naïve"},
        {"english", "Straße", "straße"},      {"german", "Häusern", "häuser"},
        {"german", "Hundes", "hund"},         {"german", "Mädchen", "mädchen"},
        {"italian", "città", "città"},       {"italian", "sùbito", "sùb"},
        {"italian", "perché", "perché"},     {"italian", "INFORMAZIONE", "inform"},
        {"", "Cafés", "cafés"},
    };
    std::map<std::string, iDB*> made;
    for (const auto& c : cases) {
        iDB*& db = made[c.language];
        if (!db) db = create(c.language, 1);
        ASSERT_NE(db, nullptr) << c.language;
        EXPECT_EQ(terms(db, c.word), std::vector<std::string>{c.stem}) << c.language << ": " << c.word;
    }
}

}  // namespace
