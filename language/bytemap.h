// Byte maps: 256-entry translation tables of 8-bit text loaded from rule
// files (QelDefinitionFile rules, '#' comments, '\' continuation).
//
// QelByteMap loads "from to" pairs over the identity table; the standard
// canonizer and the Italian stemmer take over the finished table. Each rule
// holds exactly two tokens (white space separated, double quotes with '\'
// protecting a byte), read by QelStringTransducer::asInteger (0x.. hex, O..
// octal, decimal, or one character's code). Errors: 0x54031 a token
// missing, 0x54032 a third token, 0x54030 a value outside 0-255; each is
// wrapped in 0x54033 (rule number, line, file name, rule text) and stops the
// load, keeping the entries changed before.
//
// QelBufferMapper holds a 256-entry map, loads it from an open definition
// file, writes it back in the same text form (decompileTo) and translates
// caller buffers. Text form: one "byte map-to" rule per line, '#' comments,
// a negative first value ends the table. Written: one line per entry that
// differs from the identity, "%d\t%d\t# Mapped to VEK_S8: '%c'\n" (the
// character, or '?' when not printable in the C locale), then
// "-1\t-1\t# End of table.\n".
#ifndef QEL_LANGUAGE_BYTEMAP_H
#define QEL_LANGUAGE_BYTEMAP_H

#include "qel25m.h"

#include <cstdio>

#include "qel/deffile.h"
#include "qel/qelbuffer.h"
#include "qel/vekerror.h"

class QelByteMap {
public:
    // The identity table; 0x40020 in err when it cannot be had.
    explicit QelByteMap(VekMsg*& err);
    QelByteMap(const QelByteMap&) = delete;
    QelByteMap& operator=(const QelByteMap&) = delete;
    ~QelByteMap();

    // Applies the rules of the named file to the table.
    [[nodiscard]] VekMsg* load(const VekString& fileName);
    // The table (null after clear or releaseMap).
    const unsigned char* map() const { return map_; }
    // Hands the table (256 bytes from new[]) to the caller.
    unsigned char* releaseMap();
    void clear();

private:
    unsigned char* map_ = nullptr;
};

class QEL_EXPORT QelBufferMapper {
public:
    static constexpr const char* kClassName = "QelBufferMapper";

    QelBufferMapper();
    QelBufferMapper(const QelBufferMapper& other);
    QelBufferMapper& operator=(const QelBufferMapper& other);
    virtual ~QelBufferMapper();

    virtual const char* className() const { return kClassName; }
    // Rules until the end of the file, an end rule or the first error
    // (0x5400D a value missing, 0x5400C a value out of range).
    [[nodiscard]] virtual VekMsg* load(QelDefinitionFile& file);
    virtual void decompileTo(FILE* out) const;

    // The first 256 bytes of the buffer become the map.
    void map(const QelBuffer& table);
    const QelBuffer& map() const { return map_; }
    void buffer(const char* bytes, long n);
    void buffer(const unsigned char* bytes, long n);
    void buffer(const QelBuffer* bytes);
    // Maps the bytes in place; returns the count.
    long translate(char* bytes, long n);
    // Writes at most n mapped source bytes; returns the count.
    long translateTo(char* out, long n) const;
    unsigned char character(long i) const;
    unsigned char operator[](unsigned long i) const;
    long buffDataSize() const { return sourceLength_; }
    long mapDataSize() const { return static_cast<long>(map_.dataSize()); }

private:
    QelBuffer map_;
    const char* source_ = nullptr;
    long sourceLength_ = 0;
};

#endif
