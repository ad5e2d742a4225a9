// The ".cns" morphology engine: suffix stripping and paradigm generation for
// French and Spanish, driven entirely by a data image.
//
// A data image ("french.cns", "spanish.cns"; every integer 32-bit
// big-endian):
//   mark          4      FF FF FF FE; anything else is bad data
//   language id   4      1 Spanish, 4 French
//   then seven blocks, each a 4-byte length n and n bytes:
//   G             the compatibility bit matrix of suffix groups
//   T             the transition bit matrix of suffix classes
//   rules         the suffix rules; the last byte ends the last rule and is
//                 not part of the table
//   set A         NUL-terminated letter codes: the stem letters (vowels)
//   set B         NUL-terminated letter codes: letters that may be doubled
//                 at a French stem's end
//   input map     256 bytes: the letter code of each text byte (0: cannot
//                 occur)
//   output map    byte 0 a threshold t; a code c below t becomes the byte
//                 c + 0x60, a code c of t or more byte c - t + 1 of the map
// Bit k of a matrix is bit k mod 8 (from the least significant) of byte
// k div 8. A rule record is a flags byte with the top bit set (0x40 ends a
// complete word form; 0x20 may be added at the last generation step; 0x10
// nothing may follow it in generation; 0x08 see the analysis), a group byte
// (row and column of G), a class byte (row and column of T), and the suffix
// as letter codes 1..127 up to the next byte with the top bit set. Rules are
// sorted by their suffixes read from the last code backwards.
//
// Beyond what the format states, the loader refuses (bad data): a rule table
// longer than 65536 bytes, a rule cut short or with an empty suffix, a NUL
// byte inside the rule table, an input map shorter than 256 bytes and an
// empty output map. An analysis that meets a code the output map does not
// cover gives no result. Generated forms are limited to kCnsMaxForm codes,
// one analysis looks at most kCnsGenerationBudget rules while generating and
// its list holds at most kCnsMaxList bytes, so no image can make generation
// run without end; a generation cut short returns the forms made so far.
//
// Status codes: -1 success, 0 bad data or unsupported language, 1 out of
// memory. All memory goes through cnsMemoryCallback.
#ifndef QEL_LANGUAGE_CNSENGINE_H
#define QEL_LANGUAGE_CNSENGINE_H

#include <cstdint>

struct CnsImage;

// One per morphology object: the word to analyse (start: its first byte,
// end: its last) and the mode.
struct CnsContext {
    const unsigned char* start;
    const unsigned char* end;
    int16_t languageId;
    int16_t mode;    // 1 stem, 0 generation
    int16_t status;  // of the last analysis
};

enum : long {
    kCnsStatusOk = -1,
    kCnsStatusBadData = 0,
    kCnsStatusNoMemory = 1,
    kCnsSpanish = 1,
    kCnsFrench = 4,
    kCnsModeGenerate = 0,
    kCnsModeStem = 1,
    kCnsMaxWord = 120,
    kCnsMaxForm = 1024,
    kCnsGenerationBudget = 1000000,
    kCnsMaxList = 65536,
};

// The engine's allocator over the library heap: op 0 allocates size bytes, 1
// resizes pointer to size bytes, 2 frees pointer (returns null).
void* cnsMemoryCallback(long op, void* pointer, long size);

// "spanish.cns" for 1, "french.cns" for 4, null for any other id.
const char* cnsDefaultFileName(long languageId);

// Reads an image of size bytes (the caller sets *status to -1 first); every
// block is copied. Bad data gives status 0, an allocation failure status 1;
// then nothing stays allocated and null is returned.
CnsImage* cnsLoadImage(long size, const void* bytes, long* status);
void cnsFreeImage(CnsImage* image);
// The image's language id.
long cnsImageLanguage(const CnsImage* image);

// A zeroed context for the language (1 or 4; another id: status 0, null;
// out of memory: status 1, null).
CnsContext* cnsCreateContext(long languageId, long* status);
void cnsFreeContext(CnsContext* context);

// Analyses the context's word in its mode: the result list (NUL-terminated
// texts packed one after another, sorted by code order and free of
// duplicates, ending at an empty text) or null for a refused word (over 120
// bytes, or a byte without a code) or no result. The context's status
// becomes 0, or 1 after an allocation failure. The caller frees the list with
// cnsMemoryCallback(2, list, 0) before the next call.
unsigned char* cnsAnalyze(CnsContext* context, CnsImage* image);

// For tests: the number of blocks the callback holds, and a switch that makes
// the allocation after `allocations` more succeed fail (-1: never).
long cnsLiveBlocks();
void cnsTestFailAfter(long allocations);

#endif
