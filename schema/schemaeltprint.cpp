// The text form's printer: each kind's printOn and the decoration that shows
// properties and flags.
//
// Invariant: a value is decorated ("{ " value " ; " ... "}") exactly when
// the mode is not 0 and it has properties, or the mode is 2 or more and its
// flags hold any of the bits 1, 2 and 4. Indentation is a newline and a run
// of blanks of any width: deep levels do not wrap.
#include "schema/schemaeltcontainers.h"
#include "schema/schemaeltinternal.h"

namespace {

// Ends the current line and starts the next one. The test keeps a negative width from turning into
// a huge unsigned count; with 0 or less, just the newline is written.
void indent(VekString& out, int blanks) {
    out.push_back('\n');
    if (blanks > 0) out.append(static_cast<std::size_t>(blanks), ' ');
}

// The keyword of a schema key: the text of the message with its number.
VekString schemaKeyword(long key) { return VekResultString(key); }

}  // namespace

// printOnPrefix and printOnSuffix both ask this, and the braces balance only if they get the same
// answer, so properties and flags must not change while a value is being printed.
int QelSchemaEltRep::isDecorated(int mode) const {
    if (mode == 0) return 0;
    if (props_) return 1;
    return mode >= 2 && (flags_ & (kQelSchEltReadOnlyBit | kQelSchEltImmutableBit | kQelSchEltReplaceBit)) != 0;
}

VekMsg* QelSchemaEltRep::printOnPrefix(VekString& out, int mode) const {
    if (isDecorated(mode)) out.append("{ ");
    return nullptr;
}

// Closes what printOnPrefix opened. A read-only integer 5 without properties gives, in mode 2, "{
// 5 ; ; " followed by the keyword and " }". When printing the properties fails, the text written
// so far stays in out.
VekMsg* QelSchemaEltRep::printOnSuffix(VekString& out, int mode, int level) const {
    if (!isDecorated(mode)) return nullptr;
    out.append(" ; ");
    if (props_) {
        if (VekMsg* r = props_->printOn(out, mode, level + 1)) return r;
        out.push_back(' ');
    }
    if (mode >= 2 && flags_ != 0) {
        out.push_back(';');
        // The property list is printed at level + 1 and indents its entries by (level + 1) * 4 +
        // 4, which equals level * 4 + 8, so the flags line up under the properties.
        if (props_) indent(out, level * 4 + 8);
        static const struct {
            int32_t bit;
            long key;
        } kKeywords[] = {{kQelSchEltReplaceBit, kSchKeyReplaceFlag},
                         {kQelSchEltReadOnlyBit, kSchKeyReadOnlyFlag},
                         {kQelSchEltImmutableBit, kSchKeyImmutableFlag}};
        // The table fixes the keyword order whatever the bit values are; a flag bit without an
        // entry adds no keyword.
        for (const auto& k : kKeywords) {
            if (!(flags_ & k.bit)) continue;
            out.push_back(' ');
            out.append(schemaKeyword(k.key));
        }
        out.push_back(' ');
    }
    out.push_back('}');
    return nullptr;
}

// ---- Atoms ----------------------------------------------------------------------------

VekMsg* QelSchemaEltIntRep::printOn(VekString& out, int mode, int level) const {
    if (VekMsg* r = printOnPrefix(out, mode)) return r;
    out.append(decimal(static_cast<long>(value_)));
    return printOnSuffix(out, mode, level);
}

VekMsg* QelSchemaEltStringRep::printOn(VekString& out, int mode, int level) const {
    if (VekMsg* r = printOnPrefix(out, mode)) return r;
    out.push_back('"');
    // Just the quote and the backslash are escaped, so a"b is printed as "a\"b". Other bytes,
    // newlines included, go out unchanged.
    for (char c : text_) {
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('"');
    return printOnSuffix(out, mode, level);
}

VekMsg* QelSchemaEltBytesRep::printOn(VekString& out, int mode, int level) const {
    static const char kHex[] = "0123456789ABCDEF";
    if (VekMsg* r = printOnPrefix(out, mode)) return r;
    out.push_back('<');
    for (char c : bytes_) {
        // As a signed char, a byte of 0x80 or more could be negative and index outside kHex.
        // Unsigned, 0xAF gives 10 and 15, printed as AF.
        unsigned char b = static_cast<unsigned char>(c);
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 15]);
    }
    out.push_back('>');
    return printOnSuffix(out, mode, level);
}

// ---- Containers -------------------------------------------------------------------------

VekMsg* QelSchemaEltSequenceRep::printOn(VekString& out, int mode, int level) const {
    // Atoms need no guard because they end the recursion; sequences, pairs and associations each
    // take one before they print their parts.
    SchemaDepthGuard guard;
    if (guard.tooDeep()) return schTooDeep();
    if (VekMsg* r = printOnPrefix(out, mode)) return r;
    indent(out, level * 4);
    out.push_back(openChar());
    for (QelSchemaEltRep* e : elts_) {
        // At level 1 the brackets stand at 4 blanks and the elements at 8. An element that is
        // itself a container starts another line at the same column.
        indent(out, level * 4 + 4);
        if (VekMsg* r = e->printOn(out, mode, level + 1)) return r;
    }
    indent(out, level * 4);
    out.push_back(closeChar());
    return printOnSuffix(out, mode, level);
}

VekMsg* QelSchemaEltPairRep::printOn(VekString& out, int mode, int level) const {
    SchemaDepthGuard guard;
    if (guard.tooDeep()) return schTooDeep();
    if (VekMsg* r = printOnPrefix(out, mode)) return r;
    // A missing key or value prints as nothing, but the " = " is still written.
    if (key_) {
        if (VekMsg* r = key_->printOn(out, mode, level + 1)) return r;
    }
    out.append(" = ");
    if (value_) {
        // A container as value opens at (level + 3) * 4 blanks, which sets it to the right of the
        // entry it belongs to.
        if (VekMsg* r = value_->printOn(out, mode, level + 3)) return r;
    }
    return printOnSuffix(out, mode, level);
}

// Shared by associations and property lists, which differ in the indentation they ask for. Entries
// come out in slot order, and empty slots are skipped.
VekMsg* QelSchemaEltAngleRep::printEntries(VekString& out, int mode, int level, int blanks) const {
    for (QelSchemaEltPairRep* p : slots_) {
        if (!p) continue;
        indent(out, blanks);
        if (VekMsg* r = p->printOn(out, mode, level)) return r;
    }
    return nullptr;
}

VekMsg* QelSchemaEltAngleRep::printOn(VekString& out, int mode, int level) const {
    SchemaDepthGuard guard;
    if (guard.tooDeep()) return schTooDeep();
    if (VekMsg* r = printOnPrefix(out, mode)) return r;
    indent(out, level * 4);
    out.append("<<");
    // The pairs get this association's own level, not level + 1; their indentation comes from the
    // last argument.
    if (VekMsg* r = printEntries(out, mode, level, (level + 1) * 4)) return r;
    indent(out, level * 4);
    out.append(">>");
    return printOnSuffix(out, mode, level);
}

// A property list prints its bare entries, without brackets or a decoration of its own, because it
// appears inside the braces of the value that owns it.
VekMsg* QelSchemaEltAngleSubRep::printOn(VekString& out, int mode, int level) const {
    SchemaDepthGuard guard;
    if (guard.tooDeep()) return schTooDeep();
    return printEntries(out, mode, level, level * 4 + 4);
}
