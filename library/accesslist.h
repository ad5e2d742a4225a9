// A database's access list: the file path + ".aut", which admits
// identities to the database and grants them rights on fields.
//
// Plain form (what an administrator writes): text lines of fields
// separated by blanks or tabs (storage/lockfile.h compares and judges them).
//   database entry:  identity  <248>  <249>    mode
//   field entry:     identity  <250>  field    mode
// where <n> is the text of system string n and a mode one of the keywords
// of system strings 251 to 256 (all, read, update, read field, write
// field, none). Field entries of an identity follow its database entry.
//
// Stored form (after the database's creation sealed it, and what the
// open-time check reads): every line passed through the database's record
// encrypter and ended by CR LF. The encrypter is obfuscation, a fixed
// self-inverse byte substitution that leaves control bytes alone: it keeps
// the list from being read at a glance and nothing more. What protects the
// file is its mode: sealing writes it readable and writable by its owner
// alone (0600). The identities are never written to messages or logs.
//
// The same layout is written by sealing and read by the check, so a
// database created with an identity opens with it.
#ifndef QEL_LIBRARY_ACCESSLIST_H
#define QEL_LIBRARY_ACCESSLIST_H

#include <cstddef>
#include <string>
#include <vector>

// The most bytes of an access list that are read.
constexpr std::size_t kQelAccessListMaxBytes = 1 << 20;

// The stored form of a plain list: each line (ended by LF, CR LF or the end
// of the text; an empty last line is dropped) transformed and ended by CR LF.
std::string qelAccessListSeal(const std::string& plain);
// The plain lines of a stored list: split at LF (a CR before it dropped),
// each transformed back.
std::vector<std::string> qelAccessListLines(const unsigned char* bytes, std::size_t n);

// A field right granted to an identity by a field entry.
struct QelAccessGrant {
    std::string field;  // the field name as written
    int read = 0;       // the entry's mode admits the read-field right
    int write = 0;      // ... the write-field right
};

// Whether the lines admit the identity for the mode (1 update, else read):
// the first database entry of the identity whose mode admits the right.
// The field entries of the identity after that line are collected in
// grants. An identity that is empty or holds a blank, tab, CR, LF is
// refused (it could not be one field of a line).
int qelAccessListAdmits(const std::vector<std::string>& lines, const std::string& identity, long mode,
                        std::vector<QelAccessGrant>& grants);

// The value recorded for an identity in the schema at creation: a digest
// of the whole identity (64-bit FNV-1a over its bytes) in 16 lower-case
// hexadecimal digits followed by 4 zero bytes, 20 bytes; never the identity
// itself.
std::string qelIdentityDigest(const std::string& identity);

#endif
