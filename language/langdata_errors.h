// Result numbers of the language data: character classes, word-continuation
// rules, the one-to-many canonizer and the collation weights. The texts are
// in data/library.src.
#ifndef QEL_LANGUAGE_LANGDATA_ERRORS_H
#define QEL_LANGUAGE_LANGDATA_ERRORS_H

#include <cstdint>

// Fixes the numbers under which the language data code reports errors and looks up texts and
// schema keywords. The values are in hexadecimal while comments elsewhere use decimal: 0x5402F is
// 344111, the number given for a definition without a file name. Every value is written out, so
// adding a name between two others does not shift the rest.
enum : int32_t {
    kLangErrNoRuleNode = 0x54004,
    kLangErrUnknownClass = 0x5400F,
    kLangErrDuplicateClassName = 0x54013,
    kLangClassNameAny = 0x5401F,
    kLangClassNameEnd = 0x54020,
    kLangClassNameDefault = 0x54021,
    kLangClassNameEndOfText = 0x54022,
    // 344107 in decimal.
    kLangErrFileNotFound = 0x5402B,
    kLangErrWeightOutOfRange = 0x5402C,
    kLangErrStoredFormShort = 0x5402E,
    kLangErrNoFileName = 0x5402F,
    kLangErrCellOutOfRange = 0x54030,
    kLangErrNoByteInRule = 0x54031,
    kLangErrTooManyCells = 0x54032,
    kLangErrRuleInFile = 0x54033,
    kLangErrRowCount = 0x54034,
    kLangErrRowSize = 0x54035,
    // Raised by the one-to-many canonizer, with the entry's protocol and subprotocol as arguments.
    kLangErrNotPreCanonizer = 0x54036,
    kLangLocaleAny8Bit = 0x54037,
    kLangErrSortKeyTooLong = 0x54059,
    kLangErrMapRuleNoClass = 0x5405C,
    kLangErrMapValueTooBig = 0x5405E,
    kLangErrNameAtOtherCode = 0x5405F,
    kLangErrCodeTaken = 0x54060,
    kLangErrWeightsCompile = 0x5406B,
    kLangErrWeightLine = 0x5406C,
    kLangErrTooManyWeightLines = 0x5406D,
    kLangErrExpansionForm = 0x5406E,
    kLangErrExpansionNoSequence = 0x5406F,
    kLangErrExpansionUndefined = 0x54070,
    kLangErrNoClassList = 0x54097,
    kLangErrNoRuleList = 0x54098,
    kLangErrNoCharList = 0x54099,
    kLangErrCharListNil = 0x5409A,
    kLangErrCharListUnknownClass = 0x5409B,
    kLangErrCharListCode = 0x5409C,
    kLangErrNoDefinitionBody = 0x5409E,
    kLangErrCharListNotList = 0x540D2,
    kLangErrCharListCount = 0x540D3,
    kLangErrRepeatFirst = 0x540D4,
};

// Schema keys (keyword texts schemaKey(n)) of the word-continuation
// definition and the weighted collator's options.
enum : int32_t {
    // The first three stand in the order of the definition, classes, rules, chars, and not by
    // value: 0x580E8 for chars lies below 0x58146 for rules.
    kLangKeyClasses = 0x58089,
    kLangKeyRules = 0x58146,
    kLangKeyChars = 0x580E8,
    kLangKeyHead = 0x5815D,
    kLangKeyConverted = 0x5819A,
    kLangKeyCompare = 0x581C4,
    kLangKeyCompareWeighted = 0x58078,
};

#endif
