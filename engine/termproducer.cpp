// Term producers and the term-set stream.
#include "engine/termproducer.h"

#include "engine/invertedfile.h"
#include "engine/postingsnodes.h"
#include "engine/searchcontext.h"
#include "engine/termsource.h"

void qelDropProducedNode(QelQueryNode* node) {
    if (auto* leaf = dynamic_cast<QelPostingsNode*>(node))
        leaf->dropRef();
    else
        delete node;
}

VekMsg* QelTermProducer::addOperand(QelQueryNode* operand, int32_t) {
    delete operand;  // handed over and not used
    return nullptr;
}

QelTermSetStream::QelTermSetStream(QelSearchContext* owner, QelTermSource* source)
    : QelTermProducer(owner), source_(source), start_(1024), last_(1024) {
    if (source_) {
        source_->addRef();
        source_->startKey(start_);
    }
}

QelTermSetStream::~QelTermSetStream() {
    if (source_) source_->release();
}

void QelTermSetStream::describe(VekString& text) const {
    if (source_) source_->describe(text);
}

int32_t QelTermSetStream::kind() const { return source_ ? source_->kind() : 0; }

QelFieldSet* QelTermSetStream::attach(QelFieldSet* fields) {
    if (source_ && !source_->fieldSet()) source_->attachFieldSet(fields);
    return fields;
}

QelQueryNode* QelTermSetStream::nextTerm(QelBuffer& key, int32_t* info, VekMsg** status) {
    if (status) *status = nullptr;
    QelInvertedFile* inv = owner_ ? owner_->invertedFile() : nullptr;
    if (done_ || !inv || !source_) return nullptr;
    auto end = [&](VekMsg* m) -> QelQueryNode* {
        done_ = true;
        if (m && !QelInvertedFile::isEndStatus(m) && m->errorCode() != kQelDictNotFound && status)
            *status = m;
        return nullptr;
    };
    VekMsg* m;
    if (first_) {
        first_ = 0;
        // An empty start key is the start of the dictionary.
        if (start_.dataSize() == 0)
            m = inv->moveTo(0, 0);
        else
            m = inv->findKey(start_, nullptr);
    } else {
        // The cursor is shared: go back to the key handed out last, then on.
        m = inv->findKey(last_, nullptr);
        bool onLast = !m;
        if (m && m->errorCode() == kQelDictNotFound) m = nullptr;  // the next one is current
        if (m) return end(m);
        if (onLast) {
            int32_t hits = 0;
            m = inv->nextTerm(key, &hits);
        }
    }
    for (;;) {
        if (m && m->errorCode() != kQelDictNotFound) return end(m);
        // A key looked up and absent leaves the entry after it current; when
        // there is none the scan is past the dictionary's last key.
        const bool missed = m != nullptr;
        int32_t hits = 0;
        m = inv->currentKey(key, &hits);
        if (m && missed && m->errorCode() == kQelDictNoCurrent) return end(nullptr);
        if (m) return end(m);
        if (key.dataSize() == 0) return end(nullptr);
        int32_t score = 0, cont = 1;
        if (source_->accept(key, &score, 0, &cont)) {
            last_ = key;
            if (info) *info = score;
            VekMsg* pm = nullptr;
            QelQueryNode* leaf = inv->currentPostings(owner_, &pm);
            if (pm) return end(pm);
            return leaf;
        }
        if (!cont) return end(source_->failure());
        if (++steps_ >= 100) {
            steps_ = 0;
            if (owner_->checkInterrupt()) return end(VekError(kQelInterrupted, nullptr));
        }
        m = inv->nextTerm(key, &hits);
    }
}

// ---- the holder's forwarding ----

VekMsg* QelObjectHolder::nextTermReader(QelBuffer& key, int32_t* info, QelPostingsReader& reader) {
    auto* producer = dynamic_cast<QelTermProducer*>(object());
    if (!producer) {
        key.clear();
        reader.attach(nullptr);
        return nullptr;
    }
    VekMsg* status = nullptr;
    QelQueryNode* node = producer->nextTerm(key, info, &status);
    auto* leaf = dynamic_cast<QelPostingsNode*>(node);
    if (node && !leaf) delete node;  // only postings leaves can be read hit by hit
    reader.attach(leaf);
    if (!node) key.clear();
    return status;
}
