// qelgermandict: builds the German decompounder's dictionary file from a
// word list.
//
//     qelgermandict dictionary wordlist
//
// The word list holds one entry a line: a word ("haus"), a word and the
// parts it is made of ("hausarbeit = haus arbeit"), or a known word whose
// parts are left to the search ("hausarbeit ="); '#' starts a comment.
// Words are written as the language system canonizes them: for the shipped
// definitions, in lower case. The dictionary file must not exist yet.
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "language/decompounder.h"
#include "qel/vekerror.h"
#include "qel25m.h"

int main(int argc, char** argv) {
    char* dictionary = nullptr;
    char* words = nullptr;
    if (!qscanargs(argc, argv, "% dictionary!s wordlist!s", &dictionary, &words)) return 2;
    if (!VekGetErrorContext()) VekErrorInit();
    std::ifstream in(words, std::ios::binary);
    if (!in) {
        std::cerr << argv[0] << ": cannot read " << words << "\n";
        return 1;
    }
    std::string list((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (VekMsg* m = qelBuildGermanDictionary(dictionary, list)) {
        std::cerr << argv[0] << ": " << m->text() << "\n";
        for (VekMsg* c = m->previous(); c; c = c->previous()) std::cerr << "  " << c->text() << "\n";
        return 1;
    }
    return 0;
}
