// QelDefaultCollatorIterator: the collator iterator of the standard 8-bit
// collator and of a language system without a collator. It walks every
// character code of the language system in code order: 256 codes of one
// byte, or 65536 of two. A language system whose minimum and maximum widths
// differ, or are above 2, is refused with 0x5413F wrapping 0x54140.
#ifndef QEL_LANGUAGE_DEFAULTCOLLATOR_H
#define QEL_LANGUAGE_DEFAULTCOLLATOR_H

#include "language/subcomponents.h"

class QelDefaultCollatorIterator : public QelCollatorIterator {
public:
    QelDefaultCollatorIterator(VekMsg*& err, const QelLanguageSystem& ls);
    ~QelDefaultCollatorIterator() override;

    long levels(long n) override;
    long levels() const override { return levels_; }
    int find(const QelTextBuffer& text) override;
    [[nodiscard]] VekMsg* get(QelTextBuffer& out) override;
    [[nodiscard]] VekMsg* fetch(QelTextBuffer& out) const override;
    long length() const override { return last_ + 1; }
    int atPos(long p) override;
    long atPos() const override { return position_; }
    int atFirst() const override { return position_ == 0; }
    int atEnd() const override { return position_ == length(); }
    void toFirst() override { position_ = 0; }
    void toEnd() override { position_ = length(); }
    int operator+=(long n) override;
    int operator-=(long n) override;

private:
    const QelLanguageSystem* ls_;
    long levels_ = 1;
    int width_ = 1;
    long last_ = 255;
    long position_ = 0;
};

#endif
