/* qelsearch: index a folder of text files into a database and answer
 * queries on it.
 *
 *   qelsearch [-l LIBDIR] [--no-recurse] [--language NAME] DBDIR FOLDER [QUERY ...]
 *   qelsearch [-l LIBDIR] DBDIR [QUERY ...]
 *
 * With a FOLDER (a second argument that names a folder), makes the database
 * "qelsearch" in DBDIR (the folder is created when missing; it must not
 * hold that database already) and adds every regular file under FOLDER,
 * subfolders included (--no-recurse: only the files of FOLDER itself), in
 * name order, in one update transaction. Names beginning with '.' are left
 * out. When the database cannot be filled, it is removed again.
 * --language NAME makes it with the language definition NAME of the
 * library directory's utf8/general (english, german, italian, french,
 * spanish); without it the database uses the general definition, which
 * neither drops stop words nor stems. A database keeps its language: the
 * option has no effect when one made before is opened.
 *
 * Without a FOLDER, opens the database made before in DBDIR.
 *
 * Then answers each QUERY of the command line, or each line of standard
 * input when none is given. For every query it prints the number of hits
 * and, for at most the first 10, the rank, the score, the document number,
 * the file and the first line of the document that holds a hit (the
 * library's highlighter finds it).
 *
 * Exit status: 0 when every query could be run, 1 when one could not or
 * the database could not be made or opened, 2 for a usage error.
 *
 * LIBDIR is the library directory (defaults.qel and the message files):
 * -l, else the environment variable QEL_LIBDIR, else the directory the
 * program was built with.
 *
 * Written against the public header qel25m.h only, in C11. */
#define _XOPEN_SOURCE 700
#include <dirent.h>
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "qel25m.h"

#ifndef QELSEARCH_LIBDIR
#define QELSEARCH_LIBDIR ""
#endif

enum { kShownHits = 10, kLineBytes = 512 };
static const char kDbName[] = "qelsearch";

static void onMessage(char* text) { fprintf(stderr, "qelsearch: %s\n", text); }

/* ---- The files of a folder -------------------------------------------------- */

typedef struct {
    char** names;
    long count, room;
} FileList;

static int addName(FileList* list, char* full) {
    if (list->count == list->room) {
        long room = list->room ? 2 * list->room : 64;
        char** more = realloc(list->names, (size_t)room * sizeof *more);
        if (!more) return 0;
        list->names = more;
        list->room = room;
    }
    list->names[list->count++] = full;
    return 1;
}

static void freeList(FileList* list) {
    for (long i = 0; i < list->count; ++i) free(list->names[i]);
    free(list->names);
    list->names = NULL;
    list->count = list->room = 0;
}

/* Adds the regular files of the folder (and of its subfolders when recurse
 * is set; a link to a folder is not followed) to the list: 1, or 0 when the
 * folder cannot be read or memory runs out. A subfolder that cannot be read
 * is reported and passed over. */
static int listFolder(const char* folder, int recurse, int top, FileList* list) {
    DIR* d = opendir(folder);
    if (!d) {
        fprintf(stderr, "qelsearch: cannot read the folder %s: %s\n", folder, strerror(errno));
        return !top;
    }
    int ok = 1;
    struct dirent* e;
    while (ok && (e = readdir(d)) != NULL) {
        if (e->d_name[0] == '.') continue;
        size_t n = strlen(folder) + strlen(e->d_name) + 2;
        char* full = malloc(n);
        if (!full) {
            ok = 0;
            break;
        }
        snprintf(full, n, "%s/%s", folder, e->d_name);
        struct stat st, link;
        if (stat(full, &st) == 0 && S_ISREG(st.st_mode)) {
            if (!addName(list, full)) {
                free(full);
                ok = 0;
            }
            continue;
        }
        if (recurse && lstat(full, &link) == 0 && S_ISDIR(link.st_mode)) ok = listFolder(full, recurse, 0, list);
        free(full);
    }
    closedir(d);
    if (!ok && top) fprintf(stderr, "qelsearch: out of memory listing %s\n", folder);
    return ok;
}

static int compareNames(const void* a, const void* b) {
    return strcmp(*(char* const*)a, *(char* const*)b);
}

/* ---- Answers ---------------------------------------------------------------- */

static const char* baseName(const char* path) {
    const char* slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

/* The document's first line that holds a hit of the query into line
 * (without its line feed): the highlighter evaluates the query on the
 * document's words and gives each hit's line. The document's first line
 * when there is no hit on a numbered line. The document is current. */
static void firstHitLine(iDB* db, sHIGHLIGHTERtag* highlighter, long document, char* line, long size) {
    sHIGHLIGHTtag hit;
    long at = 0;
    /* Mode 0x80: the indexed fields, every one line-numbered. */
    if (highlighter && sGetDocHighlights(highlighter, document, 0x80, &hit, 0, 1) == 1 && hit.line >= 0)
        at = hit.line;
    line[0] = 0;
    if (sSeekToDocLineDB(db, 0, 0, at) != 1) return;
    if (sGetDocLineDB(db, 0, line, size) < 0) line[0] = 0;
    line[strcspn(line, "\r\n")] = 0;
}

/* Answers one query: 1, or 0 when it cannot be run. */
static int answer(iDB* db, const char* query) {
    printf("query: %s\n", query);
    long hits = sSearchDB(db, query, 1);
    if (hits < 0) {
        printf("  the query cannot be run\n");
        return 0;
    }
    printf("  %ld hit%s\n", hits, hits == 1 ? "" : "s");
    sHIGHLIGHTERtag* highlighter = hits > 0 ? sCreateHighlighterDB(db, query, 0) : NULL;
    for (long rank = 1; rank <= kShownHits; ++rank) {
        /* A row of a search's result: the score, then the document. */
        int32_t row[8] = {0};
        iDB* holder = sGetResultsNDB(db, row, 8);
        if (!holder) break;
        long score = row[0], document = row[1];
        sDOCtag doc;
        memset(&doc, 0, sizeof doc);
        char line[kLineBytes];
        const char* file = "?";
        line[0] = 0;
        if (sSeekToDocDB(holder, document, &doc) == 1) {
            file = baseName(doc.containerKey);
            firstHitLine(holder, highlighter, document, line, sizeof line);
            (void)sCloseDocDB(holder);
        }
        printf("  %2ld. score %ld  doc %ld  %s: %s\n", rank, score, document, file, line);
    }
    if (highlighter) (void)sFreeHighlighter(highlighter);
    return 1;
}

/* Answers the queries of the command line, or of standard input (lines of
 * any length): 1 when every one could be run. */
static int answerAll(iDB* db, int count, char** queries) {
    int ok = 1;
    if (count > 0) {
        for (int q = 0; q < count; ++q) ok &= answer(db, queries[q]);
        return ok;
    }
    char* query = NULL;
    size_t room = 0;
    while (getline(&query, &room, stdin) != -1) {
        query[strcspn(query, "\r\n")] = 0;
        if (query[0]) ok &= answer(db, query);
    }
    free(query);
    return ok;
}

/* ---- Making the database ---------------------------------------------------- */

/* Adds the files in one update transaction: 1 when it was committed. */
static int fill(iDB* db, const FileList* files, long* documents) {
    long code = 0;
    sTRANSACTIONtag* trans = sStartTransDB(db, 1, &code);
    if (!trans) {
        fprintf(stderr, "qelsearch: cannot start an update (code %ld)\n", code);
        return 0;
    }
    for (long i = 0; i < files->count; ++i) {
        if (sAddFileDB(trans, files->names[i]) != 1) {
            fprintf(stderr, "qelsearch: cannot add %s\n", files->names[i]);
            (void)sAbortTransDB(trans);
            return 0;
        }
    }
    sTRANSSTATtag stats;
    memset(&stats, 0, sizeof stats);
    if (sProcessTransDB(trans) < 1 || sReadyCommitTransDB(trans) < 1 || sCommitTransDB(trans, &stats) < 1) {
        fprintf(stderr, "qelsearch: the update cannot be committed\n");
        (void)sAbortTransDB(trans);
        return 0;
    }
    *documents = stats.recordsAdded;
    return 1;
}

static int isFolder(const char* path) {
    struct stat st;
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

int main(int argc, char** argv) {
    const char* libDir = getenv("QEL_LIBDIR");
    if (!libDir || !*libDir) libDir = QELSEARCH_LIBDIR;
    int recurse = 1;
    const char* language = NULL;
    int a = 1;
    for (; a < argc && argv[a][0] == '-'; ++a) {
        if (strcmp(argv[a], "-l") == 0 && a + 1 < argc) libDir = argv[++a];
        else if (strcmp(argv[a], "--no-recurse") == 0) recurse = 0;
        else if (strcmp(argv[a], "--language") == 0 && a + 1 < argc) language = argv[++a];
        else if (strcmp(argv[a], "--") == 0) {
            ++a;
            break;
        } else {
            fprintf(stderr, "qelsearch: unknown option %s\n", argv[a]);
            a = argc; /* usage */
        }
    }
    if (a >= argc || !*libDir) {
        fprintf(stderr,
                "usage: qelsearch [-l LIBDIR] [--no-recurse] [--language NAME] DBDIR FOLDER [QUERY ...]\n"
                "       qelsearch [-l LIBDIR] DBDIR [QUERY ...]\n");
        return 2;
    }
    const char* dbDir = argv[a++];
    /* A second argument that names a folder is the folder to index. File
     * names are kept as given and read relative to the database's folder,
     * so the files are named by their absolute path. */
    char folder[PATH_MAX];
    int making = a < argc && isFolder(argv[a]);
    FileList files = {NULL, 0, 0};
    if (making) {
        if (!realpath(argv[a], folder)) {
            fprintf(stderr, "qelsearch: no folder %s: %s\n", argv[a], strerror(errno));
            return 1;
        }
        ++a;
        /* Listed first: a folder that cannot be read leaves nothing behind. */
        if (!listFolder(folder, recurse, 1, &files)) {
            freeList(&files);
            return 1;
        }
        if (files.count) qsort(files.names, (size_t)files.count, sizeof *files.names, compareNames);
    }
    int madeDir = 0;
    if (making) {
        if (mkdir(dbDir, 0777) == 0) madeDir = 1;
        else if (errno != EEXIST) {
            fprintf(stderr, "qelsearch: cannot make %s: %s\n", dbDir, strerror(errno));
            freeList(&files);
            return 1;
        }
    } else if (!isFolder(dbDir)) {
        fprintf(stderr, "qelsearch: no database folder %s (give a FOLDER to index to make one)\n", dbDir);
        return 1;
    }

    sENVtag config;
    memset(&config, 0, sizeof config);
    config.version = (int32_t)QEL_INTERFACE_VERSION;
    config.internalMsg = onMessage;
    config.warnMsg = onMessage;
    config.infoMsg = NULL; /* progress lines */
    QelEnvironment* env = sInit(libDir, NULL, dbDir, &config);
    if (!env) {
        fprintf(stderr, "qelsearch: the library does not start (library directory %s)\n", libDir);
        freeList(&files);
        if (madeDir) (void)rmdir(dbDir);
        return 1;
    }
    int status = 1;
    sDBSTATUStag st;
    memset(&st, 0, sizeof st);
    snprintf(st.name, sizeof st.name, "%s", kDbName);
    snprintf(st.path, sizeof st.path, "%s/%s", dbDir, kDbName);
    if (making && language && *language) {
        /* The definition utf8/general/NAME of the library directory. */
        /* The library takes the nearest definition it finds, the general
         * one for a name it has none for: a misspelt name is refused here. */
        char def[PATH_MAX];
        int named = snprintf(def, sizeof def, "%s/utf8/general/%s/langsys.def", libDir, language);
        if (strlen(language) >= sizeof st.locale2 || strchr(language, '/') || named < 0 ||
            (size_t)named >= sizeof def || access(def, R_OK) != 0) {
            fprintf(stderr, "qelsearch: no language %s in %s/utf8/general\n", language, libDir);
            goto quit;
        }
        snprintf(st.locale1, sizeof st.locale1, "general");
        snprintf(st.locale2, sizeof st.locale2, "%s", language);
        snprintf(st.locale3, sizeof st.locale3, "utf8");
    }
    if (making) {
        if (sCreateDB(env, NULL, &st) != 1) {
            fprintf(stderr, "qelsearch: cannot create the database in %s (is there one already?)\n", dbDir);
            goto quit;
        }
        long documents = 0;
        if (!fill(st.db, &files, &documents)) {
            /* Nothing half made stays behind. */
            (void)sCloseDB(st.db);
            if (sDelIndexDB(env, kDbName) != 1) fprintf(stderr, "qelsearch: cannot remove the database\n");
            goto quit;
        }
        printf("indexed %ld files: %ld documents\n", files.count, documents);
    } else if (sAddDBL(env, kDbName, st.path, NULL) != 1 || sOpenDB(env, kDbName, NULL, 0, &st) != 1) {
        fprintf(stderr, "qelsearch: cannot open the database in %s (give a FOLDER to index to make one)\n",
                dbDir);
        goto quit;
    }

    status = answerAll(st.db, argc - a, argv + a) ? 0 : 1;
    if (sCloseDB(st.db) != 1) status = 1;
quit:
    freeList(&files);
    sQuit(env);
    if (status != 0 && madeDir) (void)rmdir(dbDir); /* only when empty */
    return status;
}
