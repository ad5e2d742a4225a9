/* qelsearch: index a folder of text files into a new database and answer
 * queries on it.
 *
 *   qelsearch [-l LIBDIR] DBDIR FOLDER [QUERY ...]
 *
 * Makes the database "qelsearch" in DBDIR (created when missing; it must
 * not hold one already), adds every regular file of FOLDER in name order
 * in one update transaction, then answers each QUERY of the command line,
 * or each line of standard input when none is given. For every query it
 * prints the number of hits and, for at most the first 10, the rank, the
 * score, the document number, the file and the document's first line that
 * holds a word of the query.
 *
 * LIBDIR is the library directory (defaults.qel and the message files):
 * -l, else the environment variable QEL_LIBDIR, else the directory the
 * program was built with.
 *
 * Written against the public header qel25m.h only, in C11. */
#define _XOPEN_SOURCE 700
#include <ctype.h>
#include <dirent.h>
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "qel25m.h"

#ifndef QELSEARCH_LIBDIR
#define QELSEARCH_LIBDIR ""
#endif

enum { kShownHits = 10, kLineBytes = 512, kQueryBytes = 1024 };

static void onMessage(char* text) { fprintf(stderr, "qelsearch: %s\n", text); }

static int compareNames(const void* a, const void* b) {
    return strcmp(*(char* const*)a, *(char* const*)b);
}

/* The regular files of the folder, full names in name order; their count,
 * or -1. */
static long listFiles(const char* folder, char*** out) {
    DIR* d = opendir(folder);
    if (!d) {
        fprintf(stderr, "qelsearch: cannot read the folder %s: %s\n", folder, strerror(errno));
        return -1;
    }
    char** names = NULL;
    long count = 0, room = 0;
    struct dirent* e;
    while ((e = readdir(d)) != NULL) {
        if (e->d_name[0] == '.') continue;
        size_t n = strlen(folder) + strlen(e->d_name) + 2;
        char* full = malloc(n);
        if (!full) break;
        snprintf(full, n, "%s/%s", folder, e->d_name);
        struct stat st;
        if (stat(full, &st) != 0 || !S_ISREG(st.st_mode)) {
            free(full);
            continue;
        }
        if (count == room) {
            room = room ? 2 * room : 64;
            char** more = realloc(names, (size_t)room * sizeof *names);
            if (!more) {
                free(full);
                break;
            }
            names = more;
        }
        names[count++] = full;
    }
    closedir(d);
    if (count) qsort(names, (size_t)count, sizeof *names, compareNames);
    *out = names;
    return count;
}

static const char* baseName(const char* path) {
    const char* slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

/* Whether a word of the query is one of its operators rather than a word
 * to look for in the text. */
static int isOperator(const char* w) {
    static const char* const ops[] = {"and", "or", "not", "notsame", "w", "near", "same"};
    for (size_t i = 0; i < sizeof ops / sizeof ops[0]; ++i)
        if (strcmp(w, ops[i]) == 0) return 1;
    for (const char* p = w; *p; ++p)
        if (!isdigit((unsigned char)*p)) return 0;
    return 1;  /* a number: a distance of w/ or near/ */
}

/* The first line of the current document that holds a word of the query
 * into line (without its line feed); the first line when none does. */
static void firstMatchingLine(iDB* db, const char* query, char* line, long size) {
    long best = -1;
    char word[256];
    const char* p = query;
    while (*p) {
        while (*p && !isalnum((unsigned char)*p) && (unsigned char)*p < 0x80) ++p;
        size_t n = 0;
        while (*p && (isalnum((unsigned char)*p) || (unsigned char)*p >= 0x80)) {
            if (n + 1 < sizeof word) word[n++] = *p;
            ++p;
        }
        word[n] = 0;
        if (n == 0 || isOperator(word)) continue;
        if (sSeekToDocLineDB(db, 0, 0, 0) != 1) break;
        if (sFindDocLineDB(db, 0, word) >= 1) {
            long at = sTellDocLineDB(db, 0);
            if (at >= 0 && (best < 0 || at < best)) best = at;
        }
    }
    line[0] = 0;
    if (sSeekToDocLineDB(db, 0, 0, best < 0 ? 0 : best) != 1) return;
    if (sGetDocLineDB(db, 0, line, size) < 0) line[0] = 0;
    line[strcspn(line, "\r\n")] = 0;
}

static void answer(iDB* db, const char* query) {
    printf("query: %s\n", query);
    long hits = sSearchDB(db, query, 1);
    if (hits < 0) {
        printf("  the query cannot be run\n");
        return;
    }
    printf("  %ld hit%s\n", hits, hits == 1 ? "" : "s");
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
            firstMatchingLine(holder, query, line, sizeof line);
            (void)sCloseDocDB(holder);
        }
        printf("  %2ld. score %ld  doc %ld  %s: %s\n", rank, score, document, file, line);
    }
}

int main(int argc, char** argv) {
    const char* libDir = getenv("QEL_LIBDIR");
    if (!libDir || !*libDir) libDir = QELSEARCH_LIBDIR;
    int a = 1;
    if (a + 1 < argc && strcmp(argv[a], "-l") == 0) {
        libDir = argv[a + 1];
        a += 2;
    }
    if (argc - a < 2 || !*libDir) {
        fprintf(stderr, "usage: qelsearch [-l LIBDIR] DBDIR FOLDER [QUERY ...]\n");
        return 2;
    }
    const char* dbDir = argv[a];
    char folder[PATH_MAX];
    /* File names are kept as given and read relative to the database's
     * folder, so the files are named by their absolute path. */
    if (!realpath(argv[a + 1], folder)) {
        fprintf(stderr, "qelsearch: no folder %s: %s\n", argv[a + 1], strerror(errno));
        return 1;
    }
    if (mkdir(dbDir, 0777) != 0 && errno != EEXIST) {
        fprintf(stderr, "qelsearch: cannot make %s: %s\n", dbDir, strerror(errno));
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
        return 1;
    }
    int status = 1;
    sDBSTATUStag st;
    memset(&st, 0, sizeof st);
    snprintf(st.name, sizeof st.name, "qelsearch");
    snprintf(st.path, sizeof st.path, "%s/qelsearch", dbDir);
    char** files = NULL;
    long count = -1;
    if (sCreateDB(env, NULL, &st) != 1) {
        fprintf(stderr, "qelsearch: cannot create the database in %s (is there one already?)\n", dbDir);
        goto quit;
    }
    count = listFiles(folder, &files);
    if (count < 0) goto close;

    long code = 0;
    sTRANSACTIONtag* trans = sStartTransDB(st.db, 1, &code);
    if (!trans) {
        fprintf(stderr, "qelsearch: cannot start an update (code %ld)\n", code);
        goto close;
    }
    for (long i = 0; i < count; ++i) {
        if (sAddFileDB(trans, files[i]) != 1) {
            fprintf(stderr, "qelsearch: cannot add %s\n", files[i]);
            (void)sAbortTransDB(trans);
            goto close;
        }
    }
    sTRANSSTATtag stats;
    memset(&stats, 0, sizeof stats);
    if (sProcessTransDB(trans) < 1 || sReadyCommitTransDB(trans) < 1 || sCommitTransDB(trans, &stats) < 1) {
        fprintf(stderr, "qelsearch: the update cannot be committed\n");
        (void)sAbortTransDB(trans);
        goto close;
    }
    printf("indexed %ld files: %ld documents\n", count, (long)stats.recordsAdded);

    if (argc - a > 2) {
        for (int q = a + 2; q < argc; ++q) answer(st.db, argv[q]);
    } else {
        char query[kQueryBytes];
        while (fgets(query, sizeof query, stdin)) {
            query[strcspn(query, "\r\n")] = 0;
            if (query[0]) answer(st.db, query);
        }
    }
    status = 0;

close:
    if (sCloseDB(st.db) != 1) status = 1;
quit:
    for (long i = 0; i < count; ++i) free(files[i]);
    free(files);
    sQuit(env);
    return status;
}
