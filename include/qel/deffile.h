// QelDefinitionFile: reads a rule file (definitions, byte maps, stop words,
// schema sources) rule by rule.
//
// Invariant: a text file is open between a successful open() and close();
// the reader owns it.
//
// A rule is one line, or several joined where a line ends in the
// continuation character; comments run from an unescaped comment character
// to the end of the line; white space around a rule is dropped, and blank and
// comment-only lines make no rule (the string form hands them out as empty
// rules). The end of the file ends a rule with success: it is never an error
// for the rule readers. A physical line longer than one read of the text file
// is read whole before it is looked at, so a long line is never split into
// two rules.
#ifndef QEL_DEFFILE_H
#define QEL_DEFFILE_H

#include "qel25m.h"

#include "qel/textbuffer.h"
#include "qel/textfile.h"
#include "qel/vekstring.h"

class QEL_EXPORT QelDefinitionFile {
public:
    // Keeps the name; nothing is opened.
    explicit QelDefinitionFile(const VekString& name);
    ~QelDefinitionFile();
    QelDefinitionFile(const QelDefinitionFile&) = delete;
    QelDefinitionFile& operator=(const QelDefinitionFile&) = delete;

    // Opens the name for reading (window 1024, read-behind 512); a file
    // already open is closed first. The open's result (0x40007 wrapping the
    // cause when the file cannot be opened).
    [[nodiscard]] VekMsg* open();
    // Drops the text file; null.
    [[nodiscard]] VekMsg* close();

    const VekString& name() const { return name_; }
    int isOpen() const { return file_ != nullptr; }
    // 1 when the position is at or past the known length, or nothing is open.
    int atEnd() const { return file_ == nullptr || file_->atEOF(); }
    // The file's length, asked again; 0 when nothing is open or it cannot be
    // had.
    long size();

    // Reads one rule into the buffer: emptied first, or with append set,
    // the rule goes after the text already there (and keeps its own leading
    // white space). lines counts the line ends read. comment 0: no comments;
    // continuation 0: no joined lines. In the comment scan a backslash makes
    // the character after it ordinary (and stays in the rule). The buffer's
    // position is left at the start of the rule. In append mode a blank or
    // comment line ends the call once the buffer holds text, adding nothing.
    [[nodiscard]] VekMsg* getRule(QelTextBuffer& rule, long& lines, unsigned char comment,
                                  unsigned char continuation, int append);
    // The string form: comments start at '#' (no escapes), a trailing '\'
    // joins the next line, and a blank or comment line gives an empty rule.
    [[nodiscard]] VekMsg* getRule(VekString& rule, long& lines);
    // Every rule of the rest of the file, one after another without a
    // separator (each keeps its own leading white space); position 0.
    [[nodiscard]] VekMsg* load(QelTextBuffer& rules, unsigned char comment,
                               unsigned char continuation);

private:
    VekTextFile* file_ = nullptr;
    VekString name_;
};

#endif
